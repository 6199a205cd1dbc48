/*
 * Encodes a command's arguments as a JSON line and appends it to the log under a mutex, building
 * the text before the lock is taken.
 */
#include "platform/CommandLogRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix {

namespace {

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be escaped as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string CommandLogRunner::line(const std::vector<std::string>& argv) {
  std::string out = "[";
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ',';
    appendJsonString(out, argv[i]);
  }
  return out + "]\n";
}

CommandResult CommandLogRunner::run(const std::vector<std::string>& argv) {
  const std::string text = line(argv);
  std::lock_guard<std::mutex> lock(mutex_);
  const int fd = openRegularFileForAppend(rootedPath(path_), 0644);
  // When the log cannot be opened the line is dropped, and the command still answers 0.
  if (fd >= 0) {
    writeAll(fd, text);
    ::close(fd);
  }
  return CommandResult{0, ""};
}

}  // namespace zorvix
