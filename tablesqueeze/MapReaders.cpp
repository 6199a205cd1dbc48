#include "tablesqueeze/MapReaders.h"

#include <stdexcept>

#include "common/util/Utilities.h"
#include "tablesqueeze/SideFiles.h"

namespace tablesqueeze {

namespace {

// The first member's list of pairs; throws the readers' shared messages.
const cJSON* pairList(const cJSON* document, const char* listName, const char* missing) {
  if (document == nullptr) throw std::runtime_error("JSON parse error");
  const cJSON* container = document->child;
  if (!cJSON_IsObject(document) || container == nullptr) throw std::runtime_error("JSON container not found error");
  const cJSON* list = cJSON_GetObjectItem(container, listName);
  if (list == nullptr) throw std::runtime_error(missing);
  return list;
}

}  // namespace

LabelMap readLabelsMap(const std::string& path, std::ostream& err) {
  LabelMap labels;
  try {
    const std::string text = readFile(path);
    const CJSONPtr document(cJSON_ParseWithLength(text.data(), text.size()));
    const cJSON* list = pairList(document.get(), "labels", "JSON labels array not found error");
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
      if (!cJSON_IsArray(entry)) throw std::runtime_error("Label entry is not array");
      if (cJSON_GetArraySize(entry) != 2) throw std::runtime_error("Label entry size must be 2");
      const cJSON* id = entry->child;
      const cJSON* label = id->next;
      if (!cJSON_IsNumber(id)) throw std::runtime_error("id is not number");
      if (!cJSON_IsString(label)) throw std::runtime_error("label is not string");
      labels[cjsonInt32(id)] = label->valuestring;
    }
  } catch (const std::exception& e) {
    err << "Error parsing Label map: " << e.what() << " - Assuming monolithic file.\n";
  }
  return labels;
}

CategoryMap readLegacyCategoriesMap(const std::string& path, std::ostream& err) {
  CategoryMap categories;
  try {
    const std::string text = readFile(path);
    const CJSONPtr document(cJSON_ParseWithLength(text.data(), text.size()));
    const cJSON* list = pairList(document.get(), "legacyCategories", "JSON legacyCategories array not found error");
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
      if (!cJSON_IsArray(entry)) throw std::runtime_error("catEntry is not array");
      if (cJSON_GetArraySize(entry) != 2) throw std::runtime_error("catEntry size must be 2");
      const cJSON* id = entry->child;
      const cJSON* values = id->next;
      if (!cJSON_IsNumber(id)) throw std::runtime_error("id is not number");
      if (!cJSON_IsArray(values)) throw std::runtime_error("category is not array");
      std::vector<CatEntry> entries;
      const cJSON* value = nullptr;
      cJSON_ArrayForEach(value, values) entries.push_back(readCatEntry(value));
      if (!entries.empty()) categories[cjsonInt32(id)] = std::move(entries);
    }
  } catch (const std::exception& e) {
    err << "Error parsing Legacy Category map: " << e.what() << " - Assuming monolithic file.\n";
  }
  return categories;
}

}  // namespace tablesqueeze
