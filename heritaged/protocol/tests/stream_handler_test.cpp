// The frame machine: byte strings in, packets, rejections and log lines out;
// every case is also fed one byte per call.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "heritaged/protocol/HBusStreamHandler.h"
#include "heritaged/protocol/tests/Frames.h"
#include "platform/testing/ScratchRoot.h"

using namespace hbustest;
using zorvix::testkit::LogCapture;

namespace {

// Keeps text instead of packets, so the tests can compare after the packets are gone.
struct RecordingLog : HBusPacketLog {
  std::vector<std::string> received;
  std::vector<std::string> errors;
  void logReceived(const HBus2Packet& packet) override { received.push_back(packet.toText()); }
  void logError(const std::string& text) override { errors.push_back(text); }
};

// Stores one inner list per call, which lets a test tell two packets in one delivery from two
// deliveries. The hook runs after recording, so it can look at the list that has just arrived.
struct QZRecorder : QZMessageCallback {
  std::vector<std::vector<std::string>> lists;
  std::function<void()> onCall;
  void handleQZPacket(const QZPacketList& packets) override {
    std::vector<std::string> texts;
    for (const auto& packet : packets) texts.push_back(packet->toText());
    lists.push_back(texts);
    if (onCall) onCall();
  }
};

struct GDPRecorder : GDPMessageCallback {
  std::vector<std::string> texts;
  std::vector<std::string> tags;
  std::function<void()> onCall;
  void handleQZPacket(const char* tag, const GDPPacket& packet) override {
    texts.push_back(packet.toText());
    tags.push_back(tag);
    if (onCall) onCall();
  }
};

// One handler with a recording log and one listener of each kind.
struct Rig {
  // Declared ahead of the handler, which is given its address: members are destroyed in reverse,
  // so the log outlives the handler. The handler also holds addresses of the two recorders, so a
  // Rig must not be copied.
  RecordingLog log;
  HBusStreamHandler handler{&log};
  QZRecorder qz;
  GDPRecorder gdp;
  Rig() {
    handler.addQZPacketListener(qz);
    handler.addGDPPacketListener(&gdp);
  }
  // Feeding byte by byte makes the parser carry its state across calls at every possible split of
  // a frame.
  void feed(const std::vector<uint8_t>& data, bool bytewise) {
    if (!bytewise) {
      handler.process_byte("tag", reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()));
      return;
    }
    for (uint8_t b : data) handler.process_byte("tag", reinterpret_cast<const char*>(&b), 1);
  }
  // Flattens the lists, because byte by byte feeding spreads over several calls what one call
  // delivers together.
  std::vector<std::string> qzTexts() const {
    std::vector<std::string> all;
    for (const auto& list : qz.lists) all.insert(all.end(), list.begin(), list.end());
    return all;
  }
};

// The left side is taken by value, so a chain of pluses builds up in one vector and the named
// frames stay unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Works on a copy; `at` must lie inside the frame, as there is no range check.
std::vector<uint8_t> withByte(std::vector<uint8_t> frame, size_t at, uint8_t value) {
  frame[at] = value;
  return frame;
}

}  // namespace

