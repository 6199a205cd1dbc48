#pragma once
// The requests the link daemon has read from its socket and not yet served,
// and the order it serves them in.
//
// A crosspoint request (see isCrosspointRequest) is served ahead of the
// requests read before it, so that a take's flush does not wait behind a
// head's pictures and the multiviewer's polls. Crosspoint requests keep
// their order among themselves: only the oldest one waiting may go ahead,
// and while it may not, none may. Two more rules bound that:
//   - a client's requests (one reply path: one client thread) are served in
//     the order it sent them; a crosspoint request never passes an earlier
//     request of its own client;
//   - a request is passed over at most kMaxOvertakes times: once it has been,
//     nothing more passes it, so every client is served.
//
// Between two chunks of a long transfer the daemon serves what may pass it
// (takePassing): requests of other clients that are not long transfers
// themselves and have no earlier request of their client waiting,
// crosspoint requests first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/qsli/QSLIMessage.h"

namespace qsliq {

// Whether a datagram asks for crosspoints: an FCL crosspoint update, a
// transfer (or a list whose every transfer is one) touching the frame
// controller's crosspoint tables and triggers (lane 0, device 0, blocks 9,
// 150-152 and 309), or any request a client marked as part of a crosspoint
// flush (origin kCrosspointOrigin). A datagram shorter than a header, or a
// list that does not add up, is not.
bool isCrosspointRequest(const uint8_t* buf, size_t len);

class RequestQueue {
 public:
  static constexpr int kMaxOvertakes = 8;
  // Above this many requests the daemon leaves further datagrams in its
  // socket, whose own bound then holds the senders back.
  static constexpr size_t kMaxQueued = 64;

  // `longWords`: a transfer request of more words than this moves in chunks
  // and lets others pass between them.
  explicit RequestQueue(uint32_t longWords) : longWords_(longWords) {}

  void push(const uint8_t* buf, size_t len);
  bool empty() const { return queue_.empty(); }
  bool full() const { return queue_.size() >= kMaxQueued; }
  size_t size() const { return queue_.size(); }

  // The next request to serve, taken out of the queue; nothing when empty.
  std::optional<std::vector<uint8_t>> take();
  // The next request that may pass the long transfer of client `inHand`
  // between two of its chunks, taken out; nothing when none may.
  std::optional<std::vector<uint8_t>> takePassing(const std::string& inHand);
  // Gives back the storage of a served request, for a later push to reuse.
  void recycle(std::vector<uint8_t>&& bytes);

 private:
  // A reply path as the header carries it, NUL after its end.
  using Client = std::array<char, kRspEpBytes>;
  static Client clientOf(std::string_view replyPath);

  struct Entry {
    std::vector<uint8_t> bytes;
    Client client{};
    bool crosspoint = false;
    // A long transfer, or a datagram too short to read: served in its turn,
    // never between the chunks of another.
    bool keepsPlace = true;
    int overtaken = 0;
  };

  // Whether an earlier entry than `at` belongs to the same client.
  bool behindOwnClient(size_t at) const;
  std::vector<uint8_t> remove(size_t at);

  uint32_t longWords_;
  std::deque<Entry> queue_;
  std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace qsliq
