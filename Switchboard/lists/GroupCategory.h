#pragma once
// One node of the group category tree:
//
//   {"key": n, "parent": n, "type": 0..6, "name": "...", "ioid": n, "pos": n}
//
// "parent" is the parent node's key, "ioid" the logical input or output a
// member node stands for, "pos" the node's place among its siblings.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "common/json/AbstractJSONBackedData.h"

class GroupCategory : public AbstractJSONBackedData {
 public:
  enum Type {
    ROOT = 0,
    GROUP = 1,
    DESTINATION = 2,
    SOURCE = 3,
    LEVEL = 4,
    SALVO = 5,
    RESERVED = 6
  };

  ~GroupCategory() override = default;

  // -1 without an object or without "key". Takes the members present: a
  // "type" below 0 or above 5 becomes RESERVED; a number member that is not a
  // number, or beyond 32 bits, reads as 0; "name" only when a string.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  // Equal in what a replacement compares: parent, type, name and ioid.
  bool sameContentAs(const GroupCategory& other) const {
    return parent == other.parent && type == other.type && name == other.name && ioid == other.ioid;
  }

  int32_t key = -1;
  int32_t parent = 0;
  int32_t type = RESERVED;
  std::string name;
  int32_t ioid = 0;
  bool changed = false;
  bool unconfirmed = false;
  int32_t pos = 0;
};
