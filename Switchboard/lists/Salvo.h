#pragma once
// A row of the salvo list: a logical row that also carries named groups of
// route operations, written as
//
//   "op": {"take": [operation, ...], <other group>: [...], ...}
//
// The salvo command fires the group "take".
#include <cjson/cJSON.h>

#include <string>
#include <utility>
#include <vector>

#include "Switchboard/lists/LogicalIO.h"
#include "common/router/RouteOperation.h"

class Salvo : public LogicalIO {
 public:
  using OperationGroup = std::pair<std::string, std::vector<RouteOperation>>;

  ~Salvo() override = default;

  // The row's members, then the groups of "op" in order: each holds the
  // elements of its array that read as route operations, and a group none of
  // whose elements read is left out. The walk stops at the first member that
  // is not a non-empty array. -1 without "op", or when
  // the row's categories are malformed (the groups are still read).
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  cJSON* toJSON(const ColumnFilter& filter) const override;
  // The row update, then the other salvo's groups replace these: always a
  // change when the other row is a salvo, whether or not they differ.
  bool update(const LogicalIO& other) override;
  void clearChanges() override;
  bool isChanged() const override;
  // Adds "op" to a row object.
  virtual void writeOperations(cJSON* object) const;

  // The operations of the first group with that name; null when none.
  const std::vector<RouteOperation>* findGroup(const std::string& name) const;

  std::vector<OperationGroup> operationGroups;
  bool operationsChanged = true;
};
