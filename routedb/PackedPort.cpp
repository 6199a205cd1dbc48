/*
 * Expands a packed port number into a device index and a readable text by walking the table's
 * layout. Looking up the reference lists is done once in the constructor, so decoding many ports
 * under one layout costs no map searches.
 */
#include "routedb/PackedPort.h"

#include <charconv>
#include <stdexcept>

namespace TlkDB {

PortDecoder::PortDecoder(const db::RefLists& lists, const Layout& layout) : layout_(layout), lists_(layout.size()) {
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].kind != PackingField::kReference) continue;
    auto list = lists.find(layout[i].text);
    // A missing list is left null here and reported only when a port is decoded, so a table
    // without ports does not fail on it.
    if (list != lists.end()) lists_[i] = &list->second;
  }
}

db::PackedPort PortDecoder::decode(uint64_t value) const {
  db::PackedPort port;
  port.value = value;
  if (layout_.empty()) return port;
  port.deviceIndex = layout_.front().extract(value);
  // Rendered into one buffer and copied out at its exact size: one
  // allocation per port instead of one per growth step.
  thread_local std::string text;
  text.clear();
  for (size_t i = 1; i < layout_.size(); ++i) {
    const PackingField& element = layout_[i];
    switch (element.kind) {
      case PackingField::kLiteral:
        text += element.text;
        break;
      case PackingField::kNumber: {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, element.extract(value)).ptr;
        text.append(digits, end);
        break;
      }
      case PackingField::kReference: {
        const std::vector<std::string>* list = lists_[i];
        if (list == nullptr) throw std::runtime_error("couldn't find refmap: " + element.text);
        const uint32_t index = element.extract(value);
        // A field of 3 bits can hold 7 while its list has only 5 entries, so the index has to be
        // checked.
        if (index >= list->size()) throw std::runtime_error("refmap index OOR: " + element.text);
        text += (*list)[index];
        break;
      }
    }
  }
  // The dot is what separated the device from the rest: ".slot2.in[12]" becomes "slot2.in[12]".
  const size_t skip = !text.empty() && text[0] == '.' ? 1 : 0;
  port.text.assign(text, skip, std::string::npos);
  return port;
}

db::PackedPort decodePort(uint64_t value, const db::RefLists& lists, const Layout& layout) {
  return PortDecoder(lists, layout).decode(value);
}

}  // namespace TlkDB
