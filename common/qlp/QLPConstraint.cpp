/*
 * Limits which values a parameter accepts through a list of allowed integers. A caller first has
 * createQLPConstraint pick the class from the JSON "type", then runs loadFromJSON on the new
 * object with the same JSON to fill the list. After that allows() judges a candidate without
 * changing anything, and toJSON writes the choices back in their stored order.
 */
#include "common/qlp/QLPConstraint.h"

#include <algorithm>

#include "common/qlp/QLPNumbers.h"
#include "common/qlp/QLPValue.h"

int QLPConstraint::loadFromJSON(const cJSON* json) {
  const cJSON* type = json ? cJSON_GetObjectItemCaseSensitive(json, "type") : nullptr;
  if (!cJSON_IsString(type) || !type->valuestring) return -1;
  type_ = qlpConstraintTypeFromName(type->valuestring);
  return 0;
}

cJSON* QLPConstraint::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", qlpConstraintTypeName(type_));
  return json;
}

int QLPIntegerChoiceConstraint::loadFromJSON(const cJSON* json) {
  // Cleared before the checks, so a failed load leaves an empty list instead of the previous
  // choices.
  choices_.clear();
  if (QLPConstraint::loadFromJSON(json) != 0) return -1;
  const cJSON* choices = cJSON_GetObjectItemCaseSensitive(json, "choices");
  if (!cJSON_IsArray(choices)) return -1;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, choices) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(item, "name");
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(item, "value");
    if (!cJSON_IsString(name) || !name->valuestring || !value) continue;
    // Fractions are cut and large numbers clamped: 2.9 is stored as 2, and 3e9 as 2147483647.
    // Duplicates and the order of the array are kept.
    choices_.emplace_back(qlp::truncToInt32(value->valuedouble), name->valuestring);
  }
  return 0;
}

cJSON* QLPIntegerChoiceConstraint::toJSON() const {
  cJSON* json = QLPConstraint::toJSON();
  cJSON* list = cJSON_AddArrayToObject(json, "choices");
  for (const Choice& c : choices_) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "value", c.first);
    cJSON_AddStringToObject(entry, "name", c.second.c_str());
    cJSON_AddItemToArray(list, entry);
  }
  return json;
}

bool QLPIntegerChoiceConstraint::allows(const QLPValue& value) const {
  const auto* v = dynamic_cast<const QLPIntegerValue*>(&value);
  if (!v) return false;
  // A list that names no choice yet (a device with no ports to offer) does
  // not lock the parameter.
  if (choices_.empty()) return true;
  return std::any_of(choices_.begin(), choices_.end(),
                     [&](const Choice& c) { return c.first == v->value(); });
}

void QLPIntegerChoiceConstraint::setChoices(const std::map<int32_t, std::string>& choices) {
  // Coming from a map, the choices end up sorted by number with each number once, unlike a list
  // loaded from JSON.
  choices_.assign(choices.begin(), choices.end());
}

std::shared_ptr<QLPConstraint> createQLPConstraint(const cJSON* json) {
  const cJSON* type = json ? cJSON_GetObjectItemCaseSensitive(json, "type") : nullptr;
  if (!cJSON_IsString(type) || !type->valuestring) return nullptr;
  if (qlpConstraintTypeFromName(type->valuestring) == QLP_INT_CHOICE) {
    return std::make_shared<QLPIntegerChoiceConstraint>();
  }
  return nullptr;
}
