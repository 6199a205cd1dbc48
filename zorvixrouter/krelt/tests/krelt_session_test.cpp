// The Krelt protocol on one session with a fixture frame: the reply bytes of
// each command, the framing of split and joined requests, the logical lists
// sent only when changed, port codes, head layouts, the reboot and upgrade.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/krelt/KreltSession.h"
#include "zorvixrouter/logical/LogicalLists.h"

namespace {

using namespace zorvix::krelt;

// Appends value by value, so zero bytes stay in the string, where a plain literal would end at the
// first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += char(v);
  return out;
}

// Builds a frame from the big-endian command and payload length. Requests and replies share this
// layout, so the tests also use it for the expected replies: command 16 with three bytes gives 0
// 16, 0 0 0 3, then the three.
std::string request(int command, const std::string& payload = "") {
  std::string out = bytes({command >> 8, command & 0xFF});
  const uint32_t n = uint32_t(payload.size());
  out += bytes({int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)});
  return out + payload;
}

// Feeds raw request bytes to one session and records what comes out: reply frames, device notices,
// head layout sets and reboots. The session keeps a reference to the facts, so a test may replace
// one of their functions after construction and the next request uses it.
class KreltSessionTest : public ::testing::Test {
 protected:
  KreltSessionTest() : lists(slots, "zorvixDevice_001122334455") {
    for (int n = 1; n <= 4; ++n) slots.setSlot(n, "slot" + std::to_string(n));
    facts.fanPercent = [] { return 70; };
    facts.slotCount = [] { return 3; };
    // The three kinds of answer to command 3: no board is sent as "blank", MXVR as "vid-proc", and
    // HDIO under its own name.
    facts.boardType = [](int i) { return i == 1 ? std::string("MXVR") : i == 2 ? std::string("HDIO") : std::string(); };
    facts.powerSupplyStatus = [](int i) { return i == 2 ? 0 : 1; };
    facts.triggers = [] { return std::vector<KreltTrigger>{{1, 2, 3, 0x1234}}; };
    facts.layouts = [] { return std::map<int, std::string>{{3, "news.lay"}, {5, "newsroom.lay"}, {7, "quad.lay"}}; };
    facts.setHeadLayout = [this](const std::string& head, int id) { layoutSets.emplace_back(head, id); };
    // The callback owns the param, so it takes the text first and then frees the tree.
    facts.notifyDevice = [this](cJSON* param) {
      notices.push_back(jsonToString(param));
      cJSON_Delete(param);
    };
    facts.reboot = [this](const std::string&) { ++reboots; };
    facts.lists = &lists;
    session = std::make_unique<KreltSession>(facts, std::vector<uint8_t>{3, 2, 15},
                                             [this](const std::string& f) { frames.push_back(f); });
  }
  // Every frame the requests in `stream` gave.
  std::vector<std::string> run(const std::string& stream) {
    // Emptied first, so that a result holds only the replies to this stream; bytes of an
    // unfinished request stay in the session for the next run.
    frames.clear();
    bool keep = true;
    session->receive(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), keep);
    EXPECT_TRUE(keep);
    return frames;
  }

  zorvix::testkit::ScratchRoot root;
  zorvix::boards::SlotNameTable slots;
  zorvix::logical::LogicalLists lists;
  KreltFacts facts;
  std::unique_ptr<KreltSession> session;
  std::vector<std::string> frames;
  std::vector<std::string> notices;
  std::vector<std::pair<std::string, int>> layoutSets;
  int reboots = 0;
};

TEST_F(KreltSessionTest, FixedAndFrameFactReplies) {
  EXPECT_EQ(run(request(14)), std::vector<std::string>{bytes({0, 14, 0, 0, 0, 2, 0xFA, 0})});
  EXPECT_EQ(run(request(0, "ignored")), std::vector<std::string>{bytes({0, 0, 0, 0, 0, 0})});
  EXPECT_EQ(run(request(16)), std::vector<std::string>{request(16, bytes({3, 2, 15}))});
  EXPECT_EQ(run(request(2)), std::vector<std::string>{request(2, bytes({70}))});
  EXPECT_EQ(run(request(6)), (std::vector<std::string>{request(6, bytes({0, 1})), request(6, bytes({1, 1})),
                                                       request(6, bytes({2, 0})), request(6, bytes({3, 1}))}));
  // After a leading 0 come four big-endian pairs: reference 0 1, detected 0 2, format 0 3 and
  // custom 0x12 0x34, nine bytes in all.
  EXPECT_EQ(run(request(15)), std::vector<std::string>{request(15, bytes({0, 0, 1, 0, 2, 0, 3, 0x12, 0x34}))});
  EXPECT_EQ(run(request(3)), (std::vector<std::string>{request(3, bytes({0}) + "blank"),
                                                       request(3, bytes({1}) + "vid-proc"),
                                                       request(3, bytes({2}) + "HDIO")}));
  EXPECT_EQ(run(request(13)), (std::vector<std::string>{request(13, bytes({8, 255})), request(13, bytes({0, 0})),
                                                        request(13, bytes({1, 255}))}));
  EXPECT_TRUE(run(request(99, "x")).empty()) << "unknown commands are consumed unanswered";
}

