/*
 * Checks the types that describe a router: frames with their slots and ports, matrices with their
 * output status, and the dotted names that address a port. The golden tests load a fixture and
 * demand the same bytes back, so member order and formatting are part of what they protect. Frame
 * loading tolerates members of the wrong type, while matrix loading reports them but still keeps
 * what it could read. The remaining tests cover the builders, the limits on sizes and the
 * fallbacks for bad names or indexes.
 */
#include <gtest/gtest.h>

#include "common/router/Frame.h"
#include "common/router/Matrix.h"
#include "common/router/RouterPortParam.h"
#include "common/tests/RouterFixtures.h"
#include "platform/testing/ScratchRoot.h"

TEST(RouterFrame, GoldenFrameRoundTripsByteForByte) {
  const std::string golden = routerFixture("frame.json");
  CJSONPtr json = parseCJSONPtr(golden);
  Frame frame;
  ASSERT_EQ(frame.loadFromJSON(json.get()), 0);
  // The lines below index into the slots, so a wrong count has to stop the test here.
  ASSERT_EQ(frame.slots.size(), 3u);
  EXPECT_EQ(frame.slots[1].ports[0].id, "out[12]");
  EXPECT_EQ(frame.slots[1].ports[0].channels.size(), 2u);
  EXPECT_FALSE(frame.slots[2].populated);
  EXPECT_EQ(printed(frame.toJSON()), golden);

  // Loading replaces what the frame held.
  ASSERT_EQ(frame.loadFromJSON(json.get()), 0);
  EXPECT_EQ(frame.slots.size(), 3u);
}

TEST(RouterFrame, UnpopulatedSlotWritesNoPortsAndPortWithoutChannelKeepsNone) {
  Slot slot("slot4");
  slot.addPorts("in", "SDI", 2);
  // The slot still holds the two ports added above; the flag alone keeps them out of the JSON.
  slot.populated = false;
  EXPECT_EQ(printed(slot.toJSON()), R"({"populated":false,"id":"slot4"})");

  Port port("in[1]", "SDI");
  CJSONPtr json = parseCJSONPtr(R"({"type":"AES","id":"in[2]"})");
  ASSERT_EQ(port.loadFromJSON(json.get()), 0);
  // The constructor gave this port a default channel, so the load must clear it when the JSON
  // names none.
  EXPECT_TRUE(port.channels.empty());
  EXPECT_EQ(port.type.name, "AES");

  // Wrong member types are skipped, never trusted.
  Frame frame;
  // The id is a number and slot is an object instead of an array. Both are passed over and the
  // load still reports success.
  CJSONPtr odd = parseCJSONPtr(R"({"id":5,"slot":{"populated":true},"x":[]})");
  EXPECT_EQ(frame.loadFromJSON(odd.get()), 0);
  EXPECT_TRUE(frame.id.empty());
  EXPECT_TRUE(frame.slots.empty());
}

TEST(RouterFrame, PortAndSlotBuilders) {
  EXPECT_EQ(printed(Port("a", "SDI").toJSON()), R"({"type":"SDI","id":"a","channel":[{"id":"ch1"}]})");
  EXPECT_EQ(printed(Port("a", "SDI", "v2").toJSON()), R"({"type":"SDI","id":"a","channel":[{"id":"v2"}]})");
  // With a count, the channel name becomes a prefix numbered from 1. Without one, as in "v2"
  // above, it is used as it stands, and with no name at all the port gets "ch1".
  EXPECT_EQ(printed(Port("a", "AES", "aes", 3).toJSON()),
            R"({"type":"AES","id":"a","channel":[{"id":"aes1"},{"id":"aes2"},{"id":"aes3"}]})");
  EXPECT_TRUE(Port("a", "AES", "aes", 0).channels.empty());

  Slot slot("s");
  slot.addPorts("in", "SDI", 2);
  // Starts at index 5 and adds two ports, out[5] and out[6], each with channels c1 and c2.
  // addPorts above numbers from 1.
  slot.addPortRange("out", "AES", 5, 2, "c", 2);
  slot.addPortRangeOfType("mv", "SDI", 9, 1);
  ASSERT_TRUE(slot.populated);
  std::vector<std::string> ids;
  for (const auto& p : slot.ports) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"in[1]", "in[2]", "out[5]", "out[6]", "mv[9]"}));
  EXPECT_EQ(slot.ports[3].channels[1].id, "c2");
  EXPECT_EQ(slot.ports[4].channels[0].id, "ch1");
  EXPECT_EQ(Port::makeIndexed("in", "SDI", 12).id, "in[12]");
}

