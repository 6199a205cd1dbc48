/*
 * Moves whole files in and out of strings and offers the small text helpers around that. Reading
 * and writing both resolve the path through rootedPath, yet errors name the path as the caller
 * gave it.
 */
#include "tablesqueeze/Utilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace tablesqueeze {

std::string readFile(const std::string& path) {
  const int fd = ::open(zorvix::rootedPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("error while opening file: " + path);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is retried, not reported as a
    // failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      throw std::runtime_error("error while reading file: " + path);
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      // Only line feeds are dropped, wherever they stand; a carriage return stays in the text.
      if (buffer[i] != '\n') text.push_back(buffer[i]);
    }
  }
  ::close(fd);
  return text;
}

void writeFile(const std::string& path, const std::string& text) {
  switch (zorvix::replaceFileAtomically(zorvix::rootedPath(path), text)) {
    case zorvix::FileWrite::kWritten:
      return;
    case zorvix::FileWrite::kOpenFailed:
      throw std::runtime_error("error while opening file: " + path);
    case zorvix::FileWrite::kWriteFailed:
      break;
  }
  throw std::runtime_error("error while writing file: " + path);
}

std::vector<std::string> splitString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(delimiter, start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // The rest after the last delimiter is a piece even when empty: "a," gives "a" and "", and an
  // empty text gives one empty piece.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::array<CharRange, 5> split_itr(const char* begin, const char* end, char delimiter) {
  std::array<CharRange, 5> ranges;
  ranges.fill(CharRange(nullptr, nullptr));
  size_t count = 0;
  const char* start = begin;
  for (const char* p = begin; p != end; ++p) {
    if (*p != delimiter) continue;
    ranges[count++] = CharRange(start, p);
    // Throwing once all five slots are used keeps the final store below within the array: four
    // delimiters leave count at 4, the last valid index. The ranges point into the caller's
    // buffer, which must outlive them.
    if (count == ranges.size()) throw std::runtime_error("split_itr - too many tokens.");
    start = p + 1;
  }
  ranges[count] = CharRange(start, end);
  return ranges;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

cJSON* hashMapToJSON(const HashValues& hashes) {
  cJSON* object = cJSON_CreateObject();
  // cJSON stores numbers as doubles, which hold every uint32_t exactly.
  for (const auto& [name, value] : hashes) cJSON_AddItemToObject(object, name.c_str(), cJSON_CreateNumber(value));
  return object;
}

}  // namespace tablesqueeze
