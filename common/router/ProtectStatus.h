#pragma once
// Protects and locks per destination and level, as they travel in the
// "protect" member of route operations: [[destination, [item, ...]], ...],
// where an item is 0 (not protected) or [state, owner].
#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

class ProtectStatusItem : public AbstractJSONBackedData {
 public:
  enum State : int32_t { kNotProtected = 0, kProtected = 1, kLocked = 2 };
  static constexpr uint32_t kNoLevel = 0xFFFFFFFFu;

  ProtectStatusItem() = default;
  ProtectStatusItem(int32_t state, uint32_t owner, uint32_t level = kNoLevel)
      : state(state), owner(owner), level(level) {}
  ~ProtectStatusItem() override = default;

  // 0 or [state, owner]. A state outside 0..2 or an owner that is not an
  // unsigned 32-bit number is refused (-1) and leaves an unprotected item.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  std::string toString() const override;

  bool operator==(const ProtectStatusItem& o) const {
    return state == o.state && owner == o.owner && level == o.level;
  }

  int32_t state = kNotProtected;
  uint32_t owner = 0;
  uint32_t level = kNoLevel;  // not part of the item's own JSON
};

class ProtectStatusArray : public AbstractJSONBackedData {
 public:
  using Items = std::vector<ProtectStatusItem>;

  ProtectStatusArray() = default;
  ProtectStatusArray(int32_t destination, const ProtectStatusItem& item);
  ~ProtectStatusArray() override = default;

  // [[destination, [items]], ...]. An element with no item is skipped; an item
  // that does not parse stays unprotected. An element that is not
  // [whole non-negative destination, array] refuses the whole array (-1, no
  // change). 0 when at least one destination was stored.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // One object per destination: {"protect": [[destination, [items]]], "level": [item levels]}.
  cJSON* toLevelJSON() const;

  // Replaces the destination's items.
  void add(int32_t destination, const Items& items) { entries[destination] = items; }
  bool empty() const { return entries.empty(); }
  size_t itemCount() const;

  std::map<int32_t, Items> entries;
};
