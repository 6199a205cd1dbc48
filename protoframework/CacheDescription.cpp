/*
 * Reads and writes the range lists through one table that pairs each JSON key with its member, so
 * loading and saving cover the same keys. The outer load hands each key it finds to that list's
 * own load, which appends the pairs it can read. A key without a valid pair makes the whole load
 * report -1, but the keys after it are still read.
 */
#include "protoframework/CacheDescription.h"

#include "common/router/JsonReaders.h"
#include "platform/Log.h"

int CacheDescription::RangeList::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsArray(json)) return -1;
  bool appended = false;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, json) {
    Range range;
    if (!cJSON_IsArray(element) || cJSON_GetArraySize(element) != 2 ||
        !routerjson::readInt32(cJSON_GetArrayItem(element, 0), range.first) ||
        !routerjson::readInt32(cJSON_GetArrayItem(element, 1), range.second)) {
      zorvix::zlog(LOG_WARNING, "Range list: skipping an element that is not [first, last]\n");
      continue;
    }
    // Appends to what is already there, so a second load without reset() adds to the first.
    ranges.push_back(range);
    appended = true;
  }
  return appended ? 0 : -1;
}

cJSON* CacheDescription::RangeList::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (const Range& range : ranges) {
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(range.first));
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(range.second));
    cJSON_AddItemToArray(array, pair);
  }
  return array;
}

bool CacheDescription::RangeList::contains(int32_t value) const {
  for (const Range& range : ranges) {
    // Both ends count: [0, 7] holds 0 and 7. A pair with first > last matches nothing.
    if (value >= range.first && value <= range.second) return true;
  }
  return false;
}

namespace {

struct RangeKey {
  const char* key;
  CacheDescription::RangeList CacheDescription::*list;
};

// Pointers to members let one loop serve all four lists; toJSON() writes the keys in this order.
constexpr RangeKey kRangeKeys[] = {
    {"destinationRange", &CacheDescription::destinationRanges},
    {"sourceRange", &CacheDescription::sourceRanges},
    {"levelRange", &CacheDescription::levelRanges},
    {"salvoRange", &CacheDescription::salvoRanges},
};

}  // namespace

int CacheDescription::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  int result = 0;
  for (const RangeKey& entry : kRangeKeys) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, entry.key);
    if (!item) continue;
    if ((this->*entry.list).loadFromJSON(item) != 0) {
      zorvix::zlog(LOG_WARNING, "System description: \"%s\" holds no valid range\n", entry.key);
      result = -1;
    }
  }
  return result;
}

cJSON* CacheDescription::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "protocolVersion", "0");
  for (const RangeKey& entry : kRangeKeys) {
    cJSON_AddItemToObject(object, entry.key, (this->*entry.list).toJSON());
  }
  return object;
}

void setBit(uint32_t* words, size_t bit, bool on) {
  // Bit 37, for example, is bit 5 of word 1, with mask 0x20.
  const uint32_t mask = 1u << (bit % 32);
  if (on) {
    words[bit / 32] |= mask;
  } else {
    words[bit / 32] &= ~mask;
  }
}
