#pragma once
// What the route controller serves: its logical destinations, sources, levels
// and salvos as lists of inclusive (first, last) ranges. It arrives in the
// "systemDescription" member of the controller's "route" answers and
// announcements; its arrival makes a protocol daemon's status cache ready.
//
// JSON form:
//   {"protocolVersion": "0", "destinationRange": [[0, 287]], "sourceRange": [[0, 287]],
//    "levelRange": [[0, 7]], "salvoRange": [[0, 63]]}
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

class CacheDescription : public AbstractJSONBackedData {
 public:
  // Ranges as the controller sent them: neither sorted, merged nor checked,
  // so a pair with first > last stays as it came.
  class RangeList : public AbstractJSONBackedData {
   public:
    using Range = std::pair<int32_t, int32_t>;

    RangeList() = default;
    RangeList(const RangeList&) = default;
    RangeList& operator=(const RangeList&) = default;
    ~RangeList() override = default;

    // Appends one pair per element that is an array of exactly two whole
    // 32-bit numbers; other elements are skipped with a log line. 0 when at
    // least one pair was appended, -1 otherwise (also for a non-array).
    int loadFromJSON(const cJSON* json) override;
    // [[first, last], ...] in list order.
    cJSON* toJSON() const override;
    void reset() override { ranges.clear(); }

    bool empty() const { return ranges.empty(); }
    // True when some range holds `value` (first <= value <= last).
    bool contains(int32_t value) const;

    std::vector<Range> ranges;
  };

  CacheDescription() = default;
  CacheDescription(const CacheDescription&) = default;
  CacheDescription& operator=(const CacheDescription&) = default;
  ~CacheDescription() override = default;

  // Reads each of the four range keys that is present. 0 when every present
  // key gave at least one pair (absent keys leave their list empty, so an
  // empty object reads); -1 otherwise, and for anything but an object.
  // Meant for a fresh object: a caller keeps its previous description when
  // this fails.
  int loadFromJSON(const cJSON* json) override;
  // "protocolVersion": "0", then the four lists.
  cJSON* toJSON() const override;

  RangeList destinationRanges;
  RangeList sourceRanges;
  RangeList levelRanges;
  RangeList salvoRanges;
};

// Sets (on) or clears (off) bit `bit` of a word array: bit % 32, counted from
// the least significant bit, of word bit / 32. The caller sizes the array.
void setBit(uint32_t* words, size_t bit, bool on);
