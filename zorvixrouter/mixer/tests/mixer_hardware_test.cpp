// The mixer on the link: the full write in its order, the worker threads on
// the simulated frame's words, and a coefficient state machine that stays
// busy.
#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "zorvixrouter/hardware/tests/HardwareFixture.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/mixer/MixerRegisters.h"
#include "zorvixrouter/mixer/tests/MixerTestSupport.h"

using namespace zorvix;
using namespace zorvix::mixer;
using namespace zorvix::mixer::testing;
using router::testing::ScriptedPeer;
using router::testing::SimulatedFrame;
using zorvix::testkit::LogCapture;

namespace {

MixerSettings quick() {
  MixerSettings s;
  s.meterPeriod = std::chrono::milliseconds(2);
  s.pollPeriod = std::chrono::milliseconds(2);
  s.eqBusyReads = 5;
  return s;
}

// One transfer of a request: a single one, or an entry of a transfer list.
struct Transfer {
  bool write;
  uint32_t block, addr, size;
  std::vector<uint32_t> words;  // a write's
};

std::vector<Transfer> transfersOf(const qsliq::Message& m) {
  if (m.header.cmd != qsliq::QLSI_LINK_XFER_LIST) {
    return {{m.header.type == 1, m.header.block, m.header.addr, m.size, m.header.type == 1 ? m.data : std::vector<uint32_t>{}}};
  }
  std::vector<Transfer> list;
  for (size_t at = 0; at + 4 <= m.data.size();) {
    Transfer t{(m.data[at] & 0xFF) == 1, m.data[at + 1], m.data[at + 2], m.data[at + 3], {}};
    at += 4;
    if (t.write) {
      const size_t end = std::min(m.data.size(), at + t.size);
      t.words.assign(m.data.begin() + std::ptrdiff_t(at), m.data.begin() + std::ptrdiff_t(end));
      at = end;
    }
    list.push_back(std::move(t));
  }
  return list;
}

// "W354@256+128" for a write of 128 words to block 354 from address 256;
// single words carry their value ("W335@16+1=1"); reads start with R. The
// entries of a transfer list are lines of their own.
std::vector<std::string> trace(const std::vector<qsliq::Message>& requests) {
  std::vector<std::string> out;
  for (const qsliq::Message& m : requests) {
    for (const Transfer& t : transfersOf(m)) {
      std::string line = fmt::format("{}{}@{}+{}", t.write ? 'W' : 'R', t.block, t.addr, t.size);
      if (t.write && t.size == 1 && !t.words.empty()) line += fmt::format("={}", t.words[0]);
      out.push_back(line);
    }
  }
  return out;
}

// Answers reads with zeros (the coefficient machine idle) unless `busy`
// says otherwise, and every write with success; a transfer list entry by
// entry.
ScriptedPeer::Answer idleMachine(std::function<bool(int index)> busy = nullptr) {
  return [busy](const qsliq::Message& request, int index) {
    const auto readOf = [&](const Transfer& t) {
      std::vector<uint32_t> words(t.size, 0);
      if (t.block == kControlBlock && t.addr == kEqBusy && !words.empty() && busy && busy(index)) words[0] = 1;
      return words;
    };
    std::vector<uint32_t> data;
    if (request.header.cmd == qsliq::QLSI_LINK_XFER_LIST) {
      for (const Transfer& t : transfersOf(request)) {
        const std::vector<uint32_t> words = t.write ? std::vector<uint32_t>{} : readOf(t);
        data.push_back(0);
        data.push_back(uint32_t(words.size()));
        data.insert(data.end(), words.begin(), words.end());
      }
    } else if (request.header.type == 0) {
      data = readOf(transfersOf(request).front());
    }
    return std::optional<std::vector<uint8_t>>(ScriptedPeer::reply(request, qsliq::OK, data).serialize());
  };
}

class MixerOnTheLink : public SimulatedFrame {
 protected:
  void SetUp() override { testkit::makeDirs(root.path("/tmp")); }
  void connectToPeer() {
    qsli_close();
    qsliq::setFrontendSettings(router::testing::patientClient());
    std::string error;
    link = router::ZorvixQSLIDirect::connect(&error);
    ASSERT_TRUE(link) << error;
  }
};

TEST_F(MixerOnTheLink, TheForcedFullWriteGoesRowsMatrixProcessorsThenCoefficientsAndEnablesLast) {
  ScriptedPeer peer(root, idleMachine());
  connectToPeer();
  Mixer mixer(link.get(), nullptr);
  mixer.buildPartitions(1);
  mixer.writeSettingsToHW(true);
  const std::vector<std::string> t = trace(peer.transfers());
  size_t i = 0;
  auto expect = [&](const std::string& line) {
    ASSERT_LT(i, t.size()) << line;
    EXPECT_EQ(t[i], line) << "at " << i;
    ++i;
  };
  for (int a = 1; a <= 64; ++a) expect(fmt::format("W{}@{}+128", a <= 32 ? 354 : 355, (a - 1) * 128));
  for (int k = 0; k < 8; ++k) expect(fmt::format("W356@{}+512", k * 512));
  // The Monitor's rows: the Master feed at the Monitor's level, its own bus muted.
  for (const char* line : {"W356@3968+1=0", "W356@4033+1=0", "W356@4030+1=33009", "W356@4095+1=33009"}) expect(line);
  for (int block : {346, 348, 345, 347, 350, 349, 351}) expect(fmt::format("W{}@0+128", block));
  expect("W335@6+4");
  for (int block : {340, 338, 339, 337, 341, 342, 344}) expect(fmt::format("W{}@0+128", block));
  expect("W335@2+4");
  expect("W336@0+64");
  // 64 strips x 4 bands x 2 ports, strip by strip, band by band.
  for (int strip = 0; strip < 64; ++strip) {
    for (int band = 0; band < 4; ++band) {
      for (int port = 1; port <= 2; ++port) {
        expect("R335@32+1");
        expect(fmt::format("W353@0+{}", band == 1 || band == 2 ? 10 : 5));
        expect(fmt::format("W335@14+1={}", band));
        expect(fmt::format("W335@15+1={}", 2 * strip + port - 1));
        expect("W335@16+1=1");
        expect("W335@16+1=0");
      }
    }
  }
  expect("W335@10+4");
  EXPECT_EQ(i, t.size());
  EXPECT_TRUE(mixer.eqQueue().empty());
}

TEST_F(MixerOnTheLink, TheStartUpWriteSkipsZeroRowsTheEmptyMatrixAndFlatBands) {
  ScriptedPeer peer(root, idleMachine());
  connectToPeer();
  Mixer mixer(link.get(), nullptr);
  mixer.buildPartitions(1);
  mixer.inputStrips()[1]->equalizer()->setBand(3, 2, 8000, 0);
  mixer.writeSettingsToHW();
  const std::vector<std::string> t = trace(peer.transfers());
  const std::vector<std::string> head(t.begin(), t.begin() + std::min<size_t>(t.size(), 6));
  // Only the Monitor's rows hold words (its sends are muted); no bus has a level.
  EXPECT_EQ(head, (std::vector<std::string>{"W355@7936+128", "W355@8064+128", "W356@3968+1=0", "W356@4033+1=0",
                                            "W356@4030+1=33009", "W356@4095+1=33009"}));
  const std::vector<std::string> tail(t.end() - std::min<size_t>(t.size(), 14), t.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"W336@0+64", "R335@32+1", "W353@0+5", "W335@14+1=3", "W335@15+1=2",
                                            "W335@16+1=1", "W335@16+1=0", "R335@32+1", "W353@0+5", "W335@14+1=3",
                                            "W335@15+1=3", "W335@16+1=1", "W335@16+1=0", "W335@10+4"}));
}