TEST(KreltVersion, NumbersFromTheVersionLine) {
  EXPECT_EQ(parseBuildVersion("ro.x=1\nVERSION=V3.2.15\n"), (std::vector<uint8_t>{3, 2, 15}));
  // The empty part between the dots counts as 0, and 300 keeps only its low byte, 44.
  EXPECT_EQ(parseBuildVersion("VERSION=V3..300"), (std::vector<uint8_t>{3, 0, 300 & 0xFF}));
  EXPECT_EQ(parseBuildVersion(""), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(KreltSessionTest, AddressRequestAnnouncesOnlyAnAddressAndRepliesTheConfiguredOne) {
  // The notice goes out even though no reply does, which is why two notices are counted after the
  // second request.
  EXPECT_TRUE(run(request(1, "10.1.1.9")).empty()) << "no settings file: no reply";
  // The first IPADDR line wins. The length byte 12 counts the address text only, not the zero byte
  // that ends the reply.
  root.write("/zelk/etc/network.conf", "ONBOOT=yes\nIPADDR=192.168.1.20\nIPADDR=1.1.1.1\n");
  EXPECT_EQ(run(request(1, "10.1.1.9")), std::vector<std::string>{request(1, bytes({12}) + "192.168.1.20" + bytes({0}))});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], R"({"deviceInfo":{"oid":"params.framecpu.ip","data":"10.1.1.9"}})");
  run(request(1, "<b>hello</b>"));
  EXPECT_EQ(notices.size(), 2u) << "a text that is no address goes nowhere";
  root.write("/zelk/etc/network.conf", "IPADDR=\n");
  // An empty configured address is still answered, with the length 0 alone and no ending zero
  // byte.
  EXPECT_EQ(run(request(1, "")), std::vector<std::string>{request(1, bytes({0}))});
}

TEST_F(KreltSessionTest, RequestsRunWhenCompleteAndInOrder) {
  const std::string split = request(0, "abc");
  // The cuts fall inside the header, after its first length byte, and then between the header and
  // the payload, so neither part may be used before it is whole.
  EXPECT_TRUE(run(split.substr(0, 3)).empty());
  EXPECT_TRUE(run(split.substr(3, 3)).empty());
  EXPECT_EQ(run(split.substr(6)).size(), 1u) << "runs once complete";
  const auto replies = run(request(14) + request(2));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0][1], 14);
  EXPECT_EQ(replies[1][1], 2);

  bool keep = true;
  // The length 0x0F9B is 3,995, one above the 4,000 - 6 = 3,994 that fit. Only the header is sent,
  // so the refusal must come from the length and not wait for the payload.
  const std::string huge = bytes({0, 14, 0, 0, 0x0F, 0x9B});  // 3,995 bytes: can never fit
  session->receive(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), keep);
  EXPECT_FALSE(keep);
  EXPECT_EQ(session->room(), kReceiveBuffer) << "the buffer is emptied";
  const std::string negative = bytes({0, 14, 0xFF, 0xFF, 0xFF, 0xFF});
  session->receive(reinterpret_cast<const uint8_t*>(negative.data()), negative.size(), keep);
  EXPECT_FALSE(keep);
}

