// The three wire formats: exact bytes out, and what the receive framing
// makes of bytes in, however they are split and whatever noise surrounds
// them. The idle reset runs on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protobridge/tsl/TslPackets.h"

using namespace tsl;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

UMDTallyPacket sample() {
  UMDTallyPacket p;
  p.displayID = 5;
  p.brightness = 3;
  p.colorTally = {4, 0, 2};
  p.logicTally = 5;
  p.text = "ABCDE";
  return p;
}

const Bytes kV31Sample = cat({{0x85, 0x35}, bytes("ABCDE"), Bytes(11, 0x20)});

UMDTallyPacket v5sample() {
  UMDTallyPacket p;
  p.displayID = 0x00010002;
  p.colorTally = {1, 2, 3};
  p.brightness = 3;
  p.text = "ABCDE";
  return p;
}

const Bytes kV5Sample = cat({{0x0F, 0, 0, 0, 0x01, 0, 0x02, 0, 0xF9, 0, 0x05, 0}, bytes("ABCDE")});

Bytes encode5(const UMDTallyPacket& p, bool wrapping = false, bool includesPBC = false) {
  Bytes out;
  EXPECT_TRUE(encodeV500(p, {wrapping, includesPBC}, out));
  return out;
}

// A receiver of one version on a hand-moved clock, keeping what it yields.
struct Rx {
  explicit Rx(int version, bool wrapping = false)
      : receiver(version, [this](const UMDTallyPacket& p) { got.push_back(p); }, kIdleResetMs,
                 [this] { return now; }) {
    receiver.setWrapping(wrapping);
  }
  void feed(const Bytes& b) { receiver.receive(b.data(), b.size()); }
  void feedEach(const Bytes& b, size_t step) {
    for (size_t i = 0; i < b.size(); i += step) receiver.receive(b.data() + i, std::min(step, b.size() - i));
  }
  void advanceMs(long ms) { now.tv_sec += ms / 1000; }

  timespec now{1000, 0};
  std::vector<UMDTallyPacket> got;
  TslReceiver receiver;
};

TEST(TslEncode, V31AndV40Bytes) {
  EXPECT_EQ(encodeV301(sample()), kV31Sample);
  EXPECT_EQ(encodeV400(sample()), cat({kV31Sample, {0x17, 0x02, 0x02, 0x00}}));

  // Sixteen characters at most; the address wraps at a byte; the lamps of
  // v3.1 come from the colours, the four of v4.0 from the logic tallies.
  UMDTallyPacket p;
  p.displayID = 0x181;
  p.text = "0123456789abcdefXYZ";
  p.colorTally = {0, 1, 0, 3, 2};
  p.logicTally = 0xFF;
  p.brightness = 6;
  const Bytes v31 = encodeV301(p);
  EXPECT_EQ(v31, cat({{0x01, 0x2A}, bytes("0123456789abcdef")}));
  const Bytes v40 = encodeV400(p);
  ASSERT_EQ(v40.size(), kV40MessageSize);
  EXPECT_EQ(v40[1], 0x2F);
  EXPECT_EQ(v40[20], (0 << 4 | 1 << 2 | 0));  // display L from entries 0-2
  EXPECT_EQ(v40[21], 0);                      // entries 3-5 incomplete
  unsigned sum = 0;
  for (size_t i = 0; i < 19; ++i) sum += v40[i];
  EXPECT_EQ(sum & 0x7F, 0u);
}

TEST(TslEncode, V50Bytes) {
  EXPECT_EQ(encode5(v5sample()), kV5Sample);
  Bytes counted = kV5Sample;
  counted[0] = 0x11;
  EXPECT_EQ(encode5(v5sample(), false, true), counted);
  EXPECT_EQ(encode5(v5sample(), true), cat({{0xFE, 0x02}, kV5Sample}));

  UMDTallyPacket fe = v5sample();
  fe.text = "A\xFE" "B";
  const Bytes wrapped = encode5(fe, true);
  EXPECT_EQ(Bytes(wrapped.end() - 4, wrapped.end()), (Bytes{'A', 0xFE, 0xFE, 'B'}));

  // ON is sent as RED; brightness 0 leaves the top bits clear.
  UMDTallyPacket on;
  on.colorTally = {4};
  EXPECT_EQ(encode5(on)[8], 0x01);
  on.colorTally = {4, 3};
  EXPECT_EQ(encode5(on)[8], 0x0D);
}

TEST(TslEncode, V50Utf16AndSizeLimit) {
  UMDTallyPacket p;
  p.encoding = kUMDUtf16LE;
  p.text = "a\xC3\xA9";
  const Bytes out = encode5(p);
  EXPECT_EQ(out[3], 0x01);
  EXPECT_EQ(out[10], 4);
  EXPECT_EQ(Bytes(out.begin() + 12, out.end()), (Bytes{'a', 0, 0xE9, 0}));

  p.encoding = kUMDAscii;
  p.text.assign(2038, 'x');
  EXPECT_EQ(encode5(p).size(), 2050u);
  p.text += 'x';
  Bytes none;
  EXPECT_FALSE(encodeV500(p, {}, none));
  EXPECT_TRUE(none.empty());
}

