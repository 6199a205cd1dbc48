/*
 * Pins down the datagram format shared by MsgHeader and Message: an 80-byte header, a 4-byte word
 * count at offset 80, then 32-bit words, with numbers stored low byte first. Serialising is
 * compared with a hand-built byte array, and parsing is tried on whole and truncated input. The
 * text dump and the names of commands and error codes are compared literally.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/qsli/QSLIMessage.h"

using namespace qsliq;

namespace {

// Multi-byte fields hold differing bytes, so a swapped order or shifted offset shows up. ec keeps
// its default, which the dump test expects to print as OK.
MsgHeader sampleHeader() {
  MsgHeader h;
  h.setOrigin("qsli_queue");
  h.setRspEp("/tmp/qsli_lane.rsp.4242");
  h.cmd = QLSI_LINK_XFER;
  h.msgid = 0x01020304;
  h.type = 1;
  h.lane = 7;
  h.device = 2;
  h.block = 0x1234;
  h.addr = 0xA0B0C0D0;
  return h;
}

}  // namespace

TEST(QsliMessage, SerialisesByteExactLittleEndian) {
  const uint32_t words[] = {0x11223344, 0xFFFFFFFF};
  const std::vector<uint8_t> b = sampleHeader().serialize(words, 2);
  ASSERT_EQ(b.size(), 84u + 8u);

  // Starting from zeros also checks the bytes not set below: the tails of both text fields (18 to
  // 23 and 47 to 55), the gaps at 67 and 70 to 71, and bytes 76 to 79.
  std::vector<uint8_t> expected(92, 0);
  std::memcpy(&expected[0], "qsli", 4);
  expected[4] = 1;
  std::memcpy(&expected[8], "qsli_queue", 10);
  std::memcpy(&expected[24], "/tmp/qsli_lane.rsp.4242", 23);
  expected[56] = 21;
  expected[60] = 0x04, expected[61] = 0x03, expected[62] = 0x02, expected[63] = 0x01;
  expected[64] = 1, expected[65] = 7, expected[66] = 2;
  expected[68] = 0x34, expected[69] = 0x12;
  expected[72] = 0xD0, expected[73] = 0xC0, expected[74] = 0xB0, expected[75] = 0xA0;
  expected[80] = 2;
  expected[84] = 0x44, expected[85] = 0x33, expected[86] = 0x22, expected[87] = 0x11;
  expected[88] = expected[89] = expected[90] = expected[91] = 0xFF;
  EXPECT_EQ(b, expected);
}

TEST(QsliMessage, LongTextsAreCutToTheirFieldWithoutTerminator) {
  MsgHeader h;
  h.setOrigin("registerCaptionChannels");
  h.setRspEp(std::string(40, 'p'));
  // Uninitialised, so the zero expected at raw[56] must be written by encode(). As the origin
  // field has no terminator here, originText() must stop after 16 bytes or it would run on into
  // the p's at offset 24.
  uint8_t raw[80];
  h.encode(raw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 8), 16), "registerCaptionC");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 24), 32), std::string(32, 'p'));
  EXPECT_EQ(raw[56], 0);  // the next field is untouched
  EXPECT_EQ(MsgHeader::decode(raw).originText(), "registerCaptionC");
}

TEST(QsliMessage, AWriteOf512WordsIs2132Bytes) {
  std::vector<uint32_t> words(512, 7);
  EXPECT_EQ(sampleHeader().serialize(words.data(), 512).size(), 84u + 2048u);
}

TEST(QsliMessage, ParseRoundTripsAndRefusesTruncatedDatagrams) {
  Message m;
  m.header = sampleHeader();
  m.header.ec = QSLI_ERROR;
  m.size = 3;
  m.data = {1, 2, 0xFFFFFF92};
  // 84 bytes plus three words of 4 make 96, so of the lengths tried below, 83 cuts into the count
  // and 95 into the last word.
  const std::vector<uint8_t> b = m.serialize();

  const Message back = Message::parse(b.data(), b.size());
  EXPECT_EQ(back.header.msgid, m.header.msgid);
  EXPECT_EQ(back.header.ec, 2u);
  EXPECT_EQ(back.header.rspEpText(), "/tmp/qsli_lane.rsp.4242");
  EXPECT_EQ(back.data, m.data);

  for (size_t len : {size_t(0), size_t(83)}) {
    try {
      Message::parse(b.data(), len);
      FAIL() << len;
    } catch (const QSLIQMsgError& e) {
      EXPECT_STREQ(e.what(), "Bad Header");
    }
  }
  // The header is whole but the words it announces are not all there.
  for (size_t len : {size_t(84), size_t(95)}) {
    EXPECT_THROW(Message::parse(b.data(), len), QSLIQMsgError) << len;
  }
  // A huge `size` must not wrap the length check.
  std::vector<uint8_t> huge(b.begin(), b.begin() + 84);
  // In 32-bit arithmetic 84 + 4 * 0xFFFFFFFF wraps to 80, which would seem to fit into 84 bytes.
  huge[80] = huge[81] = huge[82] = huge[83] = 0xFF;
  EXPECT_THROW(Message::parse(huge.data(), huge.size()), QSLIQMsgError);
}

TEST(QsliMessage, TextDumpNamesCommandsAndCodes) {
  Message m;
  m.header = sampleHeader();
  m.header.setOrigin("get_frame_info");
  m.size = 2;
  m.data = {5, 4294967295u};
  EXPECT_EQ(m.toString(),
            "header:{magic:1768715121 ver:1 origin:get_frame_info rsp_ep:/tmp/qsli_lane.rsp.4242 "
            "cmd:QLSI_LINK_XFER msgid:16909060 type:1 lane:7 device:2 block:4660 addr:2695938256, ec:OK} "
            "size:2 data:5 4294967295 ");

  // 15 and 26 lie just outside the named codes tested here, so the lookup has to hold at both
  // ends.
  EXPECT_STREQ(commandName(16), "QLSI_DEVICE_INIT");
  EXPECT_STREQ(commandName(24), "UPDATE_FCL_XPTS");
  EXPECT_STREQ(commandName(15), "Uknown Command");
  EXPECT_STREQ(commandName(25), "QLSI_LINK_XFER_LIST");
  EXPECT_STREQ(commandName(26), "Uknown Command");
  EXPECT_STREQ(errorCodeName(1), "UNKNOWN_COMMAND");
  EXPECT_STREQ(errorCodeName(2), "QSLI_ERROR");
  EXPECT_STREQ(errorCodeName(3), "Unknown Error");
}
