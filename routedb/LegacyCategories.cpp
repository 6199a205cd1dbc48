/*
 * Reads the category lists of table rows by id, together with the hash stored beside them. The
 * inner reader fills the result as it goes and throws at the first error; the outer function
 * reports that and returns whatever was filled in by then.
 */
#include "routedb/LegacyCategories.h"

#include <stdexcept>

#include "routedb/JsonText.h"

namespace db {

namespace {

void readInto(const std::string& text, LegacyCategories& result) {
  rapidjson::Document document;
  if (!jsontext::parse(text, document)) throw std::runtime_error("JSON parse error");
  if (!document.IsObject() || document.MemberCount() == 0) throw std::runtime_error("JSON container not found");
  // Only the first member is looked at, whatever its name is.
  const rapidjson::Value& container = document.MemberBegin()->value;
  if (!container.IsObject()) throw std::runtime_error("JSON container is not object");
  if (const rapidjson::Value* hash = jsontext::member(container, "hash")) {
    // Writers store the hash as an unsigned 32-bit number; keep its bits.
    if (hash->IsInt()) {
      // Taken before the entries are read, so the hash survives an error further down. A hash of
      // another type is passed over and leaves 0.
      result.hash = hash->GetInt();
    } else if (hash->IsUint()) {
      // Reached for values above the int range: 4294967295 becomes -1, the same 32 bits.
      result.hash = static_cast<int>(hash->GetUint());
    }
  }
  const rapidjson::Value* entries = jsontext::member(container, "legacyCategories");
  if (entries == nullptr) throw std::runtime_error("JSON legacyCategories array not found error");
  if (!entries->IsArray()) throw std::runtime_error("JSON legacyCategories is not array error");
  for (const rapidjson::Value& entry : entries->GetArray()) {
    if (!entry.IsArray()) throw std::runtime_error("catEntry is not array");
    if (entry.Size() != 2) throw std::runtime_error("catEntry size must be 2");
    if (!entry[0].IsInt()) throw std::runtime_error("id is not number");
    if (!entry[1].IsArray()) throw std::runtime_error("category is not array");
    // Gathered apart from the result, so a bad value drops its whole entry instead of leaving half
    // a list.
    std::vector<CategoryValue> values;
    for (const rapidjson::Value& value : entry[1].GetArray()) {
      if (value.IsString()) {
        values.push_back(CategoryValue::ofText(jsontext::string(value)));
      } else if (value.IsInt()) {
        values.push_back(CategoryValue::ofNumber(value.GetInt()));
      } else {
        throw std::runtime_error("CatEntry JSON invalid object type");
      }
    }
    // An id with an empty list gets no entry, and an earlier entry of the same id then stays.
    if (!values.empty()) result.categories[entry[0].GetInt()] = std::move(values);
  }
}

}  // namespace

LegacyCategories readLegacyCategoriesMap(const std::string& text, std::ostream& err) {
  LegacyCategories result;
  try {
    readInto(text, result);
  } catch (const std::exception& e) {
    err << "Error parsing Legacy Category map: " << e.what() << " - Assuming monolithic file." << '\n';
  }
  return result;
}

}  // namespace db
