#include "zorvixrouter/hardware/FramePortMaps.h"

#include <map>
#include <set>

#include "zorvixrouter/hardware/FrameIds.h"

namespace zorvix::router {

namespace {

// What is known of a frame's wiring: the first entries of its maps. Every
// table below is a placeholder until the full wiring is entered; a complete
// table is entered with `complete` set.
struct PortMapSeed {
  int frameId;
  uint32_t inputCount;
  uint32_t outputCount;
  uint32_t xptWordCount;
  uint32_t disconnectInput;
  std::vector<uint16_t> inputs;
  std::vector<uint16_t> outputs;
  bool complete;
};

const std::vector<PortMapSeed>& seeds() {
  static const std::vector<PortMapSeed> all = {
      {kFR1, 36, 36, 48, 11, {15, 24, 32, 12, 5, 7}, {35, 16, 41, 18, 43, 42}, false},
      {kNS1, 36, 36, 48, 48, {}, {}, false},
      {kFR2, 72, 72, 80, 21, {}, {}, false},
      {kNS2, 72, 72, 160, 160, {}, {}, false},
      {kFR5, 161, 161, 161, 160, {15, 23, 85, 95, 103, 117}, {144, 154, 73, 66, 67, 65}, false},
      {kFR12, 288, 288, 288, 0xFFFF, {233, 265, 211, 243}, {168, 174, 170, 152}, false},
  };
  return all;
}

// The seed followed by the smallest values below `limit` not yet used (and
// never `reserved`), up to `count` entries: a one-to-one map either way.
std::vector<uint16_t> completed(const std::vector<uint16_t>& seed, uint32_t count, uint32_t limit,
                                uint32_t reserved) {
  std::vector<uint16_t> map(seed.begin(), seed.end());
  std::set<uint32_t> used(seed.begin(), seed.end());
  for (uint32_t value = 0; map.size() < count && value < limit; ++value) {
    if (value == reserved || used.count(value)) continue;
    map.push_back(uint16_t(value));
  }
  return map;
}

constexpr uint32_t kInputCodeLimit = 0x1000;  // 12-bit input codes

}  // namespace

const PortMapPair& portMapsOf(int frameId) {
  static const std::map<int, PortMapPair> maps = [] {
    std::map<int, PortMapPair> all;
    for (const PortMapSeed& s : seeds()) {
      PortMapPair pair;
      pair.inputs = completed(s.inputs, s.inputCount, kInputCodeLimit, s.disconnectInput);
      pair.outputs = completed(s.outputs, s.outputCount, s.xptWordCount, 0xFFFFFFFF);
      pair.placeholder = !s.complete;
      all.emplace(s.frameId, std::move(pair));
    }
    return all;
  }();
  static const PortMapPair none;
  const auto it = maps.find(frameId);
  return it == maps.end() ? none : it->second;
}

}  // namespace zorvix::router
