#pragma once
// Small readers and writers of "db" and "route" message parts that the
// logical tables' users need.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zorvix::logical {

using ColumnHashes = std::map<std::string, uint32_t>;

// The "hash" object of `item`: column name -> its number as an unsigned
// 32-bit value, saturating (negative and NaN give 0, above the range
// 0xFFFFFFFF; a member that is not a number counts as 0). Empty when `item`
// has no "hash" object.
ColumnHashes parseHashes(const cJSON* item);

// [{"level": [every set bit of masks[i], ascending], "destRange": [mins[i],
// maxs[i]]}, ...] for i < count; an empty array when an input is missing or
// count is 0. The caller owns the result.
cJSON* buildLevelRanges(const uint64_t* masks, const uint32_t* mins, const uint32_t* maxs, size_t count);

}  // namespace zorvix::logical
