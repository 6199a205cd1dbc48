// The unit identity: from ONLINE_RSP payloads, to and from its JSON.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "heritaged/gdp/GDPDeviceInfo.h"
#include "heritaged/protocol/GDPPacket.h"

namespace {

// The payload a frame with the given name answers ONLINE_REQ with.
std::vector<uint8_t> connectPayload(const std::string& frameName) {
  // Bytes not set below stay zero, which makes the version, flags and revision 0 and the details
  // and group texts empty.
  std::vector<uint8_t> payload(71, 0);
  payload[0] = 0x26;  // family 9807
  payload[1] = 0x4F;
  std::memcpy(&payload[2], "Tolka   ", 8);
  payload[10] = 0x03;  // device 1004
  payload[11] = 0xEC;
  std::memcpy(&payload[12], "Connect ", 8);
  // A name of 16 characters fills the field with no zero byte after it; a shorter one is ended by
  // the zeros already there.
  std::memcpy(&payload[20], frameName.data(), std::min<size_t>(frameName.size(), 16));
  // Low byte of the two-byte local address at offset 64; the high byte stays 0, so the address
  // reads as 252.
  payload[65] = 252;
  return payload;
}

// The source goes in as raw bytes, which lets a test pass a name with a zero byte in the middle.
GDPPacket onlineResponse(const std::vector<uint8_t>& payload, const char* source = "ZX00000001") {
  const uint8_t all[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return GDPPacket(all, reinterpret_cast<const uint8_t*>(source), 1, 0, 0, payload.data(), payload.size());
}

std::string json(const GDPDeviceInfo& info) {
  cJSON* object = cJSON_CreateObject();
  info.toJSON(object);
  char* printed = cJSON_PrintUnformatted(object);
  // The text must be copied before cJSON releases its buffer.
  std::string out = printed;
  cJSON_free(printed);
  cJSON_Delete(object);
  return out;
}

}  // namespace

TEST(GDPDeviceInfoTest, FromOnlineResponse) {
  GDPDeviceInfo info(onlineResponse(connectPayload("Frame-1")));
  EXPECT_EQ(info.serial, "ZX00000001");
  EXPECT_EQ(info.familyNumber, 9807);
  EXPECT_EQ(info.familyName, "Tolka   ");
  EXPECT_EQ(info.deviceTypeNumber, 1004);
  EXPECT_EQ(info.deviceTypeName, "Connect ");
  EXPECT_EQ(info.name, "Frame-1");
  EXPECT_EQ(info.versionMajor, 0);
  EXPECT_EQ(info.versionMinor, 0);
  EXPECT_EQ(info.localAddress, 252);
  EXPECT_TRUE(info.hardwareRevisionKnown);
  EXPECT_EQ(info.hardwareRevision, 0);
  // Comparing the whole text pins the order of the keys as well as their values, including the
  // blanks kept in the names.
  EXPECT_EQ(json(info),
            "{\"serial\":\"ZX00000001\",\"qz_familyNumber\":9807,\"familyName\":\"Tolka   \","
            "\"qz_deviceTypeNumber\":1004,\"deviceTypeName\":\"Connect \",\"name\":\"Frame-1\",\"qz_version\":0,"
            "\"qz_details\":\"\",\"qz_group\":\"\",\"qz_localAddress\":252,\"qz_flashPageSize\":0,\"qz_flags\":0,"
            "\"hardwareRevision\":0}");

  std::vector<uint8_t> short69 = connectPayload("Frame-1");
  // Ends the payload just before the revision at offset 69, so the key is left out of the JSON
  // while earlier fields are still read.
  short69.resize(69);
  GDPDeviceInfo without(onlineResponse(short69));
  EXPECT_FALSE(without.hardwareRevisionKnown);
  EXPECT_EQ(json(without).find("hardwareRevision"), std::string::npos);
  EXPECT_EQ(without.localAddress, 252);
  EXPECT_FALSE(without.equals(info));
  // Both revisions are 0, so the flag is the only difference and setting it makes the two equal.
  without.hardwareRevisionKnown = true;
  EXPECT_TRUE(without.equals(info));

  // Fields beyond a short payload keep their empty values.
  std::vector<uint8_t> short15 = connectPayload("Frame-1");
  // Fifteen bytes cover the fields up to offset 12 and three of the eight bytes of the device type
  // name, which therefore stays empty.
  short15.resize(15);
  GDPDeviceInfo partial(onlineResponse(short15, "AB\0CDEFGHI"));
  EXPECT_EQ(partial.serial, "AB");
  EXPECT_EQ(partial.familyName, "Tolka   ");
  EXPECT_EQ(partial.deviceTypeNumber, 1004);
  EXPECT_EQ(partial.deviceTypeName, "");
  EXPECT_EQ(partial.localAddress, 0);
  GDPDeviceInfo empty(onlineResponse({}));
  EXPECT_EQ(empty.familyNumber, 0);
}

TEST(GDPDeviceInfoTest, NameField) {
  std::vector<uint8_t> payload = connectPayload("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(GDPDeviceInfo(onlineResponse(payload)).name, "ABCDEFGHIJKLMNOP");
  // The explicit length of 5 carries the zero byte and "CD" into the payload; reading then stops
  // at the zero.
  payload = connectPayload(std::string("AB\0CD", 5));
  EXPECT_EQ(GDPDeviceInfo(onlineResponse(payload)).name, "AB");
}

TEST(GDPDeviceInfoTest, VersionAndJSON) {
  GDPDeviceInfo info;
  // Takes each path of the reader at once: 1.2 splits into 1 and 20, 511 is cut to its low byte,
  // and a number under a text key is ignored.
  cJSON* object = cJSON_Parse("{\"qz_version\": 1.2, \"qz_flags\": 511, \"serial\": \"S1\", \"name\": 5}");
  ASSERT_NE(object, nullptr);
  info.name = "kept";
  info.localAddress = 7;
  EXPECT_EQ(info.fromJSON(object), 0);
  cJSON_Delete(object);
  EXPECT_EQ(info.versionMajor, 1);
  EXPECT_EQ(info.versionMinor, 20);
  EXPECT_EQ(info.flags, 0xFF);
  EXPECT_EQ(info.serial, "S1");
  EXPECT_EQ(info.name, "kept");  // not a string
  EXPECT_EQ(info.localAddress, 7);
  // The comma in the searched text marks the end of the number, so extra digits after 1.2 would
  // fail the test.
  EXPECT_NE(json(info).find("\"qz_version\":1.2,"), std::string::npos);
  info.versionMajor = 2;
  // A one-digit minor shows that the part after the point is hundredths: 5 is written as 2.05, not
  // 2.5.
  info.versionMinor = 5;
  EXPECT_NE(json(info).find("\"qz_version\":2.05,"), std::string::npos);
  EXPECT_EQ(info.fromJSON(nullptr), -1);

  // A round trip through the JSON keeps every field but the revision.
  GDPDeviceInfo original(onlineResponse(connectPayload("Frame-1")));
  original.versionMajor = 3;
  // Written as 3.07, whose fraction is inexact in binary, so getting 7 back depends on the
  // rounding in the reader.
  original.versionMinor = 7;
  original.flags = 0x08;
  cJSON* details = cJSON_CreateObject();
  original.toJSON(details);
  GDPDeviceInfo back;
  // Reading JSON does not touch the revision or its flag. The original has the flag set with
  // revision 0, so setting it here is enough for the two to compare equal.
  back.hardwareRevisionKnown = true;
  EXPECT_EQ(back.fromJSON(details), 0);
  cJSON_Delete(details);
  EXPECT_TRUE(back.equals(original));

  // Out-of-range numbers saturate rather than overflow.
  object = cJSON_Parse("{\"qz_version\": 1e300, \"qz_familyNumber\": -1e300}");
  // The huge version is finite, so it is split like any other: the major part is clamped to the
  // largest int and the fraction is 0.
  EXPECT_EQ(info.fromJSON(object), 0);
  cJSON_Delete(object);
  EXPECT_EQ(info.familyNumber, INT32_MIN);
}
