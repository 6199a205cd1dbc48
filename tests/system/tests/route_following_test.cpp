// zorvixrouter following the route database and the route status in the
// whole chain, with the web control application's stand-in answering its
// system-ready poll: what it asks for and announces after a (re)start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "tests/system/tests/FrameChain.h"

namespace route_following_test {
namespace {

using bustest::RawClient;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::ProgramProcess;

bool fromRouter(TolkInternalMessage& m, unsigned verb, const std::string& path) {
  return m.header.src == 100 && m.header.verb == verb && m.header.path == path;
}

TEST(RouteFollowing, ListsAnnouncedStatusAskedWithoutUserAndReadinessPolled) {
  systemtest::FrameChain chain;
  ProgramProcess webapp(chain.root(), "sim/webapp/webappsim",
                        {"--bus-port", chain.busPort(), "--ready"}, "webapp: serving");
  RawClient observer(chain.hub().port());
  observer.loginOk(51, "observer");
  observer.subscribe({"mv", "route", "controller"});

  // A restart asks again, now with the observer listening.
  chain.killRouter();
  chain.startRouter();
  std::string destinations;
  std::string sources;
  std::string stat;
  int readyPolls = 0;
  ASSERT_TRUE(observer.waitFor([&](TolkInternalMessage& m) {
    const std::string body(m.bodyText());
    if (fromRouter(m, VERB_NOT, "mv") && body.find("sdiDestinations") != std::string::npos) destinations = body;
    if (fromRouter(m, VERB_NOT, "mv") && body.find("sdiSources") != std::string::npos) sources = body;
    if (fromRouter(m, VERB_CMD, "route") && body.find("\"stat\"") != std::string::npos) stat = body;
    if (fromRouter(m, VERB_GET, "controller")) ++readyPolls;
    return !destinations.empty() && !sources.empty() && !stat.empty() && readyPolls >= 2;
  }, kProcessDeadline * 2)) << "destinations: " << destinations << "\nsources: " << sources << "\nstat: " << stat
                            << "\nready polls: " << readyPolls << "\n" << chain.outputs();

  std::string ascending;
  for (int id = 1; id <= 16; ++id) ascending += (id > 1 ? ",{\"id\":" : "[{\"id\":") + std::to_string(id) + ",\"name\":\"Out " + std::to_string(id) + "\"}";
  EXPECT_NE(destinations.find("\"sdiDestinations\":" + ascending + "]"), std::string::npos) << destinations;
  EXPECT_NE(sources.find("{\"id\":1,\"name\":\"In 1\"},{\"id\":2,\"name\":\"In 2\"}"), std::string::npos) << sources;
  EXPECT_EQ(stat.find("userID"), std::string::npos) << stat;
  EXPECT_NE(stat.find("\"destRange\":[1,16]"), std::string::npos) << stat;
}

// The answers to the connect-time GET "db" fill zorvixrouter's lists (the
// database's 16 sources and destinations on its one level); the answer to
// its status request fills the route status, which a take's CMDNOT then
// updates.
TEST(RouteFollowing, DatabaseAnswersFillTheListsAndRouteMessagesTheStatus) {
  systemtest::FrameChain chain;
  ProgramProcess webapp(chain.root(), "sim/webapp/webappsim", {"--bus-port", chain.busPort(), "--ready"},
                        "webapp: serving");
  ProgramProcess& router = chain.router();
  ASSERT_TRUE(router.waitForPrinted("Active Database: 16 srcs X 16 dests - 1 levels", 1, kProcessDeadline * 2))
      << chain.outputs();
  ASSERT_TRUE(router.waitForPrinted("entries from the status answer", 1, kProcessDeadline * 2)) << chain.outputs();
  EXPECT_TRUE(router.printed("Route status: 16 entries from the status answer")) << router.output();

  RawClient panel(chain.hub().port());
  panel.loginOk(77, "panel");
  panel.subscribe({"route"});
  panel.sendParts("CMD", "route", 77, 1,
                  R"({"id":"take-1","userID":3,"take":[{"level":[0],"status":[[9,[13]],[10,[14]]]}]})");
  ASSERT_TRUE(panel.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_CMDRSP && m.getUniqueID() == "take-1";
  })) << chain.outputs();
  ASSERT_TRUE(router.waitForPrinted("entries from a take", 1, kProcessDeadline)) << chain.outputs();
  EXPECT_TRUE(router.printed("Route status: 2 entries from a take")) << router.output();
}

}  // namespace
}  // namespace route_following_test
