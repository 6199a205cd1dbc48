// Status words of the boards into the device description, the notifications
// of what changed, temperatures and versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zorvixrouter/boards/ZorvixKelpa.h"
#include "zorvixrouter/boards/tests/BoardFrameFixture.h"

namespace zorvix::boards {
namespace {

using testing::BoardFrame;
using testing::MemoryDescription;
using testing::RecordingSink;
using testing::ScriptedBoard;

std::string portBody(const std::string& id, int portIndex, const std::string& key, const std::string& data) {
  return R"({"deviceSlot":{"oid":"params.frameslots.3.ports.)" + std::to_string(portIndex) + "." + key +
         R"(","oidParam":")" + key + R"(","id":")" + id + R"(","data":)" + data + "}}";
}

std::string slotBody(const std::string& id, const std::string& key, const std::string& data) {
  return R"({"deviceSlot":{"oid":"","oidParam":")" + key + R"(","id":")" + id + R"(","data":)" + data + "}}";
}

TEST_F(BoardFrame, SignalScanAnnouncesWhatChangedAndReappliesTheInputsDelaysAndTestPattern) {
  // in[5] is position 5 of device 1: presence and format at register 57,
  // its timing at 59; its line-sync counters at block 51 register 180.
  set(1, 22, 57, 0x05010001);
  set(1, 22, 59, 0);
  set(1, 51, 180, 1000);
  set(1, 51, 181, 301000);
  description.slot.setPortChannelParam("in[5]", "ch2", "delay", 7);
  description.slot.setPortParam("in[5]", "tpg_option", 1);
  description.slot.setPortStringParam("in[5]", "tpg_color", "#FFFFFF");

  board->scanSignals("slot3", kLane, 1);
  EXPECT_EQ(sink.take(), (std::vector<std::string>{
                             portBody("slot3.in[5]", 4, "signal_presence", "1"),
                             portBody("slot3.in[5]", 4, "video_signal", "\"1080i 50\""),
                             portBody("slot3.in[5]", 4, "timing_line", "\"0\""),
                             portBody("slot3.in[5]", 4, "timing_pixel", "\"0\""),
                         }));
  EXPECT_EQ(description.slot.getPortStringParam("in[5]", "video_signal"), "1080i 50");
  // Its audio delays again, with the line-sync difference of the new signal.
  ASSERT_EQ(delays.writes.size(), 16u);
  for (int k = 1; k <= 16; ++k) {
    const testing::DelayWrite& w = delays.writes[size_t(k - 1)];
    EXPECT_EQ(w.boardType, 1);
    EXPECT_EQ(w.slot, 3);
    EXPECT_EQ(w.port, 5);
    EXPECT_EQ(w.channel, k);
    EXPECT_EQ(w.portName, "in[5]");
    EXPECT_EQ(w.delay, k == 2 ? 7 : 0);
    EXPECT_EQ(w.timeDiff, 300);
  }
  // From no signal (SD) to HD: the colour word is made again for HD.
  EXPECT_EQ(word(1, 50, 25 + 2 * 5), 0x3AC80200u);

  board->scanSignals("slot3", kLane, 1);
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(delays.writes.size(), 16u);

  // Presence gone: the format is "no signal" whatever the upper bits hold.
  set(1, 22, 57, 0x05010000);
  board->scanSignals("slot3", kLane, 0);
  EXPECT_TRUE(sink.take().empty());  // notify 0: stored, not announced
  EXPECT_EQ(description.slot.getPortStringParam("in[5]", "video_signal"), "No Signal");
  EXPECT_EQ(description.slot.getPortParam("in[5]", "signal_presence"), 0);
}