TEST_F(MixerOnTheLink, ABusyCoefficientMachineCostsTheFullWriteABoundedWait) {
  ScriptedPeer peer(root, idleMachine([](int) { return true; }));
  connectToPeer();
  LogCapture log;
  Mixer mixer(link.get(), nullptr, quick());
  mixer.buildPartitions(1);
  mixer.inputStrips()[0]->equalizer()->setBand(0, 3, 100, 0);
  mixer.writeEQSettings(false);
  EXPECT_EQ(mixer.eqQueue().size(), 2u) << "left to the writer";
  EXPECT_TRUE(log.contains("Mixer: ERROR: Hardware EQ coefficient state machine is busy"));
  EXPECT_TRUE(log.contains("the state machine stayed busy; 2 buffers left to the writer"));
  const std::vector<std::string> t = trace(peer.transfers());
  EXPECT_EQ(std::count(t.begin(), t.end(), "R335@32+1"), 5);
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("W353", 0) == 0; }), 0);
  EXPECT_EQ(t.back(), "W335@10+4");

  // The writer waits on the busy machine until it is stopped.
  mixer.restart();
  EXPECT_EQ(mixer.runningThreads(), 4);
  mixer.stopThreads();
  EXPECT_EQ(mixer.runningThreads(), 0);
}

