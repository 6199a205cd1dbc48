// The encoders and the decoder of QZ and GDP packets against known bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/HBusCrc.h"
#include "heritaged/protocol/QZPacket.h"
#include "heritaged/protocol/tests/Frames.h"

using namespace hbustest;

// The digits 1 to 9 are the customary check input for a CRC, and 0x4B37 is the known CRC-16/MODBUS
// result for them. The text goes in once as a block and once byte by byte, and both ways must end
// in the same register.
TEST(HBusCrcTest, CheckValueAndByteOrder) {
  HBusCrc crc;
  crc.init();
  const std::string text = "123456789";
  crc.updateBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // CRC 0x4B37 goes out low byte first.
  EXPECT_EQ(crc.crcHi(), 0x37);
  EXPECT_EQ(crc.crcLo(), 0x4B);
  // Without this the second run would continue from the first run's result instead of the start
  // value.
  crc.init();
  for (char c : text) crc.update(static_cast<uint8_t>(c));
  // The shift binds tighter than the or, so this is 0x37 | 0x4B00, the whole register put together
  // again.
  EXPECT_EQ(crc.crcHi() | crc.crcLo() << 8, 0x4B37);
  // A fresh register reads FF FF, so the start value is 0xFFFF and not zero.
  crc.init();
  EXPECT_EQ(crc.crcHi(), 0xFF);
  EXPECT_EQ(crc.crcLo(), 0xFF);
}

// The setter takes the input first, but the wire carries the output first: 00 03 is out 3, 00 0c
// is in 12, then four level bytes and the flag byte. The leading 09 counts those nine bytes,
// without header or CRC.
TEST(QZPacketTest, SwitchRequestEncodesAndReads) {
  QZSwitchPacket packet;
  packet.setSwitchRequest(false, 12, 3, 0x5, 0);
  EXPECT_EQ(hex(packet.encode()), "51 5a 32 00 fe 04 09 00 03 00 0c 00 00 00 05 00 86 d5");
  EXPECT_EQ(packet.toText(), "d:0 s:254 f:SWITCH_REQ l:9 {in:12 out:3, lvl:0005, flg:0}");
}

// Pins the edges of the name table: gaps inside it and codes from 34 up read INVALID_FUNCTION,
// while 28 and 29 come out as hex text.
TEST(QZPacketTest, FunctionNames) {
  EXPECT_EQ(qz::functionName(0), "STATUS_REQ");
  EXPECT_EQ(qz::functionName(12), "DEVICE_LINK_MSG");
  EXPECT_EQ(qz::functionName(13), "INVALID_FUNCTION");
  EXPECT_EQ(qz::functionName(15), "INVALID_FUNCTION");
  EXPECT_EQ(qz::functionName(25), "VIRTUAL_PROTECT_STATUS_RSP");
  EXPECT_EQ(qz::functionName(28), "0x1C");
  EXPECT_EQ(qz::functionName(29), "0x1D");
  EXPECT_EQ(qz::functionName(33), "VIRTUAL_SALVO_STATUS_RSP");
  EXPECT_EQ(qz::functionName(34), "INVALID_FUNCTION");
  EXPECT_EQ(qz::functionName(40), "INVALID_FUNCTION");
  EXPECT_EQ(qz::functionName(255), "INVALID_FUNCTION");
}

// Every code both written and read decodes back to what was built.
TEST(QZPacketTest, BuiltPacketsDecodeBack) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*build)(QZSwitchPacket&);
    const char* text;
    // Seven header bytes, the payload and two CRC bytes, so l:9 gives 18 and l:11 gives 20.
    size_t frameSize;
  };
  // Values such as 300 (0x012C) and 513 (0x0201) have two different bytes, so a swapped byte order
  // would show. Mind the argument orders: setStatusResponse takes the output before the input, and
  // setSwitchResponse takes contr before prot, as the expected texts show.
  const Case cases[] = {
      {"switch request", [](QZSwitchPacket& p) { p.setSwitchRequest(false, 300, 2, 0x80000001u, 7); },
       "d:0 s:254 f:SWITCH_REQ l:9 {in:300 out:2, lvl:80000001, flg:7}", 18},
      {"virtual switch request", [](QZSwitchPacket& p) { p.setSwitchRequest(true, 65535, 513, 0x3, 1); },
       "d:0 s:254 f:VIRTUAL_SWITCH_REQ l:9 {in:65535 out:513, lvl:0003, flg:1}", 18},
      {"switch response", [](QZSwitchPacket& p) { p.setSwitchResponse(false, 5, 130, 0x2, 4, 9, 7); },
       "d:0 s:254 f:SWITCH_RSP l:11 {in:5 out:130, lvl:0002, flg:4, prot:7, contr:9}", 20},
      {"protect response", [](QZSwitchPacket& p) { p.setProtectResponse(false, 17, 0xF0, 3); },
       "d:0 s:254 f:PROTECT_RSP l:7 {out:17, lvl:00f0, contr:3}", 16},
      {"status response", [](QZSwitchPacket& p) { p.setStatusResponse(false, 4, 9, 0x1, 0, 254); },
       "d:0 s:254 f:STATUS_RSP l:9 {in:9 out:4, lvl:0001, flg:0, prot:254}", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QZSwitchPacket built;
    c.build(built);
    // Set to something other than the 0 the expected texts start with, so that the decoder has to
    // read the address from the frame.
    built.setDestination(12);
    const std::vector<uint8_t> frame = built.encode();
    ASSERT_EQ(frame.size(), c.frameSize);
    std::unique_ptr<QZPacket> decoded = QZProtocol::decodeQZPacket(frame.data(), frame.size());
    ASSERT_NE(decoded, nullptr);
    auto* fields = dynamic_cast<QZSwitchPacket*>(decoded.get());
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->destination(), 12);
    EXPECT_EQ(fields->source(), 254);
    EXPECT_EQ(fields->function(), built.function());
    // All six fields are compared for every code, so a field the code does not carry must also
    // come back with the value the builder left in it.
    EXPECT_EQ(fields->in, built.in);
    EXPECT_EQ(fields->out, built.out);
    EXPECT_EQ(fields->lvl, built.lvl);
    EXPECT_EQ(fields->flg, built.flg);
    EXPECT_EQ(fields->prot, built.prot);
    EXPECT_EQ(fields->contr, built.contr);
    EXPECT_EQ(fields->encode(), frame);
    std::string text = c.text;
    // Replaces the three characters "d:0" to match the destination set above.
    text.replace(0, 3, "d:12");
    EXPECT_EQ(fields->toText(), text);
  }
}

