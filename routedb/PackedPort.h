#pragma once
// One port of a packed logical row and its decoding through the table's
// reference lists and layout.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "routedb/BitPacking.h"

namespace db {

// A position without a port has value 0, device index 0 and empty text.
struct PackedPort {
  uint64_t value = 0;        // as read from the table
  uint32_t deviceIndex = 0;  // the layout's first field
  std::string text;          // the other fields rendered, e.g. "slot2.in[12].SDI.ch1"

  bool hasPort() const { return !text.empty(); }
};

// Reference lists by name; the entry at position k is the text of index k.
using RefLists = std::map<std::string, std::vector<std::string>>;

}  // namespace db

namespace TlkDB {

// decodePort for many values under one layout: the reference lists are
// looked up once. `lists` and `layout` must outlive the decoder.
class PortDecoder {
 public:
  PortDecoder(const db::RefLists& lists, const Layout& layout);
  db::PackedPort decode(uint64_t value) const;

 private:
  const Layout& layout_;
  std::vector<const std::vector<std::string>*> lists_;  // per element; null when absent or a literal
};

// The first element of the layout gives the device index and is not
// rendered; the others render in order (a literal as itself, a number field
// in decimal, a reference field as its list entry) and one leading "." is
// dropped. Throws std::runtime_error "couldn't find refmap: <name>" or
// "refmap index OOR: <name>".
db::PackedPort decodePort(uint64_t value, const db::RefLists& lists, const Layout& layout);

}  // namespace TlkDB
