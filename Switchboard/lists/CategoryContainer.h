#pragma once
// The route database's categories, stored as the container file
//
//   {"version": v, "category": {"group": [node, ...], "classic": [entry, ...]}}
//
// GET "db" "category" answers with the content, SET "db" "category" replaces
// it through update().
#include <cjson/cJSON.h>

#include <string>

#include "Switchboard/lists/ClassicCategoryList.h"
#include "Switchboard/lists/GroupCategoryTree.h"
#include "Switchboard/lists/ICachedConfigTable.h"
#include "Switchboard/lists/IUpdatableJSONContainer.h"
#include "common/json/AbstractJSONTopLevelContainer.h"

class CategoryContainer : public AbstractJSONTopLevelContainer,
                          public IUpdatableJSONContainer,
                          public ICachedConfigTable {
 public:
  // Stored as "<directory>/categories.json".
  explicit CategoryContainer(const std::string& directory)
      : AbstractJSONTopLevelContainer("categories", directory) {}
  ~CategoryContainer() override = default;

  // Loads "group" into the tree and "classic" into the classic list, each
  // when present; -1 only without an object.
  int loadFromJSON(const cJSON* json) override;
  // {"group": [...], "classic": [...]}.
  cJSON* toJSON() const override;
  // Empties both lists.
  void reset() override;
  std::string getObjectName() const override { return "category"; }

  // Replaces the lists the object names: "group" and "classic", each only
  // when it is an array (anything else is not a list, and replacing a list by
  // it would erase the list). Both lists' change marks are cleared first, so
  // afterwards they describe this update only. true when either list changed.
  bool update(const cJSON* json, int mode) override;
  bool hasChanged() const override { return classic.hasChanged() || group.hasChanged(); }
  bool hasDeleted() const override { return classic.hasDeleted() || group.hasDeleted(); }
  // {"group": [...], "classic": [...]} of the changed, respectively deleted,
  // entries.
  cJSON* changedToJSON() const override;
  cJSON* deletedToJSON() const override;

  // The cache flag of either list; setting sets both.
  bool getCacheFlag() const override { return classic.getCacheFlag() || group.getCacheFlag(); }
  void setCacheFlag(bool flag) override;
  // Whether json["classic"] or json["group"] holds an entry of its list.
  bool matches(const cJSON* json) const override;

  ClassicCategoryList classic;
  GroupCategoryTree group;
};