// Here the general fields serve salvo messages: the text prints `in` as the status. The sent byte
// is 7 & 3 = 3, while toText() still shows the full 7.
TEST(QZPacketTest, SalvoPayloads) {
  QZSwitchPacket status;
  status.setFunction(qz::VIRTUAL_SALVO_STATUS_RSP);
  status.salvo = 0x0102;
  status.in = 7;  // only the two low bits travel
  status.flg = 1;
  status.prot = 9;
  // Twelve bytes print as 12 * 3 - 1 = 35 characters, which leaves the CRC out of the comparison.
  EXPECT_EQ(hex(status.encode()).substr(0, 35), "51 5a 32 00 fe 21 05 01 02 03 01 09");
  EXPECT_EQ(status.toText(), "d:0 s:254 f:VIRTUAL_SALVO_STATUS_RSP l:5 {salvo:258, flg:1, status:7}");

  QZSwitchPacket answer;
  answer.setFunction(qz::VIRTUAL_SALVO_RSP);
  answer.contr = 4;
  answer.salvo = 3;
  answer.flg = 1;
  EXPECT_EQ(hex(answer.encode()).substr(0, 35), "51 5a 32 00 fe 1f 05 04 00 03 01 ff");
  EXPECT_EQ(answer.toText(), "d:0 s:254 f:VIRTUAL_SALVO_RSP l:5 {salvo:3, flg:1, contr:4}");

  const std::vector<uint8_t> request = qzFrame(qz::VIRTUAL_SALVO_REQ, {0x00, 0x2A}, 3, 9);
  auto decoded = QZProtocol::decodeQZPacket(request.data(), request.size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->toText(), "d:3 s:9 f:VIRTUAL_SALVO_REQ l:2 {salvo:42}");
  EXPECT_EQ(dynamic_cast<QZSwitchPacket&>(*decoded).salvo, 42);
}

// The virtual form has ten payload bytes where the plain status response above has nine.
// Protection goes out before the flags, so the frame ends in 07 05 ahead of its CRC.
TEST(QZPacketTest, VirtualStatusResponseCarriesFlags) {
  QZSwitchPacket packet;
  packet.setStatusResponse(true, 5, 3, 0x4, 5, 7);
  EXPECT_EQ(hex(packet.encode()).substr(0, 50), "51 5a 32 00 fe 11 0a 00 05 00 03 00 00 00 04 07 05");
}

TEST(QZPacketTest, DecoderTable) {
  // A virtual protect request: out 0-1, lvl 2-5, flg 6.
  auto protect = qzFrame(qz::VIRTUAL_PROTECT_REQ, {0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x01}, 0, 9);
  auto decoded = QZProtocol::decodeQZPacket(protect.data(), protect.size());
  ASSERT_NE(decoded, nullptr);
  // The expected l:0 is not the received payload length, which is seven here.
  EXPECT_EQ(decoded->toText(), "d:0 s:9 f:VIRTUAL_PROTECT_REQ l:0 {out:5, lvl:0007, flg:1}");

  auto link = qzFrame(qz::DEVICE_LINK_MSG, {0xAA, 0xBB, 0xCC});
  decoded = QZProtocol::decodeQZPacket(link.data(), link.size());
  ASSERT_NE(decoded, nullptr);
  // A link message has no switch fields, so it must arrive as another packet type that keeps the
  // raw payload and can send it back unchanged.
  EXPECT_EQ(dynamic_cast<QZSwitchPacket*>(decoded.get()), nullptr);
  EXPECT_EQ(decoded->toText(), "d:0 s:254 f:DEVICE_LINK_MSG l:3 {aa,bb,cc}");
  EXPECT_EQ(decoded->encode(), link);

  auto protectStatus = qzFrame(qz::PROTECT_STATUS_REQ, {});
  EXPECT_EQ(hex(protectStatus), "51 5a 32 00 fe 08 00 08 cb");
  decoded = QZProtocol::decodeQZPacket(protectStatus.data(), protectStatus.size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->toText(), "d:0 s:254 f:PROTECT_STATUS_REQ l:0 {}");

  // Codes 17, 31 and 33 are built by the tests above but are not decoded. Eleven payload bytes, as
  // many as a switch response has, make sure the refusal is due to the code and not to a short
  // frame.
  for (uint8_t code : {2, 3, 10, 13, 17, 21, 28, 31, 33, 34, 255}) {
    auto frame = qzFrame(code, std::vector<uint8_t>(11, 1));
    EXPECT_EQ(QZProtocol::decodeQZPacket(frame.data(), frame.size()), nullptr) << int(code);
  }
}

