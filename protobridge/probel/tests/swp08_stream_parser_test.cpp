// The receiving state machine, fed byte strings as a link delivers them, with
// an injected clock for the inter-byte gap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "protobridge/probel/SWP08Frame.h"
#include "protobridge/probel/SWP08StreamParser.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// One parser callback as recorded: its type and the bytes passed with it. Equality covers both, so
// a test notices a wrong payload as well as a wrong event.
struct Event {
  SWP08StreamParser::EventType type;
  Bytes bytes;
  bool operator==(const Event& o) const { return type == o.type && bytes == o.bytes; }
};

// Lets gtest show readable events when a comparison fails. Each byte goes through int because a
// uint8_t would print as a character, and std::dec undoes the sticky std::hex.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << "{" << e.type << ":";
  for (uint8_t b : e.bytes) os << " " << std::hex << int(b) << std::dec;
  return os << "}";
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// A parser whose events land in a vector and whose clock stands still until a test moves it. Both
// lambdas capture this, so a fixture must stay where it was built. now and events are declared
// before parser, so they exist before it and outlive it.
class ParserFixture {
 public:
  ParserFixture()
      : parser([this](SWP08StreamParser::EventType type, const Bytes& bytes) { events.push_back({type, bytes}); },
               SWP08StreamParser::kDefaultInterByteGap, [this] { return now; }) {}

  void feed(const Bytes& bytes) {
    for (uint8_t b : bytes) parser.processByte(b);
  }

  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
  std::vector<Event> events;
  SWP08StreamParser parser;
};

// CROSSPOINT CONNECTED 200/5/3, whose M byte 0x10 arrives doubled, and the
// frame as delivered with that byte once.
const Bytes kConnectedWire{0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03};
// CHK covers the bytes with the doubled DLE counted once: 04+03+10+48+05+05 = 0x69, and 0x100 -
// 0x69 = 0x97.
const Bytes kConnectedFrame{0x10, 0x02, 0x04, 0x03, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03};
// A short good frame sent after each case: whatever came before, it arrives.
const Bytes kMarkerWire{0x10, 0x02, 0x01, 0x00, 0x01, 0xFE, 0x10, 0x03};
// No 0x10 occurs between its DLE STX and DLE ETX, so nothing is stuffed and the wire bytes are
// also the delivered bytes.
const Event kMarker{SWP08StreamParser::kMessage, kMarkerWire};

const Event kAckEvent{SWP08StreamParser::kAck, {}};
const Event kNakEvent{SWP08StreamParser::kNak, {}};
// A failed checksum is reported without bytes; the bad frame is not handed over.
const Event kChecksumEvent{SWP08StreamParser::kChecksumError, {}};

