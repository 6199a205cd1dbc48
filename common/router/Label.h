#pragma once
// One row of a label list: the index of a logical input, output, level or
// salvo and its name, exchanged in the compact form [index, "name"].
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <utility>

#include "common/json/AbstractJSONBackedData.h"

class Label : public AbstractJSONBackedData {
 public:
  Label() = default;
  Label(int32_t index, std::string name) : index(index), name(std::move(name)) {}
  Label(const Label&) = default;
  Label& operator=(const Label&) = default;
  ~Label() override = default;

  // [index, "name"].
  cJSON* toJSON() const override;
  // Accepts only an array of exactly two items; anything else is -1 and
  // leaves the label as it was. The index is taken from the first item even
  // when the second is not a string (then -1 and the name is kept); a first
  // item that is not a number, or beyond 32 bits, reads as 0.
  int fromJSON(const cJSON* json);
  int loadFromJSON(const cJSON* json) override { return fromJSON(json); }
  std::string toString() const override { return name; }

  bool operator==(const Label& o) const { return index == o.index && name == o.name; }
  bool operator!=(const Label& o) const { return !(*this == o); }

  int32_t index = 0;
  std::string name;
};
