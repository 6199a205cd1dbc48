/*
 * Reads, writes and compares one logical row. The writers differ in what they leave out: toJSON()
 * gives the full row, its filtered form only the accepted columns, and compactJSON() drops
 * defaults. update() copies differing parts from another row and sets one flag per part; the flags
 * add up over several updates until clearChanges().
 */
#include "Switchboard/lists/LogicalIO.h"

#include "common/router/JsonReaders.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

namespace {

const cJSON* member(const cJSON* object, const char* key) {
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

// Both a null pointer and an empty function mean no filter. The emptiness test must come before
// the call, because calling an empty std::function throws.
bool accepts(const ColumnFilter* filter, const char* column) {
  return !filter || !*filter || (*filter)(column);
}

void addCategories(cJSON* object, const std::vector<CategoryEntry>& categories) {
  cJSON* list = cJSON_AddArrayToObject(object, "category");
  for (const CategoryEntry& entry : categories) {
    // An entry of unknown kind gives null and is left out of the array.
    if (cJSON* item = entry.toJSON()) cJSON_AddItemToArray(list, item);
  }
}

}  // namespace

int LogicalIO::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsObject(json)) {
    valid = false;
    return -1;
  }
  if (const cJSON* item = member(json, "name")) {
    name = cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
  }
  if (const cJSON* item = member(json, "id")) id = routerjson::int32OrZero(item);
  if (const cJSON* item = member(json, "key")) key = routerjson::int64OrZero(item);
  if (const cJSON* item = member(json, "tally")) {
    tally = cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
  }
  // A redirect that is not a number, or does not fit, is not taken.
  routerjson::readTruncatedInt32(member(json, "redirect"), redirect);
  // Cleared before the member is looked up, so unlike the other fields the categories do not
  // survive a load without "category".
  categories.clear();
  // Set before the categories are read: a malformed "category" gives -1, yet the row stays valid
  // with its other members taken.
  valid = true;
  const cJSON* list = member(json, "category");
  if (!list) return 0;
  bool malformed = !cJSON_IsArray(list);
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::asArray(list)) {
    CategoryEntry entry;
    if (entry.loadFromJSON(element) != 0) {
      malformed = true;
      break;
    }
    categories.push_back(std::move(entry));
  }
  if (!malformed) return 0;
  zorvix::zlog(LOG_WARNING, "Error in category format: %s\n", jsonToString(list).c_str());
  categories.clear();
  return -1;
}

void LogicalIO::writeColumns(cJSON* object, const ColumnFilter* filter) const {
  if (accepts(filter, "name")) cJSON_AddStringToObject(object, "name", name.c_str());
  if (accepts(filter, "id")) cJSON_AddNumberToObject(object, "id", id);
  if (accepts(filter, "key")) cJSON_AddNumberToObject(object, "key", static_cast<double>(key));
  if (accepts(filter, "tally")) cJSON_AddStringToObject(object, "tally", tally.c_str());
  if (accepts(filter, "redirect")) cJSON_AddNumberToObject(object, "redirect", redirect);
  // An empty list writes no "category" at all, even when the filter accepts that column.
  if (!categories.empty() && accepts(filter, "category")) {
    addCategories(object, categories);
  }
}

cJSON* LogicalIO::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  writeColumns(object, nullptr);
  return object;
}

cJSON* LogicalIO::toJSON(const ColumnFilter& filter) const {
  cJSON* object = cJSON_CreateObject();
  writeColumns(object, &filter);
  return object;
}

cJSON* LogicalIO::compactJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "name", name.c_str());
  cJSON_AddNumberToObject(object, "id", id);
  if (!tally.empty()) cJSON_AddStringToObject(object, "tally", tally.c_str());
  // 1 is the field's default, so a fresh row that loads this object ends up with the same
  // redirect. A row named "A" with id 3 and defaults elsewhere gives just {"name": "A", "id": 3}.
  if (redirect != 1) cJSON_AddNumberToObject(object, "redirect", redirect);
  if (!categories.empty()) {
    addCategories(object, categories);
  }
  return object;
}

bool LogicalIO::update(const LogicalIO& other) {
  bool changed = false;
  if (name != other.name) {
    name = other.name;
    nameChanged = changed = true;
  }
  if (tally != other.tally) {
    tally = other.tally;
    tallyChanged = changed = true;
  }
  if (redirect != other.redirect) {
    redirect = other.redirect;
    redirectChanged = changed = true;
  }
  // The sizes are compared first, which keeps the index below inside both lists. Order counts:
  // ["News", 7] and [7, "News"] differ, and the whole list is then taken over.
  bool sameCategories = categories.size() == other.categories.size();
  for (size_t i = 0; sameCategories && i < categories.size(); ++i) {
    sameCategories = categories[i].sameAs(other.categories[i]);
  }
  if (!sameCategories) {
    categories = other.categories;
    categoriesChanged = changed = true;
  }
  return changed;
}

void LogicalIO::clearChanges() {
  tallyChanged = redirectChanged = nameChanged = categoriesChanged = false;
}

// A newly made row reports true until clearChanges(), as its four flags start out set. The
// deletion mark plays no part here.
bool LogicalIO::isChanged() const {
  return nameChanged || categoriesChanged || tallyChanged || redirectChanged;
}
