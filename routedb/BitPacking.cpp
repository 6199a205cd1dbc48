/*
 * Turns the layout string of a packed port into a list of literals and fields, writes such a list
 * back as text, and reads a single field out of a packed number. Parsing scans the text from left
 * to right and then places the fields from right to left, because a field's position depends on
 * the widths after it. Extraction relies on those stored shifts and masks, so a layout built or
 * changed by hand needs assignShifts before it is read.
 */
#include "routedb/BitPacking.h"

#include <cctype>
#include <stdexcept>
#include <utility>

namespace TlkDB {
namespace {

// Shifting a 32-bit value by 32 or more is undefined, so wide fields get the full mask directly. A
// width of 5 gives 31 and a width of 0 gives 0.
uint32_t maskOf(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1; }

// Decimal width as strtoul would read it (leading blanks, optional '+',
// digits up to the first other character), refusing a sign, a missing digit
// and anything that does not fit 32 bits.
bool parseWidth(const std::string& text, uint32_t& out) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  // Checking after each digit keeps the 64-bit value from wrapping, however long the number is.
  // The output is written only on success; " +12x" yields 12.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  if (digits == 0) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

PackingField::PackingField(std::string literal) : kind(kLiteral), text(std::move(literal)) {}

PackingField::PackingField(char type, std::string name, uint32_t width)
    : text(std::move(name)), bits(width), mask(maskOf(width)) {
  if (type == '$') {
    kind = kReference;
  } else if (type == '#') {
    kind = kNumber;
  } else {
    throw std::runtime_error(std::string("Invalid Bit Packing type char: ") + type);
  }
}

PackingField::PackingField(Kind k, std::string name, uint32_t width)
    : kind(k), text(std::move(name)), bits(k == kLiteral ? 0 : width), mask(k == kLiteral ? 0 : maskOf(width)) {}

uint32_t PackingField::extract(uint64_t packed) const {
  // A shift by 64 or more would be undefined for a 64-bit value.
  if (shift >= 64) return 0;
  return static_cast<uint32_t>(packed >> shift) & mask;
}

Layout parseBitPacking(const std::string& text) {
  Layout layout;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t marker = text.find_first_of("$#", pos);
    if (marker == std::string::npos) break;
    if (marker > pos) layout.emplace_back(text.substr(pos, marker - pos));
    if (marker + 1 >= text.size()) break;
    // Scanning resumes right after the lone marker, so "a$b#{ch,4}" gives the literals "a" and "b"
    // and then the field.
    if (text[marker + 1] != '{') {
      pos = marker + 1;
      continue;
    }
    const size_t open = marker + 1;
    const size_t close = text.find('}', open + 1);
    if (close == std::string::npos) break;
    // This search may run past the closing brace: in "${a}.${b,2}" the first comma belongs to the
    // second field, which is why its position is compared with the brace below.
    const size_t comma = text.find(',', open + 1);
    uint32_t width = 0;
    if (comma != std::string::npos && comma < close &&
        parseWidth(text.substr(comma + 1, close - comma - 1), width)) {
      layout.emplace_back(text[marker], text.substr(open + 1, comma - open - 1), width);
    }
    pos = close + 1;
  }
  assignShifts(layout);
  return layout;
}

void assignShifts(Layout& layout) {
  uint64_t total = 0;  // cannot overflow: fewer fields than characters, each below 2^32 bits
  // Walking backwards, widths 5, 2 and 4 give the last field shift 0, the middle one 4 and the
  // first one 6.
  for (auto element = layout.rbegin(); element != layout.rend(); ++element) {
    if (!element->isField()) continue;
    // Clamping prevents a huge sum from wrapping to a small shift that would look valid; extract
    // reads such a field as 0.
    element->shift = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    element->mask = maskOf(element->bits);
    total += element->bits;
  }
}

std::string bitPackingToString(const Layout& layout) {
  std::string out;
  for (const auto& element : layout) {
    if (!element.isField()) {
      out += element.text;
      continue;
    }
    out += element.kind == PackingField::kReference ? "${" : "#{";
    out += element.text;
    out += ',';
    out += std::to_string(element.bits);
    out += '}';
  }
  return out;
}

}  // namespace TlkDB
