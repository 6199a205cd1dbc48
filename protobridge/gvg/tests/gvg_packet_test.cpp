// GVG Native packets on the wire, the hex reader, the packet-log form and
// the stream decoder's framing, acknowledgements and time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/testing/ScratchRoot.h"
#include "protobridge/gvg/GVGNativePacket.h"
#include "protobridge/gvg/GVGNativeStreamDecoder.h"
#include "protobridge/gvg/tests/gvg_test_support.h"

namespace {

using namespace std::chrono_literals;
using gvgtest::request;

// The expected strings pin the frame: SOH, N, sequence, two-letter code, optional TAB and text,
// two hex checksum digits, EOT. For N0QT the bytes sum to 0x123, and 0x100 - 0x23 gives DD; SOH
// and EOT are not summed.
TEST(GVGNativePacket, WireForm) {
  EXPECT_EQ(GVGNativePacket(gvg::QT, GVGNativePacket::kCommand, "").encode(), "\x01N0QTDD\x04");
  EXPECT_EQ(request("QT"), "\x01N0QTDD\x04");
  // Answers carry the response code, with the sequence character given.
  EXPECT_EQ(GVGNativePacket(gvg::QN, GVGNativePacket::kAnswer, "L\t0", '9').encode(), request("NQ", "L\t0", '9'));
  EXPECT_EQ(GVGNativePacket(gvg::BK, GVGNativePacket::kAnswer, "E\tON").encode(), request("KB", "E\tON"));
  EXPECT_EQ(GVGNativePacket(gvg::ER, GVGNativePacket::kCommand, "00\tTD").encode(),
            "\x01N0ER\t00\tTDE1\x04");
  // ACK and NAK go out as one bare byte: the type and the text "x" given here leave no trace.
  EXPECT_EQ(GVGNativePacket(gvg::QT, GVGNativePacket::kAck, "x").encode(), "\x06");
  EXPECT_EQ(GVGNativePacket(gvg::QT, GVGNativePacket::kNak, "x").encode(), "\x15");

  // Codes are case-sensitive. JQ is a request code of its own and also the response code of QJ, so
  // this lookup has to answer JQ, not QJ.
  EXPECT_EQ(gvg::typeOfRequestCode('Q', 'j'), gvg::Qj);
  EXPECT_EQ(gvg::typeOfRequestCode('J', 'Q'), gvg::JQ);
  EXPECT_EQ(gvg::typeOfRequestCode('C', 'Q'), gvg::kUnknown);
  EXPECT_STREQ(gvg::responseCode(gvg::QJ), "JQ");
  EXPECT_STREQ(gvg::responseCode(gvg::TD), "");
}

TEST(GVGNativePacket, HexReaderAndLogForm) {
  struct Case {
    const char* text;
    int n;
    uint32_t value;
  } cases[] = {
      {"A", 1, 0xA},
      {"a8", 2, 0xA8},
      {"0010", 4, 0x10},
      {"0000000F", 8, 0xF},
      {"FFFFFFFF", 8, 0xFFFFFFFF},
      {"123", 3, 0x123},
      {"12345", 5, 0x12345},
      {"xyz", 3, 0},
      {"", 0, 0},
      // A character that is no digit counts as 255 in its place.
      {"G0", 2, 0xF0},
  };
  // "G0" would be 255 * 16 = 0xFF0, and the expected 0xF0 is its low byte. That rule does not
  // carry over to other lengths: three bad characters, "xyz", give 0.
  for (const Case& c : cases) EXPECT_EQ(gvg::hexToInt(c.text, c.n), c.value) << c.text << " " << c.n;
  EXPECT_TRUE(gvg::isHexNumber("0000000F"));
  // Nine zeros fail although the value would fit, so the limit is eight characters and not the
  // size of the number.
  EXPECT_FALSE(gvg::isHexNumber("000000000"));
  EXPECT_FALSE(gvg::isHexNumber(""));
  EXPECT_FALSE(gvg::isHexNumber("1G"));

  // TAB is logged as a comma, named control bytes by name, and 0x7f, which has no name here, as
  // hex in angle brackets.
  EXPECT_EQ(gvg::frameToLogText(std::string("\x01N0TD\tA\x06\x15\x7f\x04", 11)), "<SOH>N0TD,A<ACK><NAK><7f><EOT>");
}

// What the decoder asked the link to send, and the packets it completed.
class Recorder : public GVGNativeStreamDecoder::Events {
 public:
  void sendAck() override { events += 'A'; }
  void sendNak() override { events += 'N'; }
  void ackReceived() override { events += 'R'; }
  // One letter per callback in call order, so comparing the string checks the order as well as the
  // counts.
  std::string events;
};

// Appends to `out` without clearing it, so the packets from several calls with pieces of one
// stream gather in one list.
std::string decode(GVGNativeStreamDecoder& decoder, const std::string& in, std::vector<GVGNativePacket>& out) {
  for (GVGNativePacket& packet : decoder.decode(reinterpret_cast<const uint8_t*>(in.data()), in.size())) {
    out.push_back(std::move(packet));
  }
  return {};
}

TEST(GVGNativeStreamDecoder, Framing) {
  const std::string td = request("TD", "VTR1\tCAM2");
  struct Case {
    const char* name;
    // A \x escape swallows the hex digits that follow it, which is why one row splits its literal
    // between \x04 and DD. The bad-checksum row changes byte 12, the A of CAM2, and leaves the
    // checksum as it was.
    std::string stream;
    // An SOH inside a packet costs a NAK, yet the misplaced-ACK row expects just "A": the ACK has
    // already ended the partial packet, so the SOH that follows starts a fresh one.
    std::string events;             // A ack sent, N nak sent, R ack received
    // The length limit lies between the last two rows. Counting SOH, 6 + 109 + 2 = 117 bytes
    // before the EOT fit, while 6 + 112 = 118 bytes are refused.
    std::vector<std::string> texts;  // "code:text" of every packet
    const char* log;                // a log line that must appear, or null
  } cases[] = {
      {"a take", td, "A", {"TD:VTR1\tCAM2"}, nullptr},
      {"lower-case checksum", request("TD", "VTR1\tCAM2", '0', "%02x"), "A", {"TD:VTR1\tCAM2"}, nullptr},
      {"a trailing TAB is dropped", request("TD", "VTR1\tCAM2\t"), "A", {"TD:VTR1\tCAM2"}, nullptr},
      {"no text", request("QT"), "A", {"QT:"}, nullptr},
      {"unknown code", request("ZZ", "1"), "A", {"unknown:1"}, nullptr},
      {"bad checksum", request("TD", "VTR1\tCAM2", '0', "%02X").replace(12, 1, "0"), "N", {}, "bad checksum"},
      {"SOH inside a packet restarts it", "\x01N0TD\tVT" + td, "NA", {"TD:VTR1\tCAM2"}, nullptr},
      {"misplaced ACK", "\x01N0TD\x06" + td, "A", {"TD:VTR1\tCAM2"}, "misplaced ACK"},
      {"ACK between packets", "\x06" + td + "\x06", "RAR", {"TD:VTR1\tCAM2"}, nullptr},
      // EOT after five bytes: logged, and the packet goes on collecting.
      {"EOT after 5 bytes", "\x01N0QT\x04" "DD\x04", "A", {"QT:"}, "packet length error"},
      {"noise between packets", "xyz\x04" + td + "junk" + request("QT"), "AA", {"TD:VTR1\tCAM2", "QT:"}, nullptr},
      {"118th byte too long", "\x01N0TD\t" + std::string(112, 'A') + "\x04", "N", {}, "too long"},
      {"116 bytes and EOT still fit", request("TD", std::string(109, 'A')), "A", {"TD:" + std::string(109, 'A')},
       nullptr},
  };
  // Each row gets its own decoder, recorder and log capture, so a half-read packet or a log line
  // cannot leak into the next row.
  for (const Case& c : cases) {
    Recorder events;
    GVGNativeStreamDecoder decoder(events);
    zorvix::testkit::LogCapture log;
    std::vector<GVGNativePacket> packets;
    decode(decoder, c.stream, packets);
    std::vector<std::string> texts;
    for (const GVGNativePacket& packet : packets) {
      texts.push_back(std::string(packet.type == gvg::kUnknown ? "unknown" : gvg::requestCode(packet.type)) + ":" +
                      packet.text);
      EXPECT_EQ(packet.kind, GVGNativePacket::kCommand) << c.name;
      EXPECT_EQ(packet.sequence, '0') << c.name;
    }
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(events.events, c.events) << c.name;
    // A null `log` leaves the log unchecked; it does not assert that nothing was logged.
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log)) << c.name;
    }
  }
}