TEST_F(MixerOnTheLink, TheWriterTakesTheBacklogOnceTheMachineIsFree) {
  std::atomic<int> busyReads{0};
  ScriptedPeer peer(root, idleMachine([&](int) { return busyReads.fetch_add(1) < 3; }));
  connectToPeer();
  Mixer mixer(link.get(), nullptr, quick());
  mixer.buildPartitions(1);
  mixer.inputStrips()[0]->equalizer()->setBand(1, 3, 800, 2);
  mixer.inputStrips()[0]->queueEQBand(1, mixer.eqQueue(), true);
  ASSERT_EQ(mixer.eqQueue().size(), 2u);
  mixer.restart();
  // The strobe of the second buffer ends the backlog.
  EXPECT_TRUE(testkit::waitUntil([&] {
    const std::vector<std::string> t = trace(peer.transfers());
    return std::count(t.begin(), t.end(), "W335@16+1=0") == 2;
  }));
  mixer.stopThreads();
  const std::vector<std::string> t = trace(peer.transfers());
  EXPECT_GE(std::count(t.begin(), t.end(), "R335@32+1"), 5) << "three busy reads, then one per buffer";
  std::vector<std::string> writes;
  for (const std::string& line : t) {
    for (const char* prefix : {"W353@", "W335@14+", "W335@15+", "W335@16+"}) {
      if (line.rfind(prefix, 0) == 0) writes.push_back(line);
    }
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"W353@0+10", "W335@14+1=1", "W335@15+1=0", "W335@16+1=1",
                                              "W335@16+1=0", "W353@0+10", "W335@14+1=1", "W335@15+1=1",
                                              "W335@16+1=1", "W335@16+1=0"}));
}

TEST_F(MixerOnTheLink, MeterPeriodsWithAnUnchangedReadingSendNothing) {
  ScriptedPeer peer(root, idleMachine());
  connectToPeer();
  RecordingClient client;
  Mixer mixer(link.get(), &client, quick());
  mixer.buildPartitions(1);
  mixer.restart();
  // Every meter period ends by releasing the latch; the notice of a period
  // goes out before the next period reads, so once three periods have
  // released it the notices of the first two are in.
  const std::string latchReleased = fmt::format("W{}@{}+1=0", kControlBlock, kMeterLatch);
  ASSERT_TRUE(testkit::waitUntil([&] {
    const std::vector<std::string> t = trace(peer.transfers());
    return std::count(t.begin(), t.end(), latchReleased) >= 3;
  })) << "the meter thread never completed three periods";
  mixer.stopThreads();
  EXPECT_EQ(client.withOid("params.mixerMeterLevels").size(), 1u) << "the meters read zero every period";
}

// ---- the threads on the simulated frame -------------------------------------------------------

class MixerThreadsOnTheFrame : public SimulatedFrame {
 protected:
  void SetUp() override { startFrame(sim::FrameKind::kFR2); }
  void put(uint32_t block, uint32_t address, uint32_t value) {
    ASSERT_TRUE(store.write({0, 0, block, address}, value));
  }
  RecordingClient client;
};

std::string strip(const std::string& text, size_t index) {
  CJSONPtr item = parse(text);
  const cJSON* data = cJSON_GetObjectItem(item.get(), "data");
  if (!cJSON_IsArray(data) || cJSON_GetArraySize(data) != 224) return "no 224 meter words";
  return std::to_string(int64_t(cJSON_GetArrayItem(data, int(index))->valuedouble));
}

