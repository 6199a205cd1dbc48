#pragma once
// One row of a logical list (a level or a salvo):
//
//   {"name": "...", "id": n, "key": n, "tally": "...", "redirect": n,
//    "category": [entry, ...]}                  ("category" only when there are any)
//
// A row remembers which of its parts the last update changed; a new row
// counts as changed throughout.
#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Switchboard/lists/CategoryEntry.h"
#include "common/json/AbstractJSONBackedData.h"

// Accepts the names of the columns a reader asked for; an empty filter
// accepts every column.
using ColumnFilter = std::function<bool(const std::string& column)>;

class LogicalIO : public AbstractJSONBackedData {
 public:
  LogicalIO() = default;
  ~LogicalIO() override = default;

  // Reads the members that are present; an absent member leaves its field
  // as it was. A "name" or "tally" that is not a string gives the empty
  // text, a "redirect" that is not a number is not taken, an "id" or "key"
  // that is not a number (or does not fit) reads as 0. A "category" that is
  // not an array of entries is logged ("Error in category format: ...") and
  // gives -1 with no categories; the other members are read all the same.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // Only the columns the filter accepts.
  virtual cJSON* toJSON(const ColumnFilter& filter) const;
  // "name" and "id", then "tally", "redirect" and "category" only when they
  // differ from their defaults.
  virtual cJSON* compactJSON() const;

  // Takes over the other row's name, tally, redirect and categories where
  // they differ, marking each part changed; never the id or the key. true
  // when anything was taken over.
  virtual bool update(const LogicalIO& other);
  virtual void clearChanges();
  virtual bool isChanged() const;

  std::string name;
  int32_t id = 0;
  int64_t key = 0;
  std::string tally;
  int32_t redirect = 1;
  std::vector<CategoryEntry> categories;

  bool tallyChanged = true;
  bool redirectChanged = true;
  bool nameChanged = true;
  bool categoriesChanged = true;
  bool markedForDeletion = false;

 protected:
  // Adds the five plain columns the filter accepts, and "category".
  void writeColumns(cJSON* object, const ColumnFilter* filter) const;
};

// A row of the level list.
class LogicalLevel : public LogicalIO {
 public:
  ~LogicalLevel() override = default;
};
