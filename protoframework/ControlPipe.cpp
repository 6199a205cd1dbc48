/*
 * Wraps a pipe whose descriptors are -1 whenever it is not open, so close() can run at any time,
 * also twice. open() drops an earlier pipe first.
 */
#include "protoframework/ControlPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

ControlPipe::~ControlPipe() { close(); }

bool ControlPipe::open() {
  close();
  if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) == 0) return true;
  fds_[0] = fds_[1] = -1;
  return false;
}

bool ControlPipe::post(uint8_t event) {
  for (;;) {
    const ssize_t n = ::write(fds_[1], &event, 1);
    if (n == 1) return true;
    // A signal interrupted the write before the byte went in, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A full pipe already holds wake-ups the thread has not read yet.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

int ControlPipe::take(uint8_t& event) {
  for (;;) {
    const ssize_t n = ::read(fds_[0], &event, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

void ControlPipe::close() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    // Clears the member itself through the reference, so no later call closes a reused descriptor
    // number.
    fd = -1;
  }
}