struct StreamCase {
  const char* name;
  Bytes input;
  std::vector<Event> events;  // before the marker's
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ParserStream : public testing::TestWithParam<StreamCase> {};

// The marker follows on the same parser with no pause, so a case also fails when its input leaves
// the parser stuck in a state that swallows the next frame. Comparing whole vectors catches
// surplus events too.
TEST_P(ParserStream, RaisesTheEventsAndThenDeliversTheNextGoodFrame) {
  ParserFixture f;
  f.feed(GetParam().input);
  f.feed(kMarkerWire);
  std::vector<Event> expected = GetParam().events;
  expected.push_back(kMarker);
  EXPECT_EQ(f.events, expected);
}

// An empty event list means the input is dropped silently. ACK and NAK raise events only between
// frames: after a DLE STX the same pairs end the frame and raise nothing. The checksum alone
// decides delivery: in wrong_btc_right_chk, 01+09+F6 = 0x100, so the frame passes despite its
// count. The 1000 bytes of DLE pairs stand for 500 data bytes, still past the 256-byte buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserStream,
    testing::Values(
        StreamCase{"stuffed_dle_kept_once", kConnectedWire, {{SWP08StreamParser::kMessage, kConnectedFrame}}},
        StreamCase{"ack_and_nak_between_frames",
                   concat({{0x10, 0x06}, kConnectedWire, {0x10, 0x15}}),
                   {kAckEvent, {SWP08StreamParser::kMessage, kConnectedFrame}, kNakEvent}},
        StreamCase{"ack_inside_frame_drops_it", {0x10, 0x02, 0x01, 0x10, 0x06, 0x01, 0xFE, 0x10, 0x03}, {}},
        StreamCase{"nak_inside_frame_drops_it", {0x10, 0x02, 0x01, 0x10, 0x15, 0x01, 0xFE, 0x10, 0x03}, {}},
        StreamCase{"dle_and_invalid_byte_drops_frame", {0x10, 0x02, 0x01, 0x10, 0x41, 0x01, 0xFE, 0x10, 0x03}, {}},
        // BTC says 9 for a one-byte message; CHK is right for the bytes sent.
        StreamCase{"wrong_btc_right_chk",
                   {0x10, 0x02, 0x01, 0x09, 0xF6, 0x10, 0x03},
                   {{SWP08StreamParser::kMessage, {0x10, 0x02, 0x01, 0x09, 0xF6, 0x10, 0x03}}}},
        StreamCase{"bad_chk", {0x10, 0x02, 0x01, 0x01, 0xFF, 0x10, 0x03}, {kChecksumEvent}},
        StreamCase{"bad_chk_of_stuffed_frame",
                   {0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x98, 0x10, 0x03},
                   {kChecksumEvent}},
        StreamCase{"shortest_frame_has_no_chk", {0x10, 0x02, 0x10, 0x03}, {kChecksumEvent}},
        StreamCase{"noise_without_dle", {0x00, 0x02, 0x03, 0x06, 0x15, 0xFF, 0x41}, {}},
        StreamCase{"lone_etx_after_dle", {0x10, 0x03, 0x10, 0x10}, {}},
        // A frame cut off before its end: the next frame's DLE STX begins anew.
        StreamCase{"half_frame", {0x10, 0x02, 0x04, 0x03, 0x48}, {}},
        StreamCase{"half_frame_then_ack", {0x10, 0x02, 0x04, 0x03, 0x48, 0x10, 0x06}, {}},
        StreamCase{"half_frame_then_frame", concat({{0x10, 0x02, 0x04, 0x03}, kConnectedWire}),
                   {{SWP08StreamParser::kMessage, kConnectedFrame}}},
        StreamCase{"endless_frame", concat({{0x10, 0x02}, repeat(0x41, 1000)}), {}},
        StreamCase{"endless_frame_of_dle_pairs", concat({{0x10, 0x02}, repeat(0x10, 1000), {0x10, 0x03}}), {}},
        StreamCase{"endless_frame_then_its_end", concat({{0x10, 0x02}, repeat(0x41, 300), {0x10, 0x03}}), {}},
        // 257 bytes once the closing DLE ETX is in: one too many for the buffer.
        StreamCase{"frame_one_byte_too_long",
                   [] {
                     // 2 + 251 + 1 + 1 + 2 = 257 bytes. BTC is 0xFB and CHK 0x0A, so no byte needs
                     // stuffing and the length is the same on the wire.
                     Bytes m = repeat(0x01, 251);
                     return wrapFrame(m);
                   }(),
                   {}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The gap is measured from one byte to the next, not from the start of the frame: two pauses of
// 999 ms add up to 1998 ms and the frame still arrives. With 1500 ms the first part is dropped,
// and the later reads hold no DLE STX, so they raise nothing before the marker.
TEST(ParserGap, PausesUnderTheGapKeepTheFrameALongerOneDropsIt) {
  struct GapCase {
    std::chrono::milliseconds gap;
    bool delivered;
  };
  for (const GapCase& c : {GapCase{999ms, true}, GapCase{1500ms, false}}) {
    ParserFixture f;
    // The frame in three reads, with the pause before each of the later two.
    f.feed({0x10, 0x02, 0x04, 0x03});
    f.now += c.gap;
    f.feed({0x10, 0x10, 0x48, 0x05});
    f.now += c.gap;
    f.feed({0x05, 0x97, 0x10, 0x03});
    f.feed(kMarkerWire);
    std::vector<Event> expected;
    if (c.delivered) expected.push_back({SWP08StreamParser::kMessage, kConnectedFrame});
    expected.push_back(kMarker);
    EXPECT_EQ(f.events, expected) << "gap " << c.gap.count() << " ms";
  }
}

// The byte that reveals the pause must itself be parsed after the reset. Were it swallowed, the
// DLE of the new frame would be lost and its STX would mean nothing.
TEST(ParserGap, ByteAfterAPauseStartsAFrame) {
  ParserFixture f;
  f.feed({0x10, 0x02, 0x04, 0x03});
  f.now += 1500ms;
  f.feed(kConnectedWire);
  EXPECT_EQ(f.events, (std::vector<Event>{{SWP08StreamParser::kMessage, kConnectedFrame}}));
}

// The capture is made before the parser so that it is in place for every line the parser logs.
TEST(ParserLog, LinesOfTheEvents) {
  zorvix::testkit::LogCapture log;
  ParserFixture f;
  // In order: ACK, NAK, a frame with CHK 0xFF where 01+01 calls for 0xFE, and a frame broken by
  // DLE and 0x41, the letter A.
  f.feed({0x10, 0x06, 0x10, 0x15, 0x10, 0x02, 0x01, 0x01, 0xFF, 0x10, 0x03, 0x10, 0x02, 0x01, 0x10, 0x41});
  // 302 bytes without an end pass the 256-byte limit, yet the drop is logged once and not again
  // for each further byte.
  f.feed(concat({{0x10, 0x02}, repeat(0x41, 300)}));
  // A bad checksum gives two lines, first the received and the expected value, then the error
  // itself.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "SW-P-08 Rx ACK\n",
                             "SW-P-08 Rx NAK\n",
                             "int SWP08StreamParser::probel_rx_buff_test_checksum() sum is 0xff, should be 0xfe ......\n",
                             "SW-P-08 Rx Checksum Error\n",
                             "SW-P-08 Rx DLE + invalid char A\n",
                             "SW-P-08 Rx frame longer than 256 bytes dropped\n",
                         }));
}

}  // namespace