TEST(RouterFrame, IndexedPortName) {
  // Reading stops at the first character that is not part of the number, so "7x" gives 7, but the
  // closing bracket is required. A number too large for an int is invalid. An invalid name has
  // index 0, so valid must be checked before index is used.
  const struct {
    const char* id;
    bool valid;
    int index;
  } cases[] = {
      {"in[12]", true, 12}, {"in[-3]", true, -3}, {"in[7x]", true, 7}, {"in[a]", false, 0},
      {"in", false, 0},     {"in[]", false, 0},   {"in[5", false, 0},  {"in[99999999999]", false, 0},
  };
  for (const auto& c : cases) {
    IndexedPortName name(c.id);
    EXPECT_EQ(name.valid, c.valid) << c.id;
    EXPECT_EQ(name.index, c.index) << c.id;
  }
}

TEST(RouterMatrix, GoldenDescriptionRoundTripsAndSizesStatus) {
  const std::string golden = routerFixture("matrix.json");
  CJSONPtr json = parseCJSONPtr(golden);
  Matrix matrix("x");
  ASSERT_EQ(matrix.loadFromJSON(json.get()), 0);
  // Loading sizes the status to the four outputs, each at -1 until a source is set.
  EXPECT_EQ(matrix.status.sources, std::vector<int32_t>(4, -1));
  ASSERT_EQ(matrix.info.levels.size(), 2u);
  EXPECT_EQ(matrix.info.levels[1].toLevelList(), (std::vector<uint32_t>{1, 33}));
  EXPECT_EQ(printed(matrix.toJSON()), golden);
  EXPECT_EQ(matrix.info.toMatrixListString(), "{\"matrix\":[" + golden + "]}");
}

TEST(RouterMatrix, DescriptionLoadRules) {
  struct Case {
    const char* json;
    int result;
    // An explicit numPartitions is used as given, even with nine masks kept. Otherwise the count
    // of kept masks is used: [[0],[],[300],[2]] loses two masks and gives 2.
    int partitions;
    size_t masks;
    // A failed load can still size the status: the row without numInputs gets its three outputs.
    // An impossible output count leaves it empty.
    size_t outputs;
  };
  const Case cases[] = {
      // Twelve levels: the first nine are kept.
      {R"({"firstOutput":0,"numOutputs":2,"firstInput":0,"numInputs":2,
           "level":[[0],[1],[2],[3],[4],[5],[6],[7],[8],[9],[10],[11]]})", 0, 9, 9, 2},
      {R"({"firstOutput":0,"numOutputs":2,"firstInput":0,"numInputs":2,"numPartitions":3,
           "level":[[0],[1],[2],[3],[4],[5],[6],[7],[8],[9],[10],[11]]})", 0, 3, 9, 2},
      // A missing range fails the load but the rest is read.
      {R"({"type":"SDI","firstOutput":1,"numOutputs":3,"firstInput":0})", -1, 0, 0, 3},
      // A bad level mask is skipped and fails the load.
      {R"({"firstOutput":0,"numOutputs":1,"firstInput":0,"numInputs":1,"level":[[0],[],[300],[2]]})", -1, 2, 2, 1},
      // Outputs beyond any router, or negative, leave no status instead of gigabytes.
      {R"({"firstOutput":0,"numOutputs":2000000000,"firstInput":0,"numInputs":1})", -1, 0, 0, 0},
      {R"({"firstOutput":0,"numOutputs":-1,"firstInput":0,"numInputs":1})", -1, 0, 0, 0},
      {R"({"firstOutput":0,"numOutputs":1e12,"firstInput":0,"numInputs":1})", -1, 0, 0, 0},
      {R"({"firstOutput":"0","numOutputs":1,"firstInput":0,"numInputs":1})", -1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    Matrix matrix("x");
    CJSONPtr json = parseCJSONPtr(c.json);
    EXPECT_EQ(matrix.loadFromJSON(json.get()), c.result) << c.json;
    EXPECT_EQ(matrix.info.numPartitions, c.partitions) << c.json;
    EXPECT_EQ(matrix.info.levels.size(), c.masks) << c.json;
    EXPECT_EQ(matrix.status.sources.size(), c.outputs) << c.json;
  }
  MatrixInfo info("SDI");
  info.numOutputs = 3;
  EXPECT_EQ(Matrix(info).status.sources.size(), 3u);
  EXPECT_EQ(Matrix(std::string("AES")).status.sources.size(), 0u);
}