// A frame shorter than its code's read layout would be read from its CRC
// bytes and beyond: it is dropped; a longer one is read as usual.
TEST(QZPacketTest, ShortFramesAreDroppedLongOnesRead) {
  // Each code listed here must have a read length of at least 1, or needed - 1 would wrap around
  // to a huge size.
  for (uint8_t code : {0, 1, 4, 5, 6, 7, 9, 16, 20, 22, 30, 32}) {
    const size_t needed = QZSwitchPacket::readLength(code);
    auto shortFrame = qzFrame(code, std::vector<uint8_t>(needed - 1, 0));
    EXPECT_EQ(QZProtocol::decodeQZPacket(shortFrame.data(), shortFrame.size()), nullptr) << int(code);
    auto longFrame = qzFrame(code, std::vector<uint8_t>(needed + 4, 0));
    EXPECT_NE(QZProtocol::decodeQZPacket(longFrame.data(), longFrame.size()), nullptr) << int(code);
  }
  // A length byte claiming more than the bytes given.
  auto frame = qzFrame(qz::SWITCH_REQ, std::vector<uint8_t>(9, 0));
  EXPECT_EQ(QZProtocol::decodeQZPacket(frame.data(), frame.size() - 1), nullptr);
}

// With no payload a frame is 3 + 10 + 10 + 1 + 2 + 2 + 2 = 30 bytes plus the CRC at 30 and 31. The
// null payload pointer goes with a length of 0.
TEST(GDPPacketTest, OnlineRequestEncodes) {
  std::vector<uint8_t> all(10, 0xFF);
  const char* source = "TEST-APPRC";
  GDPPacket packet(all.data(), reinterpret_cast<const uint8_t*>(source), 0, 0, 0, nullptr, 0);
  const std::vector<uint8_t> frame = packet.encode();
  ASSERT_EQ(frame.size(), 32u);
  EXPECT_EQ(frame[30], 0x87);
  EXPECT_EQ(frame[31], 0x0B);
  EXPECT_EQ(frame, gdpFrame(0, 0));
  EXPECT_EQ(packet.isGDP(), 1);
}

TEST(GDPPacketTest, FieldsTextAndDefaults) {
  const uint8_t payload[] = {1, 2, 3};
  GDPPacket packet(reinterpret_cast<const uint8_t*>("QZ-ROUTER1"), reinterpret_cast<const uint8_t*>("TEST-APPRC"),
                   0x15, 0x1234, 7, payload, sizeof payload);
  const std::vector<uint8_t> frame = packet.encode();
  ASSERT_EQ(frame.size(), 35u);
  // The fields after the two names start at 3 + 10 + 10 = 23: function, sequence, response
  // sequence, length, payload. The text below prints the function in hex but the sequence in
  // decimal, 0x1234 being 4660.
  EXPECT_EQ(hex({frame.begin() + 23, frame.begin() + 33}), "15 12 34 00 07 00 03 01 02 03");
  EXPECT_EQ(packet.toText(), "d:QZ-ROUTER1 s:TEST-APPRC f:15 l:3 seq:4660 rsp_seq:7");
  GDPPacket back = GDPPacket::fromFrame(frame.data(), frame.size());
  EXPECT_EQ(back.encode(), frame);

  EXPECT_EQ(GDPPacket().toText(), "d:DDDDDDDDDD s:SSSSSSSSSS f:00 l:0 seq:0 rsp_seq:0");

  // More than a frame can carry is cut to 268 bytes.
  std::vector<uint8_t> big(400, 0x55);
  // The same buffer also serves for both names, of which ten bytes each are used.
  GDPPacket cut(big.data(), big.data(), 1, 0, 0, big.data(), big.size());
  EXPECT_EQ(cut.length(), GDPPacket::kMaxPayload);
  // 30 bytes ahead of the payload, 268 of payload and 2 of CRC make exactly 300.
  EXPECT_EQ(cut.encode().size(), GDPPacket::kMaxFrame);
}
