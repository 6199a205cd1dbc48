/*
 * Exercises the dictionary that turns port names into small packed numbers and back. Ports are
 * first scanned into index strings, which fills the name maps and tracks the largest port and
 * channel; computeBitWidths then sizes the fields, and only after that can index strings be packed
 * and numbers unpacked. The dictionary can also be written to JSON and restored from it, layout
 * included. The last group of tests covers the map between names and indexes that the dictionary
 * keeps for devices, slots, prefixes and types.
 */
#include "routedb/PortDict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "routedb/PackedPort.h"

namespace {

using TlkDB::PortDict;
using TlkDB::RefMap;

// Takes ownership of the tree: it is handed to a CJSONPtr and gone on return. Pass a freshly built
// tree, such as the result of toJSON, and not one that something else still holds.
std::string printed(const cJSON* json) {
  CJSONPtr owned(const_cast<cJSON*>(json));
  return jsonToString(owned);
}

// The two ports frameA.slot1.in[3].SDI.ch0 and frameA.slot2.in[12].SDI.ch1.
class TwoPortDict : public ::testing::Test {
 protected:
  // Both ports must be scanned before the widths are computed, since the widths follow from the
  // names and numbers seen so far. A failed ASSERT here also keeps the test body from running on a
  // half-filled dictionary.
  void SetUp() override {
    ASSERT_TRUE(dict.portToIndexString(&first, "frameA.slot1.in[3].SDI.ch0"));
    ASSERT_TRUE(dict.portToIndexString(&second, "frameA.slot2.in[12].SDI.ch1"));
    total = dict.computeBitWidths();
  }
  PortDict dict;
  std::string first, second;
  uint32_t total = 0;
};

TEST_F(TwoPortDict, ComputesWidthsShiftsAndPacks) {
  // Each name is replaced by its index in its own map, in order of first appearance. Only the slot
  // differs between the two ports, so only it gets an index of 1; port and channel are the numbers
  // themselves, with 12 written as C.
  EXPECT_EQ(first, "0.0.0[3].0.0");
  EXPECT_EQ(second, "0.1.0[C].0.1");
  EXPECT_EQ(dict.maxPort(), 12u);
  EXPECT_EQ(dict.maxChannel(), 1u);
  // Fields run from the lowest bits upwards: channel, type, port number, prefix, slot, device. A
  // map with one name needs no bits, the largest port 12 needs four, and each shift is the sum of
  // the widths before it.
  const uint32_t widths[] = {1, 0, 4, 0, 1, 0};
  const uint32_t shifts[] = {0, 1, 1, 5, 5, 6};
  for (int f = 0; f < PortDict::kFieldCount; ++f) {
    EXPECT_EQ(dict.width(PortDict::Field(f)), widths[f]) << PortDict::kFieldNames[f];
    EXPECT_EQ(dict.shift(PortDict::Field(f)), shifts[f]) << PortDict::kFieldNames[f];
  }
  EXPECT_EQ(total, 6u);
  // Slot 1 at bit 5 gives 32, port 12 at bit 1 gives 24 and channel 1 gives 1, which makes 57. The
  // first port has only its port number, 3 at bit 1, which makes 6.
  EXPECT_EQ(dict.packPort(second), std::optional<uint64_t>(57));
  EXPECT_EQ(dict.packPort(first), std::optional<uint64_t>(6));
  EXPECT_EQ(dict.unpackPort(57), std::optional<std::string>("frameA.slot2.in[12].SDI.ch1"));
  EXPECT_EQ(dict.unpackPort(6), std::optional<std::string>("frameA.slot1.in[3].SDI.ch0"));
}

TEST_F(TwoPortDict, WritesItsJSONAndReadsItBack) {
  // The layout lists the fields from the highest bits down, the reverse of the field order above.
  // "${...}" marks a field looked up in a map and "#{...}" one that is a plain number. Zero-width
  // fields are written too, since the text around them is needed to rebuild the name.
  EXPECT_EQ(printed(dict.toJSON()),
            R"({"version":2,"refMaps":{"device":[[0,"frameA"]],"slot":[[0,"slot1"],[1,"slot2"]],)"
            R"("port_prefix":[[0,"in"]],"type":[[0,"SDI"]]},)"
            R"("bitPacking":"${device,0}.${slot,1}.${port_prefix,0}[#{port_id,4}].${type,0}.ch#{ch,1}"})");

  CJSONPtr json(dict.toJSON());
  // The replaced item is freed and the new one then belongs to the tree, so neither needs freeing
  // here.
  cJSON_ReplaceItemInObject(json.get(), "version", cJSON_CreateNumber(7));
  PortDict copy;
  ASSERT_EQ(copy.fromJSON(json.get()), 0);
  EXPECT_EQ(copy.version(), 7);
  EXPECT_EQ(copy.unpackPort(57), std::optional<std::string>("frameA.slot2.in[12].SDI.ch1"));
  // The version written is always the one this code writes.
  CJSONPtr again(copy.toJSON());
  EXPECT_EQ(cJSON_GetObjectItem(again.get(), "version")->valueint, 2);
}

TEST(PortDictUnpack, AnIndexNoMapHoldsIsAFailureNotAName) {
  PortDict dict;
  // Three slots need two bits, which can also hold a fourth value, 3, that has no name.
  for (const char* port : {"f.a.in[0].S.ch0", "f.b.in[0].S.ch0", "f.c.in[0].S.ch0"}) {
    ASSERT_TRUE(dict.portToIndexString(nullptr, port));
  }
  ASSERT_EQ(dict.computeBitWidths(), 2u);  // the slot alone
  EXPECT_EQ(dict.unpackPort(2), std::optional<std::string>("f.c.in[0].S.ch0"));
  EXPECT_FALSE(dict.unpackPort(3).has_value());
  // In an empty dictionary each field has zero width, but index 0 still has no name to give.
  EXPECT_FALSE(PortDict().unpackPort(0).has_value());
}

TEST_F(TwoPortDict, RenamingADeviceKeepsItsIndex) {
  // frameA already holds index 0, so this gives the dictionary a second device whose name a rename
  // could collide with.
  ASSERT_TRUE(dict.device().add("frameC") == 1);
  EXPECT_EQ(dict.renameDevice("frameA", "frameC"), 1);  // already present
  EXPECT_EQ(dict.renameDevice("frameX", "frameY"), 1);  // absent
  // Renaming to the same name counts as a clash with an existing name and returns 1, not success.
  EXPECT_EQ(dict.renameDevice("frameA", "frameA"), 1);
  EXPECT_EQ(dict.renameDevice("frameA", "frameB"), 0);
  // Packed ports hold the index, not the name, so a number packed before the rename now unpacks
  // under the new name.
  EXPECT_EQ(dict.device().indexOf("frameB"), std::optional<uint32_t>(0));
  EXPECT_FALSE(dict.device().contains("frameA"));
}

TEST(PortDictScan, PortNamesAndTheirLimits) {
  const std::string n63(63, 'd');
  const std::string t15(15, 't');
  struct Case {
    std::string port;
    bool scans;
  };
  // The long cases step over a limit by one character. "d.s.in[1].SDI.ch0" is 17 characters, so
  // 174 blanks make the 191 that still scan and 175 make the 192 that do not.
  const Case cases[] = {
      {"dev.slot.in[10].SDI.ch12", true},
      {"dev.slot.in[ 7].SDI.ch 2", true},           // numbers may have leading blanks
      {"dev.slot.in[7].SDI.ch2 trailing", true},    // text after the channel is ignored
      {"dev.slot.a.b[7].SDI.ch2", true},            // the prefix runs up to "["
      {n63 + ".s.in[1].SDI.ch0", true},             // each name at its limit
      {"d." + n63 + ".in[1].SDI.ch0", true},
      {"d.s." + n63 + "[1].SDI.ch0", true},
      {"d.s.in[1]." + t15 + ".ch0", true},
      {"d.s.in[1].SDI.ch0" + std::string(174, ' '), true},  // 191 characters in all
      {n63 + "d.s.in[1].SDI.ch0", false},           // device over 63
      {"d." + n63 + "s.in[1].SDI.ch0", false},      // slot over 63
      {"d.s." + n63 + "p[1].SDI.ch0", false},       // prefix over 63
      {"d.s.in[1]." + t15 + "t.ch0", false},        // type over 15
      {"d.s.in[1].SDI.ch0" + std::string(175, ' '), false},  // 192 characters in all
      {"dev.slot.in[10].SDI", false},
      {"dev.slot.in[x].SDI.ch0", false},
      {"dev..in[1].SDI.ch0", false},
      {"dev.slot.in[99999999999].SDI.ch0", false},  // does not fit an int
      {"", false},
  };
  for (const Case& c : cases) {
    PortDict dict;
    // The marker text shows that a failed scan does not write to the output string.
    std::string out = "untouched";
    EXPECT_EQ(dict.portToIndexString(&out, c.port), c.scans) << c.port;
    if (!c.scans) {
      EXPECT_EQ(out, "untouched") << c.port;
      // No name may be added until the whole port has scanned. "dev.slot.in[10].SDI" has a good
      // device and slot but lacks a channel, and its device must not stay behind in the map.
      EXPECT_EQ(dict.device().size(), 0u) << c.port;
    }
  }
}

TEST(PortDictScan, IndexStringIsUpperCaseHex) {
  PortDict dict;
  // The maps are filled beforehand to get indexes other than 0: d2 is 2, t3 is 3, and "in" becomes
  // 1 because p0 already holds 0. Slot s0 is new and takes 0. Port 10 and channel 12 print as A
  // and C.
  for (const char* name : {"d0", "d1", "d2"}) dict.device().add(name);
  dict.portPrefix().add("p0");
  for (const char* name : {"t0", "t1", "t2", "t3"}) dict.type().add(name);
  std::string out;
  ASSERT_TRUE(dict.portToIndexString(&out, "d2.s0.in[10].t3.ch12"));
  EXPECT_EQ(out, "2.0.1[A].3.C");
  // With a null output the port is still scanned and recorded, which is what raises the largest
  // port to 11.
  EXPECT_TRUE(dict.portToIndexString(nullptr, "d2.s0.in[11].t3.ch12"));
  EXPECT_EQ(dict.maxPort(), 11u);
}

TEST(PortDictPack, RefusesWhatThirtyTwoBitsCannotHold) {
  // A negative port number is a largest port of 2^32 - 1: 32 bits on its own.
  PortDict wide;
  std::string index;
  ASSERT_TRUE(wide.portToIndexString(&index, "d.s.in[-1].SDI.ch1"));
  // Channel 1 adds one bit to the 32 of the port number. The total is still reported as 33, but
  // packing and unpacking then refuse even the value 0.
  EXPECT_EQ(wide.computeBitWidths(), 33u);
  EXPECT_FALSE(wide.packPort(index).has_value());
  EXPECT_FALSE(wide.unpackPort(0).has_value());

  // A field value beyond its width (an index string of another dictionary).
  PortDict dict;
  ASSERT_TRUE(dict.portToIndexString(&index, "d.s.in[3].SDI.ch1"));
  // Port 3 gets two bits above the single channel bit, so 3 at bit 1 plus channel 1 packs to 7.
  // Port 4 would need a third bit and would spill into the next field, so it is refused rather
  // than cut down.
  dict.computeBitWidths();
  EXPECT_EQ(dict.packPort("0.0.0[3].0.1"), std::optional<uint64_t>(7));
  EXPECT_FALSE(dict.packPort("0.0.0[4].0.1").has_value());
  EXPECT_FALSE(dict.packPort("1.0.0[3].0.1").has_value());  // device has no bits
  // A malformed index string packs the fields it could read.
  EXPECT_EQ(dict.packPort("0.0.0[3"), std::optional<uint64_t>(6));
  EXPECT_EQ(dict.packPort("garbage"), std::optional<uint64_t>(0));
}

// The port-number field is as wide as the largest port needs: every port up
// to it packs and unpacks as itself, right at the powers of two where the
// width steps. Two slots and channels put fields on both sides of it.
TEST(PortDictPack, PortNumbersRoundTripAtEveryWidthStep) {
  for (const uint32_t largest : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 255u, 256u, 1023u, 1024u, 65535u, 65536u}) {
    SCOPED_TRACE("largest port " + std::to_string(largest));
    PortDict dict;
    std::vector<std::string> names;
    // Takes both ends, the middle and the neighbours of the ends. The guard keeps largest - 1 from
    // wrapping to 4294967295 when largest is 0. Small values of largest produce repeated names,
    // which do no harm because a known name gets its old index again.
    for (const uint32_t port : {0u, std::min(1u, largest), largest / 2, largest - (largest > 0 ? 1 : 0), largest}) {
      // Slot and channel are crossed, slot1 with channel 1 and slot2 with channel 0, so a port
      // number that spilled into a neighbouring field would show in one of the two names.
      names.push_back("frameA.slot1.in[" + std::to_string(port) + "].SDI.ch1");
      names.push_back("frameA.slot2.in[" + std::to_string(port) + "].SDI.ch0");
    }
    std::vector<std::string> indexes(names.size());
    // The whole set is scanned before the widths are computed, because the largest port comes
    // last. Computing them earlier would leave the port field too narrow for it.
    for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(dict.portToIndexString(&indexes[i], names[i])) << names[i];
    dict.computeBitWidths();
    // The route database reads the ports through the layout the dictionary
    // writes, with its maps as lists.
    db::RefLists lists;
    for (const auto& [name, map] : {std::pair<const char*, const TlkDB::RefMap*>{"device", &dict.device()},
                                    {"slot", &dict.slot()}, {"port_prefix", &dict.portPrefix()}, {"type", &dict.type()}}) {
      // Only the name is copied, so its place in the list stands for its index. That holds here
      // because names were only added, which gives indexes 0, 1, 2 without gaps; a map with a
      // removed or moved entry would not convert this way.
      for (const auto& entry : map->entries()) lists[name].push_back(entry.second);
    }
    const TlkDB::Layout layout = dict.layout();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::optional<uint64_t> packed = dict.packPort(indexes[i]);
      ASSERT_TRUE(packed.has_value()) << names[i] << " does not pack: port field of " << dict.width(PortDict::kPortId)
                                      << " bits";
      EXPECT_EQ(dict.unpackPort(*packed), std::optional<std::string>(names[i]))
          << "port field of " << dict.width(PortDict::kPortId) << " bits";
      // The text decoded through the layout leaves the device out, so "frameA." is cut from the
      // front of the expected name.
      EXPECT_EQ(TlkDB::decodePort(*packed, lists, layout).text, names[i].substr(std::string("frameA.").size()))
          << "read through the layout, port field of " << dict.width(PortDict::kPortId) << " bits";
    }
  }
}

// The result owns the parsed tree. In calls such as json(text).get() it is a temporary that lives
// until the end of the full expression, so the called method must not keep the pointer.
CJSONPtr json(const char* text) { return CJSONPtr(cJSON_Parse(text)); }

TEST(PortDictFromJSON, FillsSlotNamesFromTheSlotWidth) {
  PortDict dict;
  auto object = json(R"({"version": 2, "refMaps": {"device": [[0, "f"]]},
                         "bitPacking": "${device,0}.${slot,2}.${port_prefix,0}[#{port_id,3}].${type,0}.ch#{ch,0}"})");
  ASSERT_EQ(dict.fromJSON(object.get()), 0);
  ASSERT_EQ(dict.slot().size(), 4u);
  // No slot map is given, so a slot width of 2 makes the four names slot0 to slot3. The numbering
  // starts at 0, unlike the slot1 used in the ports above.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(dict.slot().nameOf(i), "slot" + std::to_string(i));
  EXPECT_EQ(dict.width(PortDict::kPortId), 3u);
  // Only the three bits of the port number lie below the slot; the other fields there have zero
  // width.
  EXPECT_EQ(dict.shift(PortDict::kSlot), 3u);
}