TEST_F(BoardFrame, MadiAuxPortsShowNoVideo) {
  description.madi[0] = true;
  // AUXA-in[1] (port 17) is position 5 of device 0: register 57.
  set(0, 22, 57, 0x05010011);  // present, card code 1 in bits 4-7
  board->scanSignals("slot3", kLane, 1);
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(description.slot.getPortParam("AUXA-in[1]", "signal_presence"), 0);

  set(0, 22, 57, 0x05010021);
  board->scanSignals("slot3", kLane, 1);
  const auto bodies = sink.take();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], portBody("slot3.AUXA-in[1]", 16, "signal_presence", "1"));
  EXPECT_EQ(bodies[1], portBody("slot3.AUXA-in[1]", 16, "video_signal", "\"1080i 50\""));
}

TEST_F(BoardFrame, AudioScanSetsChannelsAndPortStates) {
  // in[4] (device 0, position 0): word 2 bit 0 makes channels 1-4 present,
  // signal word 0 bit 0 gives channel 1 a signal.
  set(0, 152, 0, 0x1);
  set(0, 152, 2, 0x1);
  // out[4]: all 16 present (first words), with signal (second words).
  set(0, 158, 4, 0xFFFF);
  set(0, 158, 6, 0xFFFF);
  board->scanAudio("slot3", kLane, 1);
  const auto bodies = sink.take();
  EXPECT_EQ(bodies.size(), 4u + 2u + 16u + 2u);
  auto has = [&bodies](const std::string& body) { return std::count(bodies.begin(), bodies.end(), body) == 1; };
  EXPECT_TRUE(has(slotBody("slot3.in[4].audio.ch1", "signal", "\"Signal\"")));
  EXPECT_TRUE(has(slotBody("slot3.in[4].audio.ch4", "signal", "\"Silent\"")));
  EXPECT_TRUE(has(portBody("slot3.in[4]", 3, "audio_presence", "1")));
  EXPECT_TRUE(has(portBody("slot3.in[4]", 3, "audio_signal", "\"Dolby/PCM\"")));  // state 2: mixed
  EXPECT_TRUE(has(slotBody("slot3.out[4].audio.ch16", "signal", "\"Signal\"")));
  EXPECT_TRUE(has(portBody("slot3.out[4]", 3, "audio_signal", "\"Dolby\"")));  // state 1: all with signal
  EXPECT_EQ(description.slot.getPortChannelString("in[4]", "ch5", "audio", "signal"), "No Signal");

  board->scanAudio("slot3", kLane, 1);
  EXPECT_TRUE(sink.take().empty());
}

class AuxAudio : public ::testing::TestWithParam<int> {};

