/*
 * Keeps a set of level numbers as bits in 32-bit words, level 0 being the lowest bit of word 0,
 * and converts it to and from JSON arrays, lists and 64-bit values. normalise() drops trailing
 * zero words and sets bitCount_ to one more than the highest set level, which bounds the loop in
 * toJSON. A level at or above kMaxLevels is skipped by the list constructor, rejected by set() and
 * makes a JSON array fail as a whole.
 */
#include "common/router/LevelMask.h"

#include "common/router/JsonReaders.h"
#include "platform/Log.h"

LevelMask::LevelMask(const LevelMask& mask, const std::vector<uint32_t>& words) : LevelMask(mask) {
  intersect(words);
}

LevelMask::LevelMask(const std::vector<uint32_t>& levels) {
  for (uint32_t level : levels) {
    if (level >= kMaxLevels) {
      zorvix::zlog(LOG_WARNING, "LevelMask level %u out of range (max %u), ignored\n", level,
                   kMaxLevels - 1);
      continue;
    }
    const size_t word = level / 32;
    if (words_.size() <= word) words_.resize(word + 1, 0);
    // Level 37 goes to word 37 / 32 = 1 as bit 37 % 32 = 5, so words_ needs two words.
    words_[word] |= 1u << (level % 32);
  }
  normalise();
}

LevelMask::LevelMask(std::initializer_list<uint32_t> levels)
    : LevelMask(std::vector<uint32_t>(levels)) {}

LevelMask::LevelMask(uint32_t word0, uint32_t word1) : words_{word0, word1} { normalise(); }

LevelMask::LevelMask(uint64_t bits)
    : LevelMask(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)) {}

int LevelMask::loadFromJSON(const cJSON* json) {
  // An empty array is an error here, though addLevelsFromJSON accepts it. Loaded levels join those
  // already set, as nothing is reset first.
  if (cJSON_GetArraySize(json) == 0) return -1;
  return addLevelsFromJSON(json) ? 0 : -1;
}

bool LevelMask::addLevelsFromJSON(const cJSON* json) {
  if (!cJSON_IsArray(json)) return false;
  const cJSON* element = nullptr;
  // All elements are checked before the first is stored, so [3, 1.5] fails without setting level
  // 3.
  cJSON_ArrayForEach(element, json) {
    if (!routerjson::isWholeInRange(element, 0, kMaxLevels - 1)) return false;
  }
  cJSON_ArrayForEach(element, json) { set(static_cast<uint32_t>(element->valuedouble)); }
  return true;
}

cJSON* LevelMask::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (uint32_t level = 0; level < bitCount_; ++level) {
    if (isSet(level)) cJSON_AddItemToArray(array, cJSON_CreateNumber(level));
  }
  return array;
}

void LevelMask::reset() {
  words_.clear();
  bitCount_ = 0;
}

bool LevelMask::set(uint32_t level) {
  if (level >= kMaxLevels) return false;
  const size_t word = level / 32;
  if (words_.size() <= word) words_.resize(word + 1, 0);
  words_[word] |= 1u << (level % 32);
  // A level below bitCount_ cannot raise the highest set level, so the recount is skipped for it.
  if (level >= bitCount_) normalise();
  return true;
}

void LevelMask::clear(uint32_t level) {
  if (level >= kMaxLevels) return;
  const size_t word = level / 32;
  if (words_.size() <= word) words_.resize(word + 1, 0);
  words_[word] &= ~(1u << (level % 32));
}

bool LevelMask::isSet(uint32_t level) const {
  const size_t word = level / 32;
  return word < words_.size() && (words_[word] & (1u << (level % 32))) != 0;
}

std::vector<uint32_t> LevelMask::toLevelList() const {
  std::vector<uint32_t> levels;
  for (size_t w = 0; w < words_.size(); ++w) {
    for (uint32_t b = 0; b < 32; ++b) {
      if (words_[w] & (1u << b)) levels.push_back(static_cast<uint32_t>(w * 32 + b));
    }
  }
  return levels;
}

uint64_t LevelMask::toUInt64() const {
  const uint64_t low = words_.empty() ? 0 : words_[0];
  const uint64_t high = words_.size() < 2 ? 0 : words_[1];
  // high is already 64 bits wide, so the shift loses nothing and level 37 comes out as bit 37.
  // Levels from 64 up are not represented.
  return low | (high << 32);
}

uint32_t LevelMask::getBitCount() const { return bitCount_; }

bool LevelMask::equals(const LevelMask& other) const {
  return bitCount_ == other.bitCount_ && words_ == other.words_;
}

void LevelMask::intersect(const std::vector<uint32_t>& words) {
  // Words missing from the argument count as zero, so the mask is cut to its length.
  if (words_.size() > words.size()) words_.resize(words.size());
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= words[i];
  normalise();
}

void LevelMask::unite(const std::vector<uint32_t>& words) {
  // Words of the argument beyond kMaxWords are ignored.
  const size_t count = std::min(words.size(), kMaxWords);
  if (words_.size() < count) words_.resize(count, 0);
  for (size_t i = 0; i < count; ++i) words_[i] |= words[i];
  normalise();
}

void LevelMask::normalise() {
  if (words_.size() > kMaxWords) words_.resize(kMaxWords);
  while (words_.size() > 1 && words_.back() == 0) words_.pop_back();
  bitCount_ = 0;
  // __builtin_clz is undefined for 0, hence the test. With words {1, 0x20} the search stops at w =
  // 1, where clz gives 26, so bitCount_ becomes 32 + 32 - 26 = 38 for the highest level 37.
  for (size_t w = words_.size(); w-- > 0;) {
    if (words_[w] != 0) {
      bitCount_ = static_cast<uint32_t>(w * 32 + 32 - __builtin_clz(words_[w]));
      break;
    }
  }
}
