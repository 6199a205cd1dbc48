// Real bus clients (the threaded TolkInternalClient) against the dispatcher
// process: login, subscriptions, delivery and the keepalive cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "common/client/TolkInternalClient.h"
#include "common/testing/RecordingClient.h"

using namespace bustest;

using zorvix::testkit::Received;
using zorvix::testkit::RecordingClient;

namespace {

bool got(const std::vector<Received>& items, const std::string& path, int src = -1) {
  for (const auto& r : items) {
    if (r.path == path && (src < 0 || r.src == src)) return true;
  }
  return false;
}

}  // namespace

TEST(BushubWithClients, ThreadedClientsExchangeMessages) {
  BushubProcess hub;
  RecordingClient a(hub.port(), 120, "alpha");
  RecordingClient b(hub.port(), 121, "beta");
  b.addSubscription("route");
  b.addSubscription("tally*");
  b.addSubscription(kMarkerPath);
  ASSERT_EQ(a.connect(), 0);
  ASSERT_EQ(b.connect(), 0);
  // Subscriptions go with the login; wait until the dispatcher has them.
  ASSERT_TRUE(hub.waitForSubscription("beta", kMarkerPath));

  SETMessage route("route", cJSON_CreateObject());
  ASSERT_EQ(a.sendMessage(route), 0);
  NOTMessage tally("tally.5", "param", cJSON_CreateObject());
  ASSERT_EQ(a.sendMessage(tally), 0);
  SETMessage other("db", cJSON_CreateObject());
  ASSERT_EQ(a.sendMessage(other), 0);
  // Everything a sent before its marker has reached b by the marker.
  NOTMessage marker(kMarkerPath, "param", cJSON_CreateObject());
  ASSERT_EQ(a.sendMessage(marker), 0);
  ASSERT_TRUE(waitUntil([&] { return got(b.inbox.items(), kMarkerPath); }, kWait));
  const auto items = b.inbox.items();
  EXPECT_TRUE(got(items, "route", 120));
  EXPECT_TRUE(got(items, "tally.5", 120));
  EXPECT_FALSE(got(items, "db"));
  EXPECT_FALSE(got(a.inbox.items(), "route"));
}