// A PBC whose low byte is 0xFE (756 text bytes) is doubled like any other
// byte: sent as FE 02 it would read as the start of a packet.
TEST(TslEncode, V50StuffsThePacketByteCount) {
  UMDTallyPacket p = v5sample();
  p.text.assign(0x2FE - 10, 'x');
  const Bytes out = encode5(p, true);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0xFE, 0x02, 0xFE, 0xFE, 0x02}));
  Rx rx(kV50, true);
  rx.feed(out);
  ASSERT_EQ(rx.got.size(), 1u);
  EXPECT_EQ(rx.got[0].text, p.text);
}

TEST(TslReceive, V31InChunksAndTheIdleReset) {
  Rx rx(kV31);
  rx.feed(Bytes(kV31Sample.begin(), kV31Sample.begin() + 5));
  rx.advanceMs(9000);
  rx.feed(Bytes(kV31Sample.begin() + 5, kV31Sample.begin() + 12));
  rx.advanceMs(9000);
  rx.feed(Bytes(kV31Sample.begin() + 12, kV31Sample.end()));
  ASSERT_EQ(rx.got.size(), 1u);
  const UMDTallyPacket& p = rx.got[0];
  EXPECT_EQ(p.version, 3);
  EXPECT_EQ(p.displayID, 5u);
  EXPECT_EQ(p.logicTally, 5u);
  EXPECT_EQ(p.colorTally, (std::vector<int>{4, 0, 4, 0}));
  EXPECT_EQ(p.brightness, 3);
  EXPECT_EQ(p.text, "ABCDE           ");

  // A pause of the full period drops the partial message; the next whole
  // one is read.
  rx.feed(Bytes(kV31Sample.begin(), kV31Sample.begin() + 12));
  rx.advanceMs(kIdleResetMs);
  rx.feed(Bytes(kV31Sample.begin() + 12, kV31Sample.end()));
  EXPECT_EQ(rx.got.size(), 1u);
  rx.advanceMs(kIdleResetMs);
  rx.feedEach(cat({kV31Sample, kV31Sample}), 7);
  EXPECT_EQ(rx.got.size(), 3u);
}

TEST(TslReceive, IdlePeriodIsASetting) {
  std::vector<UMDTallyPacket> got;
  timespec now{1, 0};
  TslReceiver rx(kV31, [&](const UMDTallyPacket& p) { got.push_back(p); }, 50, [&] { return now; });
  rx.receive(kV31Sample.data(), 10);
  now.tv_nsec = 60 * 1000000;
  rx.receive(kV31Sample.data() + 10, 8);
  EXPECT_TRUE(got.empty());
}

TEST(TslReceive, V40Messages) {
  Rx rx(kV40);
  rx.feedEach(encodeV400(sample()), 5);
  ASSERT_EQ(rx.got.size(), 1u);
  EXPECT_EQ(rx.got[0].version, 4);
  EXPECT_EQ(rx.got[0].logicTally, 5u);
  // Received groups list bits 0-1 first.
  EXPECT_EQ(rx.got[0].colorTally, (std::vector<int>{2, 0, 0, 0, 0, 0}));

  Bytes v40 = encodeV400(sample());
  v40[20] = 0x39;  // 1 2 3
  v40[21] = 0x1B;  // 3 2 1
  rx.feed(v40);
  ASSERT_EQ(rx.got.size(), 2u);
  EXPECT_EQ(rx.got[1].colorTally, (std::vector<int>{1, 2, 3, 3, 2, 1}));

  // A minor version is refused; the next message is read.
  Bytes minor = v40;
  minor[19] = 0x12;
  rx.feed(Bytes(minor.begin(), minor.begin() + 20));
  rx.feed(v40);
  ASSERT_EQ(rx.got.size(), 3u);

  // No extra bytes: both displays off. Many: the first two are used and the
  // rest consumed, so the link is not left deaf.
  Bytes bare(v40.begin(), v40.begin() + 20);
  bare[19] = 0;
  Bytes many = v40;
  many[19] = 0x0F;
  many.insert(many.end(), 13, 0xAA);
  rx.feed(cat({bare, many, v40}));
  ASSERT_EQ(rx.got.size(), 6u);
  EXPECT_EQ(rx.got[3].colorTally, (std::vector<int>(6, 0)));
  EXPECT_EQ(rx.got[4].colorTally, (std::vector<int>{1, 2, 3, 3, 2, 1}));
  EXPECT_EQ(rx.got[5].displayID, 5u);
}

