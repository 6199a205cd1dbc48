// Single "deviceMixer" changes on the simulated frame: the oid forms, the
// writes that follow each kind of change, the announcements, and solo.
#include <gtest/gtest.h>

#include "zorvixrouter/hardware/tests/HardwareFixture.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/mixer/MixerRegisters.h"
#include "zorvixrouter/mixer/tests/MixerTestSupport.h"

using namespace zorvix;
using namespace zorvix::mixer;
using namespace zorvix::mixer::testing;

namespace {

// Gives each test a simulated frame and a mixer with one default partition: 64 stereo strips and
// 32 buses. No worker threads are started here, so a set's register writes can be read back at
// once and queued equaliser designs stay queued.
class MixerSets : public router::testing::SimulatedFrame {
 protected:
  void SetUp() override {
    startFrame(sim::FrameKind::kFR2);
    mixer = std::make_unique<Mixer>(link.get(), &client);
    mixer->buildPartitions(1);
  }
  // Reads the register back from the simulated board, so the tests check what was written and not
  // just the mixer's own model.
  uint32_t word(uint32_t block, uint32_t address) { return boardWord(0, 0, block, address); }
  // SET "device" {"param": {"deviceMixer": {"oid", "parameter", "data"}}}.
  bool set(const std::string& oid, const std::string& parameter, const std::string& data) {
    // The data is pasted in unquoted and must be valid JSON itself: 200, true, or "\"1\"" for a
    // string. The oid and the parameter get their quotes here.
    CJSONPtr root = parse(R"({"deviceMixer":{"oid":")" + oid + R"(","parameter":")" + parameter +
                          R"(","data":)" + data + "}}");
    EXPECT_TRUE(root) << data;
    // Required by the call but dropped; the test of a partition set calls the handler directly to
    // see it.
    bool partitionSet = false;
    return mixer->handleDeviceMixerSet(cJSON_GetObjectItem(root.get(), "deviceMixer"), partitionSet, true);
  }
  // Positions count from 0, so strip(5) is Channel 6 on inputs 11 and 12, and bus(1) is AUX 1 on
  // outputs 3 and 4.
  std::string strip(int i) { return "params.audiomixers.0.channelstrips." + std::to_string(i); }
  std::string bus(int i) { return "params.audiomixers.0.outputstrips." + std::to_string(i); }

  // Declared before the mixer, which holds its address, so that the mixer is destroyed first.
  RecordingClient client;
  std::unique_ptr<Mixer> mixer;
};

// A false result stands for "nothing changed" as well as for "refused". Repeating a value is
// therefore false and sends no announcement.
TEST_F(MixerSets, ASendsFaderIsWrittenAndAnnouncedOnceAndTheSameValueIsNot) {
  const std::string oid = bus(1) + ".inputs.4";
  EXPECT_TRUE(set(oid, "fader", "200"));
  // The word is output x 128 + input, both from 0. AUX 1 is on outputs 2 and 3 and the fifth send
  // on inputs 8 and 9, giving 2 x 128 + 8 = 264 on the left and 3 x 128 + 9 = 393 on the right.
  EXPECT_EQ(word(kBusRowsLowBlock, 264), 200u);
  EXPECT_EQ(word(kBusRowsLowBlock, 393), 200u);
  const std::vector<std::string> sent = client.withOid(oid);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"oid":")" + oid + R"(","parameter":"fader","data":200})");
  EXPECT_FALSE(set(oid, "fader", "200"));
  // A later change is announced; the unchanged one in between was not.
  EXPECT_TRUE(set(oid, "fader", "100"));
  EXPECT_EQ(client.withOid(oid).size(), 2u);
}

