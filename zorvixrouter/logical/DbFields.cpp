/*
 * Reads the column hashes out of a message item and builds the level and destination range array
 * from bit masks; the two functions work on cJSON trees and share no state.
 */
#include "zorvixrouter/logical/DbFields.h"

#include <cmath>

namespace zorvix::logical {

ColumnHashes parseHashes(const cJSON* item) {
  ColumnHashes hashes;
  const cJSON* hash = cJSON_GetObjectItemCaseSensitive(item, "hash");
  if (!cJSON_IsObject(hash)) return hashes;
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, hash) {
    if (member->string == nullptr) continue;
    const double v = cJSON_IsNumber(member) ? member->valuedouble : 0.0;
    uint32_t value = 0;
    // The limits are tested before the cast because converting a double outside the range of
    // uint32_t is undefined. Within it the fraction is dropped, so 77.9 gives 77.
    if (std::isnan(v) || v <= 0) {
      value = 0;
    } else if (v >= 4294967295.0) {
      value = 0xFFFFFFFFu;
    } else {
      value = static_cast<uint32_t>(v);
    }
    hashes[member->string] = value;
  }
  return hashes;
}

cJSON* buildLevelRanges(const uint64_t* masks, const uint32_t* mins, const uint32_t* maxs, size_t count) {
  cJSON* ranges = cJSON_CreateArray();
  if (masks == nullptr || mins == nullptr || maxs == nullptr || count == 0) return ranges;
  for (size_t i = 0; i < count; ++i) {
    cJSON* range = cJSON_CreateObject();
    cJSON* levels = cJSON_AddArrayToObject(range, "level");
    for (int k = 0; k < 64; ++k) {
      // The shift binds tighter than the &, so this tests bit k: a mask of 5 gives levels 0 and 2,
      // and a mask of 0 an empty array.
      if (masks[i] >> k & 1u) cJSON_AddItemToArray(levels, cJSON_CreateNumber(k));
    }
    cJSON* destRange = cJSON_AddArrayToObject(range, "destRange");
    cJSON_AddItemToArray(destRange, cJSON_CreateNumber(mins[i]));
    cJSON_AddItemToArray(destRange, cJSON_CreateNumber(maxs[i]));
    cJSON_AddItemToArray(ranges, range);
  }
  return ranges;
}

}  // namespace zorvix::logical
