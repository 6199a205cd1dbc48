// protobridge as a process beside the dispatcher.
#include <gtest/gtest.h>

#include <regex>

#include "common/testing/BusTestKit.h"
#include "platform/testing/ScratchRoot.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ChildProcess;

namespace {
std::string program() { return std::string(ZORVIX_BINARY_DIR) + "/protobridge/protobridge"; }
}  // namespace

// Each of these command lines has to end the process by itself within the time limit, with its own
// status and text. The hub's scratch root serves as the file system in which the packet log must
// not appear, which shows that options are checked before that log is opened.
TEST(ProtobridgeProcess, HelpAndBadOptionsEndWithoutAPacketLog) {
  BushubProcess hub;
  const auto& root = hub.root();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* printed;
  } cases[] = {
      {{"-h"}, 0, "  -h --help                    Show this help\n"},
      {{"-x"}, 1, "protobridge: option `-x' is invalid. Try --help.\n"},
      {{"--bus-prot", "5"}, 1, "protobridge: option `--bus-prot' is invalid. Try --help.\n"},
      {{"--bus-port", "x"}, 1, "protobridge: --bus-port: 'x' is not a port from 1 to 65535"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child(argv, root.dir(), root.path("/protobridge.out"));
    EXPECT_EQ(child.waitExit(10s), c.status) << c.args[0];
    EXPECT_TRUE(child.printed(c.printed)) << child.output();
    EXPECT_FALSE(root.exists("/tmp/thirdparty_packet0.log"));
  }
}

TEST(ProtobridgeProcess, LogsInAsThreeAndAsksForTheRouterAndMasterState) {
  BushubProcess hub;
  const auto& root = hub.root();
  root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "studio\n");
  // The controller logs in and subscribes before the bridge starts, so that it is already
  // listening when the bridge's login notice and first requests go out.
  RawClient controller(hub.port());
  controller.loginOk(1, "Switchboard");
  controller.subscribe({"route", "system"}, true);

  ChildProcess bridge({program(), "-m", "--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"},
                      root.dir(), root.path("/protobridge.out"));
  // These collect what has been seen over many messages, so the order of arrival does not matter
  // and one message may set several of them.
  bool description = false, status = false, login = false, master = false;
  EXPECT_TRUE(controller.waitFor(
      [&](TolkInternalMessage& m) {
        const cJSON* body = m.getBody();
        if (m.getPath() == "system" && m.getVerb() == VERB_NOT) {
          // The cJSON lookups return null for a null object or a missing key, and the type checks
          // are false for null, so a body of another shape simply does not match.
          const cJSON* connection = cJSON_GetObjectItemCaseSensitive(body, "connection");
          const cJSON* id = cJSON_GetObjectItemCaseSensitive(connection, "connID");
          if (cJSON_IsNumber(id) && id->valueint == 3) login = true;
        }
        if (m.getVerb() == VERB_CMD && m.getPath() == "route" && m.header.src == 3) {
          // The earlier value is kept, because a later route command without this key must not
          // clear what was already found.
          description = description || cJSON_HasObjectItem(body, "systemDescription");
          status = status || cJSON_HasObjectItem(body, "stat");
        }
        if (m.getVerb() == VERB_GET && m.getPath() == "system" && m.header.src == 3) {
          const cJSON* names =
              cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(body, "param"), "objectName");
          const cJSON* name = nullptr;
          cJSON_ArrayForEach(name, names) {
            if (cJSON_IsString(name) && std::string(name->valuestring) == "hvkMasterState") master = true;
          }
        }
        return login && description && status && master;
      },
      10s));
  // Checked one by one after the wait, so that a timeout shows which of the four never came.
  EXPECT_TRUE(login);
  EXPECT_TRUE(description);
  EXPECT_TRUE(status);
  EXPECT_TRUE(master);
  EXPECT_EQ(bridge.stop(), 0);
}

// Started with no bus to reach, the bridge says so at once, naming where it
// looked; once the bus is there it logs in and says that too.
TEST(ProtobridgeProcess, SaysTheBusCannotBeReachedAndWhereItLooked) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  // Nothing listens on this port yet; the same number is given to the hub later, so the bridge
  // finds the bus where it has been trying.
  const int port = bustest::portOutsideEphemeralRange();
  ChildProcess bridge({program(), "-m", "--bus-port", std::to_string(port), "--listen", "127.0.0.1"}, root.dir(),
                      root.path("/protobridge.out"));
  // The dots are escaped because this text becomes part of a regular expression.
  const std::string where = "the bus at 127\\.0\\.0\\.1:" + std::to_string(port);
  // The outer parentheses matter: waitForOutput hands back the captured text, and an empty result
  // means no match. Waiting here before the hub is created proves that the message came while
  // there was no bus.
  ASSERT_FALSE(bridge.waitForOutput(std::regex("(protobridge: cannot reach " + where + " \\(.*\\))")).empty())
      << bridge.output();

  BushubProcess hub({"--port", std::to_string(port)});
  // A subscription to "route" seen at the hub shows that the bridge has connected and logged in
  // without being restarted.
  ASSERT_TRUE(hub.waitForSubscription("GVGTolkInternalClient", "route", 1)) << bridge.output();
  EXPECT_FALSE(bridge.waitForOutput(std::regex("(protobridge: reached " + where + " after)")).empty())
      << bridge.output();
  EXPECT_EQ(bridge.stop(), 0);
}
