/*
 * Feeds hand-built ancillary packets to a CaptionConsumer and checks what comes out: pairs and
 * DTVCC packets given to recording decoders, log lines, replay status events and the state left
 * behind. A test, or a row of the table, gets its own Fixture, because the parser position, the
 * last sequence counter and the pending DTVCC packet carry over from one feed() to the next.
 * Within a test the order of feeds and their sequence numbers therefore matter: a repeat is
 * dropped, and a jump discards the pending packet.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/testing/ScratchRoot.h"

namespace multiview {
namespace {

using namespace testkit;
using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A consumer with recording decoders and log, owned the way the engine owns them.
struct Fixture {
  // The consumer holds raw pointers to log and, through its recorders, to decoded. Both are
  // declared before it so that they are destroyed after it.
  RecordingLog log;
  DecoderRecord decoded;
  std::shared_ptr<CaptionConsumer> consumer = std::make_shared<CaptionConsumer>(0x12, &log);
  Fixture() { installRecorders(*consumer, &decoded); }
  int feed(const Bytes& b) { return consumer->feed(b.data(), b.size()); }
};

TEST(AncPackets, ParserAndCaptionDistributionPackets) {
  // An empty cdp() is 9 bytes long; the extra zero makes the 10 (0x0A) that the first two cases
  // announce in their data count.
  const Bytes tenBytes = join({cdp(1, {}), {0x00}});
  // The recorder calls only (0x14, 0x2D) text, so a feed that ends on pairA returns 1 and one that
  // ends on pairB returns 0.
  const CcEntry pairA{true, 0, 0x14, 0x2D}, pairB{true, 1, 0xC1, 0xC2};
  Bytes shortCc = ancBytes(0x61, 0x01, cdp(1, {pairA, pairA}));
  // Byte 2 is the data count. Two entries need 9 + 2 * 3 = 15 bytes, so with 14 the parser closes
  // the packet one byte early.
  shortCc[2] = 14;  // 15 needed for two entries
  struct Case {
    const char* what;
    std::vector<Bytes> feeds;  // one feed() call each
    std::string error;         // raised by the last call
    int result;                // of the last call
    uint16_t sequence;         // last sequence counter afterwards
    Pairs pairs;
    std::vector<std::string> logs;  // ANC-kind lines, in order
  };
  // The counter starts at 0, which is why a first packet numbered 1 logs nothing while a first 5
  // or 65535 logs a sequence error. 65535 followed by 0 is in order.
  const std::vector<Case> cases = {
      {"ten bytes make one CDP", {join({{0x61, 0x01, 0x0A, 0x80}, tenBytes})}, "", 0, 1, {}, {}},
      {"split after the flag byte", {{0x61, 0x01, 0x0A, 0x80}, tenBytes}, "", 0, 1, {}, {}},
      {"a bad SDID goes back to state 0; the next byte may start a packet",
       {join({{0x61, 0x05}, ancBytes(0x61, 0x01, cdp(1, {pairA}))})}, "", 1, 1, {{0x14, 0x2D}}, {}},
      {"other DIDs and the padding are skipped", {join({{0x00, 0x62, 0x44}, ancBytes(0x61, 0x02, cdp(1, {pairB}))})},
       "", 0, 1, {{0xC1, 0xC2}}, {}},
      {"flag without data stored", {{0x61, 0x01, 0x0A, 0x40}}, "Caption Data must have data Stored", 0, 0, {}, {}},
      {"flag in the horizontal blanking", {{0x43, 0x02, 0x0A, 0xC0}}, "Caption Data cannot be in HANC section", 0, 0,
       {}, {}},
      {"a packet of no data ends at its flag byte", {join({{0x61, 0x01, 0x00, 0x80}, ancBytes(0x61, 0x01, cdp(1, {pairA}))})},
       "", 1, 1, {{0x14, 0x2D}}, {}},
      {"identifier 0x9668 is ignored", {ancBytes(0x61, 0x01, cdp(1, {pairA}, 0x9668))}, "", 0, 0, {}, {}},
      {"a repeated sequence is dropped",
       {ancBytes(0x61, 0x01, cdp(1, {pairA})), ancBytes(0x61, 0x01, cdp(1, {pairB}))}, "", 0, 1, {{0x14, 0x2D}},
       {"Duplicate Seq: 1. Dropping packet"}},
      {"a gap is logged and still decoded",
       {ancBytes(0x61, 0x01, cdp(5, {pairB})), ancBytes(0x61, 0x01, cdp(7, {pairA}))}, "", 1, 7,
       {{0xC1, 0xC2}, {0x14, 0x2D}}, {"Sequence Error: last:0 this:5", "Sequence Error: last:5 this:7"}},
      {"the counter wraps", {ancBytes(0x61, 0x01, cdp(0xFFFF, {pairB})), ancBytes(0x61, 0x01, cdp(0, {pairA}))}, "", 1,
       0, {{0xC1, 0xC2}, {0x14, 0x2D}}, {"Sequence Error: last:0 this:65535"}},
      {"invalid 608 entries are skipped", {ancBytes(0x61, 0x01, cdp(1, {{false, 0, 0x14, 0x2D}, pairB}))}, "", 0, 1,
       {{0xC1, 0xC2}}, {}},
      {"cc_count 2 with 14 bytes", {shortCc}, "User data type data buffer length error", 0, 0, {}, {}},
      {"a CDP header under 10 bytes", {ancBytes(0x61, 0x01, cdp(1, {}))}, "cdp header buffer length error", 0, 0, {},
       {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    int result = -1;
    std::string error;
    try {
      for (const Bytes& b : c.feeds) result = f.feed(b);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.what;
    // A call that raised never assigned result, so it is compared only in the rows that expect no
    // error.
    if (c.error.empty()) {
      EXPECT_EQ(result, c.result) << c.what;
    }
    EXPECT_EQ(f.consumer->lastSequence(), c.sequence) << c.what;
    EXPECT_EQ(f.decoded.pairs, c.pairs) << c.what;
    std::vector<std::string> logs;
    // Raw packet bytes are logged under the same kind as lowercase hex. A line with any other
    // character in it is a message, and only those are compared.
    for (const auto& l : f.log.lines())
      if (l.kind == kLogAnc && l.text.find_first_not_of("0123456789abcdef") != std::string::npos) logs.push_back(l.text);
    EXPECT_EQ(logs, c.logs) << c.what;
  }
}

TEST(AncPackets, DtvccPacketsAreAssembledAndTheirErrorsContained) {
  Fixture f;
  // Start with size code 0 (127 bytes, sequence 1), one data pair, then a
  // start with size code 1 that its own byte completes; an invalid DTVCC
  // entry hands it over.
  f.feed(ancBytes(0x61, 0x01,
                  cdp(1, {{true, 3, 0x40, 0xAB}, {true, 2, 1, 2}, {true, 3, 0x01, 0x33}, {false, 2, 0, 0}})));
  // The first byte of a start holds the sequence in its top two bits and a size code below: 0x40
  // gives sequence 1 and code 0, 0x01 gives 2 * 1 - 1 = 1 byte. The first packet is handed over
  // with 3 of its 127 bytes because a new start arrives.
  ASSERT_EQ(f.decoded.packets.size(), 2u);
  EXPECT_EQ(f.decoded.packets[0].expectedLength, 127u);
  EXPECT_EQ(f.decoded.packets[0].sequence, 1u);
  EXPECT_EQ(f.decoded.packets[0].data, (Bytes{0xAB, 1, 2}));
  EXPECT_EQ(f.decoded.packets[1].expectedLength, 1u);
  EXPECT_EQ(f.decoded.packets[1].data, (Bytes{0x33}));
  EXPECT_TRUE(f.consumer->pendingDtvcc().data.empty());

  // A decoder error drops the packet and the windows; the next entry goes on.
  zorvix::testkit::LogCapture syslog;
  // Size code 2 announces 2 * 2 - 1 = 3 bytes, which 0xEE, 5 and 6 fill. The recorder raises on
  // that packet, yet the start and the CEA-608 pair behind it must still be handled, hence the
  // result of 1.
  const int r = f.feed(ancBytes(0x61, 0x01, cdp(2, {{true, 3, 0x02, 0xEE}, {true, 2, 5, 6}, {true, 3, 0x01, 0x10},
                                                    {true, 0, 0x14, 0x2D}})));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(f.decoded.resets708, 1);
  EXPECT_TRUE(f.log.has(kLogError, "CEA-708 parsing error: bad block"));
  EXPECT_TRUE(syslog.contains("CEA-708 parsing error: bad block"));
  // The one-byte packet is already complete, but it stays pending: a valid CEA-608 entry does not
  // hand it over.
  EXPECT_EQ(f.consumer->pendingDtvcc().data, (Bytes{0x10}));

  // A gap in the CDP sequence drops the pending packet.
  f.feed(ancBytes(0x61, 0x01, cdp(9, {{false, 0, 0, 0}})));
  EXPECT_TRUE(f.consumer->pendingDtvcc().data.empty());

  // Data without a start is kept to 128 bytes.
  std::vector<CcEntry> data(31, CcEntry{true, 2, 0x20, 0x21});
  // Each packet carries 31 * 2 = 62 bytes, so three offer 186; the third fills the last 4 places
  // after 124 and the rest is dropped. The counters follow on from 9, since a gap would empty the
  // buffer.
  for (uint16_t seq = 10; seq < 13; ++seq) f.feed(ancBytes(0x61, 0x01, cdp(seq, data)));
  EXPECT_EQ(f.consumer->pendingDtvcc().data.size(), DtvccPacket::kMaxBytes);
}

TEST(AncPackets, ReplayStatusRecords) {
  Fixture f;
  std::vector<std::pair<VexlorRecord, VexlorRecord>> events;
  // The event carries pointers to its records, so the test copies both records to look at them
  // after the flush.
  auto sub = f.consumer->onVexlor([&](const VexlorChangeEvent& e) { events.emplace_back(*e.current, *e.previous); });
  // 92 bytes is the shortest status packet accepted; the 91-byte one further down is refused.
  Bytes status(92, 0);
  const std::string title = "REPLAY 1";
  std::copy(title.begin(), title.end(), status.begin());
  const Bytes tc1{1, 2, 3, 0x85}, tc3{4, 5, 6, 7}, tc4{8, 9, 10, 11};
  std::copy(tc1.begin(), tc1.end(), status.begin() + 36);
  std::copy(tc3.begin(), tc3.end(), status.begin() + 44);
  std::copy(tc4.begin(), tc4.end(), status.begin() + 84);
  status[50] = 0x01, status[51] = 0x02;  // number B
  status[88] = 0x00, status[89] = 0x07;  // number C
  EXPECT_EQ(f.feed(ancBytes(0x53, 0x40, status)), 1);
  const VexlorRecord& r = f.consumer->vexlorCurrent();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.title.data()), title.size()), title);
  // A timecode travels as hours, minutes, seconds, frames. The last byte 0x85 splits into frames 5
  // and a separate 1 from its top bit, and the record lists the fields in the reverse order.
  EXPECT_EQ(r.timecode1, (VexlorTimecode{5, 1, 3, 2, 1}));
  EXPECT_EQ(r.timecode3.hours, 4);
  EXPECT_EQ(r.timecode4.frames, 11);
  // Numbers are big-endian: 0x01 at offset 50 and 0x02 at 51 give 0x0102.
  EXPECT_EQ(r.numberB, 0x0102);
  EXPECT_EQ(r.numberC, 7);
  f.consumer->flush();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.numberB, 0);  // nothing shown before

  // Seconds (and minutes) beyond 59 keep the last shown ones.
  status[37] = 70, status[38] = 61;
  EXPECT_EQ(f.feed(ancBytes(0x53, 0x40, status)), 1);
  EXPECT_EQ(f.consumer->vexlorCurrent().timecode1.seconds, 3);
  EXPECT_EQ(f.consumer->vexlorCurrent().timecode1.minutes, 2);

  // A short packet changes nothing; another SDID is not a status packet.
  zorvix::testkit::LogCapture syslog;
  // Would turn number B into 0x0109 if either of the next two packets were read; the final check
  // still finds 0x0102.
  status[51] = 0x09;
  EXPECT_EQ(f.feed(ancBytes(0x53, 0x40, Bytes(status.begin(), status.begin() + 91))), 0);
  EXPECT_TRUE(syslog.contains("Error parsing vexlor packet: vexlor packet length = 91"));
  EXPECT_EQ(f.feed(ancBytes(0x53, 0x41, status)), 0);
  EXPECT_EQ(f.consumer->vexlorCurrent().numberB, 0x0102);
}

TEST(AncPackets, ResetReturnsEveryDecoderToItsStart) {
  Fixture f;
  // Size code 5 announces 9 bytes and only one follows, so the packet is still pending when
  // reset() is called.
  f.feed(ancBytes(0x61, 0x01, cdp(4, {{true, 3, 0x05, 0x01}})));
  f.feed(ancBytes(0x43, 0x02, sdp(1, 3, text("ROW"))));
  f.feed({0x61, 0x01, 0x20, 0x80, 1, 2});  // half a packet
  ASSERT_EQ(f.consumer->op47Rows().size(), 1u);
  f.consumer->reset();
  EXPECT_EQ(f.consumer->lastSequence(), 0);
  EXPECT_TRUE(f.consumer->pendingDtvcc().data.empty());
  EXPECT_TRUE(f.consumer->op47Rows().empty());
  EXPECT_EQ(f.decoded.resets608, 1);
  EXPECT_EQ(f.decoded.resets708, 1);
  // The half packet is gone: the next bytes start a new one.
  EXPECT_EQ(f.feed(ancBytes(0x61, 0x01, cdp(1, {{true, 0, 0x14, 0x2D}}))), 1);
}

}  // namespace
}  // namespace multiview