// The two gaps lie on either side of the default time-out. A late second half has no SOH of its
// own, so once the first half is dropped it counts as noise and yields no packet.
TEST(GVGNativeStreamDecoder, ASplitPacketWithinTheTimeOut) {
  struct Case {
    std::chrono::milliseconds gap;
    size_t packets;
  } cases[] = {{500ms, 1}, {1500ms, 0}};
  for (const Case& c : cases) {
    timespec now{1000, 0};
    Recorder events;
    GVGNativeStreamDecoder decoder(events);
    // The lambda reads `now` by reference, so moving the variable moves the decoder's clock
    // without sleeping. `now` is declared before the decoder and therefore outlives it.
    decoder.setTimeout(GVGNativeStreamDecoder::kDefaultTimeoutMs, [&] { return now; });
    const std::string td = request("TD", "VTR1\tCAM2");
    std::vector<GVGNativePacket> packets;
    decode(decoder, td.substr(0, 7), packets);
    // 1500 ms becomes 1 s plus 500,000,000 ns. The nanoseconds start at 0 and gain less than a
    // second, so no carry is needed.
    now.tv_nsec += static_cast<long>(c.gap.count() % 1000) * 1000000L;
    now.tv_sec += c.gap.count() / 1000;
    decode(decoder, td.substr(7), packets);
    EXPECT_EQ(packets.size(), c.packets) << c.gap.count() << " ms";
    // Either way the next packet is read.
    decode(decoder, td, packets);
    EXPECT_EQ(packets.size(), c.packets + 1) << c.gap.count() << " ms";
  }
}

}  // namespace
