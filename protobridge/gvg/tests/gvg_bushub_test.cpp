// A GVG Native connection behind a real dispatcher, a raw client standing in
// for the route controller: a take by label reaches it as CMD "route", and
// a take it announces for another client marks the destination for the
// controller's next status poll.
#include <gtest/gtest.h>

#include <atomic>

#include "common/testing/BusTestKit.h"
#include "protoframework/tests/router_state_answers.h"
#include "protobridge/gvg/tests/gvg_test_support.h"

namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using gvgtest::numbered;
using gvgtest::request;
using gvgtest::textOf;
using zorvix::testkit::waitUntil;

TEST(GVGBushub, TakesReachTheRouterAndItsAnnouncementsMarkDestinations) {
  BushubProcess hub;
  RawClient router(hub.port());
  router.loginOk(1, "Switchboard");
  router.subscribe({"route"});
  frameworktest::FrameworkTestClient client{hub.port()};
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(frameworktest::answerRouterState(
      router, R"({"destinationRange":[[0,31]],"sourceRange":[[0,31]],"levelRange":[[0,3]],"salvoRange":[[0,7]]})",
      "[]"));
  ASSERT_TRUE(waitUntil([&] { return client.isInitialStatusLoaded() && client.getStatusCache()->hasDescription(); },
                        10s));

  gvgtest::Link link(&client, client.getStatusCache());
  gvgtest::feedLabels(link.labels, numbered("VTR", 32), numbered("CAM", 32), numbered("L", 4), {});
  link.conn->setLayer4EchoDefaultIsOn(true);
  link.conn->setConnected(true);
  // Listeners run in registration order: once this one has heard a change,
  // the connection has marked it.
  std::atomic<int> announcements{0};
  TolkaStatusCache::Handle heard =
      client.getStatusCache()->addListener([&](const std::vector<RouteOperation>&) { ++announcements; });

  link.conn->deliver(request("QT"));
  EXPECT_EQ(link.peer->next().substr(0, 6), "\x01N0ST\t");

  link.conn->deliver(request("TD", "VTR1\tCAM2"));
  ASSERT_TRUE(router.waitFor([](TolkInternalMessage& m) { return frameworktest::isRouteCommand(m, "take"); }));
  EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(router.last().getBody(), "take")),
            R"([{"status":[[1,[2]]]}])");
  EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(router.last().getBody(), "userID")), "0");
  EXPECT_EQ(link.peer->next(), "\x01N0ER\t00\tTDE1\x04");

  // Another client's take, as the route controller announces it.
  router.sendParts("CMDNOT", "route", 1, 0, R"({"id":"n1","take":[{"level":[2],"status":[[5,[7]]]}],"userID":4})");
  ASSERT_TRUE(waitUntil([&] { return announcements.load() > 0; }, 10s));
  EXPECT_EQ(client.getStatusCache()->getSource(5, 2), 7);
  link.conn->deliver(request("QC"));
  EXPECT_EQ(textOf(link.peer->next()), "VTR5\t1\tN\tN\tCAM7\t00000004\t\t");
  // Reported once: the next poll finds nothing (ER 00 says it was done).
  link.conn->deliver(request("QC"));
  EXPECT_EQ(textOf(link.peer->next()), "00\tQC");
  heard.reset();
  link.conn->setConnected(false);
}

}  // namespace
