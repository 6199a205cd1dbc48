/*
 * Sends a whole buffer on a socket within a time limit, and refuses a negative descriptor with
 * EBADF beforehand.
 */
#include "protobridge/framework/SocketSend.h"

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

}  // namespace protoframework
