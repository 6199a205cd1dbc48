// Our v5.0 packets against an independent peer (npm tsl-umd-v5): we read
// what it encodes, plain and with DLE/STX, and its decoder reads ours.
// The peer's decoder drops both bytes of a doubled 0xFE, so it is given our
// packets without wrapping or with nothing to double.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protobridge/tsl/TslPackets.h"
#include "protobridge/tsl/tests/tsl_peer.h"

using namespace tsl;

namespace {

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// Holds null when the text is not valid JSON; the deleter frees the whole tree.
Json parse(const std::string& text) { return Json(cJSON_Parse(text.c_str()), cJSON_Delete); }

// Two lower-case digits per byte, high half first, since packets travel to the peer as command
// arguments.
std::string hex(const std::vector<uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// The inverse of hex for the peer's output. std::stoi throws on a pair that does not start as a
// number, so the "<missing>" that string() returns for an absent key fails the test instead of
// passing as an empty packet.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// -1 stands for a missing or non-numeric key; no expected value in these tests is negative, so it
// cannot match by accident.
int number(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsNumber(item) ? item->valueint : -1;
}

std::string string(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

// One tally in the peer's terms. The colours rh, text and lh are in the order in which our
// colorTally holds them.
struct PeerTally {
  int screen, index, rh, text, lh, brightness;
  const char* label;
};

// Index 0xFE and screen 0xFE need doubling once wrapped.
const PeerTally kPeerTallies[] = {
    {0, 1, 1, 0, 2, 3, "CAM 1"},
    {1, 0xFE, 3, 2, 1, 1, "Studio A"},
    {0xFE, 7, 0, 0, 0, 2, ""},
};

TEST(TslInterop, PeerPacketsDecodeHere) {
  REQUIRE_TSL_PEER();
  zorvix::testkit::ScratchRoot root;
  std::vector<std::string> args = {"encode"};
  for (const PeerTally& t : kPeerTallies) {
    Json tally(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddNumberToObject(tally.get(), "screen", t.screen);
    cJSON_AddNumberToObject(tally.get(), "index", t.index);
    cJSON* display = cJSON_AddObjectToObject(tally.get(), "display");
    cJSON_AddNumberToObject(display, "rh_tally", t.rh);
    cJSON_AddNumberToObject(display, "text_tally", t.text);
    cJSON_AddNumberToObject(display, "lh_tally", t.lh);
    cJSON_AddNumberToObject(display, "brightness", t.brightness);
    cJSON_AddStringToObject(display, "text", t.label);
    char* printed = cJSON_PrintUnformatted(tally.get());
    // The vector stores its own copy as a std::string, so cJSON's buffer can be freed at once.
    args.push_back(printed);
    cJSON_free(printed);
  }
  const std::vector<std::string> lines = tslpeer::runPeer(root, args);
  // One output line per tally is needed, as the checks below pair packets and table rows by
  // position.
  ASSERT_EQ(lines.size(), std::size(kPeerTallies));

  for (bool wrapped : {false, true}) {
    std::vector<UMDTallyPacket> got;
    // A new receiver for each form, so no half-read packet or setting carries over from the plain
    // run to the wrapped one.
    TslReceiver rx(kV50, [&](const UMDTallyPacket& p) { got.push_back(p); });
    rx.setWrapping(wrapped);
    for (const std::string& line : lines) {
      Json packets = parse(line);
      const std::vector<uint8_t> bytes = unhex(string(packets.get(), wrapped ? "wrapped" : "plain"));
      rx.receive(bytes.data(), bytes.size());
    }
    ASSERT_EQ(got.size(), std::size(kPeerTallies)) << "wrapped " << wrapped;
    for (size_t i = 0; i < got.size(); ++i) {
      const PeerTally& t = kPeerTallies[i];
      // SCREEN goes in the upper 16 bits: screen 1 with index 0xFE is 0x000100FE.
      EXPECT_EQ(got[i].displayID, static_cast<uint32_t>(t.screen << 16 | t.index)) << i;
      EXPECT_EQ(got[i].colorTally, (std::vector<int>{t.rh, t.text, t.lh})) << i;
      EXPECT_EQ(got[i].brightness, t.brightness) << i;
      EXPECT_EQ(got[i].text, t.label) << i;
    }
  }
}

TEST(TslInterop, OurPacketsDecodeInThePeer) {
  REQUIRE_TSL_PEER();
  zorvix::testkit::ScratchRoot root;
  struct Case {
    uint32_t displayID;
    std::vector<int> colours;
    int brightness;
    const char* text;
    bool wrapped;
    int control;
  };
  // The control byte holds the three colours in two bits each from bit 0 up, and the brightness in
  // bits 6 and 7. Colours 1, 2, 3 with brightness 3 give 0x01 + 0x08 + 0x30 + 0xC0 = 0xF9. In the
  // second row colour 4 (ON) goes out as 1: 0x01 + 0x20 + 0x40 = 0x61. Missing colours count as 0,
  // so {2} with brightness 2 gives 0x82.
  const Case cases[] = {
      {0x00010002, {1, 2, 3}, 3, "ABCDE", false, 0xF9},
      {0x00000005, {4, 0, 2}, 1, "Camera 5", true, 0x61},
      {0x00030000, {}, 0, "", false, 0},
      {0x00020009, {2}, 2, "Long label text here", true, 0x82},
  };
  std::vector<std::string> args = {"decode"};
  for (const Case& c : cases) {
    UMDTallyPacket p;
    p.displayID = c.displayID;
    p.colorTally = c.colours;
    p.brightness = c.brightness;
    p.text = c.text;
    std::vector<uint8_t> bytes;
    // Only the first of the two options varies; the byte count never includes the PBC here.
    ASSERT_TRUE(encodeV500(p, {c.wrapped, false}, bytes));
    args.push_back(hex(bytes));
  }
  const std::vector<std::string> lines = tslpeer::runPeer(root, args);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    Json got = parse(lines[i]);
    // Stops before the field checks, so a line that is not JSON is shown as it came.
    ASSERT_NE(got, nullptr) << lines[i];
    EXPECT_EQ(number(got.get(), "screen"), static_cast<int>(cases[i].displayID >> 16)) << i;
    EXPECT_EQ(number(got.get(), "index"), static_cast<int>(cases[i].displayID & 0xFFFF)) << i;
    EXPECT_EQ(number(got.get(), "control"), cases[i].control) << i;
    EXPECT_EQ(string(got.get(), "text"), cases[i].text) << i;
  }
}

}  // namespace
