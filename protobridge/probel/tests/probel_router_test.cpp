// The model of an external Probel router on a connection: which matrices a
// reported crosspoint lands in, and the connects a device SET sends.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "protobridge/probel/ProbelRouter.h"
#include "protobridge/probel/tests/probel_test_support.h"

using probeltest::Bytes;
using probeltest::Peer;
using probeltest::RecordingBus;

namespace {

DeviceConnectionDetails routerDetails(const std::string& matrices) {
  CJSONPtr json = parseCJSONPtr(R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1",)"
                                R"("connectionPoint":"p","details":{"matrix":)" + matrices + "}}");
  DeviceConnectionDetails details;
  details.loadFromJSON(json.get());
  return details;
}

// A link with one Probel router attached, on one end of a socketpair.
struct RouterOnLink : ::testing::Test {
  RouterOnLink() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    link = std::make_unique<probeltest::SocketProbelConnection>(&bus, fds[0]);
    link->setDoNotWaitForAckResponse(true);
    link->start();
    peer = std::make_unique<Peer>(fds[1]);
  }
  ~RouterOnLink() override {
    link.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void attach(const std::string& matrices) {
    link->addDevice(std::make_unique<ProbelRouter>(routerDetails(matrices)), false);
  }
  std::vector<std::string> notices() { return bus.bodies("device.ext1"); }

  RecordingBus bus;
  int fds[2];
  std::unique_ptr<probeltest::SocketProbelConnection> link;
  std::unique_ptr<Peer> peer;
};

// Outputs 100-109 from inputs 0-9 (SDI), and the whole of 0-199 (AES), both
// on level 3; and a matrix on level 5 that must never hear of level 3.
const char* kThree =
    R"([{"type":"SDI","firstOutput":100,"numOutputs":10,"firstInput":0,"numInputs":10,"numPartitions":1,"level":[[3]]},)"
    R"({"type":"AES","firstOutput":0,"numOutputs":200,"firstInput":0,"numInputs":200,"numPartitions":1,"level":[[3]]},)"
    R"({"type":"MADI","firstOutput":0,"numOutputs":200,"firstInput":0,"numInputs":200,"numPartitions":1,"level":[[5]]}])";

TEST_F(RouterOnLink, ReportedCrosspointsLandInEveryMatrixThatHoldsTheRoutersOwnNumbers) {
  attach(kThree);
  // CONNECTED dest 105, src 5 on level 3: SDI output 6 and AES output 106.
  link->deliver({4, 0x03, 0x00, 105, 5});
  ASSERT_EQ(notices().size(), 2u);
  EXPECT_EQ(notices()[0], R"({"param":{"slot1.out[106].AES.ch1":"ext1.slot1.in[6].AES.ch1"}})");
  EXPECT_EQ(notices()[1], R"({"param":{"slot1.out[6].SDI.ch1":"ext1.slot1.in[6].SDI.ch1"}})");
  // Destination 50 is not an SDI output: only AES takes it.
  link->deliver({4, 0x03, 0x00, 50, 7});
  ASSERT_EQ(notices().size(), 3u);
  EXPECT_EQ(notices()[2], R"({"param":{"slot1.out[51].AES.ch1":"ext1.slot1.in[8].AES.ch1"}})");
  // Another level, another matrix.
  link->deliver({4, 0x05, 0x00, 1, 2});
  ASSERT_EQ(notices().size(), 4u);
  EXPECT_EQ(notices()[3], R"({"param":{"slot1.out[2].MADI.ch1":"ext1.slot1.in[3].MADI.ch1"}})");
  // A short CONNECTED and other commands are not crosspoints.
  link->deliver({4, 0x03, 0x00});
  link->deliver({3, 0x03, 0x00, 1, 2});
  EXPECT_EQ(notices().size(), 4u);
}

TEST_F(RouterOnLink, MatrixFieldCarriesTheLevelWhenTheLinkSaysSo) {
  attach(kThree);
  link->setUseMatrixInsteadOfLevel(true);
  link->deliver({4, 0x50, 0x00, 1, 2});
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0], R"({"param":{"slot1.out[2].MADI.ch1":"ext1.slot1.in[3].MADI.ch1"}})");
}

TEST_F(RouterOnLink, SwitchSendsAConnectForTheMatrixLevelAndRefusesWithoutAProbelLink) {
  attach(kThree);
  ProbelRouter detached(routerDetails(kThree));
  DeviceParam param(ParamOID("ext1", "slot1.out[3].MADI.ch1"), ParamStringValue("ext1.slot1.in[200].MADI.ch1"));
  EXPECT_EQ(detached.describeSwitch(param), ConnectedDevice::SWITCH_REFUSED);

  auto attached = std::make_unique<ProbelRouter>(routerDetails(kThree));
  attached->setConnectionPoint(link.get());
  EXPECT_EQ(attached->describeSwitch(param), ConnectedDevice::SWITCH_ACCEPTED);
  ASSERT_TRUE(peer->waitFor([&] { return !peer->messages().empty(); }));
  EXPECT_EQ(peer->messages()[0], (Bytes{2, 0x05, 0x01, 2, 199 - 128}));
  DeviceParam outside(ParamOID("ext1", "slot1.out[3].MADI.ch1"), ParamStringValue("ext1.slot1.in[201].MADI.ch1"));
  EXPECT_EQ(attached->describeSwitch(outside), ConnectedDevice::SWITCH_REFUSED);
}

}  // namespace