TEST(HBusStreamHandlerTest, FrameTable) {
  const auto protectStatus = bytes("51 5A 32 00 FE 08 00 08 CB");
  const auto switchRequest = bytes("51 5A 32 00 FE 04 09 00 03 00 0C 00 00 00 05 00 86 D5");
  const std::string protectText = "d:0 s:254 f:PROTECT_STATUS_REQ l:0 {}";
  const std::string switchText = "d:0 s:254 f:SWITCH_REQ l:9 {in:12 out:3, lvl:0005, flg:0}";
  const auto longest = gdpFrame(0x10, 268);
  // 269 is 0x010D, one above the limit. Its row feeds only the first 30 bytes, up to the length
  // field, because the frame must be refused there without waiting for any payload.
  const auto tooLong = gdpFrame(0x10, 269);
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::vector<std::string> qz;   // packets delivered, in order
    int gdp;                       // GDP packets delivered
    std::vector<std::string> junk; // "JUNK MSG" reasons logged, in order
    std::vector<std::string> errors;
  };
  // An error text holds the bytes up to and including the one that was refused. That byte is then
  // looked at again as a possible start: in "51 51" the second Q is refused as a second byte and
  // still opens the good frame that follows. A frame with a valid CRC but no decoder, as with
  // function 2, leaves neither a packet nor a junk line.
  const std::vector<Case> cases = {
      {"protect status request", protectStatus, {protectText}, 0, {}, {}},
      {"switch request", switchRequest, {switchText}, 0, {}, {}},
      {"longest GDP frame", longest, {}, 1, {}, {}},
      {"GDP length 269", std::vector<uint8_t>(tooLong.begin(), tooLong.begin() + 30) + protectStatus, {protectText}, 0, {"TOO_BI"}, {hex({tooLong.begin(), tooLong.begin() + 30})}},
      {"wrong last byte", withByte(protectStatus, 8, 0xCC), {}, 0, {"BAD_CRCLO"}, {"51 5a 32 00 fe 08 00 08 cc"}},
      {"wrong second-last byte", withByte(protectStatus, 7, 0x09), {}, 0, {"BAD_CRCHI"}, {"51 5a 32 00 fe 08 00 09"}},
      {"Q then X", text("QX"), {}, 0, {"BAD_2ND"}, {"51 58"}},
      {"QZ then 3", text("QZ3"), {}, 0, {"BAD_3RD"}, {"51 5a 33"}},
      {"GD then X", text("GDX"), {}, 0, {"BAD_3RD"}, {"47 44 58"}},
      {"noise is silent", bytes("00 01 FF 7E 20"), {}, 0, {}, {}},
      {"device link message", bytes("51 5A 32 00 FE 0C 03 AA BB CC 75 F3"),
       {"d:0 s:254 f:DEVICE_LINK_MSG l:3 {aa,bb,cc}"}, 0, {}, {}},
      {"function 2 yields nothing", qzFrame(2, {0, 1, 2}), {}, 0, {}, {}},
      {"stray Q before a frame", text("Q") + protectStatus, {protectText}, 0, {"BAD_2ND"}, {"51 51"}},
      {"stray G before a frame", text("G") + protectStatus, {protectText}, 0, {"BAD_2ND"}, {"47 51"}},
      {"QZ then a frame", text("QZ") + protectStatus, {protectText}, 0, {"BAD_3RD"}, {"51 5a 51"}},
      {"noise, a CRC error, then a good frame", bytes("00 11") + withByte(switchRequest, 17, 0) + switchRequest,
       {switchText}, 0, {"BAD_CRCLO"}, {hex(withByte(switchRequest, 17, 0))}},
      {"frames for any address", qzFrame(8, {}, 77, 3) + gdpFrame(1, 2), {"d:77 s:3 f:PROTECT_STATUS_REQ l:0 {}"}, 1, {}, {}},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", one byte per call" : ", one call"));
      // A new capture and a new Rig for each run keep lines and parser state from leaking into the
      // next case.
      LogCapture capture;
      Rig rig;
      rig.feed(c.input, bytewise);
      EXPECT_EQ(rig.qzTexts(), c.qz);
      EXPECT_EQ(static_cast<int>(rig.gdp.texts.size()), c.gdp);
      std::vector<std::string> junk;
      for (const std::string& line : capture.lines()) {
        // The prefix is ten characters long. For "JUNK MSG: BAD_2ND" the newline stands at 17, so
        // 17 - 10 = 7 characters are the reason.
        if (line.rfind("JUNK MSG: ", 0) == 0) junk.push_back(line.substr(10, line.find('\n') - 10));
      }
      EXPECT_EQ(junk, c.junk);
      EXPECT_EQ(rig.log.errors, c.errors);
      // The packet log sees each delivered packet once, whichever kind it is.
      EXPECT_EQ(rig.log.received.size(), c.qz.size() + c.gdp);
      // After good, bad and noisy input alike, the parser must be back at the start with nothing
      // held.
      EXPECT_EQ(rig.handler.count(), 0u);
      EXPECT_EQ(rig.handler.mode(), HBusStreamHandler::QZ);
    }
  }
}

