/*
 * Checks how ZorvixFrameControlInterface turns hardware words into frame identity, fan, supply and
 * reference state, and how it writes speeds and control bits back. Two paths feed it: with a null
 * link the test plants words in the frame-control window through Registers, and for an FR5 a
 * running daemon and link object serve the backplane's board words. Tests that build an interface
 * open it, then call DetectFrameInfo, and only then ask about fans or supplies. Time comes from a
 * TestClock moved by hand, so the five-second rule is tested without waiting.
 */
#include <gtest/gtest.h>

#include "platform/UioWindow.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"
#include "zorvixrouter/hardware/tests/HardwareFixture.h"

using namespace zorvix;
using namespace zorvix::router;
using zorvix::router::testing::SimulatedFrame;

namespace {

// Settings without the real pauses, and a clock the test moves.
struct TestClock {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(1000));
};

// The settings keep a reference to the clock, so the clock must outlive every interface built from
// them; here it is a fixture member and the interfaces are locals. A later change to clock.now is
// seen at the next call.
FrameControlSettings quickSettings(TestClock& clock) {
  FrameControlSettings s;
  s.fanSettleWait = std::chrono::milliseconds(0);
  s.linkRetryPause = std::chrono::milliseconds(0);
  s.now = [&clock] { return clock.now; };
  return s;
}

// The frame-control window as the hardware shows it, written by the test.
class Registers {
 public:
  // EXPECT is used because gtest's fatal assertions cannot stand in a constructor.
  Registers() { EXPECT_TRUE(window_.open(0)) << window_.error(); }
  void set(uint32_t index, uint32_t value) { window_.words()[index] = value; }
  uint32_t get(uint32_t index) { return window_.words()[index]; }

 private:
  UioWindow window_;
};

class FrameControl : public SimulatedFrame {
 protected:
  TestClock clock;
};

TEST_F(FrameControl, FrameIdsAreDetectedFromRegisterZero) {
  layOut(sim::FrameKind::kFR2);
  Registers registers;
  // The id is the whole top byte: 0x01001234 is still an FR1 whatever the lower bits hold, while
  // 0xA9050000 is not taken for an NS2 although its second digit is 9. An unknown id gives size
  // and slots 0 but a fan count of 15.
  struct Case {
    uint32_t word;
    int id, size, slots, result, fans;
  } cases[] = {
      {0x02000000, kFR2, 2, 4, 0, 4},  {0x01001234, kFR1, 1, 2, 0, 2}, {0x08000000, kNS1, 1, 2, 0, 3},
      {0x09000000, kNS2, 2, 4, 0, 6},  {0x0A000000, kFR12, 12, 16, 0, 0},
      {0x05000000, kFrameUnknown, 0, 0, -1, 15}, {0xA9050000, kFrameUnknown, 0, 0, -1, 15},
  };
  for (const Case& c : cases) {
    registers.set(0, c.word);
    ZorvixFrameControlInterface fci(nullptr, quickSettings(clock));
    ASSERT_EQ(fci.open(), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fci.DetectFrameInfo(), c.result) << std::hex << c.word;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fci.frameId(), c.id) << std::hex << c.word;
    EXPECT_EQ(fci.frameSize(), c.size) << std::hex << c.word;
    EXPECT_EQ(fci.frameSlots(), c.slots) << std::hex << c.word;
    EXPECT_EQ(fci.getFanCount(), c.fans) << std::hex << c.word;
    if (c.result != 0) {
      EXPECT_NE(printed.find("ZFCI::updateFrameSizeAndSlotCount - Invalid frame_id: 0\n"), std::string::npos)
          << printed;
    }
  }
  EXPECT_EQ(Registers().get(1), 0xFF00u);  // written after every status read

  // FR12 has no fan tables: its fans are not monitored, so never failed.
  registers.set(0, 0x0A000000);
  ZorvixFrameControlInterface fr12(nullptr, quickSettings(clock));
  ASSERT_EQ(fr12.open(), 0);
  ASSERT_EQ(fr12.DetectFrameInfo(), 0);
  EXPECT_FALSE(fr12.fansMonitored());
  // Ten seconds is past the five-second pause after a speed change, so the 1 below cannot come
  // from a check skipped for that reason.
  clock.now += std::chrono::seconds(10);
  EXPECT_EQ(fr12.isFanFasterThanMin(0), 1);
}

