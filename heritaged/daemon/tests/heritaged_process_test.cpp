// heritaged as a process beside the dispatcher, under a scratch root.
#include <gtest/gtest.h>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

namespace {

constexpr const char* kProgram = "heritaged/heritaged";

// The dispatcher and a route controller subscribed to what heritaged asks
// for; heritaged itself is started by each test.
class HeritagedProcess : public ::testing::Test {
 protected:
  // The controller logs in as connID 1, the source of the answers masterState sends, and
  // subscribes to the paths on which the tests watch heritaged's messages.
  HeritagedProcess() : controller(hub.port()) {
    controller.loginOk(1, "Switchboard");
    controller.subscribe({"route", "system", "device"}, true);
  }

  // Starts heritaged with the given options plus the port of this test's own dispatcher, which is
  // appended last. An option still lacking its value must therefore not end `args`.
  std::unique_ptr<ProgramProcess> start(std::vector<std::string> args) {
    args.push_back("--bus-port");
    args.push_back(std::to_string(hub.port()));
    return std::make_unique<ProgramProcess>(hub.root(), kProgram, args, "heritaged running");
  }

  // RSP "system" with the master state, as the controller pair's owner
  // answers; true once heritaged has answered it.
  bool masterState(const std::string& state, bool* managerAnnounced) {
    const std::string id = controller.newId("master");
    controller.sendParts("RSP", "system", 1, 2, R"({"id": ")" + id + R"(", "param": {"hvkMasterState": ")" + state +
                                                    R"("}})");
    // Messages are looked at in order until the answer from connID 2 arrives. `managerAnnounced`
    // is only ever set to true, so the caller starts it at false, and an announcement that comes
    // after the answer is not seen here.
    return controller.waitFor(
        [&](TolkInternalMessage& m) {
          const cJSON* param = cJSON_GetObjectItemCaseSensitive(m.getBody(), "param");
          if (m.getVerb() == VERB_NOT && m.getPath() == "device" &&
              cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(param, "connectionPointManager"))) {
            *managerAnnounced = true;
          }
          return m.getVerb() == VERB_RSP && m.getPath() == "system" && m.header.src == 2;
        },
        30s);
  }

  // Declared before the controller, whose constructor needs the dispatcher's port, and therefore
  // also destroyed after it.
  BushubProcess hub;
  RawClient controller;
};

