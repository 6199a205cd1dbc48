/*
 * Opens and configures the serial port and turns its modem-line and line-status ioctls into ready
 * or not-ready answers. open() stores the descriptor in fd_ only after every setup step has
 * succeeded, and the other calls check fd_ first, so on a closed port they fail or do nothing. Two
 * flags remember ioctls the port does not support; they are set on the first such refusal and
 * cleared by the next successful open().
 */
#include "heritaged/link/HBusLine.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/Paths.h"
#include "platform/Log.h"

using zorvix::zlog;

// The modem-line bit the kernel defines but the C library's headers omit.
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#endif

namespace {

// A pseudo-terminal or a plain tty answers a serial ioctl with these.
bool isUnsupported(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

HBusLine::~HBusLine() { close(); }

bool HBusLine::open(const std::string& devicePath) {
  // A second open() drops the earlier descriptor first, so a failed reopen leaves the port closed
  // rather than on the old device.
  close();
  const std::string path = zorvix::rootedPath(devicePath);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    zlog(LOG_ERR, "open %s failed %s\n", devicePath.c_str(), strerror(errno));
    return false;
  }
  if (!isatty(fd)) {
    zlog(LOG_ERR, "open %s failed %s\n", devicePath.c_str(), "not a terminal device");
    ::close(fd);
    return false;
  }
  struct termios settings {};
  if (tcgetattr(fd, &settings) != 0) {
    zlog(LOG_ERR, "tcgetattr failed %s\n", strerror(errno));
    ::close(fd);
    return false;
  }
  cfmakeraw(&settings);
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  // Breaks and line errors reach the reader as escapes; 0xFF is doubled.
  settings.c_iflag &= ~(IGNBRK | IGNPAR | ISTRIP);
  // Set after cfmakeraw(), which clears PARMRK; ParmrkDecoder depends on these escapes.
  settings.c_iflag |= PARMRK;
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 1;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    zlog(LOG_ERR, "tcsetattr failed %s\n", strerror(errno));
    ::close(fd);
    return false;
  }
  // The current flags are read first so that O_NONBLOCK is added without dropping the others.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    zlog(LOG_ERR, "open %s failed %s\n", devicePath.c_str(), strerror(errno));
    ::close(fd);
    return false;
  }
  fd_ = fd;
  // A new device may support what the last one refused, so both ioctls are tried again.
  noModemLines_ = false;
  noLineStatus_ = false;
  return true;
}

void HBusLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void HBusLine::setOut1(bool on) {
  if (fd_ < 0 || noModemLines_) return;
  int bits = TIOCM_OUT1;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0 && isUnsupported(errno)) noModemLines_ = true;
}

HBusLine::Readiness HBusLine::ringIndicator() {
  if (fd_ < 0) return kNotReady;
  if (noModemLines_) return kReady;
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) {
    // Other errors leave the flag alone, so the next poll asks the port again.
    if (!isUnsupported(errno)) return kNotReady;
    noModemLines_ = true;
    return kReady;
  }
  return (bits & TIOCM_RI) != 0 ? kReady : kNotReady;
}

HBusLine::Readiness HBusLine::transmitterEmpty() {
  if (fd_ < 0) return kNotReady;
  if (!noLineStatus_) {
    unsigned int status = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &status) == 0) return (status & TIOCSER_TEMT) != 0 ? kReady : kNotReady;
    if (!isUnsupported(errno)) return kNotReady;
    noLineStatus_ = true;
  }
  // Reached only when the status ioctl is unsupported; tcdrain() blocks until the output has gone,
  // so this path waits instead of polling.
  return tcdrain(fd_) == 0 ? kReady : kNotReady;
}

bool HBusLine::flush() {
  if (fd_ < 0) return false;
  if (tcflush(fd_, TCIOFLUSH) == 0) return true;
  zlog(LOG_WARNING, "tcflush failed: %s\n", strerror(errno));
  return false;
}

ssize_t HBusLine::read(void* buffer, size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return ::read(fd_, buffer, size);
}

ssize_t HBusLine::write(const void* data, size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return ::write(fd_, data, size);
}
