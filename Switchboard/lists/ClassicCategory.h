#pragma once
// One classic category: a named, typed entry with an id,
// {"type": 0..2, "name": "...", "id": n}.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "common/json/AbstractJSONBackedData.h"

class ClassicCategory : public AbstractJSONBackedData {
 public:
  ~ClassicCategory() override = default;

  // -1 without an object, and -1 with the warning "Classic Category bad
  // type:<n>" when "type" is present but not a number from 0 to 2. Otherwise
  // takes the members present ("name" only when a string; a "type" or "id"
  // that is not a number, or an "id" beyond 32 bits, reads as 0) and gives 0.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  int32_t type = 1;
  std::string name;
  int32_t id = 0;
  bool changed = false;
  bool unconfirmed = false;
};
