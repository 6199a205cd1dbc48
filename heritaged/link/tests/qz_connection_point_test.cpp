// The QZ connection point on a recording double: packet-log lines, router
// models, device creation's refusals, listeners before start, a down link.
#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "heritaged/link/tests/RecordingPoint.h"
#include "platform/testing/ScratchRoot.h"

using heritagedtest::RecordingBus;
using heritagedtest::RecordingPoint;
using zorvix::testkit::LogCapture;

// The name column is cut or padded to sixteen characters: "HBus0" gains eleven spaces, and the
// twenty letters A to T stop at P. The flag picks TX or RX.
TEST(QZConnectionPoint, PacketLogNamesAreSixteenCharactersWide) {
  EXPECT_EQ(QZConnectionPoint::packetLogLine("HBus0", true, "QZ2", "d:1"), "HBus0           \tTX\t\tQZ2\td:1");
  EXPECT_EQ(QZConnectionPoint::packetLogLine("ABCDEFGHIJKLMNOPQRST", false, "ERR", "x"),
            "ABCDEFGHIJKLMNOP\tRX\t\tERR\tx");
}

// Family and type decide together: type 2005 is a router in family 9807 but not in 1234, and 2500
// is one in family 2700 while 2501 is not.
TEST(QZConnectionPoint, RouterModelsByFamilyAndType) {
  const struct {
    int family, type;
    bool router;
  } cases[] = {
      {9807, 2005, true}, {9807, 900, true},   {9807, 2014, false}, {9807, 5501, true}, {2100, 1, true},
      {2100, 3, false},   {2700, 2500, true},  {2700, 2501, false}, {1234, 2005, false},
  };
  for (const auto& c : cases) {
    GDPDeviceInfo info;
    info.familyNumber = c.family;
    info.deviceTypeNumber = c.type;
    EXPECT_EQ(QZConnectionPoint::isRouterModel(info), c.router) << c.family << "/" << c.type;
  }
}

// Each row must yield no device and its own log message. The last three carry readable details, so
// the dot, space or asterisk in the id is what gets them refused.
TEST(QZConnectionPoint, DeviceDetailsThatDoNotReadMakeNoDevice) {
  RecordingBus bus;
  RecordingPoint point(&bus);
  const struct {
    const char* uniqueID;
    const char* details;
    const char* logged;
  } cases[] = {
      {"ZX1", nullptr, "QZ details empty"},
      {"ZX1", "[1]", "QZ details load error"},
      {"ZX.1", R"({"qz_familyNumber": 9807})", "unit id \"ZX.1\" refused"},
      {"ZX 1", R"({"qz_familyNumber": 9807})", "unit id \"ZX 1\" refused"},
      {"ZX*", R"({"qz_familyNumber": 9807})", "unit id \"ZX*\" refused"},
  };
  for (const auto& c : cases) {
    // A capture per row, so a message logged by an earlier row cannot satisfy this one.
    LogCapture log;
    std::string json = R"({"connectionPoint": "HBus0", "uniqueID": ")" + std::string(c.uniqueID) +
                       R"(", "family": "QZ", "type": "QZ-3G64", "name": "router")";
    // A null leaves the details member out altogether; the object stays open until the closing
    // brace is added at the parse.
    if (c.details != nullptr) json += R"(, "details": )" + std::string(c.details);
    CJSONPtr parsed(cJSON_Parse((json + "}").c_str()));
    DeviceConnectionDetails details;
    ASSERT_EQ(details.loadFromJSON(parsed.get()), 0) << json;
    EXPECT_EQ(point.createDevice(details), nullptr) << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
  }
}

// The same call changes its answer with the point's state: a listener is refused before start and
// after stop, and a packet is refused while the link is down.
TEST(QZConnectionPoint, ListenersNeedTheParserAndADownLinkSendsNothing) {
  RecordingBus bus;
  RecordingPoint point(&bus);
  QZHBusPanelListener other(point);
  EXPECT_EQ(point.addPacketListener(other), -1);
  EXPECT_EQ(point.start(), 1);
  // A second start returns 0, which tells a caller the point was already running.
  EXPECT_EQ(point.start(), 0);
  EXPECT_EQ(point.addPacketListener(other), 0);

  EXPECT_EQ(point.queuePacket(std::make_unique<QZSwitchPacket>()), -1);
  EXPECT_TRUE(point.sent().empty());
  point.setConnected(true);
  EXPECT_EQ(point.queuePacket(std::make_unique<QZSwitchPacket>()), 0);
  // Exactly one packet shows that the one refused earlier was not kept back and sent on
  // connecting.
  EXPECT_EQ(point.sent().size(), 1u);

  point.stop();
  EXPECT_EQ(point.addPacketListener(other), -1);
}