TEST_F(MixerThreadsOnTheFrame, NoThreadBeforeRestartAndMetersGoOutOnlyWhenTheyChange) {
  put(kInputMeterBlock, 0, 11);
  put(kOutputMeterBlock, 64, 22);
  put(kGainReductionMeterBlock, 127, 0xFFFFFFF0);
  Mixer mixer(link.get(), &client, quick());
  mixer.buildPartitions(1);
  EXPECT_EQ(mixer.runningThreads(), 0);
  mixer.startThreads();
  EXPECT_EQ(mixer.runningThreads(), 0) << "not initialised yet";
  mixer.restart();
  EXPECT_EQ(mixer.runningThreads(), 4);

  std::vector<std::string> meters = client.waitFor("params.mixerMeterLevels", 1);
  ASSERT_EQ(meters.size(), 1u);
  EXPECT_EQ(strip(meters[0], 0), "11");
  EXPECT_EQ(strip(meters[0], 64), "22");
  EXPECT_EQ(strip(meters[0], 223), std::to_string(0xFFFFFFF0u));
  EXPECT_NE(meters[0].find(R"({"oid":"params.mixerMeterLevels","oidParam":"mixerMeterLevels","data":[11,)"),
            std::string::npos);
  // Readings in between are equal: the next notification is the changed one.
  put(kInputMeterBlock, 5, 44);
  meters = client.waitFor("params.mixerMeterLevels", 2);
  ASSERT_EQ(meters.size(), 2u);
  EXPECT_EQ(strip(meters[1], 5), "44");

  // A rebuild stops and restarts them; a build of none leaves them stopped.
  mixer.buildPartitions(2);
  EXPECT_EQ(mixer.runningThreads(), 4);
  mixer.buildPartitions(0);
  EXPECT_EQ(mixer.runningThreads(), 0);
}

TEST_F(MixerThreadsOnTheFrame, AClipThatLastsIsAnnouncedWhenItStartsAndWhenItEnds) {
  Mixer mixer(link.get(), &client, quick());
  mixer.buildPartitions(1);
  mixer.inputStrips()[63]->equalizer()->setBoolParam("enable", true);
  mixer.restart();
  const std::string a = "params.audiomixers.0.channelstrips.0.complimiter.clip";
  const std::string b = "params.audiomixers.0.channelstrips.1.complimiter.clip";
  put(kControlBlock, kCompressorClip, 0x1);
  ASSERT_EQ(client.waitFor(a, 1).size(), 1u);
  // Strip B's clip and its end are seen in later periods, while A still clips.
  put(kControlBlock, kCompressorClip, 0x5);
  ASSERT_EQ(client.waitFor(b, 1).size(), 1u);
  put(kControlBlock, kCompressorClip, 0x1);
  ASSERT_EQ(client.waitFor(b, 2).size(), 2u);
  put(kControlBlock, kCompressorClip, 0);
  const std::vector<std::string> clips = client.waitFor(a, 2);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0], R"({"oid":")" + a + R"(","oidParam":"clip","parameter":"complimiter.clip","data":1})");
  EXPECT_NE(clips[1].find(R"("data":0)"), std::string::npos);

  // Inputs 127 and 128 hold bits 24..31 of the last band-clip word.
  put(kControlBlock, kEqClip + 15, 1u << 26);
  const std::vector<std::string> band =
      client.waitFor("params.audiomixers.0.channelstrips.63.eq.bands.2.clip", 1);
  ASSERT_EQ(band.size(), 1u);
  EXPECT_NE(band[0].find(R"("data":1)"), std::string::npos);

  // A gate is active when every port of the strip is open and enabled.
  put(kControlBlock, kGateEnable + 1, 0x3);
  put(kControlBlock, kGateOpen + 1, 0x1);
  put(kControlBlock, kGateOpen + 1, 0x3);
  const std::string gate = "params.audiomixers.0.channelstrips.16.noisegate.active";
  const std::vector<std::string> active = client.waitFor(gate, 1);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_NE(active[0].find(R"("data":1)"), std::string::npos);
  mixer.stopThreads();
  EXPECT_EQ(mixer.runningThreads(), 0);
}

}  // namespace
