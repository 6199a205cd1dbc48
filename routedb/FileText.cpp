/*
 * Reads a file whole, 64 KiB at a time, and returns its text with the newline characters taken
 * out.
 */
#include "routedb/FileText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "common/util/Utilities.h"
#include "platform/Paths.h"

namespace TlkDB {

std::string readFile(const std::string& path) {
  const int fd = ::open(zorvix::rootedPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("file not found or error while opening file: " + path);
  std::string text;
  char buffer[65536];
  for (;;) {
    // A short read is normal; only 0 ends the loop, and EINTR reads again.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);  // a folder, or a failing device
      throw std::runtime_error("error while reading file: " + path);
    }
  }
  ::close(fd);
  // Only '\n' goes: "a\r\nb" becomes "a\rb".
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

}  // namespace TlkDB
