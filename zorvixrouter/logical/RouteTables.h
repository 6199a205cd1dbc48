#pragma once
// The route state the frame daemon follows on the bus: the route status the
// route controller reports, the takes seen requested but not yet confirmed,
// and the salvos of the active database. Every table is keyed by the packed
// destination word: destination in bits 0-15, level in bits 16-31.
//
// A level or destination outside 0..65535 has no word: it would land on
// another destination's key, so such entries are skipped. Sources must be
// whole numbers that fit 32 bits.
//
// Bus queue thread only: no lock.
#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <string>

namespace zorvix::logical {

using RouteMap = std::map<uint32_t, int32_t>;  // packed destination word -> source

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
  int applyToRequestedTakes(const cJSON* array) { return applyRouteStatus(array, requestedTakes_); }

  // The stored source, or -1.
  int32_t getRouteStatus(int64_t level, int64_t dest) const;
  int32_t getRequestedTake(int64_t level, int64_t dest) const;

  // The "logicalSalvos" object of a "db" message: when its "logicalSalvo" is
  // an array, the salvos are replaced by its elements that have a numeric
  // "id" and an "op" object with "take".
  void updateSalvos(const cJSON* logicalSalvos);
  // For every element whose "salvo" is an array, each known salvo id in it
  // copies that salvo's takes into the requested takes.
  void recordSalvoTakes(const cJSON* array);

  void clearRouteStatus() { routeStatus_.clear(); }
  void clearRequestedTakes() { requestedTakes_.clear(); }
  void setRequestedTake(uint32_t word, int32_t source) { requestedTakes_[word] = source; }

  const RouteMap& routeStatus() const { return routeStatus_; }
  const RouteMap& requestedTakes() const { return requestedTakes_; }
  const std::map<int32_t, RouteMap>& salvos() const { return salvos_; }
  const std::map<int32_t, std::string>& salvoNames() const { return salvoNames_; }

 private:
  RouteMap routeStatus_;
  RouteMap requestedTakes_;
  std::map<int32_t, RouteMap> salvos_;
  std::map<int32_t, std::string> salvoNames_;
};

}  // namespace zorvix::logical
