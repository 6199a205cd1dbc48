// Captions end to end through the link daemon: the engine registers its
// channel with QSLIDaemon through the process's QSLI client, the daemon's
// ANC producer reads the packets the test puts in a board's capture words
// into the ring, and the engine hands them to the caption box's listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/tests/DaemonFixture.h"
#include "multiviewer/tilecaster/captions/CaptionRuntimeEngine.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/testing/WaitUntil.h"

namespace multiview {
namespace {

using namespace testkit;
using zorvix::testkit::waitUntil;

class CaptionsThroughTheLinkDaemon : public qsliq::testing::DaemonTest {
 protected:
  ~CaptionsThroughTheLinkDaemon() override { qsli_close(); }

  // Puts ancillary packets in one capture buffer of the board in slot 0 and
  // raises the channel's status as a new field.
  void capture(uint32_t device, uint32_t input, const std::vector<std::vector<uint32_t>>& packets,
               uint32_t field) {
    uint32_t at = 0;
    for (const auto& words : packets)
      for (uint32_t w : words) ASSERT_TRUE(store.write({0, device, 171 + input, at++}, w));
    ASSERT_TRUE(store.write({0, device, 171 + input, at}, 0));
    ASSERT_TRUE(store.write({0, device, 170, 4 * input}, field | 0x100 | field << 28));
  }
};

TEST_F(CaptionsThroughTheLinkDaemon, ASubscribedChannelIsCapturedAndReachesItsListener) {
  // Slot 0 holds an ANC board of three devices with six inputs each:
  // channel 5 is device 0, input 5.
  startDaemon(std::string(qsliq::testing::kDefaultFrame) + "board 0 0x10B1 1\n",
              {"--anc-start-ms", "0", "--anc-period-ms", "5"});
  qsliq::FrontendSettings settings;
  settings.replyWait = std::chrono::milliseconds(2000);
  qsliq::setFrontendSettings(settings);
  ASSERT_EQ(qsli_open(nullptr), 0);

  CaptionRuntimeEngine engine(ringName, nullptr);
  std::vector<std::string> shown;
  CaptionSubscription box = engine.getConsumer(5)->onAuto([&](const std::vector<CaptionWindow>& windows) {
    for (const CaptionWindow& w : windows) {
      std::string s = windowChangeEventName(w.event);
      for (const CaptionRow& r : w.rows) s += " " + std::to_string(r.row) + ":" + r.text;
      shown.push_back(s);
    }
  });
  ASSERT_TRUE(engine.registerChangedChannels());  // through registerCaptionChannels

  capture(0, 5, {ancWords(0x43, 0x02, sdp(1, 0, pageHeader(true, true))), ancWords(0x43, 0x02, sdp(1, 21, text("ON AIR")))},
          1);
  ASSERT_TRUE(waitUntil([&] {
    engine.processRing();
    return shown.size() >= 2;
  })) << daemon->output();
  EXPECT_EQ(shown, (std::vector<std::string>{"Clear", "UpdateSingleRow 0:ON AIR"}));

  capture(0, 5, {ancWords(0x43, 0x02, sdp(1, 22, text("NEXT")))}, 2);
  ASSERT_TRUE(waitUntil([&] {
    engine.processRing();
    return shown.size() >= 3;
  }));
  EXPECT_EQ(shown.back(), "UpdateSingleRow 1:NEXT");
}

}  // namespace
}  // namespace multiview
