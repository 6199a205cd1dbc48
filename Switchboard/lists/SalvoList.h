#pragma once
// The route database's salvos: "logicalSalvos" holding {"logicalSalvo": [...]}.
#include <memory>
#include <string>

#include "Switchboard/lists/AbstractLogicalIOList.h"
#include "Switchboard/lists/Salvo.h"

class SalvoList : public AbstractLogicalIOList {
 public:
  // Stored as "<directory>/logicalSalvos.json".
  explicit SalvoList(const std::string& directory)
      : AbstractLogicalIOList("logicalSalvos", directory) {}
  ~SalvoList() override = default;

  std::string getObjectName() const override { return "logicalSalvos"; }
  std::string getRowKey() const override { return "logicalSalvo"; }
  // The diagnostic salvos "rDiag" (id 0), "All-1" (1) and "diag" (10): each a
  // "take" of destinations 0-63 on levels 0 and 1, from sources 63 - i, 0
  // and i respectively; replaces rows with those ids.
  void setDefaults() override;

  // The salvo with that id; null when there is none.
  const Salvo* findSalvo(int id) const { return dynamic_cast<const Salvo*>(findRow(id)); }

 protected:
  std::unique_ptr<LogicalIO> createRow() const override { return std::make_unique<Salvo>(); }
};
