/*
 * Unpacks a 64-bit port value into a device index and a text, following a layout whose first field
 * yields the index and whose later fields append literals, numbers or names from reference lists.
 */
#include "Switchboard/db/PackedPort.h"

#include <stdexcept>

namespace TlkDB {

db::PackedPort decodePort(uint64_t value, const db::RefLists& lists, const Layout& layout) {
  db::PackedPort port;
  port.value = value;
  // front() below needs at least one field; without a layout just the raw value is returned.
  if (layout.empty()) return port;
  port.deviceIndex = layout.front().extract(value);
  for (size_t i = 1; i < layout.size(); ++i) {
    const PackingField& element = layout[i];
    switch (element.kind) {
      case PackingField::kLiteral:
        port.text += element.text;
        break;
      case PackingField::kNumber:
        port.text += std::to_string(element.extract(value));
        break;
      case PackingField::kReference: {
        auto list = lists.find(element.text);
        if (list == lists.end()) throw std::runtime_error("couldn't find refmap: " + element.text);
        const uint32_t index = element.extract(value);
        if (index >= list->second.size()) throw std::runtime_error("refmap index OOR: " + element.text);
        port.text += list->second[index];
        break;
      }
    }
  }
  // Just one leading dot goes: ".1.2" becomes "1.2".
  if (!port.text.empty() && port.text[0] == '.') port.text.erase(0, 1);
  return port;
}

}  // namespace TlkDB
