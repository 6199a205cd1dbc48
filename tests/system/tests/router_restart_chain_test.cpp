// zorvixrouter killed (SIGKILL) in the middle of a burst of takes on the
// whole road and started again, round after round. Once every take of the
// burst is answered, each destination's board word (in the table and on
// air), zorvixrouter's "sdi_xpt" word, Switchboard's route status and a
// SW-P-08 interrogate name the same source: a restart puts back what the frame had answered for, not
// a take it was still working on when it died.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "tests/system/tests/FrameChain.h"

namespace {

using bustest::RawClient;
using systemtest::Controller;
using systemtest::FrameChain;
using zorvix::testkit::kProcessDeadline;

constexpr int kVideo = 0;
constexpr int kDestinations = 16;
constexpr int kTakesPerRound = 48;
constexpr int kRounds = 5;

std::string takeBody(const std::string& id, int destination, int source) {
  return R"({"id":")" + id + R"(","userID":3,"take":[{"level":[0],"status":[[)" + std::to_string(destination) +
         ",[" + std::to_string(source) + "]]]}]})";
}

// Waits for Switchboard's CMDRSP to every id of `ids`.
bool allAnswered(RawClient& panel, std::set<std::string> ids) {
  while (!ids.empty()) {
    if (!panel.waitFor([&](TolkInternalMessage& m) {
          return m.header.verb == VERB_CMDRSP && ids.erase(m.getUniqueID()) != 0;
        }, kProcessDeadline)) {
      return false;
    }
  }
  return true;
}

TEST(RouterRestartChain, AfterAKillDuringABurstEveryPlaceHoldsTheAnsweredRoute) {
  FrameChain chain;
  RawClient panel(chain.hub().port());
  panel.loginOk(77, "panel");
  panel.subscribe({"route"});
  RawClient spy(chain.hub().port());
  spy.loginOk(78, "device spy");
  spy.subscribe({std::string("device.") + systemtest::kFrameDevice, bustest::kMarkerPath});
  Controller controller(chain.probelPort());
  ASSERT_TRUE(controller.connected) << chain.bridge().output();
  ASSERT_TRUE(controller.served()) << chain.outputs();

  // Every destination routed once, so each has an answered source.
  std::set<std::string> ids;
  for (int d = 1; d <= kDestinations; ++d) {
    ids.insert("warm-" + std::to_string(d));
    panel.sendParts("CMD", "route", 77, 1, takeBody("warm-" + std::to_string(d), d, 1));
  }
  ASSERT_TRUE(allAnswered(panel, ids)) << chain.outputs();

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The router's announcements so far are behind the spy once a marker of
    // the panel's comes: the router announces a route before it answers it,
    // and the panel has had every answer.
    spy.untilMarker(panel);
    ids.clear();
    std::map<std::string, std::string> announced;  // this round's crosspoint of each output
    for (int i = 0; i < kTakesPerRound; ++i) {
      const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
      ids.insert(id);
      const int destination = 1 + i % kDestinations;
      const int source = 1 + (i * 7 + round * 5 + 3) % kDestinations;
      panel.sendParts("CMD", "route", 77, 1, takeBody(id, destination, source));
      announced[systemtest::framePort(destination - 1, "out").substr(std::strlen(systemtest::kFrameDevice) + 1)] =
          systemtest::framePort(source - 1, "in");
    }
    // Killed while it is working through the burst: after a few of its
    // takes were applied, at another point each round. The crosspoints of
    // this round announced are counted, each output once; announcements of
    // the rounds before no longer count.
    const int applied = 2 + (round * 5) % 11;
    std::set<std::string> seen;
    ASSERT_TRUE(spy.waitFor([&](TolkInternalMessage& m) {
      if (m.header.src != 100 || m.header.verb != VERB_NOT) return false;
      const cJSON* param = cJSON_GetObjectItem(m.getBody(), "param");
      const cJSON* crosspoint = nullptr;
      cJSON_ArrayForEach(crosspoint, param) {
        const auto expected = announced.find(crosspoint->string ? crosspoint->string : "");
        if (expected != announced.end() && cJSON_IsString(crosspoint) && expected->second == crosspoint->valuestring)
          seen.insert(expected->first);
      }
      return seen.size() >= size_t(applied);
    }, kProcessDeadline)) << seen.size() << " of this round's crosspoints announced\n" << chain.outputs();
    chain.killRouter();
    chain.startRouter();
    ASSERT_TRUE(allAnswered(panel, ids)) << chain.outputs();

    for (int d = 1; d <= kDestinations; ++d) {
      const int source = chain.routes().sramSource(d, kVideo);
      ASSERT_GE(source, 1) << "destination " << d;
      const uint32_t code = FrameChain::inputCode(source - 1);
      EXPECT_EQ(chain.boardInput(d - 1), code) << "board word of destination " << d << ", route status " << source;
      EXPECT_EQ(chain.sramInput(d - 1), code) << "sdi_xpt word of destination " << d << ", route status " << source;
      EXPECT_EQ(chain.onAirInput(d - 1), code) << "applied word of destination " << d << ", route status " << source;
      // SW-P-08 follows Switchboard's announcements, which may come after the
      // answer to the take.
      int told = -1;
      EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return (told = controller.interrogate(kVideo, d)) == source; },
                                             kProcessDeadline))
          << "interrogate of destination " << d << ": " << told << ", route status " << source;
    }
  }
}

}  // namespace
