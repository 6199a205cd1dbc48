// A QZ control program's takes are answered only by their own answers: the
// frames heritaged passes every client beside them (units' status reports,
// other panels' route changes, other outputs) leave a take waiting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/QZPacket.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZTakeTracker.h"

namespace {

using zorvix::sim::QZTakeTracker;

constexpr uint8_t kPanel = 9;

// A switch answer as the client decodes it off the wire.
std::shared_ptr<QZSwitchPacket> decoded(const QZSwitchPacket& sent) {
  const std::vector<uint8_t> bytes = sent.encode();
  const auto found = zorvix::sim::findSwitchAnswers(bytes.data(), bytes.size());
  return found.empty() ? nullptr : found.front();
}

QZSwitchPacket switchAnswer(int in, int out, uint32_t lvl, uint8_t flg, uint8_t contr) {
  QZSwitchPacket answer;
  answer.setSwitchResponse(true, in, out, lvl, flg, contr, 255);
  answer.setDestination(0);
  answer.setSource(254);
  return answer;
}

TEST(QZTakeTracker, OnlyTheTakesOwnAnswerAnswersIt) {
  QZSwitchPacket status;
  status.setStatusResponse(false, 1, 2, 0x1, 0, 255);
  QZSwitchPacket virtualStatus;
  virtualStatus.setStatusResponse(true, 1, 2, 0x1, 0, 255);
  QZSwitchPacket routerSwitch;
  routerSwitch.setSwitchResponse(false, 2, 1, 0x1, 0, kPanel, 255);
  QZSwitchPacket protect;
  protect.setProtectResponse(true, 1, 0x1, kPanel);
  // A GDP frame whose function number is that of a switch answer.
  const uint8_t name[GDPPacket::kNameLength] = {'Q', 'Z', 'S', 'I', 'M', '0', '0', '0', '0', '1'};
  const GDPPacket gdp(name, name, qz::VIRTUAL_SWITCH_RSP, 0, 0, nullptr, 0);

  struct Case {
    std::string what;
    const HBus2Packet* packet;
    bool answers;
  };
  const auto otherPanel = decoded(switchAnswer(2, 1, 0x1, 0, 12));
  const auto otherOutput = decoded(switchAnswer(2, 7, 0x1, 0, kPanel));
  const auto otherLevel = decoded(switchAnswer(2, 1, 0x2, 0, kPanel));
  const auto done = decoded(switchAnswer(2, 1, 0x1, 0, kPanel));
  const auto refused = decoded(switchAnswer(5, 1, 0x1, 1, kPanel));
  const auto wider = decoded(switchAnswer(2, 1, 0x3, 0, kPanel));
  ASSERT_TRUE(otherPanel && otherOutput && otherLevel && done && refused && wider);
  const Case cases[] = {
      {"a unit's STATUS_RSP for the output", &status, false},
      {"a VIRTUAL_STATUS_RSP for the output", &virtualStatus, false},
      {"a router's SWITCH_RSP", &routerSwitch, false},
      {"a VIRTUAL_PROTECT_RSP to the panel", &protect, false},
      {"a GDP frame", &gdp, false},
      {"another panel's take of the output", otherPanel.get(), false},
      {"the panel's answer for another output", otherOutput.get(), false},
      {"the panel's answer on another level", otherLevel.get(), false},
      {"the answer, done", done.get(), true},
      {"the answer, refused by a protect", refused.get(), true},
      {"the answer, on the take's level and more", wider.get(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QZTakeTracker takes(kPanel);
    takes.sent(1, 0x1);
    EXPECT_EQ(takes.answeredBy(*c.packet), c.answers);
    EXPECT_EQ(takes.waiting(), c.answers ? 0u : 1u);
  }
}

// Two takes of one output each wait for an answer of their own, and an
// answer with no take waiting answers nothing.
TEST(QZTakeTracker, EachAnswerAnswersOneTake) {
  QZTakeTracker takes(kPanel);
  const auto answer = decoded(switchAnswer(2, 1, 0x1, 0, kPanel));
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(takes.answeredBy(*answer));
  takes.sent(1, 0x1);
  takes.sent(1, 0x1);
  EXPECT_TRUE(takes.answeredBy(*answer));
  EXPECT_EQ(takes.waiting(), 1u);
  EXPECT_TRUE(takes.answeredBy(*answer));
  EXPECT_EQ(takes.waiting(), 0u);
  EXPECT_FALSE(takes.answeredBy(*answer));
}

}  // namespace
