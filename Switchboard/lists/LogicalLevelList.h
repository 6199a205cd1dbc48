#pragma once
// The route database's levels: "logicalLevels" holding {"LogicalLevel": [...]}.
#include <memory>
#include <string>

#include "Switchboard/lists/AbstractLogicalIOList.h"

class LogicalLevelList : public AbstractLogicalIOList {
 public:
  // Stored as "<directory>/logicalLevels.json".
  explicit LogicalLevelList(const std::string& directory)
      : AbstractLogicalIOList("logicalLevels", directory) {}
  ~LogicalLevelList() override = default;

  std::string getObjectName() const override { return "logicalLevels"; }
  std::string getRowKey() const override { return "LogicalLevel"; }
  // Levels 0 to 31 named "level 1" to "level 32" (key = id), replacing rows
  // with those ids.
  void setDefaults() override;

 protected:
  std::unique_ptr<LogicalIO> createRow() const override { return std::make_unique<LogicalLevel>(); }
};
