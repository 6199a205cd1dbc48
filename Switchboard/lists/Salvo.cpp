#include "Switchboard/lists/Salvo.h"

int Salvo::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsObject(json)) {
    valid = false;
    return -1;
  }
  // A malformed category list must not cost the salvo its operations: the
  // row is kept without categories, and a later update would otherwise
  // replace the stored groups with none.
  const int rowResult = LogicalIO::loadFromJSON(json);
  const cJSON* op = cJSON_GetObjectItemCaseSensitive(json, "op");
  if (!op) return -1;
  operationGroups.clear();
  const cJSON* groupItem = nullptr;
  const cJSON* groups = cJSON_IsObject(op) ? op : nullptr;
  cJSON_ArrayForEach(groupItem, groups) {
    if (!groupItem->string || !cJSON_IsArray(groupItem) || !groupItem->child) break;
    OperationGroup group{groupItem->string, {}};
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, groupItem) {
      RouteOperation operation;
      if (operation.loadFromJSON(element) == 0) group.second.push_back(std::move(operation));
    }
    // A group with no readable operation would be written as an empty
    // array, which ends the walk when the salvo is read back: the groups
    // after it would be lost.
    if (!group.second.empty()) operationGroups.push_back(std::move(group));
  }
  return rowResult;
}

void Salvo::writeOperations(cJSON* object) const {
  cJSON* op = cJSON_AddObjectToObject(object, "op");
  for (const OperationGroup& group : operationGroups) {
    cJSON* list = cJSON_CreateArray();
    for (const RouteOperation& operation : group.second) {
      if (cJSON* item = operation.toJSON()) cJSON_AddItemToArray(list, item);
    }
    cJSON_AddItemToObject(op, group.first.c_str(), list);
  }
}

cJSON* Salvo::toJSON() const {
  cJSON* object = LogicalIO::toJSON();
  writeOperations(object);
  return object;
}

cJSON* Salvo::toJSON(const ColumnFilter& filter) const {
  cJSON* object = LogicalIO::toJSON(filter);
  if (!filter || filter("op")) writeOperations(object);
  return object;
}

bool Salvo::update(const LogicalIO& other) {
  bool changed = LogicalIO::update(other);
  if (const auto* salvo = dynamic_cast<const Salvo*>(&other)) {
    operationGroups = salvo->operationGroups;
    operationsChanged = changed = true;
  }
  return changed;
}

void Salvo::clearChanges() {
  LogicalIO::clearChanges();
  operationsChanged = false;
}

bool Salvo::isChanged() const { return LogicalIO::isChanged() || operationsChanged; }

const std::vector<RouteOperation>* Salvo::findGroup(const std::string& name) const {
  for (const OperationGroup& group : operationGroups) {
    if (group.first == name) return &group.second;
  }
  return nullptr;
}
