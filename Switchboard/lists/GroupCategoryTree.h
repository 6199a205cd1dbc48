#pragma once
// The group categories: a tree of groups and members stored as a flat JSON
// array of GroupCategory nodes in load order. A replacement compares nodes by
// key and announces only the nodes that are new or whose parent, type, name
// or ioid changed (a move among siblings, "pos", is taken silently), and the
// keys the array no longer has.
#include <cjson/cJSON.h>

#include <memory>
#include <vector>

#include "Switchboard/lists/GroupCategory.h"
#include "Switchboard/lists/ICachedConfigTable.h"
#include "Switchboard/lists/IUpdatableJSONContainer.h"
#include "common/json/AbstractJSONBackedData.h"

class GroupCategoryTree : public AbstractJSONBackedData,
                          public IUpdatableJSONContainer,
                          public ICachedConfigTable {
 public:
  ~GroupCategoryTree() override = default;

  // Replaces the nodes by the elements of the array that load (those
  // without "key" are skipped). Always -1, as the classic list.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // Empties the nodes and the deleted nodes.
  void reset() override;

  // Mode kReplace only (any other mode changes nothing and gives false). The
  // array's nodes become the nodes, in its order; true when a node is new or
  // changed or a former key is gone.
  bool update(const cJSON* json, int mode) override;
  virtual void clearChanges();
  virtual void markAllUnconfirmed();
  bool hasDeleted() const override { return !deleted.empty(); }
  bool hasChanged() const override;
  cJSON* changedToJSON() const override;
  cJSON* deletedToJSON() const override;

  bool getCacheFlag() const override { return cacheFlag; }
  void setCacheFlag(bool flag) override { cacheFlag = flag; }
  bool matches(const cJSON* json) const override;

  // Set whenever the nodes were replaced or changed, until the tree is built
  // from them again.
  bool needsRebuild() const { return rebuild; }
  void markBuilt() { rebuild = false; }

  std::vector<std::shared_ptr<GroupCategory>> entries;
  std::vector<std::shared_ptr<GroupCategory>> deleted;

 private:
  bool cacheFlag = false;
  bool rebuild = true;
};