TEST_P(AuxAudio, SizeOfTheCardSetsTheChannelsUpdated) {
  const int size = GetParam();
  MemoryDescription description;
  RecordingSink sink;
  description.auxSize[0] = size;
  description.slot.setPortParam("AUXA-in[1]", "audio_presence", 1);
  description.slot.setPortStringParam("AUXA-in[1]", "audio_signal", "PCM");
  ZorvixHDIO board(3, 3, "slot3", 0, BoardServices{&description, nullptr, &sink, nullptr}, testing::quickBoard());
  const uint32_t all[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  board.updateAudioStatus("slot3", "in", 17, all, all, 1);
  const auto bodies = sink.take();
  const int channels = int(std::count_if(bodies.begin(), bodies.end(),
                                         [](const std::string& b) { return b.find("\"oidParam\":\"signal\"") != std::string::npos; }));
  const int expected = size == 8 ? 0 : size;
  EXPECT_EQ(channels, expected);
  for (int k = 1; k <= 64; ++k) {
    EXPECT_EQ(description.slot.getPortChannelString("AUXA-in[1]", "ch" + std::to_string(k), "audio", "signal"),
              k <= expected ? "Signal" : "No Signal")
        << k;
  }
  if (size == 8) {
    // No channel, but the port reads as without audio.
    EXPECT_EQ(description.slot.getPortParam("AUXA-in[1]", "audio_presence"), 0);
    EXPECT_EQ(description.slot.getPortStringParam("AUXA-in[1]", "audio_signal"), "No Signal");
    EXPECT_EQ(bodies.back(), portBody("slot3.AUXA-in[1]", 16, "audio_signal", "\"No Signal\""));
  } else {
    EXPECT_EQ(description.slot.getPortStringParam("AUXA-in[1]", "audio_signal"), "Dolby");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AuxAudio, ::testing::Values(56, 64, 8));

TEST(AuxAudioNone, ACardWithoutChannelsChangesNothing) {
  MemoryDescription description;
  RecordingSink sink;
  description.auxSize[1] = 0;
  description.slot.setPortParam("AUXB-in[1]", "audio_presence", 1);
  ZorvixHDIO board(3, 3, "slot3", 0, BoardServices{&description, nullptr, &sink, nullptr}, testing::quickBoard());
  const uint32_t none[2] = {0, 0};
  board.updateAudioStatus("slot3", "in", 18, none, none, 1);
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(description.slot.getPortParam("AUXB-in[1]", "audio_presence"), 1);
}

struct TimingCase {
  const char* reference;
  const char* input;
  uint32_t word;
  const char* line;
  const char* pixel;
};

class InputTiming : public ::testing::TestWithParam<TimingCase> {};

// 1080i 50 against a progressive reference: a field of 2640 x 1125 / 2
// samples, total 1484999, half 742499.
TEST_P(InputTiming, OffsetAgainstTheReference) {
  const TimingCase& c = GetParam();
  MemoryDescription description;
  RecordingSink sink;
  description.referenceFormat = c.reference;
  description.slot.setPortStringParam("in[1]", "video_signal", c.input);
  ZorvixHDIO board(3, 3, "slot3", 0, BoardServices{&description, nullptr, &sink, nullptr}, testing::quickBoard());
  board.updateInputTiming("slot3", 1, c.word, 1);
  EXPECT_EQ(description.slot.getPortStringParam("in[1]", "timing_line"), c.line);
  EXPECT_EQ(description.slot.getPortStringParam("in[1]", "timing_pixel"), c.pixel);
  const auto bodies = sink.take();
  if (std::string(c.line) != "N/A") {
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], portBody("slot3.in[1]", 0, "timing_line", std::string("\"") + c.line + "\""));
  } else {
    EXPECT_TRUE(bodies.empty());  // "N/A" already
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputTiming,
    ::testing::Values(TimingCase{"1080p 50", "1080i 50", 742499, "+281", "+659"},   // half a field: late
                      TimingCase{"1080p 50", "1080i 50", 742500, "-281", "-659"},   // one more: early
                      TimingCase{"1080i 50", "1080i 50", 2640 * 3, "+3", "0"},      // whole frame, 3 lines late
                      TimingCase{"1080i 50", "1080i 50", 0, "0", "0"},
                      TimingCase{"1080i 50", "1080i 50", 0xFF000000u | (2640 * 2 + 5), "+2", "+5"},  // 24 bits
                      TimingCase{"", "1080i 50", 5, "Async", "Async"},
                      TimingCase{"1080i 50", "", 5, "N/A", "N/A"},
                      // A format with no line length: no division by zero.
                      TimingCase{"1080i 50", "Indeterminate", 5, "N/A", "N/A"}));

TEST(InputTimingDebounce, JumpsReadDetectingThenAsync) {
  MemoryDescription description;
  RecordingSink sink;
  description.slot.setPortStringParam("in[2]", "video_signal", "1080i 50");
  ZorvixHDIO board(3, 3, "slot3", 0, BoardServices{&description, nullptr, &sink, nullptr}, testing::quickBoard());
  auto line = [&] { return description.slot.getPortStringParam("in[2]", "timing_line"); };
  board.updateInputTiming("slot3", 2, 2640 * 2, 0);
  EXPECT_EQ(line(), "+2");
  board.updateInputTiming("slot3", 2, 2640 * 50, 0);  // a jump
  EXPECT_EQ(line(), "Detecting");
  board.updateInputTiming("slot3", 2, 2640 * 90, 0);
  board.updateInputTiming("slot3", 2, 2640 * 200, 0);  // the third jump
  EXPECT_EQ(line(), "Async");
  board.updateInputTiming("slot3", 2, 2640 * 200, 0);  // settling stays Async
  EXPECT_EQ(line(), "Detecting");
}

TEST_F(BoardFrame, SignalMedicLineSyncLockAndTimeDifference) {
  // Inputs: one bit per port from the end of the device's port list.
  set(0, 9, 12, 0x5 << 4);
  set(0, 49, 12, 0x3 << 4);
  board->scanSignalMedic("slot3", kLane, 1);
  EXPECT_EQ(description.slot.getPortParam("AUXA-in[1]", "signal_medic"), 1);  // list[5], bit 0
  EXPECT_EQ(description.slot.getPortParam("AUXB-in[1]", "signal_medic"), 0);  // list[4], bit 1
  EXPECT_EQ(description.slot.getPortParam("in[1]", "signal_medic"), 1);       // list[3], bit 2
  EXPECT_EQ(description.slot.getPortParam("out[4]", "signal_medic"), 3);
  const auto bodies = sink.take();
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), slotBody("slot3.AUXA-in[1]", "signal_medic", "1")), 1);
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), slotBody("slot3.out[4]", "signal_medic", "3")), 1);
  EXPECT_EQ(bodies.size(), 2u + 6u);

  set(0, 49, 24, 0x80000123);   // out[4]: locked, 0x123
  set(2, 49, 29, 0x7FABCDEF);   // out[11]: not locked
  board->scanLineSyncLock(1, "slot3", kLane);
  EXPECT_EQ(sink.take(), (std::vector<std::string>{slotBody("slot3.out[4]", "lsync_locked", "1")}));
  EXPECT_EQ(description.slot.getPortParam("out[4]", "lsync_time_diff"), 0x123);
  EXPECT_EQ(description.slot.getPortParam("out[11]", "lsync_time_diff"), 0xABCDEF);

  // Port 5: group (16 - 5) mod 6 = 5, register 180 of device 1.
  set(1, 51, 180, 5000);
  set(1, 51, 181, 4000);
  EXPECT_EQ(board->readLineSyncTimeDiff(kLane, 5, "in[5]"), 1);  // counter wrapped: 999
  set(1, 51, 181, 600000);
  EXPECT_EQ(board->readLineSyncTimeDiff(kLane, 5, "in[5]"), 0);  // 595 twice
  set(1, 51, 181, 405400);
  EXPECT_EQ(board->getLineSyncTimeDiff(5, "in[5]"), 400);
  // AUX ports: device 0; port numbers above 16 keep to the six groups.
  set(0, 51, 5 * 32 + 20, 0);
  set(0, 51, 5 * 32 + 21, 7000);
  EXPECT_EQ(board->readLineSyncTimeDiff(kLane, 17, "AUXA-in[1]"), 7);
}

