/*
 * Checks S101 framing in both directions: known keep-alive bytes, escaping, recovery after damage,
 * the size limit and the splitting of long messages into flagged packets. Collect runs a
 * FrameDecoder and keeps what it delivers, so the tests compare whole frame bodies without
 * delimiters, escapes or CRC.
 */
#include "ember/S101.h"

#include <gtest/gtest.h>

using namespace ember::s101;

namespace {

using Bytes = std::vector<uint8_t>;

struct Collect {
  FrameDecoder decoder;
  std::vector<Bytes> frames;
  void feed(const Bytes& b) {
    // The decoder calls back during the feed, once for each complete frame; the body is copied
    // into the list.
    decoder.feed(b.data(), b.size(), [this](const Bytes& f) { frames.push_back(f); });
  }
};

TEST(S101, KeepAlivesAreTheKnownBytes) {
  // The response's CRC is 0xCEFC: its low byte goes out escaped.
  EXPECT_EQ(keepAliveResponse(), (Bytes{0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}));
  EXPECT_EQ(keepAliveRequest(), (Bytes{0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFF}));
  Collect c;
  c.feed(keepAliveResponse());
  ASSERT_EQ(c.frames.size(), 1u);
  // The escape pair 0xFD 0xDC stands for 0xDC ^ 0x20 = 0xFC. Delimiters and CRC are gone from the
  // delivered body.
  EXPECT_EQ(c.frames[0], (Bytes{0x00, 0x0E, 0x02, 0x01}));
}

TEST(S101, EveryHighByteIsEscapedAndRestored) {
  Bytes body = {0x00, 0x0E, 0x00, 0x01};
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
  // end.
  for (int b = 0xF8; b <= 0xFF; ++b) body.push_back(static_cast<uint8_t>(b));
  Bytes wire = encodeFrame(body);
  for (size_t i = 1; i + 1 < wire.size(); ++i) EXPECT_LT(wire[i] == 0xFD ? 0 : wire[i], 0xF8) << i;
  // Fed one byte at a time, as a TCP stream may deliver it.
  Collect c;
  for (uint8_t b : wire) c.feed({b});
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], body);
}

TEST(S101, DamagedFramesAreDroppedAndTheNextOneRead) {
  const Bytes good = keepAliveRequest();
  Bytes flipped = encodeFrame({0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x02, 0x32, 0x02, 0x60, 0x00});
  // Byte 6 on the wire is body byte 5, after the BOF. It turns from 0x01 into 0x05, which needs no
  // escape, so only the CRC can reveal the damage.
  flipped[6] ^= 0x04;
  Bytes escapeAtEnd = {0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFD, 0xFF};
  Bytes badEscape = {0xFE, 0x00, 0x0E, 0xFD, 0xFD, 0x01, 0x94, 0xE4, 0xFF};
  Bytes lostEnd = {0xFE, 0x00, 0x0E, 0x01};  // the next BOF resynchronises
  Bytes tooShort = {0xFE, 0x01, 0xFF};
  Bytes strayHigh = {0xFE, 0x00, 0xF9, 0x01, 0xFF};
  Bytes noise = {0x12, 0xFF, 0x34};
  for (const Bytes* bad : {&flipped, &escapeAtEnd, &badEscape, &lostEnd, &tooShort, &strayHigh, &noise}) {
    Collect c;
    c.feed(*bad);
    c.feed(good);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], (Bytes{0x00, 0x0E, 0x01, 0x01}));
  }
}

TEST(S101, FramesAreBounded) {
  Collect c{FrameDecoder(16), {}};
  // The limit counts the body without its CRC: 17 bytes are dropped, and exactly 16 pass.
  c.feed(encodeFrame(Bytes(17, 0x11)));
  c.feed(encodeFrame(Bytes(16, 0x22)));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], Bytes(16, 0x22));
  EXPECT_EQ(c.decoder.dropped(), 1u);
}

TEST(S101, LongMessagesSplitOverFlaggedPackets) {
  Bytes ber(2500);
  // Multiplying by 7 runs through all 256 byte values, so the payload also contains bytes that
  // need escaping.
  for (size_t i = 0; i < ber.size(); ++i) ber[i] = static_cast<uint8_t>(i * 7);
  auto frames = emberFrames(ber, 1024);
  ASSERT_EQ(frames.size(), 3u);
  Collect c;
  for (const auto& f : frames) c.feed(f);
  ASSERT_EQ(c.frames.size(), 3u);
  const uint8_t flags[] = {kFlagFirst, 0x00, kFlagLast};
  Bytes joined;
  for (size_t i = 0; i < 3; ++i) {
    auto p = parsePacket(c.frames[i]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->flags, flags[i]);
    EXPECT_EQ(p->dtd, kDtdGlow);
    EXPECT_EQ(p->appBytes, (Bytes{0x32, 0x02}));
    joined.insert(joined.end(), p->payload.begin(), p->payload.end());
  }
  EXPECT_EQ(joined, ber);
  // Announces 5 application bytes but carries one, so no packet may come out.
  EXPECT_FALSE(parsePacket({0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x05, 0x32}));
  auto single = emberFrames({0x60, 0x00});
  ASSERT_EQ(single.size(), 1u);
  Collect s;
  s.feed(single[0]);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(parsePacket(s.frames[0])->flags, kFlagFirst | kFlagLast);
}

}  // namespace
