/*
 * Writes to a stream socket without waiting and queues what it does not take, with sent_ marking
 * how much of the queue's front has gone. The socket is tried directly only while nothing waits;
 * otherwise new bytes go behind the old ones and flush() drains them in order.
 */
#include "common/util/SocketOutbox.h"

#include <sys/socket.h>

#include <cerrno>

namespace zorvix {

namespace {

// Bytes the socket took now (0 when it takes none), or -1 on a failure.
ssize_t sendNow(int fd, const char* data, size_t size) {
  while (true) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

SocketOutbox::Result SocketOutbox::send(int fd, std::string_view bytes) {
  if (!pending()) {
    clear();
    const ssize_t n = sendNow(fd, bytes.data(), bytes.size());
    if (n < 0) return Result::kFailed;
    bytes.remove_prefix(size_t(n));
    if (bytes.empty()) return Result::kSent;
  }
  // Part of the bytes may already have gone out above, so after kOverflow the stream cannot be
  // continued.
  if (waiting() + bytes.size() > limit_) return Result::kOverflow;
  queue_.append(bytes);
  return flush(fd);
}

SocketOutbox::Result SocketOutbox::flush(int fd) {
  while (pending()) {
    const ssize_t n = sendNow(fd, queue_.data() + sent_, queue_.size() - sent_);
    if (n < 0) return Result::kFailed;
    if (n == 0) break;
    sent_ += size_t(n);
  }
  if (pending()) {
    // Keep the queue from growing at its front forever.
    if (sent_ > queue_.size() / 2) {
      // Erasing only past the halfway mark means fewer bytes are moved than were sent since the
      // last erase.
      queue_.erase(0, sent_);
      sent_ = 0;
    }
    return Result::kPending;
  }
  clear();
  return Result::kSent;
}

void SocketOutbox::clear() {
  queue_.clear();
  sent_ = 0;
}

}  // namespace zorvix
