// A take end to end across process boundaries: bushub, the Switchboard
// daemon (over the simulated frame's SRAM file and the take room database),
// the tie-line stand-in answering 200 (or a test client in its place), and a
// test client that sends the take and watches "route" and "device.tieline".
#include <gtest/gtest.h>

#include <string>

#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramWindow.h"
#include "Switchboard/take/testing/TakeRoom.h"
#include "common/testing/BusTestKit.h"
#include "sim/frame/FrameLayout.h"

namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

std::string withoutId(TolkInternalMessage& m) {
  CJSONPtr body = m.parseBody();
  cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
  return jsonToString(body);
}

TEST(TakeProcesses, TakeRoutesThroughSwitchboardAndTheTieLineStandIn) {
  BushubProcess hub;
  zorvix::testkit::writeRouteDatabase(hub.root(), zorvix::testkit::takeRoom());
  zorvix::sim::layOutFrame(hub.root().dir());
  zorvix::testkit::makeDirs(hub.root().path("/zelk/etc"));
  const std::string port = std::to_string(hub.port());
  ProgramProcess tieline(hub.root(), "sim/tieline/tielinesim", {"--bus-port", port, "--mode", "ok"},
                         "tieline: serving");
  ProgramProcess switchboard(hub.root(), "Switchboard/daemon/Switchboard", {"--bus-port", port}, "Switchboard running");
  ASSERT_TRUE(hub.waitForSubscription("Switchboard", "tally"));
  ASSERT_TRUE(hub.waitForSubscription("tieline", "device.tieline"));

  RawClient client(hub.port());
  client.loginOk(1000, "tester");
  client.subscribe({"route", "device.tieline"}, true);
  client.sendParts("CMD", "route", 1000, 1,
                   R"({"id":"t1","userID":3,"sessionID":"s-1","take":[{"level":[0,1],"status":[[1,[2]]]}]})");

  std::vector<std::string> seen;
  std::string setId;
  std::string rspId;
  while (auto m = client.next()) {
    const std::string verb = verbText(m->header.verb);
    if (m->header.verb == VERB_SET) setId = m->getUniqueID();
    if (m->header.verb == VERB_RSP) rspId = m->getUniqueID();
    seen.push_back(verb + " " + m->header.path + " " + withoutId(*m));
    if (m->header.verb == VERB_CMDRSP) break;
  }
  // The ACK comes from the message thread, the rest from the worker in this order.
  const std::string ack = R"(ACK route {})";
  ASSERT_FALSE(seen.empty());
  auto at = std::find(seen.begin(), seen.end(), ack);
  ASSERT_NE(at, seen.end()) << ::testing::PrintToString(seen);
  seen.erase(at);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(SET device.tieline {"param":{"1.0":"2","1.1":"2"},"userID":3,"sessionID":"s-1"})",
                      R"(RSP device.tieline {"requestCommand":"SET","statusCode":200,"statusMsg":"OK","param":{"1.0":"2","1.1":"2"}})",
                      R"(CMDNOT route {"take":[{"level":[0,1],"status":[[1,[2]]]}],"userID":3})",
                      R"(CMDRSP route {"statusCode":200,"statusMsg":"OK"})",
                  }));
  EXPECT_EQ(setId, rspId);

  zorvix::UioWindow sram;
  statustest::openSram(sram);
  FixedSizeSRAMRouteStatus words(statustest::routeStatusWords(sram), statustest::kPartitionBytes);
  EXPECT_EQ(words.getSource(1, 0), 2);
  EXPECT_EQ(words.getSource(1, 1), 2);
  EXPECT_EQ(switchboard.stop(), 0);
}

// Stopped (SIGTERM) while a take waits for its answer, Switchboard cannot
// know whether the frame took it: the next start re-asserts the route status
// onto that crosspoint.
TEST(TakeProcesses, TakeUnansweredAtAStopIsReassertedByTheNextStart) {
  BushubProcess hub;
  zorvix::testkit::writeRouteDatabase(hub.root(), zorvix::testkit::takeRoom());
  zorvix::sim::layOutFrame(hub.root().dir());
  zorvix::testkit::makeDirs(hub.root().path("/zelk/etc"));
  {
    zorvix::UioWindow sram;
    statustest::openSram(sram);
    FixedSizeSRAMRouteStatus words(statustest::routeStatusWords(sram), statustest::kPartitionBytes);
    words.setSource(1, LevelMask{0}, 6);
  }
  // The tie-line service, played by the test: it answers only the re-assert.
  RawClient tieline(hub.port());
  tieline.loginOk(120, "tieline");
  tieline.subscribe({"device.tieline"});
  ProgramProcess switchboard(hub.root(), "Switchboard/daemon/Switchboard", {"--bus-port", std::to_string(hub.port())},
                             "Switchboard running");
  ASSERT_TRUE(hub.waitForSubscription("Switchboard", "tally"));

  RawClient client(hub.port());
  client.loginOk(1000, "tester");
  client.subscribe({"route"});
  client.sendParts("CMD", "route", 1000, 1, R"({"id":"t1","userID":3,"take":[{"level":[0],"status":[[1,[2]]]}]})");
  const auto set = [](const std::string& body) {
    return [body](TolkInternalMessage& m) { return m.header.verb == VERB_SET && withoutId(m) == body; };
  };
  ASSERT_TRUE(tieline.waitFor(set(R"({"param":{"1.0":"2"},"userID":3,"sessionID":""})")))
      << "the take's SET did not come\n" << switchboard.output();
  EXPECT_EQ(switchboard.stop(), 0);

  switchboard.restart();
  ASSERT_TRUE(hub.waitForSubscription("Switchboard", "tally", 2));
  ASSERT_TRUE(tieline.waitFor(set(R"({"param":{"1.0":"6"},"userID":0,"sessionID":""})")))
      << "the route status was not re-asserted\n" << switchboard.output();
  const std::string reassert = tieline.last().getUniqueID();
  tieline.sendParts("RSP", "device.tieline", 120, 1,
                    R"({"id":")" + reassert + R"(","requestCommand":"SET","statusCode":200,"param":{"1.0":"6"}})");
  ASSERT_TRUE(client.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_CMDNOT && withoutId(m) == R"({"take":[{"level":[0],"status":[[1,[6]]]}],"userID":0})";
  })) << switchboard.output();
  EXPECT_EQ(switchboard.stop(), 0);
}

}  // namespace
