/*
 * Converts display ids between number and text, and stores each display's latest tally both as a
 * record and as JSON text. An update enters through updateFromJSON, which holds the text mutex
 * throughout, stores each record through setTally under the tally mutex, and then marks the
 * display as changed if its text differs. A getter takes one mutex only, so a record and a text
 * fetched by two calls may stem from different updates. Local tallies have a mutex of their own
 * and are not touched by updates.
 */
#include "common/router/Tally.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/router/JsonReaders.h"
#include "common/util/Utilities.h"

// A whole unsigned 32-bit number in C notation at `text`; `end` gets the first
// character after it.
static bool readUnsigned(const char* text, int base, uint32_t& out, const char** end) {
  // strtoul accepts a sign and white space, which a tally id never has.
  if (*text < '0' || *text > '9') return false;
  // strtoull leaves errno alone on success, so an old ERANGE would reject a good number.
  errno = 0;
  char* stop = nullptr;
  const unsigned long long value = std::strtoull(text, &stop, base);
  // 4294967296 fits strtoull's 64 bits without ERANGE; the comparison with UINT32_MAX is what
  // rejects it.
  if (stop == text || errno == ERANGE || value > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value);
  *end = stop;
  return true;
}

TallyId::TallyId(uint32_t value) : id(value) { setValue(value); }

TallyId::TallyId(const std::string& text) : colonText(text) { parse(text); }

void TallyId::setValue(uint32_t value) {
  // 131077 (0x20005) gives low 5, high 2 and the texts "2:5" and "131077".
  low = value & 0xFFFF;
  high = value >> 16;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d:%d", static_cast<int>(high), static_cast<int>(low));
  colonText = buffer;
  numericText = std::to_string(value);
}

void TallyId::set(uint32_t h, uint32_t l) {
  // Bits above the lower 16 of either half are dropped, and setValue then derives both halves from
  // the id again.
  id = (h << 16) | (l & 0xFFFF);
  setValue(id);
}

void TallyId::parse(const std::string& text) {
  const char* end = nullptr;
  uint32_t first = 0;
  uint32_t second = 0;
  // Both halves are decimal: "1:2" gives id 65538. For "0x10" the first read stops at the x, which
  // is no colon, so the text is read again below.
  if (readUnsigned(text.c_str(), 10, first, &end) && *end == ':' &&
      readUnsigned(end + 1, 10, second, &end)) {
    high = first;
    low = second;
    id = (first << 16) | (second & 0xFFFF);
  } else {
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8. A failed read leaves id as it was,
    // hence the explicit 0.
    if (!readUnsigned(text.c_str(), 0, id, &end)) id = 0;
    low = id;
    high = 0;
  }
  numericText = std::to_string(id);
}

bool TallyRecord::operator==(const TallyRecord& o) const {
  for (int i = 0; i < 4; ++i) {
    if (logicTally[i] != o.logicTally[i]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (colorTally[i] != o.colorTally[i]) return false;
  }
  return version == o.version;
}

// Tally values are display states; cJSON already saturates what does not fit.
static int32_t numberOr0(const cJSON* item) { return cJSON_IsNumber(item) ? item->valueint : 0; }

int TallyStatus::updateFromJSON(const cJSON* body) {
  std::lock_guard<std::mutex> textLock(textMutex_);
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, "tally");
  if (!cJSON_IsArray(list)) return 0;
  int count = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    uint32_t displayId = 0;
    if (!routerjson::readUInt32(cJSON_GetObjectItemCaseSensitive(item, "displayID"), displayId)) continue;

    TallyRecord record;
    record.version = numberOr0(cJSON_GetObjectItemCaseSensitive(item, "version"));
    const cJSON* logic = cJSON_GetObjectItemCaseSensitive(item, "logicTally");
    // A missing or short array yields null items, which read as 0; elements past the fourth are
    // ignored.
    for (int i = 0; i < 4; ++i) record.logicTally[i] = numberOr0(cJSON_GetArrayItem(logic, i));
    const cJSON* color = cJSON_GetObjectItemCaseSensitive(item, "colorTally");
    for (int i = 0; i < 3; ++i) record.colorTally[i] = numberOr0(cJSON_GetArrayItem(color, i));
    setTally(displayId, record);

    std::string text = jsonToString(item);
    // A new display starts with an empty text here, so its first item counts as a change. The
    // texts are compared, not the records, so a change in any other member of the item marks the
    // display too.
    std::string& stored = texts_[displayId];
    if (stored != text) {
      stored = std::move(text);
      changed_.insert(displayId);
    }
    // Unchanged items count as well.
    ++count;
  }
  return count;
}

std::string TallyStatus::getTallyJSON(uint32_t displayId) const {
  std::lock_guard<std::mutex> lock(textMutex_);
  const auto it = texts_.find(displayId);
  return it == texts_.end() ? std::string() : it->second;
}

std::set<uint32_t> TallyStatus::getChangedIds() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return changed_;
}

// The texts stay, so a display is marked again only when an item differs from its last one.
void TallyStatus::clearChanged() {
  std::lock_guard<std::mutex> lock(textMutex_);
  changed_.clear();
}

TallyRecord TallyStatus::getTally(uint32_t displayId) const {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  const auto it = tallies_.find(displayId);
  return it == tallies_.end() ? TallyRecord() : it->second;
}

void TallyStatus::setTally(uint32_t displayId, const TallyRecord& record) {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  tallies_[displayId] = record;
}

TallyRecord TallyStatus::getLocalTally(uint32_t displayId) const {
  std::lock_guard<std::mutex> lock(localMutex_);
  const auto it = localTallies_.find(displayId);
  return it == localTallies_.end() ? TallyRecord() : it->second;
}

void TallyStatus::setLocalTally(uint32_t displayId, const TallyRecord& record) {
  std::lock_guard<std::mutex> lock(localMutex_);
  localTallies_[displayId] = record;
}

void TallyStatus::clearLocalTallies() {
  std::lock_guard<std::mutex> lock(localMutex_);
  localTallies_.clear();
}

// The caller owns the returned body. A null item gives an empty list, from which updateFromJSON
// reads 0 items.
cJSON* TallyStatus::buildTallyParam(cJSON* item) {
  cJSON* body = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(body, "tally");
  if (item) cJSON_AddItemToArray(list, item);
  return body;
}
