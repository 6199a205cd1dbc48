#pragma once
// The route state the frame daemon follows on the bus: the route status the
// route controller reports, the takes seen requested but not yet answered,
// and the salvos of the active database. Every table is keyed by the packed
// destination word: destination in bits 0-15, level in bits 16-31.
//
// A requested take is pending only until it is answered: the route
// controller announcing that source on its destination, an answer to the
// request that carried it (of any status: a refusal leaves the route as it
// was), or, for an answer this daemon never sees (a refusal sent to another
// requester, a lost answer), the pending limit passing. Only a pending take
// may name a destination's source ahead of the route status.
//
// A level or destination outside 0..65535 has no word: it would land on
// another destination's key, so such entries are skipped. Sources must be
// whole numbers that fit 32 bits.
//
// Bus queue thread only: no lock.
#include <cjson/cJSON.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace zorvix::logical {

using RouteMap = std::map<uint32_t, int32_t>;  // packed destination word -> source
using RouteClock = std::chrono::steady_clock;

constexpr int64_t kMaxWordField = 0xFFFF;

// True when both fit their 16 bits of the word.
inline bool fitsRouteKey(int64_t level, int64_t dest) {
  return level >= 0 && level <= kMaxWordField && dest >= 0 && dest <= kMaxWordField;
}
inline uint32_t routeKey(int64_t level, int64_t dest) {
  return static_cast<uint32_t>(level) << 16 | static_cast<uint32_t>(dest);
}

class RouteTables {
 public:
  // Stores an array of {"level": [...], "status": [[destination, [sources]], ...]}
  // into `table`: with as many sources as levels the i-th source goes to the
  // i-th level, with one source every level gets it, any other count skips
  // the entry. Returns the number of words stored.
  static int applyRouteStatus(const cJSON* array, RouteMap& table);

  int applyToRouteStatus(const cJSON* array) { return applyRouteStatus(array, routeStatus_); }
  // The takes of a request as pending from `now`, under the request's id
  // (empty when it has none; then only the route status or the limit ends them).
  int applyToRequestedTakes(const cJSON* array, const std::string& requestId = {},
                            RouteClock::time_point now = RouteClock::now());
  // The route controller's announcement of takes it made (CMDNOT "take"):
  // stored as the route status, and the pending take of each word ends when
  // it named the source announced. One naming another source is a later
  // request, still on its way.
  int answerTakes(const cJSON* array);
  // The answer to request `requestId`, whatever its status: every take still
  // pending from it ends; true when one did.
  bool answerRequest(const std::string& requestId);

  // The stored source, or -1. A requested take older than the pending limit
  // at `now` is no longer pending: -1.
  int32_t getRouteStatus(int64_t level, int64_t dest) const;
  int32_t getRequestedTake(int64_t level, int64_t dest, RouteClock::time_point now = RouteClock::now()) const;

  // How long a requested take stays pending without an answer seen.
  static constexpr std::chrono::seconds kDefaultPendingLimit{10};
  void setPendingLimit(RouteClock::duration limit) { pendingLimit_ = limit; }

  // The "logicalSalvos" object of a "db" message: when its "logicalSalvo" is
  // an array, the salvos are replaced by its elements that have a numeric
  // "id" and an "op" object with "take".
  void updateSalvos(const cJSON* logicalSalvos);
  // For every element whose "salvo" is an array, each known salvo id in it
  // copies that salvo's takes into the requested takes, pending under `requestId`.
  void recordSalvoTakes(const cJSON* array, const std::string& requestId = {},
                        RouteClock::time_point now = RouteClock::now());

  void clearRouteStatus() { routeStatus_.clear(); }
  void clearRequestedTakes() { pending_.clear(); }
  void setRequestedTake(uint32_t word, int32_t source, const std::string& requestId = {},
                        RouteClock::time_point now = RouteClock::now()) {
    pending_[word] = Pending{source, requestId, now};
  }

  const RouteMap& routeStatus() const { return routeStatus_; }
  // The sources of the takes stored as requested, pending or not.
  RouteMap requestedTakes() const;
  const std::map<int32_t, RouteMap>& salvos() const { return salvos_; }
  const std::map<int32_t, std::string>& salvoNames() const { return salvoNames_; }

 private:
  struct Pending {
    int32_t source;
    std::string requestId;
    RouteClock::time_point since;
  };
  void recordPending(const RouteMap& takes, const std::string& requestId, RouteClock::time_point now);

  RouteMap routeStatus_;
  std::map<uint32_t, Pending> pending_;
  RouteClock::duration pendingLimit_ = kDefaultPendingLimit;
  std::map<int32_t, RouteMap> salvos_;
  std::map<int32_t, std::string> salvoNames_;
};

}  // namespace zorvix::logical
