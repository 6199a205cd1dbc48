#pragma once
// The bytes a server owes one stream peer, sent without ever blocking the
// server's thread: what the socket does not take at once waits here, in
// order, and goes when poll() says the socket is writable again. A peer that
// stops reading costs its own outbox and nothing else; once the bytes waiting
// would pass the bound, the caller drops the peer.
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvix {

class SocketOutbox {
 public:
  enum class Result {
    kSent,      // nothing waits
    kPending,   // bytes wait for the socket to be writable (poll for POLLOUT)
    kOverflow,  // the bound would be passed: nothing of these bytes was queued
    kFailed,    // the socket failed (errno tells why): drop the peer
  };

  explicit SocketOutbox(size_t limit) : limit_(limit) {}

  // Sends `bytes` behind whatever waits, writing what the socket takes now.
  Result send(int fd, std::string_view bytes);
  // Writes what waits, as much as the socket takes.
  Result flush(int fd);
  bool pending() const { return sent_ < queue_.size(); }
  size_t waiting() const { return queue_.size() - sent_; }
  void clear();

 private:
  std::string queue_;
  size_t sent_ = 0;  // bytes at the front of queue_ already written
  const size_t limit_;
};

}  // namespace zorvix
