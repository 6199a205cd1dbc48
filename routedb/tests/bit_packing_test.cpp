/*
 * Checks that a layout string parses into the expected fields and literals, prints back unchanged,
 * and steers the decoding of packed values. The parser cases flatten each layout to one line
 * through describe(), so a wrong shift, mask or literal shows up as a plain text difference. The
 * decoding cases feed parsed layouts to decodePort with small reference lists, and cover bad
 * references and oversized shifts as well as ordinary ports.
 */
#include "routedb/BitPacking.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "routedb/PackedPort.h"

namespace {

using TlkDB::Layout;
using TlkDB::PackingField;
using TlkDB::parseBitPacking;

// "$name,bits@shift/mask" for a field, the text itself for a literal.
std::string describe(const Layout& layout) {
  std::string out;
  for (const PackingField& e : layout) {
    if (!out.empty()) out += " | ";
    if (!e.isField()) {
      out += "'" + e.text + "'";
      continue;
    }
    out += (e.kind == PackingField::kReference ? "$" : "#") + e.text + "," + std::to_string(e.bits) + "@" +
           std::to_string(e.shift) + "/" + std::to_string(e.mask);
  }
  return out;
}

TEST(LayoutParser, ElementsShiftsAndMasks) {
  struct Case {
    const char* layout;
    const char* elements;
  };
  // Shifts add up from the last field. In the second row ch lies at 0, type at 4, port_id at
  // 4+2=6, port_prefix at 16, slot at 19 and device at 23. A mask is 2^width-1 and stops at 32
  // bits, so a width of 40 still gives 4294967295.
  const Case cases[] = {
      {"${device,3}.${slot,2}", "$device,3@2/7 | '.' | $slot,2@0/3"},
      {"${device,5}.${slot,4}.${port_prefix,3}[#{port_id,10}].${type,2}.ch#{ch,4}",
       "$device,5@23/31 | '.' | $slot,4@19/15 | '.' | $port_prefix,3@16/7 | '[' | #port_id,10@6/1023 | '].' | "
       "$type,2@4/3 | '.ch' | #ch,4@0/15"},
      {"${a,3}tail", "$a,3@0/7"},                     // text after the last field is dropped
      {"${a}.#{b,2}", "'.' | #b,2@0/3"},               // no width: no element
      {"${a,x}.#{b,2}", "'.' | #b,2@0/3"},             // not a number
      {"${a,-1}.#{b,2}", "'.' | #b,2@0/3"},            // no sign
      {"${a,4294967296}.#{b,2}", "'.' | #b,2@0/3"},    // beyond 32 bits
      {"${a,4294967295}", "$a,4294967295@0/4294967295"},
      {"${a,+7 }", "$a,7@0/127"},
      {"$a.#{b,2}", "'a.' | #b,2@0/3"},               // "$" without "{" is dropped
      {"x$", "'x'"},
      {"${a,2", ""},                                   // unclosed: the layout ends
      {"#{a,2}${b", "#a,2@0/3"},
      {"${a,40}#{b,30}", "$a,40@30/4294967295 | #b,30@0/1073741823"},
      {"${x,y,3}", ""},                                // width text "y,3"
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(parseBitPacking(c.layout)), c.elements) << c.layout;
  }
}

TEST(LayoutParser, PrintingGivesTheLayoutBack) {
  // Both layouts end in a field, since text after the last one would not survive parsing. The
  // second also checks that zero widths are printed rather than left out.
  const char* layouts[] = {
      "${device,5}.${slot,4}.${port_prefix,3}[#{port_id,10}].${type,2}.ch#{ch,4}",
      "${device,0}.${slot,1}.${port_prefix,0}[#{port_id,4}].${type,0}.ch#{ch,1}",
  };
  for (const char* layout : layouts) EXPECT_EQ(TlkDB::bitPackingToString(parseBitPacking(layout)), layout);
}

TEST(LayoutParser, FieldTypeCharacter) {
  EXPECT_EQ(PackingField('$', "a", 2).kind, PackingField::kReference);
  EXPECT_EQ(PackingField('#', "a", 2).kind, PackingField::kNumber);
  try {
    PackingField('%', "a", 2);
    FAIL() << "accepted %";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid Bit Packing type char: %");
  }
}

TEST(DecodePort, DeviceIndexAndPortText) {
  const db::RefLists lists = {{"slot", {"s0", "s1", "s2", "s3"}}, {"type", {"SDI"}}};
  // 22 is binary 101 10: the low two bits give slot index 2, "s2", and 22>>2 gives device 5, which
  // is returned as a number and needs no reference list.
  const db::PackedPort port = TlkDB::decodePort(22, lists, parseBitPacking("${device,3}.${slot,2}"));
  EXPECT_EQ(port.value, 22u);
  EXPECT_EQ(port.deviceIndex, 5u);
  EXPECT_EQ(port.text, "s2");

  // The value is 192+32+24+1=249. From the bottom, ch takes one bit (1), port_id four (12) and
  // slot one (1, "slot2"). The zero-width type and port_prefix take no bits and read index 0, the
  // only entry of their lists. The 3 at bit 6 lies above the layout.
  const db::PackedPort full =
      TlkDB::decodePort((3u << 6) | (1u << 5) | (12u << 1) | 1u, {{"slot", {"slot1", "slot2"}}, {"port_prefix", {"in"}}, {"type", {"SDI"}}},
                        parseBitPacking("${device,0}.${slot,1}.${port_prefix,0}[#{port_id,4}].${type,0}.ch#{ch,1}"));
  EXPECT_EQ(full.deviceIndex, 0u);  // bits above the layout are not read
  EXPECT_EQ(full.text, "slot2.in[12].SDI.ch1");
}

TEST(DecodePort, ReferenceErrors) {
  const Layout layout = parseBitPacking("${device,3}.${slot,2}");
  const struct {
    db::RefLists lists;
    uint64_t value;
    const char* message;
  } cases[] = {
      {{{"type", {"x"}}}, 0, "couldn't find refmap: slot"},
      {{{"slot", {"s0", "s1"}}}, 2, "refmap index OOR: slot"},  // index equal to the size
      {{{"slot", {}}}, 0, "refmap index OOR: slot"},
  };
  for (const auto& c : cases) {
    try {
      TlkDB::decodePort(c.value, c.lists, layout);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(DecodePort, FieldsShiftedBeyondTheValueReadZero) {
  // Two fields of 2^32 - 1 bits put the first field's shift past 64.
  const Layout layout = parseBitPacking("#{hi,1}#{mid,4294967295}#{lo,4294967295}x");
  // The trailing "x" follows the last field and is dropped, leaving three elements.
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_GE(layout[0].shift, 64u);
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such fields need a defined
  // result of 0. All value bits are set here, so a shift count that wrapped around would show up
  // as a nonzero field.
  const db::PackedPort port = TlkDB::decodePort(~uint64_t{0}, {}, layout);
  EXPECT_EQ(port.deviceIndex, 0u);
  EXPECT_EQ(port.text, "04294967295");  // mid (shift 2^32 - 1) reads 0, lo all 32 bits
}

}  // namespace
