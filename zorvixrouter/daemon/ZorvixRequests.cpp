/*
 * Builds the JSON bodies that select which database tables, and for labels which columns, the
 * controller should return.
 */
#include "zorvixrouter/daemon/ZorvixRequests.h"

#include <vector>

namespace zorvix::router {

namespace {
cJSON* names(const std::vector<const char*>& list) {
  cJSON* array = cJSON_CreateArray();
  // cJSON_CreateString copies the text, so the list's pointers need to live only for this call.
  for (const char* name : list) cJSON_AddItemToArray(array, cJSON_CreateString(name));
  return array;
}
}  // namespace

CJSONPtr dbListsParam(bool sources, bool dests) {
  // Needed because the salvos are added unconditionally below; without it, asking for nothing
  // would still request them.
  if (!sources && !dests) return nullptr;
  std::vector<const char*> list;
  if (sources) list.push_back("logicalSources");
  if (dests) list.push_back("logicalDests");
  list.push_back("logicalSalvos");
  CJSONPtr param(cJSON_CreateObject());
  cJSON_AddItemToObject(param.get(), "objectName", names(list));
  return param;
}

// Sources alone give ["logicalSources"] plus the three columns. The result is not null even with
// both flags false.
CJSONPtr dbLabelsParam(bool sources, bool dests) {
  std::vector<const char*> list;
  if (dests) list.push_back("logicalDests");
  if (sources) list.push_back("logicalSources");
  CJSONPtr param(cJSON_CreateObject());
  cJSON_AddItemToObject(param.get(), "objectName", names(list));
  cJSON_AddItemToObject(param.get(), "columnName", names({"id", "name", "category"}));
  return param;
}

}  // namespace zorvix::router
