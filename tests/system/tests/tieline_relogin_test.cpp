// The tie-line stand-in logging in again, and the takes on their way then:
// bushub, the stand-in answering 200 and Switchboard as processes. A client
// bushub drops as silent logs in again and cuts the road of the takes on
// their way, so the stand-in keeps itself alive on a silent bus; and when it
// does log in again, a take whose SET reaches it after its new login is
// answered by it, reported made and left on air, though bushub's notices of
// the login reach Switchboard after the SET went out.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "tests/system/tests/SystemRun.h"

namespace tielinerelogin {
namespace {

using bustest::RawClient;

std::string take(const std::string& id, int destination, int source) {
  return R"({"id":")" + id + R"(","userID":3,"take":[{"level":[0],"status":[[)" + std::to_string(destination) + ",[" +
         std::to_string(source) + "]]]}]})";
}

// The replies to takes `ids` (in any order), each as its body text.
std::map<std::string, std::string> repliesTo(RawClient& client, const std::vector<std::string>& ids) {
  std::map<std::string, std::string> replies;
  for (const std::string& id : ids) replies[id] = "no reply to " + id;
  size_t found = 0;
  client.waitFor(
      [&](TolkInternalMessage& m) {
        const auto at = replies.find(m.getUniqueID());
        if (m.header.verb == VERB_CMDRSP && at != replies.end()) {
          at->second = std::string(m.bodyText());
          ++found;
        }
        return found == ids.size();
      },
      zorvix::testkit::kProcessDeadline);
  return replies;
}
std::string replyTo(RawClient& client, const std::string& id) { return repliesTo(client, {id})[id]; }

TEST(TielineOnTheBus, StandInStaysLoggedInThroughSilenceAndTheNextTakeIsMade) {
  systemtest::RouteChainOptions options;
  options.hubArgs = {"--silence-timeout-ms", "1000"};
  options.tielineArgs = {"--receive-timeout-ms", "50"};
  systemtest::RouteChain chain(options);
  ASSERT_TRUE(chain.hub().waitForSubscription("tieline", "device.tieline"));

  // A client as silent as the stand-in, logged in after it: once bushub has
  // dropped it, the stand-in's own silence (had it kept one) was longer.
  RawClient idle(chain.hub().port());
  idle.loginOk(1001, "idle");
  ASSERT_TRUE(idle.closedByPeer(zorvix::testkit::kProcessDeadline)) << chain.hub().process().output();
  EXPECT_FALSE(chain.hub().process().printed("client tieline heartbeat timeout")) << chain.hub().process().output();
  EXPECT_EQ(chain.hub().subscriptionsTaken("tieline", "device.tieline"), 1u) << "the stand-in logged in again";

  RawClient client(chain.hub().port());
  client.loginOk(1000, "tester");
  client.subscribe({"route"});
  client.sendParts("CMD", "route", 1000, 1, take("t1", 1, 2));
  EXPECT_EQ(replyTo(client, "t1"), R"({"id":"t1","statusCode":200,"statusMsg":"OK"})") << chain.switchboard().output();
  EXPECT_EQ(chain.sramSource(1, 0), 2);
}

TEST(TielineOnTheBus, TakesWhoseSetsReachTheStandInAfterItLogsInAgainAreMade) {
  systemtest::RouteChain chain;
  RawClient client(chain.hub().port());
  client.loginOk(1000, "tester");
  client.subscribe({"route"});
  // Switchboard knows the stand-in's client by its answers.
  client.sendParts("CMD", "route", 1000, 1, take("t0", 1, 2));
  ASSERT_EQ(replyTo(client, "t0"), R"({"id":"t0","statusCode":200,"statusMsg":"OK"})");
  RawClient watcher(chain.hub().port());
  watcher.loginOk(1002, "watcher");
  watcher.subscribe({"route"}, true);

  // Switchboard is held while the takes reach it and the stand-in leaves
  // and logs in again: it reads the takes first and the notices after, so
  // its SETs go out as it handles the notices, and reach the new login.
  systemtest::HeldProcess held(chain.switchboard().pid());
  ASSERT_TRUE(held.stopped()) << "Switchboard did not stop";
  const int destinations[] = {1, 2, 3, 4, 5};
  for (int d : destinations) client.sendParts("CMD", "route", 1000, 1, take("t" + std::to_string(d), d, 5));
  for (int d : destinations) {
    ASSERT_TRUE(watcher.waitFor([&](TolkInternalMessage& m) {
      return m.header.verb == VERB_CMD && m.getUniqueID() == "t" + std::to_string(d);
    })) << "bushub did not pass take " << d << " on";
  }
  chain.killTieline();
  chain.restartTieline();
  ASSERT_TRUE(chain.hub().waitForSubscription("tieline", "device.tieline", 2));
  held.resume();

  std::vector<std::string> ids;
  for (int d : destinations) ids.push_back("t" + std::to_string(d));
  for (const auto& [id, reply] : repliesTo(client, ids)) {
    EXPECT_EQ(reply, R"({"id":")" + id + R"(","statusCode":200,"statusMsg":"OK"})") << chain.switchboard().output();
  }
  // A take after them all, answered: any re-assert they drew went out before.
  client.sendParts("CMD", "route", 1000, 1, take("t10", 10, 20));
  EXPECT_EQ(replyTo(client, "t10"), R"({"id":"t10","statusCode":200,"statusMsg":"OK"})");
  for (int d : destinations) EXPECT_EQ(chain.sramSource(d, 0), 5) << "destination " << d << " was cut back";
}

}  // namespace
}  // namespace tielinerelogin