TEST(RouterStatus, ResizeSetSourceAndGoldenJSON) {
  RouterStatus status;
  EXPECT_EQ(status.resize(4), 4u);
  EXPECT_EQ(status.sources, std::vector<int32_t>(4, -1));
  // Four outputs are numbered 0 to 3, so 4 is already outside.
  EXPECT_FALSE(status.setSource(4, 7));
  EXPECT_FALSE(status.setSource(-1, 7));
  EXPECT_TRUE(status.setSource(1, 7));
  // The result tells whether the source changed, so setting the same value again gives false, just
  // like an output out of range.
  EXPECT_FALSE(status.setSource(1, 7));
  EXPECT_EQ(status.resize(3), 3u);
  // resize returns the size now in force. A refused request therefore returns the old size, 3.
  EXPECT_EQ(status.resize(RouterStatus::kMaxOutputs + 1), 3u);
  EXPECT_EQ(status.resize(-2), 3u);
  EXPECT_EQ(printed(status.toJSON()), routerFixture("router_status.json"));
  EXPECT_EQ(status.getObjectName(), "Status");
}

TEST(RouterPortParam, DottedForms) {
  // The parts are device, slot, port, type and channel, in that order. Missing parts at the end
  // stay empty; a sixth part is ignored with a warning.
  const struct {
    const char* text;
    const char* device;
    const char* slot;
    const char* port;
    const char* type;
    const char* channel;
    bool warns;
  } cases[] = {
      {"dev.slot1.out[2].SDI.ch1", "dev", "slot1", "out[2]", "SDI", "ch1", false},
      {"dev.slot1", "dev", "slot1", "", "", "", false},
      {"dev", "dev", "", "", "", "", false},
      {"dev.slot1.out[2].SDI.ch1.extra", "dev", "slot1", "out[2]", "SDI", "ch1", true},
  };
  for (const auto& c : cases) {
    zorvix::testkit::LogCapture log;
    RouterPortParam param{std::string(c.text)};
    EXPECT_EQ(param.device, c.device);
    EXPECT_EQ(param.slot, c.slot);
    EXPECT_EQ(param.port.id, c.port);
    EXPECT_EQ(param.getPortTypeName(), c.type);
    EXPECT_EQ(param.getFirstChannelName(), c.channel);
    EXPECT_EQ(log.contains("RouterPortParam extra dotted fields. Check format: " + std::string(c.text)),
              c.warns);
  }
  EXPECT_EQ(RouterPortParam(std::string("dev.slot1.out[2].SDI.ch1")).toDottedString(), "dev.slot1.out[2].SDI.ch1");
  // Empty parts keep their separators, so five empty fields give four dots.
  EXPECT_EQ(RouterPortParam().toDottedString(), "....");

  RouterPortParam fromOid(ParamOID("dev.slot1.in[3].AES.aes2"));
  EXPECT_EQ(fromOid.toDottedString(), "dev.slot1.in[3].AES.aes2");
  zorvix::testkit::LogCapture log;
  RouterPortParam extra(ParamOID("dev.s.p.t.c.x"));
  // Built from an OID, the warning shows the text after the device, not the full name as the
  // string form does.
  EXPECT_TRUE(log.contains("RouterPortParam extra dotted fields. Check format: s.p.t.c.x"));
}

TEST(RouterMatrix, TypeFromPortSignalTypeIndex) {
  struct Case {
    int index;
    const char* type;
  } cases[] = {{0, "UNKNOWN"}, {1, "SDI"}, {5, "SDI"}, {6, "An Aud L"}, {12, "custom"},
               {13, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& c : cases) {
    // The number is an index into the known signal types, not a count of outputs, so the status
    // stays empty. Indexes outside the table, such as 13 and -1, fall back to "UNKNOWN".
    Matrix m(c.index);
    EXPECT_EQ(m.info.type, c.type) << c.index;
    EXPECT_TRUE(m.status.sources.empty());
  }
}