TEST_F(FrameControl, FiveRuFansAndSuppliesComeFromTheBackplane) {
  startFrame(sim::FrameKind::kFR5);
  ZorvixFrameControlInterface fci(link.get(), quickSettings(clock));
  ASSERT_EQ(fci.open(), 0);
  ASSERT_EQ(fci.DetectFrameInfo(), 0);
  EXPECT_EQ(fci.frameId(), kFR5);
  EXPECT_EQ(fci.frameSlots(), 9);
  EXPECT_EQ(fci.fanPsuGen(), 1);
  EXPECT_EQ(fci.numFanModuleSlots(), 5);
  for (int m = 0; m < 5; ++m) {
    EXPECT_EQ(fci.fanModuleGen(m), 1) << m;
    EXPECT_EQ(fci.isFanModulePresent(m), 1) << m;
  }
  // 103 and 375 are the figures NominalTach below expects of an FR5 at PWM 102, for sizes 0 and 1.
  EXPECT_EQ(fci.getFanTach(0), 103u);
  EXPECT_EQ(fci.getFanTach(1), 375u);
  EXPECT_EQ(fci.countPresentPSUs(), 4);
  EXPECT_EQ(boardWord(14, 0, 0, 17), 0x1Fu);  // module presence written back

  // Speeds are clamped to 40..100.
  fci.setFanSpeed(20);
  EXPECT_EQ(fci.getFanSpeedPercent(), 40);
  fci.setFanSpeed(130);
  EXPECT_EQ(fci.getFanSpeedPercent(), 100);

  // Headroom: module 0 runs 4 points above module 4.
  fci.setFanSpeedWithHeadroom(96);
  // 96 + 4 gives 100 percent, written as 0xFF. 96 percent of 255 is 244.8, written as 0xF5 (245)
  // in the upper half of word 21.
  EXPECT_EQ(boardWord(15, 0, 0, 17), 0x00FF00FFu);
  EXPECT_EQ(boardWord(15, 0, 0, 21), 0x00F500FFu);

  // A fan module that is taken out: its fans read absent.
  store.write({15, 0, 0, 10}, 0x7 << 3);
  // Word 10 now has bits 3 to 5 set, which stand for the fans of module 1. Fan 3 is the first of
  // them, and the presence word loses bit 1: 0x1F becomes 0x1D.
  fci.updateStatus();
  EXPECT_EQ(fci.isFanModulePresent(1), 0);
  EXPECT_EQ(fci.getFanPresent(3), 0);
  EXPECT_EQ(boardWord(14, 0, 0, 17), 0x1Du);

  EXPECT_EQ(fci.setAlarmRelay(true, false), 1);
  EXPECT_EQ(boardWord(15, 0, 0, 16), 1u);
  EXPECT_EQ(fci.setAlarmRelay(true, false), 0);
}

TEST_F(FrameControl, TachChecksWaitFiveSecondsAfterASpeedChange) {
  layOut(sim::FrameKind::kFR2);
  Registers registers;
  ZorvixFrameControlInterface fci(nullptr, quickSettings(clock));
  ASSERT_EQ(fci.open(), 0);
  ASSERT_EQ(fci.DetectFrameInfo(), 0);
  EXPECT_EQ(fci.fanModuleGen(0), 1);
  fci.setFanSpeed(40);
  // 40 percent of 255 is 102.
  EXPECT_EQ(registers.get(514), 102u);

  registers.set(512, 0);  // fans 0 and 1 stopped
  fci.updateStatus();
  clock.now += std::chrono::milliseconds(4900);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fci.isFanFasterThanMin(0), 1);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "ZFCI::isFanFasterThanMin() - Skipping test right after fan speed update"),
            std::string::npos);
  // 4900 + 200 = 5100 ms since the speed change, just past the limit, so the stopped fan is now
  // reported.
  clock.now += std::chrono::milliseconds(200);
  EXPECT_EQ(fci.isFanFasterThanMin(0), 0);
  EXPECT_EQ(fci.isFanFasterThanMin(2), 1);  // 335 against a nominal 335
  EXPECT_EQ(fci.AreFansFromModuleSlotFasterThanMin(0), 0);  // not an FR5
}