TEST(PortDictFromJSON, RefusesAndChangesNothing) {
  const char* refused[] = {
      R"({"refMaps": {}, "bitPacking": "${slot,1}"})",
      R"({"version": 2, "bitPacking": "${slot,1}"})",
      R"({"version": 2, "refMaps": {}, "bitPacking": "${slot,17}"})",  // 2^17 made-up slot names
      R"({"version": 2, "refMaps": {}, "bitPacking": "${device,16}.${slot,16}.#{ch,1}"})",
      R"({"version": 2, "refMaps": {}, "bitPacking": "#{port_id,4294967295}"})",
  };
  // The refused texts lack a version or maps, ask for a slot field of 17 bits, or add up to more
  // than 32 bits, such as 16 + 16 + 1 = 33. The device added first shows that a refusal leaves the
  // existing contents in place.
  for (const char* text : refused) {
    PortDict dict;
    dict.device().add("kept");
    EXPECT_EQ(dict.fromJSON(json(text).get()), PortDict::kInvalidArgument) << text;
    EXPECT_EQ(dict.device().size(), 1u) << text;
    EXPECT_EQ(dict.slot().size(), 0u) << text;
    EXPECT_EQ(dict.version(), 2) << text;
  }
  // The largest layout that fits is taken.
  PortDict dict;
  // 16 + 16 is exactly 32 bits, and 16 is the widest slot field accepted. It fills in 2^16 = 65536
  // slot names.
  EXPECT_EQ(dict.fromJSON(json(R"({"version": 1, "refMaps": {}, "bitPacking": "${slot,16}.#{port_id,16}"})").get()), 0);
  EXPECT_EQ(dict.slot().size(), 65536u);
}

TEST(PortDictFromJSON, WithoutALayoutTakesOnlyTheVersion) {
  PortDict dict;
  // A missing layout is not an error, unlike missing maps. The maps in the text are then passed
  // over as well, so the device "f" is not loaded.
  ASSERT_EQ(dict.fromJSON(json(R"({"version": 5, "refMaps": {"device": [[0, "f"]]}})").get()), 0);
  EXPECT_EQ(dict.version(), 5);
  EXPECT_EQ(dict.device().size(), 0u);
  EXPECT_EQ(dict.slot().size(), 0u);
}

TEST(RefMapTest, AddRenameMoveRemove) {
  RefMap map;
  EXPECT_EQ(map.add("a"), 0u);
  EXPECT_EQ(map.add("b"), 1u);
  // Adding a known name returns its existing index, so add also works as a lookup that creates the
  // entry when needed.
  EXPECT_EQ(map.add("a"), 0u);
  EXPECT_EQ(map.moveIndex(1, 0), 1);  // taken
  EXPECT_EQ(map.moveIndex(7, 9), 1);  // absent
  // Index 9 is free, so the move succeeds although it leaves a gap. Both directions, name by index
  // and index by name, have to follow.
  EXPECT_EQ(map.moveIndex(1, 9), 0);
  EXPECT_EQ(map.nameOf(9), std::optional<std::string>("b"));
  EXPECT_EQ(map.indexOf("b"), std::optional<uint32_t>(9));
  // The explicit uint32_t picks removal by index, while the next line removes by name. Here 0
  // means done and 1 means there was no such entry.
  EXPECT_EQ(map.remove(uint32_t{9}), 0);
  EXPECT_EQ(map.remove("b"), 1);
  EXPECT_FALSE(map.contains("b"));
  EXPECT_FALSE(map.nameOf(9).has_value());
}

TEST(RefMapTest, NewNameAfterARemovalNeverTakesAnIndexInUse) {
  RefMap map;
  map.add("a");
  map.add("b");
  map.remove("a");                 // one entry left, at index 1
  // Using the entry count as the next index would hand out 1 and overwrite "b". The test leaves
  // open which free index is chosen.
  const uint32_t c = map.add("c");  // the entry count would be 1 again
  EXPECT_NE(c, 1u);
  EXPECT_EQ(map.nameOf(1), std::optional<std::string>("b"));
  EXPECT_EQ(map.nameOf(c), std::optional<std::string>("c"));
}

TEST(RefMapTest, RenumberOrdersByName) {
  RefMap map;
  // "b" moves from 0 to 1 and the gap up to 5 closes. Indexes taken before a renumber no longer
  // fit the map afterwards, so index strings and packed ports made earlier must not be used with
  // it.
  map.fromJSON(json(R"([[0, "b"], [5, "a"]])").get());
  map.renumber();
  EXPECT_EQ(map.indexOf("a"), std::optional<uint32_t>(0));
  EXPECT_EQ(map.indexOf("b"), std::optional<uint32_t>(1));
  EXPECT_EQ(printed(map.toJSON()), R"([[0,"a"],[1,"b"]])");
}

TEST(RefMapTest, FromJSONSkipsOddEntriesAndKeepsBothDirectionsInStep) {
  RefMap map;
  map.add("stale");
  // Loading clears the map first, which removes "stale". A later entry wins on either side: [3,
  // "c"] pushes out "b", and [4, "a"] moves "a" away from index 0. Entries that are too short,
  // have no text name, or have an index that is not a whole 32-bit number are skipped, while
  // elements beyond the second are ignored.
  map.fromJSON(json(R"([[0, "a"], [1], [2, 3], "x", [-1, "neg"], [1.5, "half"], [4294967296, "big"],
                        [3, "b"], [3, "c"], [4, "a"], [4294967295, "top", "extra"]])")
                   .get());
  EXPECT_EQ(printed(map.toJSON()), R"([[3,"c"],[4,"a"],[4294967295,"top"]])");
  EXPECT_FALSE(map.contains("b"));
  EXPECT_FALSE(map.contains(uint32_t{0}));
  EXPECT_FALSE(map.contains("stale"));
}

TEST(RefMapTest, PrintsIndexInHexThenName) {
  RefMap map;
  map.fromJSON(json(R"([[10, "ten"], [1, "one"]])").get());
  std::ostringstream out;
  // Entries come in index order, whatever their order in the input. The separator follows the last
  // entry too, before the line end.
  map.print(",", out);
  EXPECT_EQ(out.str(), "1=one,A=ten,\n");
}

}  // namespace
