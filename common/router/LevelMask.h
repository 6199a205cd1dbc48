#pragma once
// The set of router levels an operation applies to. Level n is bit (n % 32)
// of word (n / 32). An empty mask means "all levels".
//
// Level numbers arrive from the bus, so the mask only holds levels below
// kMaxLevels: a level number of 4e9 would otherwise grow the word list to
// half a gigabyte. 256 levels cover every level any part of the frame can
// address (the widest is the extended form of the SW-P-08 protocol, whose
// level is one byte; the route status store keeps 80). A level at or above
// the bound is refused: `set` ignores it and `loadFromJSON` fails.
#include <cjson/cJSON.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

class LevelMask : public AbstractJSONBackedData {
 public:
  static constexpr uint32_t kMaxLevels = 256;
  static constexpr size_t kMaxWords = kMaxLevels / 32;

  LevelMask() = default;
  LevelMask(const LevelMask&) = default;
  LevelMask& operator=(const LevelMask&) = default;
  // The copy of `mask` intersected with `words`.
  LevelMask(const LevelMask& mask, const std::vector<uint32_t>& words);
  // Every listed level set; levels at or above kMaxLevels are dropped with a
  // warning.
  explicit LevelMask(const std::vector<uint32_t>& levels);
  LevelMask(std::initializer_list<uint32_t> levels);
  // Levels 0-31 from word0, 32-63 from word1.
  LevelMask(uint32_t word0, uint32_t word1);
  explicit LevelMask(uint64_t bits);
  ~LevelMask() override = default;

  // Sets the bit of every element of a JSON array; bits already set stay set.
  // -1 for an empty array, anything but an array, or an element that is not a
  // whole number in [0, kMaxLevels) (the mask is then left unchanged).
  int loadFromJSON(const cJSON* json) override;
  // The set levels below the bit count, ascending.
  cJSON* toJSON() const override;
  // Empties the mask (all levels).
  void reset() override;

  // False (and no change) for a level at or above kMaxLevels.
  virtual bool set(uint32_t level);
  // Clears the bit; the bit count is not lowered.
  virtual void clear(uint32_t level);
  virtual bool isSet(uint32_t level) const;
  virtual std::vector<uint32_t> toLevelList() const;
  // Word 0 in the low half, word 1 in the high half.
  virtual uint64_t toUInt64() const;
  // The highest set bit plus one, as last normalised.
  virtual uint32_t getBitCount() const;

  // Adds the levels of a JSON array. False, and no change, when `json` is not
  // an array or an element is not a valid level; an empty array is accepted.
  bool addLevelsFromJSON(const cJSON* json);

  bool isAll() const { return words_.empty() || bitCount_ == 0; }
  bool equals(const LevelMask& other) const;
  bool notEquals(const LevelMask& other) const { return !equals(other); }
  bool operator==(const LevelMask& other) const { return equals(other); }
  bool operator!=(const LevelMask& other) const { return !equals(other); }

  void intersect(const std::vector<uint32_t>& words);
  void intersect(const LevelMask& other) { intersect(other.words_); }
  void unite(const std::vector<uint32_t>& words);
  void unite(const LevelMask& other) { unite(other.words_); }

  const std::vector<uint32_t>& words() const { return words_; }

 private:
  void normalise();

  std::vector<uint32_t> words_;
  uint32_t bitCount_ = 0;
  [[maybe_unused]] int32_t flags_ = 0;  // carried with the mask for the route controller; not read here
};
