// NP0016 frames byte for byte, and the stream decoder's framing: where it
// synchronises, what it abandons and what it finds after noise.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/testing/ScratchRoot.h"
#include "protobridge/nvision/NvisionPacket.h"
#include "protobridge/nvision/NvisionStreamDecoder.h"
#include "protobridge/nvision/tests/nvision_test_support.h"

namespace {

using namespace std::chrono_literals;
using nvisiontest::bytes;
using nvisiontest::frame;
using nvisiontest::Words;

NvisionPacket decodeOne(const std::string& in) {
  return NvisionPacket(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

TEST(NvisionWords, BigEndianReadAndAppend) {
  std::string out;
  appendUint32BE(out, 0x0102A0FFu);
  EXPECT_EQ(out, bytes({0x01, 0x02, 0xA0, 0xFF}));
  EXPECT_EQ(readUint32BE(reinterpret_cast<const uint8_t*>(out.data())), 0x0102A0FFu);
}

TEST(NvisionPacket, TypeWordsDecode) {
  struct Case {
    uint32_t typeWord;
    int type;
    uint32_t replyWord;
  } cases[] = {
      {0x00000050, 0x50, 0x80000000}, {0x00000070, 0x70, 0x80000000}, {0x00005000, 0x5000, 0x80000000},
      // Byte 13 non-zero: no request, whatever bytes 14 and 15 say.
      {0x00500000, 0, 0x80000000},    {0x00010050, 0, 0x80000000},    {0x00000053, 0, 0x80000000},
      {0x80000050, 0, 0x80000050},    {0x80000052, 0, 0x80000000},
  };
  for (const Case& c : cases) {
    const NvisionPacket packet = decodeOne(frame(7, c.typeWord, {1}));
    EXPECT_EQ(packet.type, c.type) << std::hex << c.typeWord;
    EXPECT_EQ(packet.replyWord, c.replyWord) << std::hex << c.typeWord;
    EXPECT_EQ(packet.id, 7u);
    EXPECT_EQ(packet.payload, bytes({0, 0, 0, 1}));
  }
  // Fifteen bytes are no frame.
  const NvisionPacket tooShort = decodeOne(frame(7, 0x50, {}).substr(0, 15));
  EXPECT_EQ(tooShort.type, 0);
  EXPECT_EQ(tooShort.id, 0u);
  EXPECT_TRUE(tooShort.payload.empty());
}

TEST(NvisionPacket, EncodesRepliesErrorsAndNothingForAnEmptyPayload) {
  NvisionPacket reply;
  ASSERT_TRUE(NvisionPacket::makeReply(nvision::kTakeReply, 0x123, std::string(4, '\0'), reply));
  EXPECT_EQ(reply.encode(), bytes({0, 0, 0, 12, 0, 0, 0, 0x23, 0, 0, 0, 20, 0x80, 0, 0, 0x50, 0, 0, 0, 0}));

  EXPECT_EQ(NvisionPacket::makeError(0x123, 4).encode(), frame(0x123, 0x80000000, {0x123, 4}));

  NvisionPacket request;
  request.type = nvision::kTake;
  appendUint32BE(request.payload, 1);
  EXPECT_EQ(request.encode(), frame(0, 0x50, {1}));

  request.payload.clear();
  EXPECT_EQ(request.encode(), "");

  zorvix::testkit::LogCapture log;
  NvisionPacket odd;
  odd.kind = 2;
  odd.payload = "abcd";
  EXPECT_EQ(odd.encode(), "");
  EXPECT_TRUE(log.contains("NvisionPacket - unknown packet type"));

  NvisionPacket big;
  EXPECT_TRUE(NvisionPacket::makeReply(nvision::kStatusReply, 1, std::string(8176, '\0'), big));
  EXPECT_FALSE(NvisionPacket::makeReply(nvision::kStatusReply, 1, std::string(8177, '\0'), big));
}

// The ids of the frames each chunk completes.
std::vector<uint32_t> ids(const std::vector<NvisionPacket>& packets) {
  std::vector<uint32_t> out;
  for (const NvisionPacket& packet : packets) out.push_back(packet.id);
  return out;
}

std::vector<uint32_t> decodeIds(NvisionStreamDecoder& decoder, const std::string& in) {
  return ids(decoder.decode(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
}

TEST(NvisionStreamDecoder, Framing) {
  const std::string good = frame(1, 0x5E, {0, 0, 1});
  struct Case {
    const char* name;
    std::string stream;
    std::vector<uint32_t> ids;
    size_t left;  // bytes of a frame still in the making
  } cases[] = {
      {"a frame alone", good, {1}, 0},
      {"two frames in one chunk", good + frame(2, 0x59, {}), {1, 2}, 0},
      {"sync on 00 00 00 0C after garbage", bytes({0xFF, 0x12, 0x34, 0x00, 0x0C}) + good, {1}, 0},
      // A stray 05 at byte 1 ends that start; the 05 is the next byte 0.
      {"stray 05 at byte 1", bytes({0x00, 0x05}), {}, 1},
      {"stray 05 then a frame", bytes({0x00, 0x05}) + good, {1}, 0},
      // Abandoned: only its last byte (01) may still begin a frame.
      {"8193 abandoned after byte 11", frame(3, 0x59, {}).substr(0, 8) + bytes({0, 0, 0x20, 0x01}), {}, 1},
      {"8193 then a frame", frame(3, 0x59, {}).substr(0, 8) + bytes({0, 0, 0x20, 0x01}) + good, {1}, 0},
      // A length below the header's own could never end: it is dropped at
      // once, and the frame behind it is read.
      {"length 12 then a frame", frame(4, 0x59, {}).substr(0, 8) + bytes({0, 0, 0, 12}) + good, {1}, 0},
      {"length 8 then a frame", frame(4, 0x59, {}).substr(0, 8) + bytes({0, 0, 0, 8}) + good, {1}, 0},
      {"8192 bytes accepted", frame(5, 0x52, Words(2044, 0)), {5}, 0},
      {"half a frame", good.substr(0, 20), {}, 20},
  };
  for (const Case& c : cases) {
    NvisionStreamDecoder decoder;
    std::vector<uint32_t> got = decodeIds(decoder, c.stream);
    EXPECT_EQ(got, c.ids) << c.name;
    EXPECT_EQ(decoder.collected(), c.left) << c.name;
  }
}

TEST(NvisionStreamDecoder, FramesSplitByteByByteAndAfterNoise) {
  NvisionStreamDecoder decoder;
  std::string stream;
  for (uint32_t id = 1; id <= 50; ++id) stream += frame(id, 0x50, {1, 0, 0, id, id});
  std::vector<uint32_t> got;
  for (char c : stream) {
    for (uint32_t id : decodeIds(decoder, std::string(1, c))) got.push_back(id);
  }
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.back(), 50u);

  // A few junk bytes, then good frames: every one of them is found. The
  // last junk is a header whose length could never end.
  for (const std::string& junk : {bytes({0x01}), bytes({0x00, 0x00, 0x07}), bytes({0x05, 0x00, 0x00, 0x00, 0x00}),
                                  bytes({0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08})}) {
    NvisionStreamDecoder fresh;
    std::string noisy = junk;
    for (uint32_t id = 100; id < 200; ++id) noisy += frame(id, 0x50, {1, 0, 0, 1, 1});
    EXPECT_EQ(decodeIds(fresh, noisy).size(), 100u) << junk.size() << " junk bytes";
  }
}

TEST(NvisionStreamDecoder, ChunkAfterTheTimeOutStartsAfresh) {
  nvisiontest::ManualClock clock;
  NvisionStreamDecoder decoder;
  decoder.setTimeout(NvisionStreamDecoder::kDefaultTimeoutMs, clock.function());
  const std::string good = frame(1, 0x5E, {0, 0, 1});
  EXPECT_TRUE(decodeIds(decoder, good.substr(0, 10)).empty());
  clock.advance(15s);
  EXPECT_EQ(decodeIds(decoder, good.substr(10)), (std::vector<uint32_t>{1}));

  EXPECT_TRUE(decodeIds(decoder, good.substr(0, 10)).empty());
  clock.advance(16s);
  // The rest of the half frame is no frame; the next whole one is.
  EXPECT_TRUE(decodeIds(decoder, good.substr(10)).empty());
  EXPECT_EQ(decodeIds(decoder, frame(2, 0x59, {})), (std::vector<uint32_t>{2}));
}

}  // namespace
