#pragma once
// A configuration table with a cache mark, and a test whether a JSON value
// holds entries of the table's kind.
#include <cjson/cJSON.h>

class ICachedConfigTable {
 public:
  virtual void setCacheFlag(bool flag) = 0;
  virtual bool getCacheFlag() const = 0;
  // true when at least one element of `json` reads as an entry of this table.
  virtual bool matches(const cJSON* json) const = 0;

 protected:
  ~ICachedConfigTable() = default;
};
