/*
 * Runs a CaptionRuntimeEngine against a real shared memory ring that the test writes through its
 * own AncRing. A packet goes from push() into the ring, processRing() hands it to the consumer of
 * its channel, and the recording decoders and log show what arrived. Consumers exist only while
 * something holds them, so the tests keep their subscriptions alive across processRing(). The
 * engine must be started before the packets it should see, because it skips what was written
 * earlier.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/qsli/AncRing.h"
#include "common/qsli/SharedMemoryFile.h"
#include "multiviewer/tilecaster/captions/CaptionRuntimeEngine.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/testing/ScratchRoot.h"

namespace multiview {
namespace {

using namespace testkit;
using qsliq::AncRing;

// A ring of the test's own, the engine reading it with recording decoders
// and a recording log, and the test writing it as the link daemon would.
class EngineTest : public ::testing::Test {
 public:
  // Removes a ring that a crashed run with the same process id may have left, whose indices would
  // otherwise carry over.
  EngineTest() { shm_unlink(name.c_str()); }
  ~EngineTest() override {
    engine.reset();
    shm_unlink(name.c_str());
  }

  void start() {
    writer.open(name);
    // The installer runs for a consumer as it is made and creates the record of its channel, so a
    // channel missing from decoded never had a consumer.
    engine = std::make_unique<CaptionRuntimeEngine>(name, &log, [this](CaptionConsumer& c) {
      installRecorders(c, &decoded[c.channel()]);
    });
  }
  // Word 0 of the file is the read index and word 1 the write index; the ring's data starts at
  // word 2. This maps the file a second time and changes it behind the writer's and the engine's
  // backs.
  void setIndices(uint32_t read, uint32_t write) {
    qsliq::SharedMemoryFile f(name, AncRing::kFileBytes);
    auto* w = static_cast<uint32_t*>(f.data());
    __atomic_store_n(&w[0], read, __ATOMIC_SEQ_CST);
    __atomic_store_n(&w[1], write, __ATOMIC_SEQ_CST);
  }
  void push(uint32_t channel, const std::vector<uint32_t>& words, AncRing::Kind kind = AncRing::kForward) {
    ASSERT_TRUE(writer.push(channel, words.data(), uint32_t(words.size()), kind));
  }
  // A CDP whose one CEA-608 pair "writes text" (the recorder's rule).
  void pushCdp(uint32_t channel, uint16_t sequence, uint8_t b2 = 0x2D) {
    push(channel, ancWords(0x61, 0x01, cdp(sequence, {{true, 0, 0x14, b2}})));
  }

  std::string name = "/anctest.captions." + std::to_string(getpid());
  AncRing writer;
  RecordingLog log;
  // A map keeps its elements in place as others are added, so the recorders' pointers stay valid.
  // clear() frees the records, so it may be called only when no consumer is left.
  std::map<int, DecoderRecord> decoded;
  // Declared last so that it goes first, while the log it points to still exists.
  std::unique_ptr<CaptionRuntimeEngine> engine;
};

TEST_F(EngineTest, ConsumersLiveWhileSubscribedAndChannelsAreReportedOnChange) {
  start();
  // 2047 is the highest channel accepted, as the next subscription shows; 2048 is the first one
  // beyond it.
  for (int bad : {2048, -1, 1 << 20}) {
    try {
      engine->getConsumer(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "invalid ANC channel ID");
    }
  }
  auto none = [](const std::vector<CaptionWindow>&) {};
  // The shared pointer from getConsumer() is a temporary here; it is the subscription that keeps
  // the consumer alive.
  CaptionSubscription high = engine->getConsumer(2047)->onCEA708(none);
  CaptionSubscription a = engine->getConsumer(5)->onAuto(none);
  CaptionSubscription b = engine->getConsumer(5)->onOP47(none);
  EXPECT_EQ(a.consumer(), b.consumer());
  // The list is in ascending order though 2047 came first, and channel 5 appears once for its two
  // subscriptions. This call also uses up the change, so the next ones report none.
  EXPECT_EQ(engine->collectChannels().ids, (std::vector<uint32_t>{5, 2047}));
  EXPECT_TRUE(engine->collectChannels().ids.size() == 2 && !engine->collectChannels().changed);

  a.reset();
  EXPECT_EQ(engine->getConsumer(5).get(), b.consumer());  // still alive through b
  EXPECT_FALSE(engine->collectChannels().changed);
  // Dropping the last subscription of channel 5 ends its consumer, and that counts as a change of
  // the list.
  b = CaptionSubscription();
  const auto after = engine->collectChannels();
  EXPECT_TRUE(after.changed);
  EXPECT_EQ(after.ids, (std::vector<uint32_t>{2047}));
  EXPECT_FALSE(engine->collectChannels().changed);

  // A registration goes out only when the list changed.
  std::vector<std::vector<uint32_t>> sent;
  auto registrar = [&](const std::vector<uint32_t>& ids) {
    sent.push_back(ids);
    return 0;
  };
  // Holding the pointer is enough to put the channel back on the list, even with no listener. The
  // first registration then sends {5, 2047}, and the second finds nothing new and leaves the
  // registrar uncalled.
  auto again = engine->getConsumer(5);
  EXPECT_NE(again.get(), nullptr);
  EXPECT_TRUE(engine->registerChangedChannels(registrar));
  EXPECT_FALSE(engine->registerChangedChannels(registrar));
  EXPECT_EQ(sent, (std::vector<std::vector<uint32_t>>{{5, 2047}}));
}

TEST_F(EngineTest, ASubscriptionRemovesOnlyItsOwnListeners) {
  start();
  auto consumer = engine->getConsumer(9);
  std::vector<std::string> calls;
  // An auto listener joins both the CEA-608 and the OP-47 list, so it hears both reports, and its
  // subscription has to take it off both.
  CaptionSubscription autoSub = consumer->onAuto([&](const std::vector<CaptionWindow>&) { calls.push_back("auto"); });
  CaptionSubscription op47 = consumer->onOP47([&](const std::vector<CaptionWindow>&) { calls.push_back("op47"); });
  consumer->report(CaptionList::Cea608, {CaptionWindow()}, "test");
  consumer->report(CaptionList::Op47, {CaptionWindow()}, "test");
  EXPECT_EQ(calls, (std::vector<std::string>{"auto", "auto", "op47"}));
  autoSub.reset();
  calls.clear();
  consumer->report(CaptionList::Cea608, {CaptionWindow()}, "test");
  consumer->report(CaptionList::Op47, {CaptionWindow()}, "test");
  EXPECT_EQ(calls, (std::vector<std::string>{"op47"}));
  EXPECT_FALSE(consumer->hasListeners(CaptionList::Cea608));
}

TEST_F(EngineTest, DecodesOnlyWhatWasWrittenSinceStartForWatchedChannels) {
  // The ring is opened by hand because this packet must be in it before the engine exists. Its
  // pair would show up as a third one if the engine did not start at the write index.
  writer.open(name);
  const std::vector<uint32_t> early = ancWords(0x61, 0x01, cdp(1, {{true, 0, 0x14, 0x2D}}));
  writer.push(3, early.data(), uint32_t(early.size()), AncRing::kForward);
  start();
  auto sub = engine->getConsumer(3)->onCEA608([](const std::vector<CaptionWindow>&) {});
  pushCdp(3, 2, 0x2C);
  pushCdp(4, 1);  // no consumer: stepped over
  pushCdp(3, 3, 0x2D);
  engine->processRing();
  EXPECT_EQ(decoded[3].pairs, (std::vector<std::pair<uint8_t, uint8_t>>{{0x14, 0x2C}, {0x14, 0x2D}}));
  // Even an empty record would mean that a consumer had been made for channel 4.
  EXPECT_EQ(decoded.count(4), 0u);
  EXPECT_EQ(decoded[3].bottomRowFlushes, 1);  // once per pass, after the pass
  EXPECT_EQ(engine->ring().readIndex(), engine->ring().writeIndex());
  // The raw bytes of each packet are logged under the channel.
  EXPECT_TRUE(log.has(kLogAnc, "61010c8096690c4f43000272e1fc142c", 3));
}

TEST_F(EngineTest, APacketAcrossTheRingsEndDecodesAsIfContiguous) {
  // Six entries make 9 + 18 = 27 bytes, with the 4 leading bytes 31, so 8 words and the ring's
  // header word: 9 in all. From 65530 six words fit before the end and three wrap; from 65535 only
  // the header does; from 65527 just the index wraps, to 0.
  for (uint32_t start : {65530u, 65535u, 65528u, 65527u}) {  // 65527: the data ends at the ring's end
    decoded.clear();
    setIndices(start, start);
    // The loop variable hides the method of the same name, hence the this.
    this->start();
    auto sub = engine->getConsumer(7)->onCEA608([](const std::vector<CaptionWindow>&) {});
    std::vector<CcEntry> entries;
    for (uint8_t i = 0; i < 6; ++i) entries.push_back({true, 0, uint8_t(0x41 + i), uint8_t(0x61 + i)});
    push(7, ancWords(0x61, 0x01, cdp(1, entries)));
    ASSERT_LT(engine->ring().writeIndex(), start) << "the packet must wrap";
    engine->processRing();
    ASSERT_EQ(decoded[7].pairs.size(), 6u) << start;
    EXPECT_EQ(decoded[7].pairs[5], std::make_pair(uint8_t(0x46), uint8_t(0x66)));
    EXPECT_EQ(engine->ring().readIndex(), engine->ring().writeIndex());
  }
}

TEST_F(EngineTest, MalformedInputResetsTheRingAndEveryConsumer) {
  // Each case puts one good packet in the ring, then its fault, and usually another good packet
  // behind it.
  struct Case {
    const char* what;
    std::function<void(EngineTest&)> write;
    std::string error;
    size_t decodedBefore = 1;  // packets ahead of the fault that were decoded
    bool pushAfter = true;     // a packet behind the fault, dropped with the backlog
  };
  const std::vector<Case> cases = {
      {"length not below the words written",
       [](EngineTest& t) {
         const uint32_t w[3] = {0x00050003, 1, 2};  // header claims 5 data words, 2 follow
         qsliq::SharedMemoryFile f(t.name, AncRing::kFileBytes);
         auto* idx = static_cast<uint32_t*>(f.data());
         const uint32_t at = idx[1];
         for (uint32_t i = 0; i < 3; ++i) idx[2 + (at + i) % AncRing::kWords] = w[i];
         __atomic_store_n(&idx[1], (at + 3) % AncRing::kWords, __ATOMIC_SEQ_CST);
       },
       "packet length is greater than available bytes"},
      {"write index past the ring", [](EngineTest& t) { t.setIndices(t.engine->ring().readIndex(), 65536); },
       "ANC ring index outside the ring (read", 0, false},
      {"flag byte without data stored", [](EngineTest& t) { t.push(3, ancWords(0x61, 0x01, {1, 2}, 0x40)); },
       "Caption Data must have data Stored"},
      {"flag byte in the horizontal blanking", [](EngineTest& t) { t.push(3, ancWords(0x61, 0x01, {1, 2}, 0xC0)); },
       "Caption Data cannot be in HANC section"},
      {"short CDP", [](EngineTest& t) { t.push(3, ancWords(0x61, 0x01, {0x96, 0x69, 3})); },
       "cdp header buffer length error"},
  };
  for (const Case& c : cases) {
    decoded.clear();
    log.clear();
    // A fresh ring for each case, so the indices one fault leaves behind do not reach the next.
    shm_unlink(name.c_str());
    start();
    auto sub = engine->getConsumer(3)->onCEA608([](const std::vector<CaptionWindow>&) {});
    auto other = engine->getConsumer(8)->onCEA608([](const std::vector<CaptionWindow>&) {});
    pushCdp(3, 1);
    c.write(*this);
    if (c.pushAfter) pushCdp(3, 2);
    engine->processRing();
    EXPECT_EQ(decoded[3].pairs.size(), c.decodedBefore) << c.what;
    EXPECT_EQ(decoded[3].resets608, 1) << c.what;
    // Channel 8 received nothing, yet its decoders are reset too: a fault in the ring is not
    // confined to the channel it appeared on.
    EXPECT_EQ(decoded[8].resets608, 1) << c.what;
    EXPECT_EQ(decoded[3].resets708, 1) << c.what;
    // The modulo is for the case that leaves the write index at 65536, which corresponds to a read
    // index of 0.
    EXPECT_EQ(engine->ring().readIndex(), engine->ring().writeIndex() % AncRing::kWords) << c.what;
    bool logged = false;
    // The error goes to channel 0, not to the channel of the packet. Only its start is compared,
    // since the index message goes on with the values it found.
    for (const auto& l : log.lines())
      logged = logged || (l.kind == kLogError && l.channel == 0 && l.text.rfind(c.error, 0) == 0 &&
                          l.text.find(". ANC Buffer Reset") != std::string::npos);
    EXPECT_TRUE(logged) << c.what;
    EXPECT_EQ(decoded[3].bottomRowFlushes, int(c.decodedBefore)) << c.what;  // still flushed after the reset
    // Decoding goes on after the reset.
    setIndices(engine->ring().writeIndex() % AncRing::kWords, engine->ring().writeIndex() % AncRing::kWords);
    // Sequence 1 was used before the fault. It is decoded again only because the reset put the
    // counter back to 0; otherwise it would be dropped as a duplicate.
    pushCdp(3, 1);
    engine->processRing();
    EXPECT_EQ(decoded[3].pairs.size(), c.decodedBefore + 1) << c.what;
    engine.reset();
  }
}

TEST_F(EngineTest, MarkerPacketsAreLoggedAsErrorsOfTheirChannel) {
  start();
  // The first word of a marker selects the message and the others are printed in hex: 1 gives
  // DroppedPackets with four-digit values, 2 InvalidPacket, and 7 is not known. No channel here
  // has a consumer, and none is needed.
  push(0x93, {1, 0x12, 0xabcd}, AncRing::kMarker);
  push(4, {2}, AncRing::kMarker);
  push(5, {7, 0x12345}, AncRing::kMarker);
  push(6, {}, AncRing::kMarker);
  engine->processRing();
  EXPECT_TRUE(log.has(kLogError, "DroppedPackets 0012 abcd", 0x93));
  EXPECT_TRUE(log.has(kLogError, "InvalidPacket", 4));
  EXPECT_TRUE(log.has(kLogError, "UnknownError 12345", 5));
  // Four markers but three lines: the one without any words logs nothing.
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(engine->ring().readIndex(), engine->ring().writeIndex());
}

TEST_F(EngineTest, ReplayStatusReachesItsListenerOncePerPass) {
  start();
  std::vector<std::pair<int, int>> seen;  // current and previous seconds of timecode 1
  auto sub = engine->getConsumer(2)->onVexlor([&](const VexlorChangeEvent& e) {
    ASSERT_EQ(e.kind, VexlorEventKind::Update);
    seen.emplace_back(e.current->timecode1.seconds, e.previous->timecode1.seconds);
  });
  std::vector<uint8_t> status(92, 0);
  // Byte 38 holds the seconds of timecode 1. Both packets are read in one pass, so only the later
  // one is reported.
  for (uint8_t s : {10, 11}) {
    status[38] = s;
    push(2, ancWords(0x53, 0x40, status));
  }
  engine->processRing();
  status[38] = 12;
  push(2, ancWords(0x53, 0x40, status));
  engine->processRing();
  // The previous record is the last one shown, not the last one received: 11 comes with 0, as 10
  // was never shown, and 12 comes with 11.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{11, 0}, {12, 11}}));
}

TEST_F(EngineTest, ExtendedBackspaceReachesTheConsumersThatExist) {
  start();
  // Held in a variable so that the consumer still exists when the setting is made; channel 2's is
  // created afterwards and starts with it off.
  auto a = engine->getConsumer(1);
  engine->setExtendedBackspace(true);
  EXPECT_TRUE(a->extendedBackspace());
  EXPECT_FALSE(engine->getConsumer(2)->extendedBackspace());
}

}  // namespace
}  // namespace multiview