TEST_F(BoardFrame, TemperaturesVersionsAndRevisions) {
  set(0, 0, 3, 40);
  set(1, 0, 3, 0x85);  // -5
  set(2, 0, 3, 55);
  bool failed = false;
  EXPECT_EQ(board->readFpgaTemperature(kLane, failed, 3), 55);
  EXPECT_FALSE(failed);
  EXPECT_EQ(board->readFpgaTemperature(kLane, failed, 1), 40);  // device 1 read again in place of 2
  set(2, 0, 3, 0x7F);
  description.temperatures = {0, 0, 200};
  EXPECT_EQ(board->getTemperature(kLane), 127);

  set(0, 2, 15, 0x00120000, 0);  // the frame FPGA
  for (uint32_t d = 0; d < 3; ++d) set(d, 2, 15, 0x00120000);
  set(2, 2, 15, 0);
  board->readFpgaVersions(kLane);
  EXPECT_EQ(board->expectedVersions(), (std::vector<int>{0x12, 0x12, 0x12}));
  EXPECT_EQ(board->measuredVersions(), (std::vector<int>{0x12, 0x12, -1}));
  EXPECT_FALSE(board->versionsMatch(0x12));
  set(2, 2, 15, 0x0012FFFF);
  board->readFpgaVersions(kLane);
  EXPECT_TRUE(board->versionsMatch(0x12));
  EXPECT_FALSE(board->versionsMatch(0x13));

  set(0, 0, 0, 0x10B20007);
  set(1, 0, 0, 0x60A80009);
  set(2, 0, 0, 0x10B10007);
  board->readDeviceRevisions(kLane);
  EXPECT_EQ(board->deviceRevisions(), (std::vector<int>{7, 9, -1}));

  ZorvixKelpa kelpa(kLane, 3, "slot3", 0, services, testing::quickBoard());
  kelpa.readFpgaVersions(kLane);
  EXPECT_TRUE(kelpa.versionsMatch(0x99));
}

