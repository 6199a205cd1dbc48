/*
 * Exercises the card's binary protocol at three depths. BinaryCard writes request bytes into a
 * socket pair, runs the reader by hand and compares the reply bytes; CanCard adds a second pair
 * that plays the CAN bus, where a long message is split into frames of 8 bytes; BinaryServer runs
 * the hub, the card's hub client and the card server on one loop thread. An accepted set leaves
 * the card as a text line towards the store, while reads are answered from the parameter model.
 * Model, server and store outlive a test, so TearDown resets them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/testing/BinaryClient.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace {

using zorvix::cardtest::BinaryClient;
using zorvix::cardtest::HubLineClient;
using zorvix::cardtest::payloadOf;
using zorvix::cardtest::request;
using zorvix::testkit::waitUntil;
using Bytes = std::vector<unsigned char>;

std::vector<std::string> gLines;  // the lines the card sent towards the store
// Stands where the sender to the store would be, so a test sees exactly which lines a set
// produced, newline included.
int recordLine(const char* line, size_t length) {
  gLines.emplace_back(line, length);
  return 0;
}

// A binary-mode card driven without a loop: each test writes a client's
// bytes into one end of a socket pair, runs the reader once and takes the
// replies from the same end.
class BinaryCard : public ::testing::Test {
 protected:
  // The expected bytes in the tests rest on this model: slot 1 has four parameters, 0x6000 and
  // 0x6001 listed under the menu Status, then the array 0x7000 with 3 elements and 0x7001, which
  // cannot be set. Adding a parameter here changes the counts in the replies.
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    gLines.clear();
    param_set_current_slot(1);
    param_register(1, "t");
    param_register_str(1, "s");
    for (int i = 0; i < 3; ++i) param_register(1, "a%d", i);
    qlp_init("mvcard", 17, nullptr, nullptr);
    qlp_set_value_handlers(nullptr, nullptr);
    qlp_menu_new(1, 0, 0, -1, "Status");
    t_ = qlp_param_new(1, 0x6000, "T", QLP_INT16, 2, 1, 0, 0, 0, qlp_constraint_range(-10, 10));
    qlp_link_param_cb("t", nullptr, recordLine, t_);
    s_ = qlp_param_new(1, 0x6001, "S", QLP_STRING, 8, 1, 0, 3, 0, nullptr);
    qlp_link_param_cb("s", nullptr, recordLine, s_);
    qlp_menu_group_add(1, "Config");
    qlp_param* arr = qlp_param_new(1, 0x7000, "Arr", QLP_INT16_ARRAY, 2, 1, 0, 0, 3, nullptr);
    qlp_link_array_param("a%zu", arr);
    // qlp_link_array_param takes no line sender, so it is put into the entry here; without it the
    // array sets would not show up in gLines.
    scl_find_in(1, "a%zu")->notify = recordLine;
    qlp_param_new(1, 0x7001, "RO", QLP_INT16, 2, 0, 0, 0, 0, nullptr);
    qlp_slot_publish(1);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    // The server takes over pair_[0]; TearDown closes only pair_[1] itself and leaves the other
    // end to qlp_server_reset.
    ASSERT_EQ(qlp_adopt_client(pair_[0]), 0);
  }

  void TearDown() override {
    qlp_server_reset();
    if (pair_[1] >= 0) ::close(pair_[1]);
    qlp_binary_reset();
    qlp_model_reset();
    param_store_reset();
  }

  // Writes the bytes, runs the reader once; the reader's result.
  int feed(const std::string& bytes) {
    EXPECT_EQ(::write(pair_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return qlp_read_tcp(pair_[0], nullptr);
  }

  // Every whole message the card has sent so far.
  std::vector<qlp_msg> replies() {
    char buffer[65536];
    for (;;) {
      // MSG_DONTWAIT lets an empty socket end the loop instead of blocking the test. Bytes of an
      // unfinished message stay in pending_ for the next call.
      const ssize_t n = ::recv(pair_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    std::vector<qlp_msg> out;
    qlp_msg m;
    while (qlp_take_tcp(pending_, &m) == 1) out.push_back(m);
    return out;
  }

  // One request to slot 1 and its one reply's payload; empty with a failure
  // when there is not exactly one.
  Bytes ask(unsigned type, const Bytes& payload, unsigned destination = 0x11) {
    const qlp_msg m = request(destination, type, payload);
    // The reader runs inside feed, on this thread, so the reply is already in the socket when feed
    // returns.
    EXPECT_EQ(feed(qlp_wire(&m)), 0);
    const std::vector<qlp_msg> got = replies();
    EXPECT_EQ(got.size(), 1u) << "type " << type;
    if (got.size() != 1) return {};
    // A reply has the request's type with bit 0x80 set and the two addresses exchanged: 0x45 sent
    // to 0x11 comes back as 0xC5 from 0x11.
    EXPECT_EQ(got[0].type, type | 0x80);
    EXPECT_EQ(got[0].source, destination);
    EXPECT_EQ(got[0].destination, kQlpControllerAddress);
    return payloadOf(got[0]);
  }

  zorvix::testkit::LogCapture log;
  int pair_[2] = {-1, -1};
  std::string pending_;
  qlp_param* t_ = nullptr;
  qlp_param* s_ = nullptr;
};

// Text travels with its terminating zero, and the length byte counts it: "Config" takes 7 bytes.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(BinaryCard, WrongMagicOrLengthDropsTheClient) {
  // The header has nine bytes: four of magic, source, destination, type, and the payload length
  // with the high byte first. Here the fourth byte is E4 instead of E5; in the second message the
  // magic is right and the length is 0x0105.
  EXPECT_NE(feed(std::string("\xBA\xD2\xAC\xE4\x02\x11\x45\x00\x00", 9)), 0);
  EXPECT_TRUE(log.contains("qlp_read_tcp: invalid message start"));
  EXPECT_NE(feed(std::string("\xBA\xD2\xAC\xE5\x02\x11\x45\x01\x05", 9)), 0) << "261 bytes announced";
  EXPECT_TRUE(log.contains("qlp_read_tcp: message length is too large"));
}

TEST_F(BinaryCard, AMessageSplitOverSegmentsIsServedWhenWhole) {
  const qlp_msg m = request(0x11, 0x48, {0, 0x60, 0x00});
  const std::string wire = qlp_wire(&m);
  // The 12 bytes are 9 of header and 3 of payload. The cuts fall after byte 2, inside the magic,
  // and after byte 10, one byte into the payload, so the reader must hold both a torn header and a
  // torn payload.
  for (const std::string& part : {wire.substr(0, 2), wire.substr(2, 8), wire.substr(10)}) {
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(feed(part), 0);
  }
  std::vector<qlp_msg> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(payloadOf(got[0]), (Bytes{0, 0x60, 0x00, 2, 'T', 0}));
  // Two in one segment are both served.
  EXPECT_EQ(feed(wire + wire), 0);
  EXPECT_EQ(replies().size(), 2u);
}

TEST_F(BinaryCard, RequestsAreAnsweredFromTheModel) {
  // These settings exist on one parameter each, so the same request for the other parameter shows
  // the QLP_NOT_AVAILABLE reply.
  qlp_param_set_mib_object(t_, "abcdef7");
  qlp_param_set_extra(s_, 5);
  qlp_set_product_text("61473.1.1.9");
  qlp_ext_new_string(1, 0, "x");
  // The first payload byte is 0 in a request and the status in a reply; a refused request comes
  // back with its own bytes after the status. In the 0x47 reply for T the constraint stands last:
  // a type, its length 5, a zero, then both limits as two bytes each, so FF F6 is -10 and 00 0A is
  // 10. The array has 3 elements, so index 1 is read and index 3 is out of range.
  const struct {
    unsigned type;
    Bytes request, reply;
  } cases[] = {
      {0x45, {0}, {0, 0, 4}},
      {0x47, {0, 0x60, 0x00}, {0, 0x60, 0x00, 16, 2, QLP_INT16, 0, 2, 1, 0, 0, 2, 'T', 0, 1, 5, 0, 0xFF, 0xF6, 0, 10}},
      {0x48, {0, 0x60, 0x01}, {0, 0x60, 0x01, 2, 'S', 0}},
      {0x49, {0, 0x60, 0x00}, {0, 0x60, 0x00, 2, 0, 0}},
      {0x49, {0, 0x60, 0x01}, {0, 0x60, 0x01, 1, 0}},
      {0x49, {0, 0x70, 0x00}, {0, 0x70, 0x00, 6, 0, 0, 0, 0, 0, 0}},
      {0x4C, {0, 0x70, 0x00, 0, 1}, {0, 0x70, 0x00, 0, 1, 2, 0, 0}},
      {0x4C, {0, 0x70, 0x00, 0, 3}, {QLP_OUT_OF_RANGE, 0x70, 0x00, 0, 3}},
      {0x4C, {0, 0x60, 0x00, 0, 0}, {QLP_FAILED, 0x60, 0x00, 0, 0}},
      {0x4E, {0}, {0, 0, 1}},
      {0x4F, {0, 0, 0}, {0, 0, 0, 1, 0, 1}},
      {0x50, {0, 1}, join({0, 1, 0, 7}, text("Config"))},
      {0x50, {0, 9}, join({0, 9, 0, 8}, text("Unknown"))},
      {0x51, {0, 0}, {0, 0, 1}},
      {0x52, {0, 0, 0}, join(join({0, 0, 0, 7}, text("Status")), {0, 0})},
      {0x52, {0, 1, 0}, join(join({0, 1, 0, 7}, text("Config")), {1, 0})},
      {0x53, {0, 0, 0}, {0, 0, 0, 2, 0x60, 0x00, 0x60, 0x01}},
      {0x5A, {0, 0, 0}, {0, 0, 0, 2}},
      {0x5A, {0, 5, 5}, {QLP_FAILED, 5, 5}},
      {0x56, {0}, join({0, 12}, text("61473.1.1.9"))},
      {0x57, {0, 0x60, 0x00}, join({0, 0x60, 0x00, 8}, text("abcdef7"))},
      {0x57, {0, 0x60, 0x01}, {QLP_NOT_AVAILABLE, 0x60, 0x01}},
      {0x5B, {0, 0x60, 0x01}, {0, 0x60, 0x01, 1, 5}},
      {0x5B, {0, 0x60, 0x00}, {QLP_NOT_AVAILABLE, 0x60, 0x00}},
      {0x47, {0, 0x69, 0x99}, {QLP_FAILED, 0x69, 0x99}},
      {0x47, {0, 0x60}, {QLP_BAD_LENGTH, 0x60}},
      {0x55, {0, 1, 2}, {QLP_FAILED, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.type, c.request), c.reply) << "type " << std::hex << c.type;
  EXPECT_TRUE(log.contains("UNSUPPORTED cmd: 55"));
}

TEST_F(BinaryCard, CountsAndPagesOfOidsFollowTheListingOrder) {
  // 300 parameters in slot 2 named against their OID order, so the listing
  // order (by name) is the reverse of it.
  for (int i = 0; i < 300; ++i)
    qlp_param_new(2, 0x100 + static_cast<unsigned>(i), str_format("P%03d", 299 - i), QLP_INT16, 2, 0, 0, 0, 0, nullptr);
  qlp_slot_publish(2);
  // The TCP reader serves the card's own address only: slot 2 is reached
  // through the dispatcher, as the CAN bus reaches it.
  qlp_msg count = request(0x12, 0x45, {0});
  // Address 0x12 means slot 2, as 0x11 means slot 1.
  qlp_dispatch(&count);
  std::vector<qlp_msg> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].source, 0x12);
  EXPECT_EQ(got[0].destination, 0x02);
  EXPECT_EQ(got[0].type, 0xC5);
  // The count has its high byte first: 0x012C is 300.
  EXPECT_EQ(payloadOf(got[0]), (Bytes{0, 0x01, 0x2C}));

  // A request names a position in the listing, and a reply holds at most 128 OIDs. From 200 the
  // remaining 100 fit; from 0 the page is cut at 128; 400 lies past the end, so the reply gives
  // position 300 and no OIDs.
  const struct {
    unsigned start, first, n;
  } pages[] = {{200, 200, 100}, {0, 0, 128}, {400, 300, 0}};
  for (const auto& page : pages) {
    qlp_msg m = request(0x12, 0x46, {0, static_cast<unsigned char>(page.start >> 8), static_cast<unsigned char>(page.start)});
    qlp_dispatch(&m);
    got = replies();
    ASSERT_EQ(got.size(), 1u);
    const Bytes reply = payloadOf(got[0]);
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(reply[1] << 8 | reply[2], static_cast<int>(page.first));
    EXPECT_EQ(reply[3], page.n);
    // Four bytes come first, the status, the position in two bytes and the number of OIDs; each
    // OID then takes two.
    ASSERT_EQ(reply.size(), 4 + 2 * page.n);
    if (page.n) {
      // Position k holds the name P followed by k, which was created with i = 299 - k. For the
      // page from 200 the first OID is therefore 0x100 + 99 = 0x163.
      EXPECT_EQ(reply[4] << 8 | reply[5], static_cast<int>(0x100 + 299 - page.first)) << page.start;
    }
  }
}

TEST_F(BinaryCard, SetsGoToTheStoreAsLinesAndRefusalsChangeNothing) {
  // A 0x4A payload is a status byte, the OID, a length and the value; 0x4D has a two-byte element
  // index before the length. FF F6 is -10, the lower limit itself, and is accepted. The text with
  // a newline is refused, since it would reach the store as two lines. Four bytes for the array
  // set its first two elements and give one line for each.
  const struct {
    unsigned type;
    Bytes request;
    unsigned status;
    std::vector<std::string> lines;
  } cases[] = {
      {0x4A, {0, 0x60, 0x00, 2, 0x80, 0x00}, QLP_REFUSED, {}},  // -32768 is outside -10..10
      {0x4A, {0, 0x60, 0x00, 2, 0xFF, 0xF6}, QLP_OK, {"t=-10\n"}},
      {0x4A, {0, 0x60, 0x00, 2, 0x00}, QLP_BAD_LENGTH, {}},
      {0x4A, {0, 0x70, 0x01, 2, 0, 1}, QLP_NOT_READY, {}},
      {0x4A, join({0, 0x60, 0x01, 4}, text("abc")), QLP_OK, {"s=abc\n"}},
      {0x4A, join({0, 0x60, 0x01, 10}, text("123456789")), QLP_REFUSED, {}},
      {0x4A, join({0, 0x60, 0x01, 7}, text("a\nquit")), QLP_REFUSED, {}},
      {0x4A, {0, 0x60, 0x01, 0}, QLP_REFUSED, {}},
      {0x4A, {0, 0x70, 0x00, 4, 0, 1, 0, 2}, QLP_OK, {"a0=1\n", "a1=2\n"}},
      {0x4D, {0, 0x70, 0x00, 0, 2, 2, 0, 7}, QLP_OK, {"a2=7\n"}},
      {0x4D, {0, 0x70, 0x00, 0, 3, 2, 0, 7}, QLP_OUT_OF_RANGE, {}},
      {0x4D, {0, 0x70, 0x00, 0, 0, 4, 0, 0, 0, 7}, QLP_BAD_LENGTH, {}},
      {0x4D, {0, 0x60, 0x00, 0, 0, 2, 0, 7}, QLP_FAILED, {}},
  };
  for (const auto& c : cases) {
    // Each row must see only its own lines; a refused set has to leave this list empty.
    gLines.clear();
    Bytes expected = c.request;
    expected[0] = static_cast<unsigned char>(c.status);
    EXPECT_EQ(ask(c.type, c.request), expected) << "the request with its status";
    EXPECT_EQ(gLines, c.lines);
  }
}

TEST_F(BinaryCard, DescriptorsCarryWidgetsAndAnOversizedConstraintBecomesAnErrorLabel) {
  qlp_param_set_shown(s_, 0);
  replies();  // the trap of that change
  Bytes reply = ask(0x47, {0, 0x60, 0x01});
  ASSERT_GT(reply.size(), 10u);
  // Byte 10 of a descriptor reply is the widget, byte 11 the length of the name, and the name
  // starts at byte 12.
  EXPECT_EQ(reply[10], 2) << "a hidden parameter is described with widget 2";

  // Forty labels of 16 characters and a zero come to 680 bytes, far more than the constraint's
  // one-byte length can express.
  qlp_constraint* many = qlp_constraint_int_choice({"choice number 00"});
  for (int i = 1; i < 40; ++i) many->choices.push_back({i, str_format("choice number %02d", i)});
  qlp_param_new(1, 0x6100, "Big", QLP_INT16, 2, 1, 0, 7, 0, many);
  reply = ask(0x47, {0, 0x61, 0x00});
  ASSERT_GT(reply.size(), 22u);
  EXPECT_EQ(reply[10], 12);
  // The length leaves out itself, the three bytes before it and the one byte after it. For T
  // above, 21 bytes in all give 16.
  EXPECT_EQ(reply[3], reply.size() - 5);
  // The constraint follows the name directly. "Big" with its zero takes 4 bytes, so it starts at
  // 12 + 4 = 16.
  const size_t constraint = 12 + reply[11];
  EXPECT_EQ(reply[constraint], QLP_CONSTRAINT_INT_CHOICE);
  EXPECT_EQ(reply[constraint + 2], 1) << "one label";
  // The label's text starts 6 bytes into the constraint and ends with a zero, which this
  // constructor needs to find the end.
  const std::string label(reinterpret_cast<const char*>(&reply[constraint + 6]));
  EXPECT_EQ(label.rfind("<html><center>Constraint error.<br>", 0), 0u) << label;
  EXPECT_NE(label.find("<bg#FF0000;fg#FFFFFF>"), std::string::npos);
  EXPECT_TRUE(log.contains("PARAM: Big (6100) Constraint is too large"));
}

TEST_F(BinaryCard, ExtendedOidsComeInChunksOf252Bytes) {
  qlp_ext_new(1, 0x20, 3, Bytes(598, 0xAB));  // 600 bytes with the kind
  // 600 bytes make 252 + 252 + 96. Each reply names the chunk to ask for next, and 0 there marks
  // the last one.
  const struct {
    unsigned index, next, n;
  } chunks[] = {{0, 1, 252}, {1, 2, 252}, {2, 0, 96}};
  for (const auto& c : chunks) {
    const Bytes reply = ask(0x59, {0, 0, 0x20, 0, static_cast<unsigned char>(c.index)});
    // Ahead of the data stand the 5 bytes of the request, the next index in two bytes and the
    // chunk's size.
    ASSERT_EQ(reply.size(), 8 + c.n) << c.index;
    EXPECT_EQ(reply[5] << 8 | reply[6], static_cast<int>(c.next));
    EXPECT_EQ(reply[7], c.n);
  }
  // Past the end: no reply; the request after it is the next one answered.
  const qlp_msg past = request(0x11, 0x59, {0, 0, 0x20, 0, 3});
  ASSERT_EQ(feed(qlp_wire(&past)), 0);
  // A late answer to the request past the end would be counted here as well, and ask would fail on
  // two replies.
  EXPECT_EQ(ask(0x59, {0, 0, 0x21, 0, 0}), (Bytes{QLP_FAILED, 0, 0x21, 0, 0})) << "unknown extended OID";
}

TEST_F(BinaryCard, OtherAddressesAndInactiveSlotsGetNoAnswer) {
  const qlp_msg otherCard = request(0x12, 0x45, {0});
  const qlp_msg inactive = request(0x11 + 40, 0x45, {0});
  // A set of OID 0xFF03 is taken as the connection handshake, not as a parameter change; its value
  // 1 shows up as force=1 in the log.
  const qlp_msg handshake = request(0x11, 0x4A, {0, 0xFF, 0x03, 2, 0, 1});
  // All three go in one write, so the reader must go on to the next message after each one it does
  // not answer.
  ASSERT_EQ(feed(qlp_wire(&otherCard) + qlp_wire(&inactive) + qlp_wire(&handshake)), 0);
  EXPECT_TRUE(log.contains("ERROR: Received a packet not for us"));
  EXPECT_TRUE(log.contains("qlp.c: connection handshake, force=1"));
  EXPECT_EQ(ask(0x45, {0}), (Bytes{0, 0, 4})) << "the marker request is the first answered";
}

TEST_F(BinaryCard, ModelChangesAreSentAsTraps) {
  qlp_param_set_enabled(1, 0x6000, 0);
  qlp_param_set_name(s_, "S2");
  qlp_menu_set_state(qlp_menu_find(1, 1, 0), 1);
  qlp_param_set_constraint(t_, qlp_constraint_range(0, 5));
  qlp_send_text_trap(1, 5, "hi");
  // The five changes were made without reading in between, so this also checks that each sends
  // exactly one trap and that they arrive in order.
  const std::vector<qlp_msg> got = replies();
  ASSERT_EQ(got.size(), 5u);
  for (const qlp_msg& m : got) {
    // The two 0x11 are unrelated: one is the message type of a trap, the other the address of slot
    // 1.
    EXPECT_EQ(m.type, 0x11);
    EXPECT_EQ(m.source, 0x11);
    EXPECT_EQ(m.destination, 2);
  }
  EXPECT_EQ(payloadOf(got[0]), (Bytes{2, 0x60, 0x00, 0})) << "access now 0";
  EXPECT_EQ(payloadOf(got[1]), (Bytes{2, 0x60, 0x01, 2}));
  EXPECT_EQ(payloadOf(got[2]), (Bytes{3, 0x01, 0x00, 1}));
  EXPECT_EQ(payloadOf(got[3]), (Bytes{2, 0x60, 0x00, 2, 0, 0}));
  // The length 3 counts the two letters and the terminating zero.
  EXPECT_EQ(payloadOf(got[4]), (Bytes{5, 3, 'h', 'i', 0}));
}

TEST_F(BinaryCard, TheCardInformationBlockFillsSerialAndProductWhenItNamesThisCard) {
  zorvix::testkit::ScratchRoot root;
  qlp_param* serial = qlp_param_new(1, 0xFF01, "Serial", QLP_STRING, 17, 0, 0, 0, 0, nullptr);
  // The block has 512 bytes with text at fixed places: the card's name at 32, which must match the
  // one given to qlp_init, the serial at 48 and the product version at 64.
  std::string block(512, '\0');
  block.replace(0, 9, "Board A\x01z");
  block.replace(32, 6, "mvcard");
  // The literal is split because a hex escape would otherwise take the digits 123 into itself. The
  // unprintable byte is dropped from the serial, which leaves SN123.
  block.replace(48, 6, "SN\x7f""123");
  // Only digits and dots reach the product text: "v1.2-b3 x4" becomes "1.234".
  block.replace(64, 10, "v1.2-b3 x4");
  root.write("/etc/cardinfo", block);
  qlp_load_card_info(1, "/etc/cardinfo");
  EXPECT_STREQ(qlp_param_get_str(serial), "SN123");
  EXPECT_STREQ(qlp_product_text(), "1.234");
  const std::vector<qlp_msg> got = replies();
  ASSERT_EQ(got.size(), 1u) << "the serial's new value is announced";
  // A new value is announced with type 0x10, unlike the changes of name, access or constraint,
  // which go out as 0x11.
  EXPECT_EQ(got[0].type, 0x10);

  block.replace(32, 6, "other!");
  block.replace(48, 6, "SN9999");
  root.write("/etc/cardinfo", block);
  qlp_load_card_info(1, "/etc/cardinfo");
  EXPECT_STREQ(qlp_param_get_str(serial), "SN123") << "another card's block changes nothing";
  root.write("/etc/cardinfo", block.substr(0, 511));
  qlp_load_card_info(1, "/etc/cardinfo");
  EXPECT_STREQ(qlp_param_get_str(serial), "SN123");
}

// ------------------------------------------------------------------- CAN

class CanCard : public BinaryCard {
 protected:
  // The TCP client of the base class stays connected, so a test can tell whether a message took
  // the bus or TCP. The card gets can_[0]; the test reads the card's frames from can_[1].
  void SetUp() override {
    BinaryCard::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, can_), 0);
    qlp_set_can_fd(can_[0]);
  }
  void TearDown() override {
    ::close(can_[0]);
    ::close(can_[1]);
    BinaryCard::TearDown();
  }

  std::vector<qlp_can_record> frames() {
    std::vector<qlp_can_record> out;
    qlp_can_record r;
    while (::recv(can_[1], &r, sizeof r, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof r)) out.push_back(r);
    return out;
  }

  static qlp_can_record frame(unsigned destination, unsigned type, uint32_t bits, const Bytes& data) {
    qlp_can_record r;
    r.flags = kQlpCanExtended;
    // The identifier holds the source from bit 22 (2, the controller), the destination from bit
    // 16, the type from bit 8, and the first and last marks below that.
    r.id = 2u << 22 | destination << 16 | type << 8 | bits;
    r.length = static_cast<uint16_t>(data.size());
    std::memcpy(r.data, data.data(), std::min<size_t>(data.size(), 8));
    return r;
  }

  int can_[2] = {-1, -1};
};

TEST_F(CanCard, TheCrcIsKermit) { EXPECT_EQ(qlp_crc("123456789", 9), 0x2189); }

TEST_F(CanCard, ALongPayloadGoesOutInFragmentsAndComesBackWhole) {
  // A 20-byte set request, fragmented as the control software would.
  Bytes set = {0, 0x70, 0x00, 6, 0, 1, 0, 2, 0, 3};
  // Zeros bring the payload to 20 bytes. The first frame spends 4 bytes on length and CRC and
  // carries 4 of payload, so 4 + 8 + 8 fills exactly three frames.
  set.resize(20, 0);
  qlp_msg m = request(0x11, 0x4A, set);
  qlp_send_can(&m);
  const std::vector<qlp_can_record> out = frames();
  ASSERT_EQ(out.size(), 3u);
  // The CRC covers the whole payload before it is split, not the single frames.
  const uint16_t crc = qlp_crc(set.data(), set.size());
  const uint32_t id = 2u << 22 | 0x11u << 16 | 0x4Au << 8;
  EXPECT_EQ(out[0].id, id | kQlpCanFirst);
  EXPECT_EQ(out[1].id, id);
  EXPECT_EQ(out[2].id, id | kQlpCanLast);
  for (const qlp_can_record& r : out) {
    EXPECT_EQ(r.length, 8);
    EXPECT_EQ(r.flags, kQlpCanExtended);
  }
  EXPECT_EQ(Bytes(out[0].data, out[0].data + 8), (Bytes{0, 20, static_cast<unsigned char>(crc >> 8),
                                                        static_cast<unsigned char>(crc), 0, 0x70, 0x00, 6}));
  // The identifiers name the controller as source and slot 1 as destination, so the card's own
  // frames can be fed back to it as a request. The value length 6 covers three elements, and the
  // padding after them sets nothing.
  for (const qlp_can_record& r : out) qlp_can_receive(&r);
  EXPECT_EQ(gLines, (std::vector<std::string>{"a0=1\n", "a1=2\n", "a2=3\n"}));
  // The reply (status, 20 bytes) goes back on the bus, not TCP.
  const std::vector<qlp_can_record> reply = frames();
  ASSERT_EQ(reply.size(), 3u);
  // Source and destination are exchanged and the type is 0x4A with bit 0x80 set, which gives 0xCA.
  EXPECT_EQ(reply[0].id, (0x11u << 22 | 2u << 16 | 0xCAu << 8 | kQlpCanFirst));
  EXPECT_TRUE(replies().empty());
  // A short message is one frame with both marks.
  qlp_can_record single = frame(0x11, 0x48, kQlpCanFirst | kQlpCanLast, {0, 0x60, 0x00});
  qlp_can_receive(&single);
  const std::vector<qlp_can_record> answer = frames();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].id & 0x18, 0x18u);
  // A message in one frame has no length and CRC in front; the payload starts at the first data
  // byte.
  EXPECT_EQ(Bytes(answer[0].data, answer[0].data + answer[0].length), (Bytes{0, 0x60, 0x00, 2, 'T', 0}));
}

TEST_F(CanCard, BrokenFragmentSequencesAreLoggedAndDropped) {
  const Bytes body = {0, 0x70, 0x00, 2, 0, 9, 0, 0, 0};  // 9 bytes: sets a0 to 9
  const uint16_t crc = qlp_crc(body.data(), body.size());
  // Announces 9 bytes and brings the first 4 of them; rest holds the other 5. The two variants
  // below each spoil one field: the low CRC byte is one too high, or the length says 10.
  const Bytes first = {0, 9, static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc), 0, 0x70, 0x00, 2};
  const Bytes badCrc = {0, 9, static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc + 1), 0, 0x70, 0, 2};
  const Bytes longer = {0, 10, static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc), 0, 0x70, 0, 2};
  const Bytes rest = {0, 9, 0, 0, 0};
  // Each row breaks one rule: a last frame needs a first one before it, CRC and length must match,
  // and a middle frame must be full, which the 5 bytes of rest are not. When a second first frame
  // arrives, the 4 payload bytes held from the earlier one are thrown away.
  const struct {
    std::vector<qlp_can_record> frames;
    const char* line;
  } cases[] = {
      {{frame(0x11, 0x4A, kQlpCanLast, rest)}, "discarding trailing fragment"},
      {{frame(0x11, 0x4A, kQlpCanFirst, badCrc), frame(0x11, 0x4A, kQlpCanLast, rest)}, "discard- bad CRC"},
      {{frame(0x11, 0x4A, kQlpCanFirst, longer), frame(0x11, 0x4A, kQlpCanLast, rest)}, "discard- bad length 9 != 10"},
      {{frame(0x11, 0x4A, kQlpCanFirst, first), frame(0x11, 0x4A, 0, rest), frame(0x11, 0x4A, kQlpCanLast, rest)},
       "discard- incomplete middle packet"},
      {{frame(0x11, 0x4A, kQlpCanFirst, first), frame(0x11, 0x4A, kQlpCanFirst, first)}, "message truncated, discarding 4"},
      {{frame(0x12, 0x4A, kQlpCanFirst | kQlpCanLast, {0})}, "ERROR: Received a packet not for us"},
  };
  for (const auto& c : cases) {
    // The line must come from this row, as several rows log similar texts.
    log.clear();
    for (const qlp_can_record& r : c.frames) qlp_can_receive(&r);
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    // The bus reader serves on: a whole message after it is the first answer.
    qlp_can_record marker = frame(0x11, 0x45, kQlpCanFirst | kQlpCanLast, {0});
    qlp_can_receive(&marker);
    const std::vector<qlp_can_record> out = frames();
    // One frame in all means that the marker was answered and the broken sequence was not.
    ASSERT_EQ(out.size(), 1u) << c.line;
    EXPECT_EQ(out[0].id >> 8 & 0xFF, 0xC5u) << c.line;
  }
  // Every body above would have set a0, so an empty list shows that no broken sequence reached the
  // model.
  EXPECT_TRUE(gLines.empty());
  // The whole sequence is served.
  for (const qlp_can_record& r : {frame(0x11, 0x4A, kQlpCanFirst, first), frame(0x11, 0x4A, kQlpCanLast, rest)})
    qlp_can_receive(&r);
  EXPECT_EQ(gLines, (std::vector<std::string>{"a0=9\n"}));
}

TEST_F(CanCard, ValueNotificationsOfTcpOnlyParametersStayOffTheBus) {
  qlp_param_set_tcp_only(s_, 1);
  qlp_send_value(s_);
  qlp_send_value(t_);
  // Two values were sent and each side got one message. A number's notification has 6 bytes,
  // status, OID, length and value, so it fits one frame and frames can be counted as messages.
  EXPECT_EQ(replies().size(), 1u);
  EXPECT_EQ(frames().size(), 1u);
}

// ------------------------------------------------- over TCP, with a hub

// The card as a program runs it: the store's hub, the card's own hub client
// feeding the slot-control entries, the card server, one loop on a thread.
class BinaryServer : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(1);
    param_register(1, "t");
    param_register(1, "a");
    loop_ = eventloop_new();
    // The callback does nothing; the timer is here for its interval. It ends a quiet wait after 10
    // ms, so the loop soon sees the quit that TearDown sets from another thread.
    eventloop_set_timer(loop_, 0, 10000, [](void*) {}, nullptr);
    // Port 0 lets the system choose a free port, which is asked for afterwards, so test runs do
    // not collide on a fixed number.
    ASSERT_GE(event_comm_server_at(loop_, "127.0.0.1", 0, 1), 0);
    hubPort_ = event_comm_server_port();
    // Closes the circle: lines the hub sends out come back through this client to the slot-control
    // entries, as a store's confirmation does in the running card.
    own_ = event_comm_connect_lines("127.0.0.1", hubPort_, loop_, scl_dispatch_line);
    ASSERT_NE(own_, nullptr);
    qlp_init("mvcard", 17, loop_, nullptr);
    qlp_set_value_handlers(nullptr, nullptr);
    qlp_link_param("t", qlp_param_new(1, 0x6000, "T", QLP_INT16, 2, 1, 0, 0, 0, qlp_constraint_range(-10, 10)));
    qlp_slot_publish(1);
    ASSERT_GE(qlp_listen_at("127.0.0.1", 0, 1), 0);
    // Started last, so that the loop, the model and the listeners are complete before a second
    // thread uses them.
    thread_ = std::thread([this] { eventloop_run(loop_); });
  }

  // The loop's thread is stopped and joined first, because the resets below change state it works
  // on. The hub client and the hub go before the loop they are attached to.
  void TearDown() override {
    eventloop_quit(loop_, 1);
    if (thread_.joinable()) thread_.join();
    qlp_server_reset();
    event_comm_free(own_);
    event_hub_reset();
    eventloop_free(loop_);
    qlp_binary_reset();
    qlp_model_reset();
    param_store_reset();
  }

  zorvix::testkit::LogCapture log;
  eventloop* loop_ = nullptr;
  event_comm* own_ = nullptr;
  int hubPort_ = 0;
  std::thread thread_;
};

TEST_F(BinaryServer, HubLinesSetsAndTheirValueNotificationsTravelOverTcp) {
  HubLineClient hub(hubPort_);
  BinaryClient one(qlp_listen_port()), two(qlp_listen_port());
  ASSERT_TRUE(hub.connected() && one.connected() && two.connected());
  // A connect can succeed before the loop has accepted the client. Without this wait the second
  // client could miss the first reply, which goes only to clients the server already has.
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 2; }));

  // Type 0x44 carries a plain hub line, without a newline, which the card passes on to the hub.
  ASSERT_TRUE(one.send(request(0x11, 0x44, {'a', '=', '1'})));
  EXPECT_TRUE(hub.waitForLine("a=1"));
  qlp_msg reply;
  for (BinaryClient* c : {&one, &two}) {
    ASSERT_TRUE(c->readType(0xC4, &reply)) << "every client hears every reply";
    EXPECT_EQ(payloadOf(reply), (Bytes{0}));
  }
  ASSERT_TRUE(one.send(request(0x11, 0x44, {'b', '\n', 'q', 'u', 'i', 't'})));
  ASSERT_TRUE(one.readType(0xC4, &reply));
  EXPECT_EQ(reply.payload[0], QLP_REFUSED) << "one hub line, never two";

  // A set reaches the store; the store's confirmation comes back as 0x10.
  ASSERT_TRUE(one.send(request(0x11, 0x4A, {0, 0x60, 0x00, 2, 0, 5})));
  EXPECT_TRUE(hub.waitForLine("t=5")) << "the line after the refused one";
  // The second client asked for nothing. The set went to the hub as t=5, came back through the
  // card's own hub client, changed the value and was then announced to the TCP clients.
  ASSERT_TRUE(two.readType(0x10, &reply));
  EXPECT_EQ(payloadOf(reply), (Bytes{0, 0x60, 0x00, 2, 0, 5}));

  // Without a reboot text, a reboot request tells the hub to quit.
  ASSERT_TRUE(one.send(request(0x11, 0x43, {0})));
  ASSERT_TRUE(one.readType(0xC3, &reply));
  EXPECT_EQ(payloadOf(reply), (Bytes{0}));
  // Nothing is registered under the name quit here, so the word is only logged as an unknown key,
  // and that line proves it was sent. It is logged on the loop's thread, hence the wait.
  EXPECT_TRUE(waitUntil([this] { return log.contains("parse_cb: Key not found <quit>"); }));
}

TEST_F(BinaryServer, AStoredRebootTextIsTheAnswerToARebootRequest) {
  // The text comes as the card's own hub client's line; given here before
  // the request is sent.
  std::string line = "reboot=power cycle the frame";
  scl_dispatch_line(nullptr, line.data(), static_cast<int>(line.size()));
  BinaryClient client(qlp_listen_port());
  ASSERT_TRUE(client.send(request(0x11, 0x43, {0})));
  qlp_msg reply;
  ASSERT_TRUE(client.readType(0xC3, &reply));
  // The stored text is the whole payload, with its zero but without a status byte in front, unlike
  // the single 0 that answers when no text is stored.
  EXPECT_EQ(payloadOf(reply), text("power cycle the frame"));
}

}  // namespace
