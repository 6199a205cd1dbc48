/*
 * Opens and sets up a serial port and reads lines from it. The caller owns the descriptor
 * openSerial returns; when a later step fails, it is closed here. readLine works on runListener's
 * blocking port and on the one runCommand made non-blocking.
 */
#include "tools/fcbcmd/SerialLine.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Paths.h"
#include "tools/fcbcmd/FcbDetails.h"

namespace zorvix::fcb {

int openSerial(const std::string& port) {
  // O_NOCTTY keeps the port from becoming the controlling terminal of the process.
  const int fd = ::open(rootedPath(port).c_str(), O_RDWR | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    std::printf("open %s failed %s\n", port.c_str(), std::strerror(errno));
    return -1;
  }
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    std::printf("tcgetattr failed %s\n", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  cfmakeraw(&settings);
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  settings.c_cflag &= ~CRTSCTS;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 1;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    std::printf("tcsetattr failed %s\n", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

size_t readLine(int fd, std::string& line) {
  line.clear();
  size_t count = 0;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return count;
    ++count;
    // Dropped bytes are still counted, so the result can exceed line.size(), and an overlong line
    // is kept without its newline.
    if (line.size() < kMaxLine) line += c;
    if (c == '\n') return count;
    usleep(1000);
  }
}

}  // namespace zorvix::fcb
