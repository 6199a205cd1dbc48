// Every reader of the packed route tables takes files written outside the
// system: a ports table, its labels and legacy categories, the device
// labels, a port dictionary object and a layout string. None may crash, read
// out of bounds or run away on any input; a dictionary it accepts must come to
// a fixed point when written out and read back, and a printed layout must keep its fields.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "common/util/Utilities.h"
#include "routedb/BitPacking.h"
#include "routedb/DeviceLabels.h"
#include "routedb/LabelsMap.h"
#include "routedb/LegacyCategories.h"
#include "routedb/LogicalIOContainer.h"
#include "routedb/PackedPort.h"
#include "routedb/PortDict.h"

namespace {

void readTables(const std::string& text) {
  std::ostringstream quiet;
  const db::LabelsMap labels = db::readLabelsMap(text, quiet);
  const db::LegacyCategories legacy = db::readLegacyCategoriesMap(text, quiet);
  try {
    db::deviceLabelsFromText(text);
  } catch (const std::exception&) {
  }
  for (const char* name : {"logicalSources", "logicalDestinations"}) {
    try {
      db::LogicalIOContainer table(name, text, labels, legacy.categories);
      for (const auto& [id, row] : table.rows) {
        if (row.ports.size() < row.levels.count()) std::abort();
      }
    } catch (const std::exception&) {
    }
  }
}

void readPortDict(const std::string& text) {
  CJSONPtr tree(cJSON_Parse(text.c_str()));
  if (!tree) return;
  // Either the whole document or its "portDict" member, as a table holds it.
  const cJSON* candidates[] = {tree.get(), cJSON_GetObjectItem(tree.get(), "portDict")};
  for (const cJSON* object : candidates) {
    TlkDB::PortDict dict;
    if (object == nullptr || dict.fromJSON(object) != 0) continue;
    if (dict.totalWidth() > TlkDB::PortDict::kMaxTotalWidth) std::abort();
    for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{0x5A5A5A5A}, ~uint64_t{0}}) dict.unpackPort(value);

    // Reading fills in slot names a dictionary left out; after that one
    // round trip, writing and reading again must change nothing.
    CJSONPtr written(dict.toJSON());
    TlkDB::PortDict second;
    if (second.fromJSON(written.get()) != 0) std::abort();
    CJSONPtr rewritten(second.toJSON());
    TlkDB::PortDict third;
    if (third.fromJSON(rewritten.get()) != 0) std::abort();
    CJSONPtr stable(third.toJSON());
    if (jsonToString(rewritten) != jsonToString(stable)) std::abort();
  }
}

// The fields of a layout, where they lie and how wide they are.
std::string fieldsOf(const TlkDB::Layout& layout) {
  std::string out;
  for (const auto& e : layout) {
    if (!e.isField()) continue;
    out += std::to_string(e.kind) + e.text + "," + std::to_string(e.bits) + "@" + std::to_string(e.shift) + "/" +
           std::to_string(e.mask) + ";";
  }
  return out;
}

void parseLayout(const std::string& text) {
  const TlkDB::Layout layout = TlkDB::parseBitPacking(text);
  // Printing may merge or drop literals, never change a field.
  if (fieldsOf(TlkDB::parseBitPacking(TlkDB::bitPackingToString(layout))) != fieldsOf(layout)) std::abort();

  db::RefLists lists;
  for (const auto& element : layout) {
    if (element.kind == TlkDB::PackingField::kReference) lists[element.text] = {"a", "b", "c"};
  }
  for (uint64_t value : {uint64_t{0}, uint64_t{2}, uint64_t{0xFFFFFFFF}, ~uint64_t{0}}) {
    try {
      TlkDB::decodePort(value, lists, layout);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  readTables(text);
  readPortDict(text);
  parseLayout(text);
  return 0;
}