TEST_F(MixerSets, OidFormsReachTheirStripsAndPositionsOutsideTheListsAreRefused) {
  EXPECT_TRUE(set(strip(5), "noisegate.attack", "10"));
  EXPECT_EQ(mixer->inputStrips()[5]->noiseGate()->getIntParam("attack"), 10);
  // Channel 6 starts at input 11, which is word 10 counted from 0.
  EXPECT_EQ(word(kGateAttackBlock, 10), mixer->inputStrips()[5]->noiseGate()->registerWords()[NoiseGate::kAttackWord]);
  EXPECT_FALSE(set(bus(3), "fader", "100")) << "a bus needs six parts";
  // The sixth part may be any filler such as "x"; "inputs", however, needs a send position after
  // it.
  EXPECT_TRUE(set(bus(3) + ".x", "fader", "100"));
  EXPECT_EQ(mixer->outputStrips()[3]->fader(), 100);
  // The bus at position 3 starts at output 6 counted from 0. Its own level is on the diagonal of
  // the 64-wide matrix: 6 x 64 + 6 = 6 x 65.
  EXPECT_EQ(word(kOutputMatrixBlock, 6 * 65), 100u);
  // Covers positions just past each list and below 0, an unknown list, oids that are too short, an
  // empty parameter, and a fader on an input strip, which does not accept one.
  const struct {
    std::string oid, parameter;
  } refused[] = {
      {"params.audiomixers.1.channelstrips.0", "noisegate.attack"},
      {"params.audiomixers.-1.channelstrips.0", "noisegate.attack"},
      {strip(64), "noisegate.attack"},
      {strip(-1), "noisegate.attack"},
      {bus(32) + ".x", "fader"},
      {bus(1) + ".inputs", "fader"},
      {bus(1) + ".inputs.64", "fader"},
      {"params.audiomixers.0.busstrips.0", "fader"},
      {"params.audiomixers", "fader"},
      {"", "fader"},
      {strip(0), ""},
      {strip(0), "fader"},
  };
  for (const auto& r : refused) EXPECT_FALSE(set(r.oid, r.parameter, "20")) << r.oid << " " << r.parameter;
  EXPECT_EQ(client.withOid(strip(0)).size(), 0u);
}

TEST_F(MixerSets, AnEqualiserChangeQueuesItsBandAndAnEnableWritesTheUnitsMask) {
  const std::string oid = strip(2) + ".eq.bands.2";
  EXPECT_TRUE(set(oid, "eq.gain", "4"));
  // Channel 3 is on inputs 5 and 6. Each port gets a buffer that starts with port, band and
  // section count.
  ASSERT_EQ(mixer->eqQueue().size(), 2u) << "one buffer per port";
  for (int i = 0; i < 2; ++i) {
    // Popping both buffers empties the queue, so the later check proves that the refused and
    // repeated sets queued nothing.
    std::unique_ptr<CoefficientBuffer> buffer = mixer->eqQueue().pop();
    EXPECT_EQ((*buffer)[0], uint32_t(5 + i));
    EXPECT_EQ((*buffer)[1], 2u);
    EXPECT_EQ((*buffer)[2], 2u) << "two sections";
  }
  EXPECT_FALSE(set(oid, "eq.gain", "4"));
  EXPECT_FALSE(set(strip(2), "eq.gain", "5")) << "no band";
  EXPECT_FALSE(set(strip(2) + ".eq.bands.4", "eq.gain", "5"));
  EXPECT_TRUE(mixer->eqQueue().empty());
  EXPECT_EQ(client.withOid(oid).size(), 1u);

  // Channel 18 is on inputs 35 and 36: unit 1, bits 2 and 3.
  EXPECT_TRUE(set(strip(17), "noisegate.enable", "true"));
  // A unit covers 32 inputs. Counted from 0 the strip is on 34 and 35, so unit 34 / 32 = 1, bits 2
  // and 3, mask 0xC.
  EXPECT_EQ(word(kControlBlock, kGateEnable + 1), 0xCu);
  EXPECT_TRUE(set(strip(16), "noisegate.enable", "1"));
  // Channel 17 adds bits 0 and 1 and must leave its neighbour's bits set: 0x3 | 0xC = 0xF.
  EXPECT_EQ(word(kControlBlock, kGateEnable + 1), 0xFu);
  EXPECT_TRUE(set(strip(17), "complimiter.enable", "1"));
  // The compressor has its own mask, so the gate bit of Channel 17 does not show up here.
  EXPECT_EQ(word(kControlBlock, kCompressorEnable + 1), 0xCu);
  EXPECT_TRUE(set(strip(17), "noisegate.enable", "false"));
  // Disabling clears the strip's own two bits and no others.
  EXPECT_EQ(word(kControlBlock, kGateEnable + 1), 0x3u);
}

