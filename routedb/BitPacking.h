#pragma once
// The layout string of a packed port ("bitPacking"): literal text and fields
// written "${name,width}" (an index into the reference list of that name) or
// "#{name,width}" (a number). The last field of the string takes the lowest
// bits and every earlier one sits directly above those after it, e.g.
//   ${device,5}.${slot,4}.${port_prefix,3}[#{port_id,10}].${type,2}.ch#{ch,4}
// puts ch in bits 0-3 and device in bits 23-27.
//
// Layouts come from files, so nothing here trusts a width: a field whose
// shift reaches 64 reads as 0 and a mask is never wider than 32 bits.
#include <cstdint>
#include <string>
#include <vector>

namespace TlkDB {

struct PackingField {
  enum Kind : int { kLiteral = 0, kReference = 1, kNumber = 2 };

  // A literal.
  explicit PackingField(std::string literal);
  // '$' makes a reference field, '#' a number field; any other character
  // throws std::runtime_error "Invalid Bit Packing type char: <c>".
  PackingField(char type, std::string name, uint32_t width);
  PackingField(Kind kind, std::string name, uint32_t width);

  bool isField() const { return kind != kLiteral; }
  // This field's value within a packed port.
  uint32_t extract(uint64_t packed) const;

  Kind kind = kLiteral;
  std::string text;    // the literal, or the field's name
  uint32_t bits = 0;
  uint32_t mask = 0;   // 2^bits - 1, all 32 bits from a width of 32 up
  uint32_t shift = 0;  // sum of the widths after this field, saturated
};

using Layout = std::vector<PackingField>;

// Parses a layout and sets every field's shift and mask. Malformed pieces are
// skipped rather than refused: a "$" or "#" not followed by "{" is dropped
// (the text after it stays literal), a field without "," or with a width that
// is not a decimal number below 2^32 makes no element, an unclosed "{" and
// text after the last field end the layout.
Layout parseBitPacking(const std::string& text);

// Sets the shift and mask of every field from the widths of the fields after
// it (literals keep 0); parseBitPacking does this itself.
void assignShifts(Layout& layout);

// The layout string of the elements; parsing it gives the elements back.
std::string bitPackingToString(const Layout& layout);

}  // namespace TlkDB