TEST(TslReceive, V50Packets) {
  Rx rx(kV50);
  rx.feedEach(kV5Sample, 3);
  ASSERT_EQ(rx.got.size(), 1u);
  const UMDTallyPacket& p = rx.got[0];
  EXPECT_EQ(p.version, 5);
  EXPECT_EQ(p.displayID, 0x00010002u);
  EXPECT_EQ(p.colorTally, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(p.brightness, 3);
  EXPECT_EQ(p.text, "ABCDE");
  EXPECT_EQ(p.encoding, kUMDAscii);

  // Two UTF-16 messages in one packet; the second starts right after the
  // first's text.
  const Bytes twoMessages = {22, 0, 0, 0x01, 0x07, 0x00,                     // PBC, VER, FLAGS, SCREEN 7
                             0x03, 0x00, 0x42, 0x00, 0x04, 0x00, 'h', 0, 0xE9, 0,  // INDEX 3
                             0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 'x', 0};          // INDEX 4
  rx.feed(twoMessages);
  ASSERT_EQ(rx.got.size(), 3u);
  EXPECT_EQ(rx.got[1].displayID, 0x00070003u);
  EXPECT_EQ(rx.got[1].text, "h\xC3\xA9");
  EXPECT_EQ(rx.got[1].colorTally, (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(rx.got[1].brightness, 1);
  EXPECT_EQ(rx.got[1].encoding, kUMDUtf16LE);
  EXPECT_EQ(rx.got[2].displayID, 0x00070004u);
  EXPECT_EQ(rx.got[2].text, "x");

  // A screen-control packet carries no tallies; datagram by datagram, the
  // normal packet after it is read alone.
  Bytes control = kV5Sample;
  control[3] = 0x02;
  rx.feed(control);
  rx.feed(encode5(v5sample()));
  ASSERT_EQ(rx.got.size(), 4u);
  EXPECT_EQ(rx.got[3].text, "ABCDE");

  // byteCountIncludesPBC
  Rx counted(kV50);
  counted.receiver.setByteCountIncludesPBC(true);
  counted.feed(encode5(v5sample(), false, true));
  ASSERT_EQ(counted.got.size(), 1u);
  EXPECT_EQ(counted.got[0].text, "ABCDE");
}

TEST(TslReceive, V50Wrapped) {
  Rx rx(kV50, true);
  UMDTallyPacket fe = v5sample();
  fe.text = "A\xFE" "B";
  const Bytes wrapped = encode5(fe, true);
  // Noise before DLE STX is skipped; the doubled 0xFE counts once, so the
  // packet completes at its last byte.
  rx.feed(Bytes{0x11, 0x22, 0x02});
  rx.feed(Bytes(wrapped.begin(), wrapped.end() - 1));
  EXPECT_TRUE(rx.got.empty());
  rx.feed(Bytes(wrapped.end() - 1, wrapped.end()));
  ASSERT_EQ(rx.got.size(), 1u);
  EXPECT_EQ(rx.got[0].text, "A\xFE" "B");

  // Back to back, a packet straight after one ending in a doubled 0xFE; a
  // new DLE STX abandons a packet cut short.
  UMDTallyPacket tail = v5sample();
  tail.text = "A\xFE";
  rx.feed(cat({encode5(tail, true), Bytes(wrapped.begin(), wrapped.begin() + 9), encode5(v5sample(), true)}));
  ASSERT_EQ(rx.got.size(), 3u);
  EXPECT_EQ(rx.got[1].text, "A\xFE");
  EXPECT_EQ(rx.got[2].text, "ABCDE");
}

TEST(TslReceive, V50BadInput) {
  Rx rx(kV50);
  // A text running past its packet is dropped; the earlier message stands.
  Bytes lying = {18, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 'a', 2, 0, 0, 0, 9, 0, 'b'};
  rx.feed(lying);
  ASSERT_EQ(rx.got.size(), 1u);
  EXPECT_EQ(rx.got[0].text, "a");

  // A PBC of 4 or less never completes: 2048 bytes clear the state, and
  // the next packet is read.
  rx.got.clear();
  Bytes small = {4, 0};
  small.resize(kV50MaxPacket, 0);
  rx.feed(small);
  EXPECT_TRUE(rx.got.empty());
  rx.feed(kV5Sample);
  EXPECT_EQ(rx.got.size(), 1u);

  // A PBC past the buffer, the same.
  Bytes big = {0xFF, 0xFF};
  big.resize(kV50MaxPacket, 0x41);
  rx.feed(big);
  rx.feed(kV5Sample);
  EXPECT_EQ(rx.got.size(), 2u);

  // A lone high surrogate at the end of UTF-16 text is dropped.
  rx.feed(Bytes{14, 0, 0, 1, 0, 0, 9, 0, 0, 0, 4, 0, 'z', 0, 0x00, 0xD8});
  ASSERT_EQ(rx.got.size(), 3u);
  EXPECT_EQ(rx.got[2].text, "z");
}

}  // namespace