TEST_F(ScriptedBoard, FailedTemperatureReadsCountAsWarmerThanTheLastReading) {
  start([](const qsliq::Message&) { return true; });
  testkit::LogCapture log;
  bool failed = false;
  EXPECT_EQ(board->readFpgaTemperature(3, failed, 3), 71);
  EXPECT_TRUE(failed);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(log.contains("msg : Lane 3 FPGA " + std::to_string(n) + " QSLI temperature read failed")) << n;
  }
  EXPECT_EQ(board->getTemperature(3), 71);  // no last reading
  description.temperatures = {0, 0, 80};
  EXPECT_EQ(board->getTemperature(3), 81);
  description.temperatures = {0, 0, 60};
  EXPECT_EQ(board->getTemperature(3), 71);
  description.temperatures = {0, 0, 150};
  EXPECT_EQ(board->getTemperature(3), 150);

  // Versions that cannot be read: 0 expected (matching anything), -1 measured.
  board->readFpgaVersions(3);
  EXPECT_EQ(board->expectedVersions(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(board->measuredVersions(), (std::vector<int>{-1, -1, -1}));
}

TEST_F(BoardFrame, KelpaScansVideoStatusOfItsOneDevice) {
  ZorvixKelpa kelpa(kLane, 3, "slot3", 0, services, testing::quickBoard());
  set(0, 22, 46, 0x100 | 24);  // in[1]: present, 1080i 50
  set(1, 22, 46, 0x100 | 25);  // another device's word: not the board's
  set(0, 22, 8 * 2 + 42, 0x100 | 0x40 | 24);  // out[3]: bit 6 is not part of the format
  kelpa.scanSignals("slot3", kLane, 1);
  const auto bodies = sink.take();
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), portBody("slot3.in[1]", 0, "video_signal", "\"1080i 50\"")), 1);
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), portBody("slot3.out[3]", 2, "video_signal", "\"1080i 50\"")), 1);
  EXPECT_EQ(description.slot.getPortStringParam("in[1]", "video_signal"), "1080i 50");
  EXPECT_EQ(description.slot.getPortStringParam("in[2]", "video_signal"), "No Signal");

  // Signal medic: the fixed word 17 (f = 1), nothing read.
  kelpa.scanSignalMedic("slot3", kLane, 0);
  // The description's port list of device 0 is the same for every board.
  EXPECT_EQ(description.slot.getPortParam("out[4]", "signal_medic"), 1);
  EXPECT_EQ(description.slot.getPortParam("AUXA-in[1]", "signal_medic"), 1);  // list[5], bit 0
  EXPECT_EQ(description.slot.getPortParam("in[1]", "signal_medic"), 0);       // list[3], bit 2
}

}  // namespace
}  // namespace zorvix::boards
