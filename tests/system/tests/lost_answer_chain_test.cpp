// A daemon of the take road killed (SIGKILL) in the middle of a burst of
// SW-P-08 takes and started again, round after round: bushub (every answer
// in flight lost with the bus), the tie-line service (the answers it owed
// Switchboard lost with it), bushub with the tie-line service (which comes
// back before Switchboard, so its first request for the port map finds no
// route controller), and Switchboard with zorvixrouter together.
// Once every daemon is back, each destination's board word (in the table
// and on air), zorvixrouter's "sdi_xpt" word, Switchboard's route status and
// a SW-P-08 interrogate come to name the same source, and a take on every
// destination is CONNECTED again, after which the last CONNECTED the
// controller heard for each destination names that source too.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "tests/system/tests/FrameChain.h"

namespace lostanswer {
namespace {

using probeltest::Bytes;
using systemtest::Controller;
using systemtest::FrameChain;
using systemtest::FrameChainOptions;
namespace probel = systemtest::probel;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::waitUntil;

constexpr int kVideo = 0;
constexpr int kDestinations = 16;
constexpr int kTakesPerBurst = 64;
constexpr int kRounds = 4;

bool isConnected(const Bytes& m) { return m.size() == 5 && m[0] == 4 && m[1] == kVideo; }

class LostAnswerChain : public ::testing::Test {
 protected:
  LostAnswerChain() : chain_(options()) {}

  static FrameChainOptions options() {
    FrameChainOptions options;
    // The same port after a restart, so that every client finds bushub again.
    options.hubArgs = {"--port", std::to_string(bustest::portOutsideEphemeralRange())};
    return options;
  }

  void SetUp() override {
    controller_ = std::make_unique<Controller>(chain_.probelPort());
    ASSERT_TRUE(controller_->connected) << chain_.bridge().output();
    ASSERT_TRUE(controller_->served()) << chain_.outputs();
    // Every destination routed once, so that each has a route of the frame.
    std::map<int, int> wanted;
    for (int d = 1; d <= kDestinations; ++d) wanted[d] = d;
    routeEvery(wanted);
  }

  // Takes `wanted` (destination -> source, each another source than its
  // route status) and waits for the CONNECTED of each.
  void routeEvery(const std::map<int, int>& wanted) {
    const size_t from = controller_->peer->messages().size();
    for (const auto& [d, source] : wanted) {
      ASSERT_TRUE(controller_->send(wrapFrame(probel::connect(kVideo, d, source))));
    }
    std::map<int, int> heard;
    const bool all = controller_->heardMatching([&](const Bytes&) {
      const auto& messages = controller_->peer->messages();
      for (size_t i = from; i < messages.size(); ++i) {
        if (isConnected(messages[i])) heard[probel::destinationOf(messages[i])] = probel::sourceOf(messages[i]);
      }
      for (const auto& [d, source] : wanted) {
        const auto found = heard.find(d);
        if (found == heard.end() || found->second != source) return false;
      }
      return true;
    });
    std::string missing;
    for (const auto& [d, source] : wanted) {
      if (heard.count(d) == 0 || heard[d] != source) missing += " " + std::to_string(d);
    }
    ASSERT_TRUE(all) << "no CONNECTED of the take on destinations" << missing << "\n" << chain_.outputs();
  }

  // Sends a burst of CONNECTs over every destination, waits until the
  // controller has heard `heard` CROSSPOINT CONNECTED of it (the road is
  // busy with the rest), and then runs `kill`.
  void burstThen(int round, int heard, const std::function<void()>& kill) {
    const size_t from = controller_->peer->messages().size();
    for (int i = 0; i < kTakesPerBurst; ++i) {
      const int destination = 1 + i % kDestinations;
      const int source = 1 + (i * 7 + round * 5 + 3) % kDestinations;
      ASSERT_TRUE(controller_->send(wrapFrame(probel::connect(kVideo, destination, source))));
    }
    int count = 0;
    ASSERT_TRUE(controller_->heardMatching([&](const Bytes&) {
      count = 0;
      const auto& messages = controller_->peer->messages();
      for (size_t i = from; i < messages.size(); ++i) count += isConnected(messages[i]) ? 1 : 0;
      return count >= heard;
    })) << "CONNECTED heard: " << count << "\n" << chain_.outputs();
    kill();
  }

  // Waits until every client of the chain has subscribed again on the bus
  // (restarted or reconnected): `times` subscriptions in bushub's output.
  void waitForClients(size_t times) {
    auto& hub = chain_.hub();
    ASSERT_TRUE(hub.waitForSubscription("Switchboard", "tally", times)) << chain_.outputs();
    ASSERT_TRUE(hub.waitForSubscription("tieline", "device.tieline", times)) << chain_.outputs();
    ASSERT_TRUE(hub.waitForSubscription("zorvix", std::string("device.") + systemtest::kFrameDevice, times))
        << chain_.outputs();
    ASSERT_TRUE(hub.waitForSubscription("GVGTolkInternalClient", "route", times)) << chain_.outputs();
  }

