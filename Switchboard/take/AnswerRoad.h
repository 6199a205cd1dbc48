#pragma once
// Whether the tie-line service's answer to a SET can still come: the road
// from a take worker to the tie-line service and back. A worker takes a mark
// when it sends its SET and asks what happened on the road since.
//
// The route controller's own bus connection dropping cuts the road: whatever
// was on the bus is gone with it, and the worker gives its open levels up as
// soon as the route controller is connected again, instead of waiting out the
// answer periods.
//
// The tie-line service's client leaving or logging in (again) puts a SET
// sent before in doubt, but does not cut it: the bus announces these events
// to the route controller while its SET may already be on its way, and a SET
// that reaches the bus after the new login goes to that login and is
// answered. Only an answer that arrives after the event shows the SET
// reached the service; without one the SET went to the client that is gone,
// or to nobody, and is given up after a few answer periods.
//
// The road may also stay closed a little after the event that reopens it:
// bushub announces a client's login before it has taken the client's
// subscriptions, so a SET sent at once may still go to nobody, and no
// further event tells. A SET sent soon after the route controller
// reconnected, or the tie-line service's client came or went, is in doubt
// the same way from the moment it is sent.
//
// The RSPs of a SET given up are dropped when they come after all (an RSP
// carries its request's id): a late "Request Timeout" of the SET given up
// must not complete a newer take of the same crosspoint and value.
//
// The tie-line service's client is learned from its answers. Every method
// is safe from any thread. The notices and the answers are taken on the bus
// client's message thread, so an answer's arrival time and the time of a
// change of the service's client compare as they came.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

class AnswerRoad {
 public:
  using Clock = std::chrono::steady_clock;

  // Ids of SETs given up that are remembered.
  static constexpr size_t kRememberedIds = 4096;

  struct Mark {
    uint64_t drops = 0;
    uint64_t serviceChanges = 0;
    uint64_t arrivals = 0;
  };

  // Taken before a SET goes out.
  Mark mark() const { return Mark{drops_.load(), serviceChanges_.load(), arrivals_.load()}; }
  // The route controller's connection dropped since the mark: the SET's
  // answers are lost.
  bool droppedSince(const Mark& mark) const { return drops_.load() != mark.drops; }
  // The tie-line service's client left or logged in since the mark; when it
  // last did.
  bool serviceChangedSince(const Mark& mark) const { return serviceChanges_.load() != mark.serviceChanges; }
  Clock::time_point lastServiceChange() const { return Clock::time_point(Clock::duration(lastServiceChange_.load())); }
  // Something that may bring back what a SET waits for happened since the
  // mark: the connection dropped or came back, or a client logged in (a
  // device, or the tie-line service, may be back).
  bool changedSince(const Mark& mark) const { return arrivals_.load() != mark.arrivals; }
  bool connected() const { return connected_.load(); }
  // The road reopened (the route controller reconnected, or the tie-line
  // service's client came or went) less than `window` before `at`.
  bool reopening(Clock::time_point at, Clock::duration window) const;

  // The route controller's bus connection dropped, or is up again.
  void connectionLost();
  void connectionBack();
  // An answer on "device.tieline" from bus client `connID`.
  void tielineAnswered(int32_t connID) { tieline_.store(connID); }
  // The bus announced client `connID` logged in (true) or gone (false).
  // True when it is the tie-line service's client.
  bool clientNotice(int32_t connID, bool loggedIn);

  void giveUp(const std::string& setId);
  bool givenUp(const std::string& setId) const;

 private:
  void reopened(Clock::time_point at) { lastReopen_.store(at.time_since_epoch().count()); }

  std::atomic<uint64_t> drops_{0};
  std::atomic<uint64_t> serviceChanges_{0};
  std::atomic<int64_t> lastServiceChange_{0};
  std::atomic<uint64_t> arrivals_{0};
  // When the road last reopened (steady clock ticks); never at first.
  std::atomic<int64_t> lastReopen_{INT64_MIN};
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> tieline_{-1};

  mutable std::mutex idsMutex_;
  std::deque<std::string> idOrder_;
  std::unordered_set<std::string> ids_;
};