TEST(HBusStreamHandlerTest, LongestGDPFrameFillsTheBufferAndIsNotLoggedAsError) {
  Rig rig;
  auto frame = gdpFrame(0x10, 268, 5);
  ASSERT_EQ(frame.size(), 300u);
  rig.feed(frame, false);
  ASSERT_EQ(rig.gdp.texts.size(), 1u);
  // The unprogrammed name's bytes, escaped.
  EXPECT_EQ(rig.gdp.texts[0],
            "d:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff s:TEST-APPRC f:10 l:268 seq:5 rsp_seq:0");
  EXPECT_EQ(rig.gdp.tags, std::vector<std::string>{"tag"});
  // A full buffer whose CRC fails is dropped without an error line.
  rig.feed(withByte(frame, 299, frame[299] ^ 1), false);
  // The CRC's last byte was wrong here, so the refusal came only with all 300 bytes held.
  EXPECT_TRUE(rig.log.errors.empty());
  // With the second-last byte wrong the refusal comes one byte earlier, at 299 bytes held, and
  // this time it is logged.
  rig.feed(withByte(frame, 298, frame[298] ^ 1), false);
  ASSERT_EQ(rig.log.errors.size(), 1u);
  // Each byte prints as two digits and a space, except that no space follows the last: 299 * 3 - 1
  // = 896.
  EXPECT_EQ(rig.log.errors[0].size(), 299u * 3 - 1);
  // Shows that the parser recovered from both refusals and can also fill its buffer one byte at a
  // time.
  rig.feed(frame, true);
  EXPECT_EQ(rig.gdp.texts.size(), 2u);
}

// The input alternates GDP, QZ, GDP, QZ. Each QZ listener, in order of registration, gets both QZ
// packets in one list, and only then do the GDP packets follow one by one.
TEST(HBusStreamHandlerTest, OneCallDeliversItsQZPacketsAsOneListBeforeTheGDPPackets) {
  Rig rig;
  std::vector<std::string> order;
  rig.qz.onCall = [&] { order.push_back("qz" + std::to_string(rig.qz.lists.back().size())); };
  rig.gdp.onCall = [&] { order.push_back("gdp"); };
  QZRecorder second;
  second.onCall = [&] { order.push_back("second qz" + std::to_string(second.lists.back().size())); };
  ASSERT_EQ(rig.handler.addQZPacketListener(second), 0);
  rig.feed(gdpFrame(1, 0) + qzFrame(8, {}) + gdpFrame(2, 3) + qzFrame(12, {1}), false);
  EXPECT_EQ(order, (std::vector<std::string>{"qz2", "second qz2", "gdp", "gdp"}));
  // Cuts off the names and compares from the function on; the two packets keep their order on the
  // wire.
  EXPECT_EQ(rig.gdp.texts[0].substr(rig.gdp.texts[0].find(" f:")), " f:01 l:0 seq:0 rsp_seq:0");
  EXPECT_EQ(rig.gdp.texts[1].substr(rig.gdp.texts[1].find(" f:")), " f:02 l:3 seq:0 rsp_seq:0");
}

// Adding and removing return 0 on success and -1 when the listener is already there or is unknown.
// QZ listeners are passed by reference and GDP listeners by pointer.
TEST(HBusStreamHandlerTest, ListenerRegistration) {
  LogCapture capture;
  HBusStreamHandler handler;
  QZRecorder qz;
  GDPRecorder gdp;
  EXPECT_EQ(handler.addQZPacketListener(qz), 0);
  EXPECT_EQ(handler.addQZPacketListener(qz), -1);
  EXPECT_TRUE(capture.contains("QZMessagecallback already exists.\n"));
  EXPECT_EQ(handler.addGDPPacketListener(&gdp), 0);
  EXPECT_EQ(handler.addGDPPacketListener(&gdp), -1);
  EXPECT_TRUE(capture.contains("GDPMessageCallback already exists\n"));
  QZRecorder unknownQZ;
  GDPRecorder unknownGDP;
  EXPECT_EQ(handler.removeQZPacketListener(unknownQZ), -1);
  EXPECT_EQ(handler.removeGDPPacketListener(&unknownGDP), -1);
  EXPECT_EQ(handler.removeQZPacketListener(qz), 0);
  EXPECT_TRUE(capture.contains("QZMessagecallback removed\n"));
  EXPECT_EQ(handler.removeGDPPacketListener(&gdp), 0);
  // A second removal fails just like that of a listener never added.
  EXPECT_EQ(handler.removeQZPacketListener(qz), -1);
  // Registered once each, every frame reaches it once.
  ASSERT_EQ(handler.addQZPacketListener(qz), 0);
  const auto frame = qzFrame(8, {});
  handler.process_byte("", reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));
  EXPECT_EQ(qz.lists.size(), 1u);
}

