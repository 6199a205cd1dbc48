/*
 * Bounded socket writes and connects that report failure through a false result and errno.
 */
#include "protoframework/SocketSend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/Files.h"

namespace protoframework {

bool sendAll(int socket, const void* data, size_t size, int timeoutMs) {
  if (socket < 0) {
    errno = EBADF;
    return false;
  }
  return zorvix::writeAllWithin(socket, data, size, timeoutMs, MSG_DONTWAIT);
}

bool connectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(fd, address, length);
  // A non-blocking connect normally ends here with EINPROGRESS; an immediate success or another
  // error skips the wait.
  if (result != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    result = -1;
    if (::poll(&p, 1, timeoutMs) == 1) {
      // Writable only means the attempt has finished; SO_ERROR tells whether it succeeded (0) or
      // why not.
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      errno = error;
      result = error == 0 ? 0 : -1;
    } else {
      errno = ETIMEDOUT;
    }
  }
  // Restoring the flags may overwrite errno, which the caller reads.
  const int saved = errno;
  ::fcntl(fd, F_SETFL, flags);
  errno = saved;
  return result == 0;
}

}  // namespace protoframework
