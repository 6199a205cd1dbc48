#pragma once
// Memory of the messages that crossed between this frame and its peers, so
// that frames linked to each other (directly, both ways, or round a ring) do
// not hand the same message back and forth for ever.
//
// A message is known by its verb, path, destination, id and body; the source
// connID is left out because every relay stamps its own. A message is
// admitted once from the peers and relayed once to them: a second admission
// or a second relay of the same message is refused.
//
// Memory is bounded: entries are forgotten after the window, and the oldest
// go first when the capacity is reached. Thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

class TolkInternalMessage;

class PeerRelayHistory {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultCapacity = 8192;
  static constexpr std::chrono::milliseconds kDefaultWindow{60000};

  explicit PeerRelayHistory(size_t capacity = kDefaultCapacity,
                            std::chrono::milliseconds window = kDefaultWindow);

  // A message that arrived from a peer frame: true the first time it is seen
  // here (it was neither admitted nor relayed before).
  bool admit(TolkInternalMessage& message);
  // admit() for a message that is then handed on to this frame. Frames linked
  // both ways receive each message twice, over links served by different
  // threads: the copy admitted first must be handed on before any later
  // message is admitted, or a later one taken in over the other link could
  // overtake it. When admitted, `handOver` holds the hand-over lock, and the
  // caller keeps it until the message is handed on; a refused message leaves
  // it unlocked.
  bool admitInOrder(TolkInternalMessage& message, std::unique_lock<std::mutex>& handOver);
  // A message about to be offered to the peer frames: true unless it was
  // relayed before.
  bool markRelayed(TolkInternalMessage& message);

  size_t size();

  // The identity of a message as described above.
  static uint64_t keyOf(TolkInternalMessage& message);

 private:
  struct State {
    bool relayed = false;
    Clock::time_point seen;
  };
  void expire(Clock::time_point now);
  State* find(uint64_t key);
  void insert(uint64_t key, bool relayed, Clock::time_point now);

  const size_t capacity_;
  const std::chrono::milliseconds window_;
  std::mutex handOverMutex_;  // taken before mutex_
  std::mutex mutex_;
  std::unordered_map<uint64_t, State> states_;
  std::deque<std::pair<uint64_t, Clock::time_point>> order_;
};

// Which peer link the current thread is handing a message in from. A peer
// link sets it around the hand-over, so that the relay to the other peers,
// which runs on the same thread, can leave that link out.
class PeerRelayOrigin {
 public:
  explicit PeerRelayOrigin(const void* peer);
  ~PeerRelayOrigin();
  PeerRelayOrigin(const PeerRelayOrigin&) = delete;
  PeerRelayOrigin& operator=(const PeerRelayOrigin&) = delete;

  // The peer link of the innermost scope on this thread, or null.
  static const void* current();

 private:
  const void* previous_;
};
