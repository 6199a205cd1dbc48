#pragma once
// Content that a JSON update (SET "db") changes in place, remembering which
// entries the last update changed or removed so that exactly those can be
// announced.
#include <cjson/cJSON.h>

class IUpdatableJSONContainer {
 public:
  // Update modes. The route database replaces only.
  static constexpr int kReplace = 0;
  static constexpr int kMerge = 1;
  static constexpr int kDelete = 2;

  // true when the update changed, added or removed anything.
  virtual bool update(const cJSON* json, int mode) = 0;
  virtual bool hasDeleted() const = 0;
  virtual bool hasChanged() const = 0;
  // New trees owned by the caller: the removed, respectively changed, entries.
  virtual cJSON* deletedToJSON() const = 0;
  virtual cJSON* changedToJSON() const = 0;

 protected:
  ~IUpdatableJSONContainer() = default;
};