TEST_F(MixerSets, APreprocessorChangeOnAMonoStripKeepsItsPartnersHalf) {
  // Width 1 puts inputs 1 and 2 on separate strips that share one preprocessor word, so a change
  // to one strip has to merge with the other's half.
  CJSONPtr settings = parse(R"([{"id":1,"stereo":1,"masterindex":0,"monitorindex":31}])");
  ASSERT_TRUE(mixer->configurePartitions(settings.get()));
  EXPECT_TRUE(set(strip(1), "preproc.preGain", "5"));  // input 2: the high half
  EXPECT_EQ(word(kPreprocessorBlock, 0), 0x00050000u);
  EXPECT_TRUE(set(strip(0), "preproc.leftPhaseInvert", "true"));  // input 1: the low half
  // The high half still holds the 5 from input 2; the phase bit 0x4000 joins it in the low half.
  EXPECT_EQ(word(kPreprocessorBlock, 0), 0x00054000u);
  // An unknown field and a number sent as a string are both refused.
  EXPECT_FALSE(set(strip(0), "preproc.gain", "1"));
  EXPECT_FALSE(set(strip(0), "preproc.preGain", "\"1\""));
}

// The Monitor is on outputs 63 and 64, rows 62 and 63 of the matrix. Normally it is fed from the
// Master: 62 x 64 + 0 = 3968 and 63 x 64 + 1 = 4033. Solo mode mutes that feed and opens the
// Monitor's own bus instead.
TEST_F(MixerSets, SoloingAnInputMutesTheMasterFeedAndSendsItIntoTheMonitor) {
  ASSERT_TRUE(set(bus(31) + ".x", "fader", "200"));  // the Monitor's level, through its feed
  EXPECT_EQ(word(kOutputMatrixBlock, 3968), 200u);
  EXPECT_EQ(word(kOutputMatrixBlock, 4033), 200u);
  EXPECT_TRUE(set(strip(0), "solo", "1"));
  // 33009 is 0x8000 + 241, the mute bit with level 241.
  EXPECT_EQ(word(kOutputMatrixBlock, 3968), 33009u);
  EXPECT_EQ(word(kOutputMatrixBlock, 4033), 33009u);
  // The Monitor's own bus on the diagonal, 62 x 64 + 62 = 4030, takes over the level 200 that the
  // Master feed had.
  EXPECT_EQ(word(kOutputMatrixBlock, 4030), 200u);
  EXPECT_EQ(word(kOutputMatrixBlock, 4095), 200u);
  // The soloed strip's send into the Monitor, row 62 x 128 + input 0 = 7936, opens at 241 without
  // the mute bit.
  EXPECT_EQ(word(kBusRowsHighBlock, 7936), 241u);
  EXPECT_EQ(word(kBusRowsHighBlock, 8065), 241u);
  EXPECT_TRUE(set(strip(0), "solo", "0"));
  EXPECT_EQ(word(kOutputMatrixBlock, 3968), 200u);
  EXPECT_EQ(word(kOutputMatrixBlock, 4033), 200u);
  EXPECT_EQ(word(kOutputMatrixBlock, 4030), 33009u);
  EXPECT_EQ(word(kBusRowsHighBlock, 7936), 33009u);

  // Two solo-ons and one solo-off leave solo mode on without the strip.
  MixerPartition& p = mixer->partitions()[0];
  // The count follows the solo requests and the list follows the strips. The repeated "true"
  // changes no strip and returns false but still counts, so 2 - 1 leaves 1 with an empty list.
  EXPECT_TRUE(set(strip(1), "solo", "true"));
  EXPECT_FALSE(set(strip(1), "solo", "true"));
  EXPECT_TRUE(set(strip(1), "solo", "false"));
  EXPECT_EQ(p.soloCount(), 1);
  EXPECT_TRUE(p.soloedInputs().empty());
  EXPECT_FALSE(mixer->inputStrips()[1]->solo());

  // With no solo on, a Master mute re-feeds the Monitor muted.
  mixer->writeRouting(false);  // a full write ends solo mode
  EXPECT_EQ(p.soloCount(), 0);
  EXPECT_TRUE(set(bus(0) + ".x", "mute", "true"));
  // The Monitor's level 200 stays in the word and the Master's mute adds the top bit.
  EXPECT_EQ(word(kOutputMatrixBlock, 3968), 0x8000u | 200);
  EXPECT_EQ(word(kOutputMatrixBlock, 4033), 0x8000u | 200);
}

