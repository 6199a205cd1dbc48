#include "tablesqueeze/MapReaders.h"

#include <fmt/format.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "common/util/Utilities.h"
#include "platform/Paths.h"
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

// An [id, value] entry's two elements; throws "<entry> is not array",
// "<entry> size must be 2" or "id is not number".
std::pair<const cJSON*, const cJSON*> idPair(const cJSON* entry, const std::string& name) {
  if (!cJSON_IsArray(entry)) throw std::runtime_error(name + " is not array");
  if (cJSON_GetArraySize(entry) != 2) throw std::runtime_error(name + " size must be 2");
  if (!cJSON_IsNumber(entry->child)) throw std::runtime_error("id is not number");
  return {entry->child, entry->child->next};
}

// Reads the side file's pairs with `take`. A missing file is a monolithic
// table: one line on `err` and nothing read. A file that is there but cannot
// be read whole is refused: unpacking it would silently give rows default
// names or no categories.
template <typename Take>
void readPairs(const std::string& path, std::ostream& err, const char* what, const char* listName, Take take) {
  if (::access(zorvix::rootedPath(path).c_str(), F_OK) != 0) {
    err << "Error parsing " << what << " map: error while opening file: " << path << " - Assuming monolithic file.\n";
    return;
  }
  const cJSON* list = nullptr;
  size_t position = 0;
  try {
    const std::string text = readFile(path);
    const CJSONPtr document(cJSON_ParseWithLength(text.data(), text.size()));
    list = pairList(document.get(), listName, fmt::format("JSON {} array not found error", listName).c_str());
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
      take(entry);
      ++position;
    }
  } catch (const std::exception& e) {
    if (list == nullptr) throw std::runtime_error(fmt::format("{}: {}", path, e.what()));
    throw std::runtime_error(fmt::format("{}: \"{}\" entry {}: {}", path, listName, position, e.what()));
  }
}

}  // namespace

LabelMap readLabelsMap(const std::string& path, std::ostream& err) {
  LabelMap labels;
  readPairs(path, err, "Label", "labels", [&](const cJSON* entry) {
    const auto [id, label] = idPair(entry, "Label entry");
    if (!cJSON_IsString(label)) throw std::runtime_error("label is not string");
    labels[cjsonInt32(id)] = label->valuestring;
  });
  return labels;
}

CategoryMap readLegacyCategoriesMap(const std::string& path, std::ostream& err) {
  CategoryMap categories;
  readPairs(path, err, "Legacy Category", "legacyCategories", [&](const cJSON* entry) {
    const auto [id, values] = idPair(entry, "catEntry");
    if (!cJSON_IsArray(values)) throw std::runtime_error("category is not array");
    std::vector<CatEntry> entries;
    const cJSON* value = nullptr;
    cJSON_ArrayForEach(value, values) entries.push_back(readCatEntry(value));
    if (!entries.empty()) categories[cjsonInt32(id)] = std::move(entries);
  });
  return categories;
}

}  // namespace tablesqueeze