// A listener that registers another (the gateway's first answer starting the
// device scan) or removes one from inside a delivery must not deadlock; a
// removed listener is never called again, an added one from the next delivery.
TEST(HBusStreamHandlerTest, ListenersMayRegisterAndRemoveInsideADelivery) {
  Rig rig;
  GDPRecorder added;
  GDPRecorder removed;
  ASSERT_EQ(rig.handler.addGDPPacketListener(&removed), 0);
  QZRecorder qzAdded;
  rig.gdp.onCall = [&] {
    // The hook runs for both GDP packets. Without this test the second run would add and remove
    // again, and the expected results of 0 would fail.
    if (rig.gdp.texts.size() == 1) {
      EXPECT_EQ(rig.handler.addGDPPacketListener(&added), 0);
      // The addition counts at once for the duplicate check, even though the new listener is not
      // called for the packet in progress.
      EXPECT_EQ(rig.handler.addGDPPacketListener(&added), -1);
      EXPECT_EQ(rig.handler.removeGDPPacketListener(&removed), 0);
      EXPECT_EQ(rig.handler.addQZPacketListener(qzAdded), 0);
    }
  };
  // Here the listener removes itself during its own call. The QZ pass comes first, so this is over
  // before the GDP hook registers qzAdded.
  rig.qz.onCall = [&] { EXPECT_EQ(rig.handler.removeQZPacketListener(rig.qz), 0); };
  rig.feed(qzFrame(8, {}) + gdpFrame(1, 0) + gdpFrame(2, 0), false);
  EXPECT_EQ(rig.qz.lists.size(), 1u);
  EXPECT_EQ(rig.gdp.texts.size(), 2u);
  EXPECT_TRUE(removed.texts.empty());  // it came after the remover in the first pass
  EXPECT_EQ(added.texts.size(), 1u);    // joined for the second packet
  rig.feed(qzFrame(8, {}), false);
  EXPECT_EQ(rig.qz.lists.size(), 1u);
  // It joined after the first feed's QZ pass, so it sees only the second feed's list.
  EXPECT_EQ(qzAdded.lists.size(), 1u);
}

// A listener registered from another thread while a delivery runs (the scan
// thread started by a GDP listener) waits for the pass and joins cleanly.
TEST(HBusStreamHandlerTest, RegistrationFromAnotherThreadDuringADelivery) {
  Rig rig;
  GDPRecorder scan;
  std::thread scanThread;
  // Atomic because the scan thread writes it; `started` is touched only by the feeding thread and
  // can be a plain bool.
  std::atomic<bool> registered{false};
  bool started = false;
  rig.gdp.onCall = [&] {
    // Starts the thread once only: assigning to a std::thread that has not been joined ends the
    // program.
    if (!started) {
      started = true;
      scanThread = std::thread([&] {
        EXPECT_EQ(rig.handler.addGDPPacketListener(&scan), 0);
        registered = true;
      });
    }
  };
  rig.feed(gdpFrame(1, 0), false);
  // Joined after the feed and not in the hook. Registration waits for the delivery to end, so a
  // join inside it would wait forever.
  scanThread.join();
  EXPECT_TRUE(registered);
  rig.feed(gdpFrame(2, 0), false);
  // The join guarantees that the listener is registered before the second feed, so it gets packet
  // 2 but not packet 1.
  EXPECT_EQ(scan.texts.size(), 1u);
  EXPECT_EQ(rig.handler.removeGDPPacketListener(&scan), 0);
  rig.feed(gdpFrame(3, 0), false);
  EXPECT_EQ(scan.texts.size(), 1u);
}