// A soloed bus is fed straight into the Monitor at the Monitor's level: AUX 2 is on outputs 4 and
// 5 counted from 0, so columns 4 and 5 of rows 62 and 63 take the 150 and the Master's feed is
// muted.
TEST_F(MixerSets, SoloingABusFeedsItToTheMonitorInPlaceOfTheMaster) {
  ASSERT_TRUE(set(bus(31) + ".x", "fader", "150"));
  EXPECT_TRUE(set(bus(2) + ".solo", "solo", "1"));
  // AUX 2 is on outputs 5 and 6.
  EXPECT_EQ(word(kOutputMatrixBlock, 62 * 64 + 4), 150u);
  EXPECT_EQ(word(kOutputMatrixBlock, 63 * 64 + 5), 150u);
  EXPECT_EQ(word(kOutputMatrixBlock, 3968), 33009u);
  EXPECT_TRUE(set(bus(2) + ".solo", "solo", "0"));
  EXPECT_EQ(word(kOutputMatrixBlock, 62 * 64 + 4), 33009u);
  EXPECT_EQ(word(kOutputMatrixBlock, 3968), 150u);
}

TEST_F(MixerSets, APartitionSetReconfiguresAndSaysSo) {
  // This oid addresses the whole layout, so the request carries no "parameter".
  CJSONPtr root = parse(R"({"deviceMixer":{"oid":"params.mixerPartition","data":[{"id":1,"stereo":2},{"id":2,"stereo":2}]}})");
  bool partitionSet = false;
  EXPECT_TRUE(mixer->handleDeviceMixerSet(cJSON_GetObjectItem(root.get(), "deviceMixer"), partitionSet, true));
  // The flag tells the caller that the layout was replaced, not just a value within it.
  EXPECT_TRUE(partitionSet);
  EXPECT_EQ(mixer->partitions().size(), 2u);
  EXPECT_EQ(client.withOid("params.mixerPartition").size(), 1u);
  CJSONPtr other = parse(R"({"mixer":{"oid":"params.mixerPartition","data":[]}})");
  EXPECT_FALSE(mixer->handleDeviceMixerSet(cJSON_GetObjectItem(other.get(), "mixer"), partitionSet, true));
}

// Few results are checked, since many of these sets may change nothing. The test passes if nothing
// crashes or hangs; a data race shows up reliably only under a race detector.
TEST_F(MixerSets, ChangesWhileTheWorkerThreadsRunAreSafe) {
  // The pollers read enable and status flags that the bus thread changes;
  // the writer drains designs that the bus thread queues.
  MixerSettings quick;
  // One millisecond periods let the pollers run many times during the loop.
  quick.meterPeriod = quick.pollPeriod = std::chrono::milliseconds(1);
  mixer = std::make_unique<Mixer>(link.get(), &client, quick);
  mixer->buildPartitions(2);
  mixer->restart();
  ASSERT_TRUE(store.write({0, 0, kControlBlock, kEqClip}, 0xFFFFFFFF));
  for (int i = 0; i < 200; ++i) {
    // Two partitions have 32 stereo strips each, so both positions stay within range.
    const std::string s = "params.audiomixers." + std::to_string(i % 2) + ".channelstrips." + std::to_string(i % 32);
    set(s, "eq.enable", i % 3 ? "1" : "0");
    set(s + ".eq.bands." + std::to_string(i % 4), "eq.gain", std::to_string(i % 13 - 6));
    set(s, "noisegate.enable", i % 2 ? "true" : "false");
    set(s, "complimiter.threshold", std::to_string(-(i % 40)));
    set(s, "solo", i % 4 < 2 ? "1" : "0");
    // The multiplication scatters the bits, so the clip flags differ from round to round. It is
    // unsigned, so overflow wraps and is well defined.
    ASSERT_TRUE(store.write({0, 0, kControlBlock, kCompressorClip + uint32_t(i % 4)}, uint32_t(i) * 2654435761u));
    ASSERT_TRUE(store.write({0, 0, kControlBlock, kGateOpen + uint32_t(i % 4)}, uint32_t(i) * 40503u));
  }
  // Serialises all strips while the threads are still running, to exercise that reader too.
  CJSONPtr live(mixer->channelStripsToJSON(0));
  EXPECT_EQ(cJSON_GetArraySize(live.get()), 2);
  mixer->stopThreads();
  EXPECT_EQ(mixer->runningThreads(), 0);
}

}  // namespace
