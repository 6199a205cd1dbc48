#pragma once
// The flat list of classic categories, a JSON array of ClassicCategory
// objects in load order. A replacement announces every former entry as
// deleted and every new one as changed, whether or not they differ: the web
// application relies on that.
#include <cjson/cJSON.h>

#include <vector>

#include "Switchboard/lists/ClassicCategory.h"
#include "Switchboard/lists/ICachedConfigTable.h"
#include "Switchboard/lists/IUpdatableJSONContainer.h"
#include "common/json/AbstractJSONBackedData.h"

class ClassicCategoryList : public AbstractJSONBackedData,
                            public IUpdatableJSONContainer,
                            public ICachedConfigTable {
 public:
  ~ClassicCategoryList() override = default;

  // Replaces the entries by the elements of the array that load as classic
  // categories (the others are skipped). Always -1: the list has no notion
  // of a failed load.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // Empties the entries and the deleted entries.
  void reset() override;

  // Mode kReplace only (any other mode changes nothing and gives false):
  // the current entries become the deleted ones, the array's entries the
  // current ones, all marked changed. true.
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

  std::vector<ClassicCategory> entries;
  std::vector<ClassicCategory> deleted;

 private:
  bool cacheFlag = false;
};
