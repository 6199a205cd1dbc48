// Strips writing to the simulated frame's mixer block through the link
// daemon: processor parameters at every port, sends into their bus rows,
// bus levels into the output matrix, and whole rows.
#include <gtest/gtest.h>

#include "zorvixrouter/hardware/tests/HardwareFixture.h"
#include "zorvixrouter/mixer/MixerRegisters.h"
#include "zorvixrouter/mixer/tests/MixerTestSupport.h"

using namespace zorvix;
using namespace zorvix::mixer;
using namespace zorvix::mixer::testing;

namespace {

class MixerStrips : public router::testing::SimulatedFrame {
 protected:
  void SetUp() override { startFrame(sim::FrameKind::kFR2); }
  uint32_t word(uint32_t block, uint32_t address) { return boardWord(0, 0, block, address); }
  void put(uint32_t block, uint32_t address, uint32_t value) {
    ASSERT_TRUE(store.write({0, 0, block, address}, value));
  }
  bool set(Channel& strip, const std::string& parameter, const std::string& item, const Channel* bus = nullptr) {
    CJSONPtr parsed = parse(item);
    return strip.handleParam(parsed.get(), {"params", "audiomixers", "0", "x", "0", "y", "z", "0"}, parameter, 1,
                             bus);
  }
};

TEST_F(MixerStrips, ProcessorParametersAreWrittenAtEveryPortOfTheStrip) {
  auto strip = inputStrip(link.get(), 4, {7, 8});
  EXPECT_TRUE(set(*strip, "complimiter.attack", R"({"data":1})"));
  EXPECT_EQ(strip->compressor()->getIntParam("attack"), 2);
  for (uint32_t a : {6u, 7u}) {
    EXPECT_EQ(word(kPeakAttackBlock, a), 0x1FFFFu) << a;
    EXPECT_EQ(word(kGainAttackBlock, a), 12966u) << a;
  }
  EXPECT_EQ(word(kGainAttackBlock, 8), 0u);

  EXPECT_TRUE(set(*strip, "complimiter.release", R"({"release":200})"));
  EXPECT_EQ(word(kPeakReleaseBlock, 7), strip->compressor()->registerValue("peakReleaseTime"));
  EXPECT_EQ(word(kGainReleaseBlock, 6), strip->compressor()->registerValue("gainReleaseTime"));
  EXPECT_TRUE(set(*strip, "complimiter.makeup", R"({"data":6})"));
  EXPECT_EQ(word(kMakeupBlock, 7), strip->compressor()->registerValue("makeup"));
  EXPECT_NE(word(kMakeupBlock, 7), 0u);

  EXPECT_TRUE(set(*strip, "noisegate.threshold", R"({"data":-60.5})"));  // clamped: -60, the default
  const auto gate = strip->noiseGate()->registerWords();
  EXPECT_EQ(word(kGateOpenBlock, 6), 8388u);
  EXPECT_EQ(word(kGateCloseBlock, 7), 7476u);
  EXPECT_EQ(word(kGateOpenPerSampleBlock, 7), 174u);
  EXPECT_TRUE(set(*strip, "noisegate.gainReduction", R"({"data":-6})"));
  EXPECT_EQ(word(kGateFloorBlock, 6), strip->noiseGate()->registerWords()[NoiseGate::kFloorWord]);
  EXPECT_NE(word(kGateReleaseBlock, 6), gate[NoiseGate::kReleaseWord]);
  EXPECT_EQ(word(kGateReleaseBlock, 6), strip->noiseGate()->registerWords()[NoiseGate::kReleaseWord]);

  // An enable is stored only: its mask is the mixer's to write.
  EXPECT_TRUE(set(*strip, "noisegate.enable", R"({"data":true})"));
  EXPECT_EQ(word(kControlBlock, kGateEnable), 0u);
}

TEST_F(MixerStrips, ASendWritesItsBalancedWordsIntoItsBusRows) {
  auto aux = outputStrip(link.get(), Channel::kAux, 2, {3, 4});
  auto send = addSend(link.get(), *aux, 5, {9, 10});
  EXPECT_TRUE(set(*send, "fader", R"({"data":200})", aux.get()));
  EXPECT_EQ(word(kBusRowsLowBlock, 264), 200u);
  EXPECT_EQ(word(kBusRowsLowBlock, 393), 200u);
  EXPECT_FALSE(set(*send, "fader", R"({"data":200})", aux.get()));
  EXPECT_TRUE(set(*send, "balance", R"({"balance":-50})", aux.get()));
  EXPECT_EQ(word(kBusRowsLowBlock, 264), 200u);
  EXPECT_EQ(word(kBusRowsLowBlock, 393), 100u);
  EXPECT_TRUE(set(*send, "mute", R"({"data":1})", aux.get()));
  EXPECT_EQ(word(kBusRowsLowBlock, 393), 0x8000u | 100);
  EXPECT_FALSE(set(*send, "mute", R"({"data":"yes"})", aux.get()));

  // Bus ports above 32 live in the second block; a mono send feeds both sides.
  auto high = outputStrip(link.get(), Channel::kAux, 17, {33, 34});
  auto mono = addSend(link.get(), *high, 1, {1});
  EXPECT_TRUE(set(*mono, "fader", R"({"data":50})", high.get()));
  EXPECT_EQ(word(kBusRowsHighBlock, 32 * 128), 50u);
  EXPECT_EQ(word(kBusRowsHighBlock, 33 * 128), 50u);

  // A bus's own level goes to its diagonal of the output matrix.
  EXPECT_TRUE(set(*aux, "fader", R"({"data":241})"));
  EXPECT_EQ(word(kOutputMatrixBlock, 2 * 65), 241u);
  EXPECT_EQ(word(kOutputMatrixBlock, 3 * 65), 241u);
}

TEST_F(MixerStrips, InputStripLevelsWriteNothing) {
  // The "own entry" of input 70 would lie past the 4096-word matrix, that of
  // input 3 on bus 3's level.
  for (int port : {3, 70}) {
    auto strip = inputStrip(link.get(), 1, {port});
    put(kOutputMatrixBlock, uint32_t(port - 1) * 65, 0xDEAD);
    EXPECT_FALSE(set(*strip, "fader", R"({"data":100})"));
    EXPECT_FALSE(set(*strip, "mute", R"({"data":true})"));
    EXPECT_EQ(strip->fader(), 0);
    EXPECT_FALSE(strip->mute());
    EXPECT_EQ(word(kOutputMatrixBlock, uint32_t(port - 1) * 65), 0xDEADu);
  }
}

TEST_F(MixerStrips, WholeRowsAreWrittenOnlyWhenASendWordIsSetOrForced) {
  auto aux = outputStrip(link.get(), Channel::kAux, 2, {3, 4});
  addSend(link.get(), *aux, 1, {1, 2});
  auto second = addSend(link.get(), *aux, 2, {3, 4});
  put(kBusRowsLowBlock, 2 * 128 + 0, 0xDEAD);
  put(kBusRowsLowBlock, 3 * 128 + 127, 0xDEAD);
  aux->writeOutputMix(false);
  ASSERT_EQ(link->qsliSet(0, 0, kBusRowsLowBlock, 0, 7), 1);  // a marker after the rows
  EXPECT_EQ(word(kBusRowsLowBlock, 0), 7u);
  EXPECT_EQ(word(kBusRowsLowBlock, 2 * 128), 0xDEADu) << "all words 0: nothing written";

  aux->writeOutputMix(true);
  EXPECT_EQ(word(kBusRowsLowBlock, 2 * 128), 0u);
  EXPECT_EQ(word(kBusRowsLowBlock, 3 * 128 + 127), 0u);

  second->setFader(180);
  second->setBalance(100);
  put(kBusRowsLowBlock, 3 * 128 + 127, 0xDEAD);
  aux->writeOutputMix(false);
  // Odd bus port 3 takes the odd inputs' left words, even port 4 the even inputs' right words.
  EXPECT_EQ(word(kBusRowsLowBlock, 2 * 128 + 2), 0u);
  EXPECT_EQ(word(kBusRowsLowBlock, 3 * 128 + 3), 180u);
  EXPECT_EQ(word(kBusRowsLowBlock, 3 * 128 + 127), 0u);

  // A Monitor bus is fed only through the output matrix: its sends are muted.
  auto monitor = outputStrip(link.get(), Channel::kMonitor, 32, {63, 64});
  auto send = addSend(link.get(), *monitor, 1, {1, 2});
  send->setFader(331);
  monitor->writeOutputMix(false);
  EXPECT_EQ(word(kBusRowsHighBlock, 62 * 128), 33009u);
  EXPECT_EQ(word(kBusRowsHighBlock, 63 * 128 + 1), 33009u);
}

}  // namespace
