// Any bytes as a GDP page: the parse reads nothing past the data, and the
// page's JSON, every element's value and every table's cells can be walked.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "heritaged/gdp/GDPDataSupport.h"

using namespace gdpdatasupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read past the end is caught.
  auto* copy = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (size > 0) std::memcpy(copy, data, size);
  std::unique_ptr<GDPPage> page = GDPDeviceData::parsePage(copy, size);
  std::free(copy);

  cJSON* json = page->toJSON();
  if (json == nullptr) std::abort();
  char* printed = cJSON_PrintUnformatted(json);
  if (printed == nullptr) std::abort();
  cJSON_free(printed);
  cJSON_Delete(json);

  size_t elements = 0;
  for (const auto& group : page->groups) {
    if (page->findGroup(group->name()) == nullptr) std::abort();
    for (const auto& element : group->elements()) {
      ++elements;
      if (group->findElement(element->name()) == nullptr) std::abort();
      if (auto* value = dynamic_cast<GDPDataElement*>(element.get())) {
        (void)value->value().get();
        (void)value->value().toString();
      }
      if (auto* table = dynamic_cast<GDPTableElement*>(element.get())) {
        for (const auto& column : table->table().columns) {
          if (column.values.size() > size) std::abort();
          for (const auto& cell : column.values) (void)cell->get();
        }
      }
    }
  }
  // Every element consumes at least its name's length byte and type code.
  if (elements > size / 2) std::abort();
  return 0;
}
