#pragma once
// One category value of a logical row: a text ("News") or a number (7).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "common/json/AbstractJSONBackedData.h"

class CategoryEntry : public AbstractJSONBackedData {
 public:
  static constexpr int kText = 0;
  static constexpr int kNumber = 1;

  CategoryEntry() = default;
  ~CategoryEntry() override = default;

  // A string gives a text entry (number -1); any other item a number entry
  // with its integer value (0 for a non-number or a number beyond 32 bits).
  // -1 only without an item.
  int loadFromJSON(const cJSON* json) override;
  // A string or a number; null for an entry of any other kind.
  cJSON* toJSON() const override;
  // The number in decimal for a non-text entry, else the text.
  std::string toString() const override;

  // Same kind and the same value of that kind.
  bool sameAs(const CategoryEntry& other) const;

  std::string text;
  int32_t number = 0;
  int kind = kNumber;
};