TEST(KreltPortCode, FromThePortText) {
  // Numbers in the text count from 1 and codes from 0: slot2.in[16] gives 1, 15. The flex slot is
  // 8, virt-out uses slot byte 240 and disconnect 241, and the first AUXB output is port 17. A
  // text of the other side, without a port or with a slot out of range gives 255, 255.
  const struct {
    std::string text;
    const char* side;
    std::pair<uint8_t, uint8_t> code;
  } cases[] = {
      {"zorvixDevice_1.flex.out[3].sdi.ch1", "out", {8, 2}},
      {"zorvixDevice_1.slot0.virt-out[12].sdi.ch1", "out", {240, 11}},
      {"zorvixDevice_1.slot3.AUXB-out[1].sdi.ch1", "out", {2, 17}},
      {"zorvixDevice_1.slot2.in[16].sdi.ch1", "in", {1, 15}},
      {"zorvixDevice_1.slot0.disconnect[1].sdi.ch1", "in", {241, 0}},
      {"zorvixDevice_1.slot2.in[16].sdi.ch1", "out", {255, 255}},
      {"no port at all", "out", {255, 255}},
      {"zorvixDevice_1.slot25.out[1]", "out", {255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(kreltPortCode(c.text, c.side), c.code) << c.text;
}

TEST_F(KreltSessionTest, LogicalListsAreSentOnlyWhenChangedOnTheConnection) {
  const std::string dev = "zorvixDevice_001122334455.";
  lists.updateLogicalDests(parseCJSONPtr(R"({"param": {"logicalDests": {"logicalDest": [)"
                                         R"({"id": 0, "name": "MON", "oid": [")" + dev + R"(slot1.out[3].sdi.ch1"]},)"
                                         R"({"id": 2, "name": "", "oid": ["", ")" + dev + R"(slot4.out[2].sdi.ch1"]}]}}})")
                               .get());
  lists.setDestsHash(77);
  const auto first = run(request(7));
  ASSERT_EQ(first.size(), 3u) << "ids 0 to the highest, also without an entry";
  // The name is followed by 17 two-byte port codes and a closing 0. Only the first code is used,
  // slot1.out[3] as 0, 2; the other 16 are 255, 255. That makes 5 + 3 + 34 + 1 = 43 payload bytes.
  const std::string expected0 = bytes({0, 0, 0, 2, 3}) + "MON" + bytes({0, 2}) + std::string(32, char(255)) + bytes({0});
  EXPECT_EQ(first[0], request(7, expected0));
  EXPECT_EQ(first[0].size(), kHeader + 3 + 40);
  // With no name the codes start at offset 5. The empty first oid keeps its place as 255, 255, so
  // slot4.out[2] follows as 3, 1 in the second position.
  EXPECT_EQ(first[2].substr(kHeader + 5, 4), bytes({255, 255, 3, 1}));
  EXPECT_TRUE(run(request(7)).empty()) << "unchanged";
  // The hash last sent belongs to the session, so a new one starts from 0 and the unchanged list
  // goes out again.
  session = std::make_unique<KreltSession>(facts, std::vector<uint8_t>{}, [this](const std::string& f) { frames.push_back(f); });
  EXPECT_EQ(run(request(7)).size(), 3u) << "a new connection is answered again";
}

TEST_F(KreltSessionTest, PortStatusThenNoSignalForThePortsNotSeen) {
  facts.slots = [] {
    return std::vector<KreltSlot>{{"slot1", {{"out[1]", 3, "1080i50"}, {"bogus", 0, ""}}}, {"slot99", {}}};
  };
  const auto replies = run(request(9));
  // One command 20 frame and one status frame for out[1], then "No Signal" for the other 107 of 3
  // slots with 36 ports each: 109 frames. The unknown port name and the unknown slot add none.
  ASSERT_EQ(replies.size(), 2u + 3 * 36 - 1);
  EXPECT_EQ(replies[0], request(20, bytes({0, 0, 3})));
  EXPECT_EQ(replies[1], request(9, bytes({0, 0, 7}) + "1080i50"));
  EXPECT_EQ(replies[2], request(9, bytes({0, 1, 9}) + "No Signal"));
  EXPECT_EQ(replies[2].size(), kHeader + 12);
}

TEST_F(KreltSessionTest, HeadLayoutByNamePrefixSendsTheFirstMatchOnly) {
  const auto headLayout = [&](const std::string& head, const std::string& layout) {
    // The head name is followed by a zero byte that its length does not count; the layout name has
    // a length but no such byte.
    run(request(12, bytes({int(head.size())}) + head + bytes({0}) + bytes({int(layout.size())}) + layout));
  };
  // "news" begins the names of layouts 3 and 5, and the lower id is taken. The empty name, which
  // would begin every name, and the unmatched "sport" set nothing.
  headLayout("slot1.head1", "news");
  headLayout("slot1.head2", "");
  headLayout("slot1.head3", "sport");
  EXPECT_EQ(layoutSets, (std::vector<std::pair<std::string, int>>{{"slot1.head1", 3}}));
  // The first byte is the position in the list, 0 to 2, not the layout id 3, 5 or 7; the second is
  // the length of the name.
  EXPECT_EQ(run(request(10)), (std::vector<std::string>{request(10, bytes({0, 8}) + "news.lay"),
                                                        request(10, bytes({1, 12}) + "newsroom.lay"),
                                                        request(10, bytes({2, 8}) + "quad.lay")}));
}

TEST_F(KreltSessionTest, RebootRunsUnlessAnUpgradeIsInProgress) {
  // Command 18 only asks whether a reboot is possible, while 17 runs it. A refused 17 is answered
  // with a command 18 frame holding 0, and an accepted one gets no reply.
  EXPECT_EQ(run(request(18)), std::vector<std::string>{request(18, bytes({1}))});
  zorvix::testkit::makeDirs(root.path("/tmp/upgrade"));
  EXPECT_EQ(run(request(17)), std::vector<std::string>{request(18, bytes({0}))});
  EXPECT_EQ(run(request(18)), std::vector<std::string>{request(18, bytes({0}))});
  EXPECT_EQ(reboots, 0);
  ASSERT_EQ(::rmdir(root.path("/tmp/upgrade").c_str()), 0);
  // Only a directory at this path counts as an upgrade, so the same path as a plain file must let
  // the reboot through.
  root.write("/tmp/upgrade", "a plain file is no upgrade");
  EXPECT_TRUE(run(request(17)).empty());
  EXPECT_EQ(reboots, 1);
}

}  // namespace