  // What each place says destination d is routed to, as one line; empty
  // when they all agree on one source.
  std::string disagreement(int d) {
    const int source = chain_.routes().sramSource(d, kVideo);
    std::ostringstream line;
    line << "destination " << d << ": route status " << source;
    if (source < 1 || source > systemtest::kFramePorts) return line.str() + " (no frame input)";
    const uint32_t code = FrameChain::inputCode(source - 1);
    const uint32_t board = chain_.boardInput(d - 1);
    const uint32_t xpt = chain_.sramInput(d - 1);
    const uint32_t air = chain_.onAirInput(d - 1);
    const int interrogated = controller_->interrogate(kVideo, d);
    if (board == code && xpt == code && air == code && interrogated == source) return "";
    line << " (input code " << code << "), board word " << board << ", sdi_xpt word " << xpt << ", on air "
         << air << ", interrogate " << interrogated;
    return line.str();
  }
  std::string disagreements() {
    std::string all;
    for (int d = 1; d <= kDestinations; ++d) {
      const std::string line = disagreement(d);
      if (!line.empty()) all += line + "\n";
    }
    return all;
  }

  // Every destination's places come to agree (the burst's takes still in
  // flight end first), within the deadline.
  void expectConvergence() {
    std::string last;
    const bool agreed = waitUntil([&] { return (last = disagreements()).empty(); }, kProcessDeadline);
    EXPECT_TRUE(agreed) << last << chain_.outputs();
  }

  // A take of another source on every destination is CONNECTED; then the
  // route status of each destination is that source, and every place
  // agrees.
  void expectTakesFlow(int round) {
    std::map<int, int> wanted;
    for (int d = 1; d <= kDestinations; ++d) {
      const int now = chain_.routes().sramSource(d, kVideo);
      wanted[d] = 1 + (now + round) % kDestinations;
      if (wanted[d] == now) wanted[d] = 1 + now % kDestinations;
    }
    routeEvery(wanted);
    if (HasFatalFailure()) return;
    for (int d = 1; d <= kDestinations; ++d) {
      EXPECT_EQ(chain_.routes().sramSource(d, kVideo), wanted[d]) << "route status of destination " << d;
      EXPECT_EQ(disagreement(d), "");
    }
  }

  FrameChain chain_;
  std::unique_ptr<Controller> controller_;
};

TEST_F(LostAnswerChain, BushubKilledMidBurstEveryPlaceAgreesAndTakesFlowAgain) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    burstThen(round, 3 + (round * 7) % 13, [&] {
      chain_.killHub();
      chain_.restartHub();
    });
    waitForClients(1);
    expectConvergence();
    expectTakesFlow(round);
    if (HasFailure()) return;
  }
}

TEST_F(LostAnswerChain, TielineKilledMidBurstEveryPlaceAgreesAndTakesFlowAgain) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t subscribed = chain_.hub().subscriptionsTaken("tieline", "device.tieline");
    burstThen(round, 3 + (round * 7) % 13, [&] {
      chain_.routes().killTieline();
      chain_.routes().restartTieline();
    });
    ASSERT_TRUE(chain_.hub().waitForSubscription("tieline", "device.tieline", subscribed + 1)) << chain_.outputs();
    expectConvergence();
    expectTakesFlow(round);
    if (HasFailure()) return;
  }
}

TEST_F(LostAnswerChain, BushubAndTielineKilledTogetherTakesFlowAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    burstThen(round, 3 + (round * 7) % 13, [&] {
      // Switchboard is held until both are back, so that it comes back last
      // (as it does on the frame, a reconnect period later).
      systemtest::HeldProcess switchboard(chain_.routes().switchboard().pid());
      ASSERT_TRUE(switchboard.stopped()) << "Switchboard did not stop";
      chain_.killHub();
      chain_.routes().killTieline();
      chain_.restartHub();
      chain_.routes().tieline().restart();
      ASSERT_TRUE(chain_.hub().waitForSubscription("tieline", "device.tieline")) << chain_.outputs();
    });
    if (HasFatalFailure()) return;
    waitForClients(1);
    expectConvergence();
    expectTakesFlow(round);
    if (HasFailure()) return;
  }
}

TEST_F(LostAnswerChain, SwitchboardAndRouterKilledTogetherMidBurstEveryPlaceAgrees) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    burstThen(round, 3 + (round * 7) % 13, [&] {
      chain_.routes().killSwitchboard();
      chain_.killRouter();
      chain_.routes().startSwitchboard();
      chain_.startRouter();
    });
    expectConvergence();
    expectTakesFlow(round);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace lostanswer