TEST_F(HeritagedProcess, HelpAndBadOptionsEndWithoutAPacketLog) {
  // Each case is one run of the program: its arguments, the exit status, and texts that must all
  // appear in its output.
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<const char*> printed;
  } cases[] = {
      {{"-h"},
       0,
       {"QZ Interface\n", "example usage:\n", " heritaged [options]\n", "options:\n",
        "  -m --redundant-master        Start in Redundant master mode (wait for active)\n",
        "  -t --hbus                    Enable HBus serial port\n", "  -v --verbose                 Verbose logging\n",
        "  -d --daemon                  Run in daemon mode\n", "  -h --help                    Show this help\n"}},
      {{"-x"}, 1, {"heritaged: option `-x' is invalid. Try --help.\n"}},
      {{"--bus-prot", "5"}, 1, {"heritaged: option `--bus-prot' is invalid. Try --help.\n"}},
      {{"--bus-port", "abc"}, 1, {"heritaged: --bus-port: 'abc' is not a port from 1 to 65535"}},
      {{"-t", "--hbus-device"}, 1, {"--hbus-device"}},
      {{"--passthrough-allow", "127.0.0.2,example.org"}, 1, {"'example.org' is not a numeric IPv4 address"}},
      {{"--ips-tick", "0"}, 1, {"--ips-tick"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Started directly and not through start(), which would append "--bus-port". Behind the bare
    // "--hbus-device" that word would be taken as the missing value, and the case would no longer
    // test a missing value.
    ProgramProcess child(hub.root(), kProgram, c.args);
    EXPECT_EQ(child.waitExit(), c.status);
    for (const char* text : c.printed) EXPECT_TRUE(child.printed(text)) << text << "\n" << child.output();
    // A refused option prints exactly one line, so the help text must not follow it. The -h case
    // has status 0 and is left out.
    if (c.status == 1) {
      EXPECT_EQ(child.lines().size(), 1u) << child.output();
    }
    // The scratch root is shared by the whole table, so a log left by one case would also fail the
    // cases after it.
    EXPECT_FALSE(hub.root().exists("/tmp/qz_packet0.log"));
  }
}

TEST_F(HeritagedProcess, LogsInAsTwoAndAsksForTheRouterAndMasterStateButNotTheLists) {
  auto heritaged = start({"-m"});
  // The predicate below sees one message at a time, so these flags gather what has been seen so
  // far, in whatever order it comes.
  bool login = false, description = false, status = false, master = false, lists = false;
  EXPECT_TRUE(controller.waitFor(
      [&](TolkInternalMessage& m) {
        const cJSON* body = m.getBody();
        if (m.getPath() == "system" && m.getVerb() == VERB_NOT) {
          const cJSON* connection = cJSON_GetObjectItemCaseSensitive(body, "connection");
          const cJSON* id = cJSON_GetObjectItemCaseSensitive(connection, "connID");
          const cJSON* name = cJSON_GetObjectItemCaseSensitive(connection, "name");
          if (cJSON_IsNumber(id) && id->valueint == 2 && cJSON_IsString(name) &&
              std::string(name->valuestring) == "qz") {
            login = true;
          }
        }
        // Only noted, not waited for: an absence cannot end a wait. It is checked once the other
        // four have been seen.
        if (m.header.src == 2 && m.getVerb() == VERB_GET && m.getPath() == "db") lists = true;
        if (m.getVerb() == VERB_CMD && m.getPath() == "route" && m.header.src == 2) {
          // The two keys may come in one message or in two; the "or" keeps an earlier hit when a
          // later message lacks the key.
          description = description || cJSON_HasObjectItem(body, "systemDescription");
          status = status || cJSON_HasObjectItem(body, "stat");
        }
        if (m.getVerb() == VERB_GET && m.getPath() == "system" && m.header.src == 2) {
          const cJSON* names =
              cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(body, "param"), "objectName");
          const cJSON* name = nullptr;
          // The loop runs zero times when "objectName" is missing, so other requests on "system"
          // pass through without a check.
          cJSON_ArrayForEach(name, names) {
            if (cJSON_IsString(name) && std::string(name->valuestring) == "hvkMasterState") master = true;
          }
        }
        return login && description && status && master;
      },
      30s));
  EXPECT_TRUE(login);
  EXPECT_TRUE(description);
  EXPECT_TRUE(status);
  EXPECT_TRUE(master);
  // The dispatcher is asked for each path, with a wait, because a login seen by the controller
  // does not prove that the subscriptions have been made.
  for (const char* path : {"db", "route", "qz", "system", "controller"}) {
    EXPECT_TRUE(hub.waitForSubscription("qz", path)) << path;
  }
  // The status request is the last of the set: the lists would come before.
  EXPECT_FALSE(lists);
  // A requested stop ends with 0, unlike the 1 that a return to standby gives.
  EXPECT_EQ(heritaged->stop(), 0);
}

// Walks setStandbyState through its three outcomes in one process: 1 while already 1 changes
// nothing, 0 builds the QZ side, and 1 after that exits. The order matters, since each step starts
// from the state the one before has left.
TEST_F(HeritagedProcess, StandbyWaitsForActiveAndEndsWhenTheControllerGoesBackToStandby) {
  auto heritaged = start({"-m"});
  // "controller" is the last path the client's constructor adds, so the first report is not sent
  // before heritaged has got that far.
  ASSERT_TRUE(hub.waitForSubscription("qz", "controller"));
  bool announced = false;
  // Standby while in standby: answered, nothing built.
  ASSERT_TRUE(masterState("standby", &announced));
  EXPECT_FALSE(announced);
  // Active brings the QZ side up and announces its manager.
  ASSERT_TRUE(masterState("active", &announced));
  // The announcement may come before or after the answer. If masterState has already seen it, a
  // second wait would find no new one and run out its 30 seconds, so the wait is only for the late
  // case.
  if (!announced) {
    EXPECT_TRUE(controller.waitFor(
        [&](TolkInternalMessage& m) {
          const cJSON* param = cJSON_GetObjectItemCaseSensitive(m.getBody(), "param");
          return m.getVerb() == VERB_NOT && m.getPath() == "device" &&
                 cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(param, "connectionPointManager"));
        },
        30s));
  }
  // Back to standby: the process ends with status 1 and says why.
  const std::string id = controller.newId("master");
  // Sent by hand because masterState waits for an answer, which a process that is ending need not
  // give.
  controller.sendParts("RSP", "system", 1, 2, R"({"id": ")" + id + R"(", "param": {"hvkMasterState": "standby"}})");
  // The 1 is the code setStandbyState passes to its exit handler, which by default ends the
  // process at once.
  EXPECT_EQ(heritaged->waitExit(), 1);
  // Once on standard output, once on standard error.
  EXPECT_TRUE(heritaged->waitForPrinted("QZ detected HVKMasterState change to offline. Restarting\n", 2))
      << heritaged->output();
}

}  // namespace
