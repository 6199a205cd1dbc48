#pragma once
// Whether the tie-line service's answer to a SET can still come: the road
// from a take worker to the tie-line service and back. It is cut when the
// route controller's own bus connection drops (whatever was on the bus is
// gone with it), when the bus announces the tie-line service's client gone
// (what it owed is gone with it), and when it announces that client logged
// in (again): a SET sent before went to a client that is gone, or, while
// none served the service, to nobody. A worker takes a mark when it sends
// its SET; once the road has been cut since that mark, no answer to it will
// come, and the worker gives its open levels up as soon as the route
// controller is connected again, instead of waiting out the answer periods.
//
// The road may stay cut a little after the event that reopens it: bushub
// announces a client's login before it has taken the client's
// subscriptions, so a SET sent at once may still go to nobody, and no
// further event tells. A SET sent soon after a cut (reopening) that gets no
// answer at all is given up after a few answer periods rather than the
// whole answer wait.
//
// The RSPs of a SET given up are dropped when they come after all (an RSP
// carries its request's id): a late "Request Timeout" of the SET given up
// must not complete a newer take of the same crosspoint and value.
//
// The tie-line service's client is learned from its answers. Every method
// is safe from any thread.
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
  // Ids of SETs given up that are remembered.
  static constexpr size_t kRememberedIds = 4096;

  struct Mark {
    uint64_t cuts = 0;
    uint64_t events = 0;
  };

  // Taken before a SET goes out.
  Mark mark() const { return Mark{cuts_.load(), events_.load()}; }
  // The road was cut since the mark: the SET's answers are lost.
  bool cutSince(const Mark& mark) const { return cuts_.load() != mark.cuts; }
  // Anything happened on the road since the mark: a cut, a reconnection or
  // a client's login (a device, or the tie-line service, may be back).
  bool changedSince(const Mark& mark) const { return events_.load() != mark.events; }
  bool connected() const { return connected_.load(); }
  // The road was cut less than `window` before `at`.
  bool reopening(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::duration window) const;

  // The route controller's bus connection dropped, or is up again.
  void connectionLost();
  void connectionBack();
  // An answer on "device.tieline" from bus client `connID`.
  void tielineAnswered(int32_t connID) { tieline_.store(connID); }
  // The bus announced client `connID` logged in (true) or gone (false).
  // True when it is the tie-line service's client (the road is cut).
  bool clientNotice(int32_t connID, bool loggedIn);

  void giveUp(const std::string& setId);
  bool givenUp(const std::string& setId) const;

 private:
  void cut();

  std::atomic<uint64_t> cuts_{0};
  // When the last cut was counted (steady clock ticks); none at first.
  std::atomic<int64_t> lastCut_{INT64_MIN};
  std::atomic<uint64_t> events_{0};
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> tieline_{-1};

  mutable std::mutex idsMutex_;
  std::deque<std::string> idOrder_;
  std::unordered_set<std::string> ids_;
};