TEST_F(FrameControl, NsFramesTellPresenceByTachometerAndReadReferencesAndSupplies) {
  layOut(sim::FrameKind::kFR2);
  Registers registers;
  registers.set(0, 0x09000000);
  // Each word packs three tachometer counts of 10 bits, lowest fan first: fans 0 to 2 read 300,
  // 310 and 320, and the zero in 545 makes fans 3 to 5 absent.
  registers.set(544, 300 | 310 << 10 | 320 << 20);
  registers.set(545, 0);
  registers.set(1, 1u << 26 | 1u << 18);
  // The 12 is in the low bits, the lock is bit 15, and the error count starts at bit 16.
  registers.set(8, 0x0003800C);   // reference 0: format 12, locked, 3 format errors
  registers.set(11, 0x00050007);  // reference 1: 5 line errors, 7 pixel errors
  ZorvixFrameControlInterface fci(nullptr, quickSettings(clock));
  ASSERT_EQ(fci.open(), 0);
  ASSERT_EQ(fci.DetectFrameInfo(), 0);
  for (int n = 0; n < 6; ++n) EXPECT_EQ(fci.getFanPresent(n), n < 3 ? 1 : 0) << n;
  EXPECT_EQ(fci.getFanTach(2), 320u);
  EXPECT_EQ(fci.countPresentPSUs(), 2);
  EXPECT_TRUE(fci.refLocked(0));
  EXPECT_EQ(fci.refFormat(0), 12);
  uint32_t format, line, pixel;
  fci.getRefErrors(0, format, line, pixel);
  EXPECT_EQ(format, 3u);
  fci.getRefErrors(1, format, line, pixel);
  EXPECT_EQ(line, 5u);
  EXPECT_EQ(pixel, 7u);
  fci.getRefErrors(2, format, line, pixel);
  EXPECT_EQ(format + line + pixel, 0u);

  fci.setFanSpeed(100);
  EXPECT_EQ(registers.get(512), 0x00FFFFFFu);
  // Go time is bit 8 and control bit 0 is bit 0 of the same register, so each setter must keep the
  // other's bit: clearing go time turns 0x101 into 0x1.
  fci.setXptGoTime(true);
  fci.setControlBit0(true);
  EXPECT_EQ(registers.get(6), 0x101u);
  fci.setXptGoTime(false);
  EXPECT_EQ(registers.get(6), 0x1u);
}

// The three FR5 rows of size 0 fit 1.5 * pwm - 50: 50 gives 25, 102 gives 103 and 200 gives 250.
// FR12 has no formula and yields 0xFFFFFFFF.
TEST(NominalTach, FormulasByFrameAndGeneration) {
  struct Case {
    uint32_t pwm;
    int frame, size, psuGen, moduleGen;
    uint32_t expected;
  } cases[] = {
      {102, kFR2, 1, 1, 0, 335},  {102, kFR5, 0, 1, 1, 103}, {102, kFR5, 1, 1, 1, 375},
      {102, kFR5, 1, 1, 0, 335},  {200, kFR5, 0, 0, 1, 250}, {50, kFR5, 0, 0, 1, 25},
      {10, kNS1, 0, 1, 1, 0},     {200, kFR5, 1, 0, 1, 489}, {102, kFR12, 1, 1, 1, 0xFFFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZorvixFrameControlInterface::GetNominalTachForPWM(c.pwm, c.frame, c.size, c.psuGen, c.moduleGen),
              c.expected)
        << c.pwm << " " << c.frame;
}

}  // namespace
