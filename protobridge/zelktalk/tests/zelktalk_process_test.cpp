// A ZelkTalk controller talking to the protobridge process, whose commands
// reach a bus client beside it through the dispatcher process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "protobridge/zelktalk/tests/zelktalk_test_support.h"

using zorvix::testkit::connectLoopback;

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ChildProcess;
using zorvix::testkit::waitUntil;
using namespace zelktalktest;

namespace {

std::string program() { return std::string(ZORVIX_BINARY_DIR) + "/protobridge/protobridge"; }

// What a ZelkTalk controller does with `printf '...' | nc host port`:
// connect, write the bytes, close.
void sendAndHangUp(int port, const std::string& bytes) {
  int fd = -1;
  // The listener opens once the bridge has the system description and the
  // route status.
  ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(port)) >= 0; }));
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The bridge's commands as the route controller and multiviewer see them.
bool isCommand(TolkInternalMessage& m) {
  return m.header.src == 3 && ((m.getVerb() == VERB_CMD && m.getPath() == "route" &&
                                !cJSON_HasObjectItem(m.getBody(), "systemDescription") &&
                                !cJSON_HasObjectItem(m.getBody(), "stat")) ||
                               (m.getVerb() == VERB_SET && m.getPath() == "mv"));
}

std::string withoutId(TolkInternalMessage& m) {
  CJSONPtr body(cJSON_Duplicate(m.getBody(), true));
  cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
  return jsonToString(body);
}

}  // namespace

TEST(ZelkTalkProcess, ControllerLinesBecomeTakesSalvosAndClockCommands) {
  BushubProcess hub;
  const auto& root = hub.root();
  const int port = bustest::portOutsideEphemeralRange();
  root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "studio\n");
  root.write("/zelk/etc/active_connectionPoint/ZelkTalkConnectionPointMgr.json",
             R"({"version": 1, "connectionPointManager": {"type": "ZelkTalk", "tcpServer": [{"enabled": true,
                 "port": )" + std::to_string(port) +
                 R"(, "protocol": "tcp", "type": "ZelkTalk", "connectionLimit": 10, "numConnections": 0}]}})");

  // The route controller and the multiviewer in one test client.
  RawClient controller(hub.port());
  controller.loginOk(1, "Switchboard");
  controller.subscribe({"route", "mv"}, true);

  ChildProcess bridge({program(), "--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"}, root.dir(),
                      root.path("/protobridge.out"));
  ASSERT_TRUE(controller.waitFor([](TolkInternalMessage& m) {
    return m.getVerb() == VERB_CMD && m.header.src == 3 && cJSON_HasObjectItem(m.getBody(), "systemDescription");
  }));
  const std::string request = controller.last().getUniqueID();
  controller.sendParts("CMDRSP", "route", 1, 3,
                       R"({"id": ")" + request + R"(", "statusCode": 200, "systemDescription": {
                           "destinationRange": [[0, 15]], "sourceRange": [[0, 31]], "levelRange": [[0, 63]],
                           "salvoRange": [[0, 15]]}})");
  // The listener opens once the route status has come too.
  ASSERT_TRUE(controller.waitFor([](TolkInternalMessage& m) {
    return m.getVerb() == VERB_CMD && m.header.src == 3 && cJSON_HasObjectItem(m.getBody(), "stat");
  }));
  controller.sendParts("CMDRSP", "route", 1, 3,
                       R"({"id": ")" + controller.last().getUniqueID() + R"(", "statusCode": 200, "stat": []})");

  sendAndHangUp(port, "XPT D:3 S:5 I:7\r\nGPI 12\r\n");
  std::vector<std::string> sent;
  ASSERT_TRUE(controller.waitFor([&](TolkInternalMessage& m) {
    if (isCommand(m)) sent.push_back(withoutId(m));
    return sent.size() == 2;
  })) << bridge.output();
  EXPECT_TRUE(sameJSON(sent[0], takeBody(2, allLevels(), 4, 7))) << sent[0];
  EXPECT_TRUE(sameJSON(sent[1], salvoBody(12))) << sent[1];

  sendAndHangUp(port, "TIMER 2:PAUSE\r\n");
  ASSERT_TRUE(controller.waitFor([](TolkInternalMessage& m) { return isCommand(m); }));
  EXPECT_EQ(controller.last().getVerb(), VERB_SET);
  EXPECT_TRUE(sameJSON(withoutId(controller.last()), clockBody(2, "pause"))) << withoutId(controller.last());

  EXPECT_EQ(bridge.stop(), 0);
}
