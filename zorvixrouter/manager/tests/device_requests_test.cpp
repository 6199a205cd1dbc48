// The "device" object's requests and the board writers they reach, on a
// description of a simulated 2-RU frame with a recording link.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "zorvixrouter/deviceinfo/tests/DescriptionFixture.h"
#include "zorvixrouter/manager/DeviceRequests.h"
#include "zorvixrouter/manager/PortSettingWriter.h"

namespace zorvix::router {
namespace {

using deviceinfo::DeviceChange;

// One register write as the tests compare it: all five fields have to match. The stream operator
// below lets a failed expectation print the write in readable form.
struct Write {
  int lane, device, block;
  uint32_t address, value;
  bool operator==(const Write& o) const {
    return std::tie(lane, device, block, address, value) == std::tie(o.lane, o.device, o.block, o.address, o.value);
  }
};
std::ostream& operator<<(std::ostream& out, const Write& w) {
  return out << "(" << w.lane << "," << w.device << "," << w.block << "," << w.address << ")=" << w.value;
}

// Stands in for the hardware in two ways: it logs the writes in order for the tests to check, and
// it remembers the values so that code which reads a register before changing it sees its earlier
// write.
class RecordingLink : public RegisterLink {
 public:
  int set(int lane, int device, int block, uint32_t address, uint32_t value) override {
    writes.push_back({lane, device, block, address, value});
    words[{lane, device, block, address}] = value;
    return 1;
  }
  // A register that was neither written nor seeded by the test fails with -1 and leaves `out`
  // alone. Tests use this to describe a board: seeding a word makes a feature present, leaving it
  // out makes it absent.
  int get(int lane, int device, int block, uint32_t address, uint32_t& out) override {
    const auto found = words.find({lane, device, block, address});
    if (found == words.end()) return -1;
    out = found->second;
    return 0;
  }
  // Bulk writes go to their own log, so writes.back() stays the last single write. Their words
  // still land in the shared map, where a test can look up one address of a table.
  int setArray(int lane, int device, int block, uint32_t address, const uint32_t* w, uint32_t count) override {
    arrays.push_back({lane, device, block, address, count});
    for (uint32_t i = 0; i < count; ++i) words[{lane, device, block, address + i}] = w[i];
    return 1;
  }
  // Lanes 1 and 2 match the two boards of the fixture; lane 3 has a number but is not active,
  // which the I/O size test relies on.
  bool laneActive(int lane) const override { return lane >= 1 && lane <= 2; }

  std::vector<Write> writes;
  std::vector<Write> arrays;  // value: the word count
  std::map<std::tuple<int, int, int, uint32_t>, uint32_t> words;
};

// "slotN" on lane N; inputs and outputs 1-4 on device 0, 5-8 on device 1 ...
class Boards : public PortBoards {
 public:
  // Unlike the port lookups below, this accepts any number, so "slot3" resolves to lane 3 and it
  // is left to laneActive() to turn it down.
  int laneOfSlot(const std::string& slot) const override {
    int n = 0;
    return std::sscanf(slot.c_str(), "slot%d", &n) == 1 ? n : -1;
  }
  int inputPortDevice(const std::string& s, const std::string& p) const override { return device(s, p, "in["); }
  int inputPortIndex(const std::string& s, const std::string& p) const override { return index(s, p, "in["); }
  int outputPortDevice(const std::string& s, const std::string& p) const override { return device(s, p, "out["); }
  int outputPortIndex(const std::string& s, const std::string& p) const override { return index(s, p, "out["); }
  int videoDelayMs(const std::string&, const std::string&) const override { return videoDelay; }
  int videoDelay = 0;

 private:
  // Turns a port text into its number, or -1 for a slot other than slot1 and slot2, a wrong
  // prefix, a missing number or one outside 1..16. "in[6]" with the prefix "in[" gives 6, as the
  // scan stops at the bracket.
  static int number(const std::string& s, const std::string& p, const char* prefix) {
    int n = 0;
    if (laneOf(s) < 0 || p.rfind(prefix, 0) != 0 || std::sscanf(p.c_str() + std::strlen(prefix), "%d", &n) != 1) return -1;
    return n >= 1 && n <= 16 ? n : -1;
  }
  static int laneOf(const std::string& s) { return s == "slot1" || s == "slot2" ? 1 : -1; }
  // Four ports share a device: port 6 is on device (6 - 1) / 4 = 1 and has index (6 - 1) % 4 = 1
  // there. The -1 is passed on before the division, which would otherwise turn it into device 0.
  static int device(const std::string& s, const std::string& p, const char* prefix) {
    const int n = number(s, p, prefix);
    return n < 0 ? -1 : (n - 1) / 4;
  }
  static int index(const std::string& s, const std::string& p, const char* prefix) {
    const int n = number(s, p, prefix);
    return n < 0 ? -1 : (n - 1) % 4;
  }
};

class RecordingBus : public ITolkInternalClient {
 public:
  // The text is taken at the moment of sending, so the tests can search it after the message
  // itself is gone.
  int sendMessage(TolkInternalMessage& message) override {
    sent.push_back(message.toString());
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
  std::vector<std::string> sent;
};

// Records board actions as short texts in call order, so that one comparison checks the setting,
// its value and the sequence.
class Actions : public DeviceFrameActions {
 public:
  bool applyLineSync(const DeviceChange& c) override {
    lineSync.push_back(c.key + "=" + std::to_string(c.value));
    return true;
  }
  void applyBoardHeadSettings(const DeviceChange& c) override { headSettings.push_back(c.slot); }
  std::vector<std::string> lineSync;
  std::vector<std::string> headSettings;
};

// Wires the real writer and request handler to the recording doubles above, on a description with
// I/O boards in slots 1 and 2. Tests send SET bodies through set() and then look at the link, the
// bus, the actions and the hook lists.
class Requests : public deviceinfo::testing::Description {
 protected:
  void SetUp() override {
    startFrame(sim::FrameKind::kFR2);
    frame.boards = {{1, deviceinfo::testing::ioBoard()}, {2, deviceinfo::testing::ioBoard()}};
    buildFromHardware();
    // The writer needs a way to send notices and the request handler needs the writer, so the
    // callback goes through the `requests` member, which is filled in only further down. The
    // writer must not send a notice before that.
    writer = std::make_unique<PortSettingWriter>(*info, link, boards, false, 4, [this](cJSON* param) {
      requests->notify(param);
    });
    DeviceRequestHooks hooks;
    hooks.setFanSpeedPercent = [this](int p) { fans.push_back(p); };
    hooks.setAlarmRelay = [this](int v) { relay.push_back(v); };
    hooks.restartScanner = [this](const std::string& name) { scanners.push_back(name); };
    hooks.mvHeadMap = [] { return cJSON_Parse(R"({"mvHeadMap":{"frame":"devid"}})"); };
    // Each test hook answers with a body that holds its own name, so a GET test can tell from the
    // text which hook was called and in what order.
    for (auto [hook, name] : {std::pair{&hooks.deviceTestGET, "GET"}, {&hooks.deviceTestSET, "SET"},
                              {&hooks.deviceTestMISC, "MISC"}}) {
      *hook = [name = std::string(name)] { return cJSON_Parse((R"({"deviceTest":{")" + name + R"(":"Completed!"}})").c_str()); };
    }
    requests = std::make_unique<DeviceRequests>(*info, *writer, actions, &bus, hooks);
  }

  // A SET "device" from `src` with the body {"param": ...}.
  bool set(const std::string& param, MessageList& responses, int src = 490) {
    // The text is pasted in as the value of "param", so it must be a complete JSON value. The
    // default source 490 is one whose operations are carried out.
    TolkInternalMessage message(VERB_SET, "device", cJSON_Parse(("{\"param\": " + param + "}").c_str()));
    message.header.src = src;
    ::testing::internal::CaptureStdout();
    const bool claimed = requests->handleSET(message, responses, false);
    ::testing::internal::GetCapturedStdout();
    return claimed;
  }
  bool set(const std::string& param, int src = 490) {
    MessageList responses;
    return set(param, responses, src);
  }
  std::vector<Write> writesSince(size_t first) const {
    return std::vector<Write>(link.writes.begin() + long(first), link.writes.end());
  }

  // Members are destroyed in reverse order. The doubles come before the writer and the writer
  // before the requests, so nothing is destroyed while a later member still refers to it.
  RecordingLink link;
  Boards boards;
  RecordingBus bus;
  Actions actions;
  std::vector<int> fans, relay;
  std::vector<std::string> scanners;
  std::unique_ptr<PortSettingWriter> writer;
  std::unique_ptr<DeviceRequests> requests;
};

TEST(PortIndexes, PairGroupAndDelayFollowLaneTypePortAndChannel) {
  // A lane has 192 pair words. The result fits 192 for lane 2, plus 15 * 8 because port 1 comes
  // last of the 16 ports, plus 1 for the pair of channels 3 and 4: 192 + 120 + 1 = 313.
  EXPECT_EQ(PortSettingWriter::channelPairIndex(2, "in", 1, 3, 16), 313);
  // Group words cover eight channels each, 48 to a lane. Port 16 comes first, so channel 9 falls
  // into its second group, index 1.
  EXPECT_EQ(PortSettingWriter::channelGroupIndex(1, "out", 16, 9, 16), 1);
  // The AUX words follow the 16 * 8 = 128 port words, B before A with 32 pairs each. AUXA channel
  // 64 is thus 128 + 32 + 31 = 191, the last word of the lane.
  EXPECT_EQ(PortSettingWriter::channelPairIndex(1, "AUXA-in", 1, 64, 64), 191);
  EXPECT_EQ(PortSettingWriter::channelPairIndex(16, "AUXB-out", 1, 1, 64), 15 * 192 + 128);
  EXPECT_EQ(PortSettingWriter::channelGroupIndex(16, "AUXA-out", 1, 64, 64), 15 * 48 + 47);
  // Anything outside a lane's part of the tables has no index.
  for (const auto& [lane, type, port, channel, count] : std::vector<std::tuple<int, std::string, int, int, int>>{
           {0, "in", 1, 1, 16}, {17, "in", 1, 1, 16}, {1, "in", 0, 1, 16}, {1, "in", 17, 1, 16},
           {1, "in", 40, 1, 16}, {1, "in", 1, 0, 16}, {1, "in", 1, 17, 32}, {1, "in", 1, 5, 4},
           {1, "AUXA-in", 1, 65, 80}, {1, "sdi", 1, 1, 16}, {-1, "out", 1, 1, 16}}) {
    // The channel has to fit both the given count and the port type: channel 5 of 4 fails, and so
    // does channel 17 of 32, because a plain port has 16. An index computed for such values could
    // land in the words of another port or lane.
    EXPECT_EQ(PortSettingWriter::channelPairIndex(lane, type, port, channel, count), -1) << type << port << channel;
    EXPECT_EQ(PortSettingWriter::channelGroupIndex(lane, type, port, channel, count), -1) << type << port << channel;
  }
  EXPECT_EQ(PortSettingWriter::delayUnits(0, 0), 1u);
  // The delay is capped: 1688 is 500 x 3.375 = 1687.5 rounded up. At the other end, zero and
  // negative delays still give one unit.
  EXPECT_EQ(PortSettingWriter::delayUnits(600, 0), 1688u);
  EXPECT_EQ(PortSettingWriter::delayUnits(10, 0), 31u);  // ceil(9 x 3.375)
  EXPECT_EQ(PortSettingWriter::delayUnits(-50, 0), 1u);
}

TEST_F(Requests, GainWritesTheRoutingWordEchoesAndStartsTheSave) {
  MessageList responses;
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot2.in[1].audio.ch3\", \"oidParam\": \"gain\", \"data\": -6}}",
                  responses));
  ASSERT_EQ(link.writes.size(), 1u);
  // Address 313 is the pair index worked out in the index test. The expected value is read back
  // from the description, so this checks that the link gets the stored word, not how its bits are
  // packed.
  EXPECT_EQ(link.writes[0], (Write{0, 0, 307, 313, info->getChannelPairWord("slot2", "in[1]", "ch3")}));
  // A stored change leaves the countdown at 7; the tests below read -1 where no save was started.
  EXPECT_EQ(requests->saveCountdown(), 7);
  ASSERT_EQ(bus.sent.size(), 1u);
  EXPECT_NE(bus.sent[0].find("\"NOT\", \"device\""), std::string::npos) << bus.sent[0];
  EXPECT_NE(bus.sent[0].find("\"oidParam\":\"gain\""), std::string::npos);
  // A successful SET is claimed and announced on the bus but puts nothing in the response list;
  // refusals do.
  EXPECT_TRUE(responses.empty());

  // Tone on an output goes to the group words; tone on an input and delay on
  // an output have no register.
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.out[16].audio.ch9\", \"oidParam\": \"tonefreq\", \"data\": 3}}"));
  EXPECT_EQ(link.writes.back(), (Write{0, 0, 315, 1, info->getChannelGroupWord("slot1", "out[16]", "ch9")}));
  // Both requests that follow are still claimed, so the unchanged write count is what shows that
  // no register was touched.
  const size_t before = link.writes.size();
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.in[2].audio.ch1\", \"oidParam\": \"tonemode\", \"data\": 1}}"));
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.out[2].audio.ch1\", \"oidParam\": \"delay\", \"data\": 20}}"));
  EXPECT_EQ(link.writes.size(), before);
}

TEST_F(Requests, DelayUnitsGoToTheNewBlockOrTheBoard) {
  // 1 ms is stored (0 is the default) and still the least unit.
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.in[1].audio.ch1\", \"oidParam\": \"delay\", \"data\": 1}}"));
  // In the address expected next, 15 % 6 is 3, so it comes to 1 + 3 * 16 - 1 = 48. Slot1 gets this
  // route because its lane has no word at block 0, address 2.
  ASSERT_FALSE(link.writes.empty());
  // Without the new delay block: the board's block 151, device (1 + 1) / 6.
  EXPECT_EQ(link.writes.back(), (Write{1, 0, 151, 1 + 15 % 6 * 16 - 1, 1}));
  // With the block present, the write goes to lane 0 instead of the board's own lane. The address
  // is 2 - 16 + 255 = 241, and 600 ms arrives as the capped 1688 units.
  link.words[{2, 0, 0, 2}] = 1;  // slot2's board has the new block
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot2.in[1].audio.ch2\", \"oidParam\": \"delay\", \"data\": 600}}"));
  EXPECT_EQ(link.writes.back(), (Write{0, 0, 302, 2 - 16 + 255, 1688}));
}

TEST_F(Requests, FramesyncLosChangesOnlyItsBitAndGearboxNotifiesTheGroup) {
  // The register is seeded because the handler has to read it to keep the other bits. 0x1234 has
  // bit 0x800 clear, so setting it gives 0x1A34, and the second request, which reads that back,
  // must return to 0x1234.
  link.words[{1, 1, 51, 32 * 1 + 19}] = 0x1234;  // in[6]: device 1, index 1
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.in[6]\", \"oidParam\": \"framesync_los\", \"data\": 1}}"));
  EXPECT_EQ(link.writes.back(), (Write{1, 1, 51, 51, 0x1234 | 0x800}));
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.in[6]\", \"oidParam\": \"framesync_los\", \"data\": 0}}"));
  EXPECT_EQ(link.writes.back(), (Write{1, 1, 51, 51, 0x1234}));

  // Drops the echoes of the two framesync requests, so the count below covers the gearbox change
  // alone.
  bus.sent.clear();
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.out[9]\", \"oidParam\": \"gearbox\", \"data\": 1, \"oid\": \"o\"}}"));
  EXPECT_EQ(link.writes.back(), (Write{1, 1, 49, 12, 1}));
  // One request for out[9] yields four notices, out[7] to out[10] in port order, so clients
  // showing the other ports of the group are updated too.
  ASSERT_EQ(bus.sent.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(bus.sent[size_t(i)].find("\"id\":\"slot1.out[" + std::to_string(7 + i) + "]\""), std::string::npos)
        << bus.sent[size_t(i)];
  EXPECT_EQ(requests->saveCountdown(), 7);
}

TEST_F(Requests, SumNotifiesItsPartnerAndLineSyncGoesToTheBoard) {
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot2.in[1].audio.ch3\", \"oidParam\": \"sum\", \"data\": 1, "
                  "\"oid\": \"params.frameslots.2.in.1.ch.2.sum\"}}"));
  // The first notice echoes the request and the second is for the other channel of the pair. The
  // id counts channels from 1 and the oid from 0, so ch3 with index 2 is followed by ch4 with
  // index 3.
  ASSERT_EQ(bus.sent.size(), 2u);
  EXPECT_NE(bus.sent[1].find("\"id\":\"slot2.in[1].audio.ch4\""), std::string::npos) << bus.sent[1];
  EXPECT_NE(bus.sent[1].find("\"oid\":\"params.frameslots.2.in.1.ch.3.sum\""), std::string::npos);

  bus.sent.clear();
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.out[2]\", \"oidParam\": \"lsync_enable\", \"data\": 1}}"));
  EXPECT_TRUE(set("{\"deviceSlot\": {\"id\": \"slot1.out[2]\", \"oidParam\": \"lsync_enable\", \"data\": 0}}"));
  // Switching line sync off also resets loss_signal_type to 0, and that reset reaches the board
  // after the switch itself. It is announced as well, which makes three notices for two requests.
  EXPECT_EQ(actions.lineSync, (std::vector<std::string>{"lsync_enable=1", "lsync_enable=0", "loss_signal_type=0"}));
  EXPECT_EQ(bus.sent.size(), 3u);
}

TEST_F(Requests, ValuesTheDescriptionRefusesAreAnsweredWith400AndChangeNothing) {
  // A fresh countdown reads -1 until a save is started, so it shows that a refused value did not
  // start one.
  SaveCountdown idle;
  requests->useSaveCountdown(idle);
  const size_t writesBefore = link.writes.size();
  // A fan speed of 500 is too high and 39 too low, while 100 is accepted in the next test. Trigger
  // format 64 is refused where 33 is taken.
  for (const char* param : {"{\"deviceInfo\": {\"oid\": \"params.frame.fan_speed_percent\", \"data\": 500}}",
                            "{\"deviceInfo\": {\"oid\": \"params.frame.fan_speed_percent\", \"data\": 39}}",
                            "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.2.format\", \"data\": 64}}"}) {
    SCOPED_TRACE(param);
    MessageList responses;
    // A refused value still counts as claimed: the sender gets its 400 here and no other handler
    // needs to answer.
    EXPECT_TRUE(set(param, responses));
    ASSERT_EQ(responses.size(), 1u);
    const std::string answer = responses[0]->toString();
    EXPECT_NE(answer.find("\"statusCode\":400"), std::string::npos) << answer;
  }
  EXPECT_TRUE(fans.empty());
  EXPECT_EQ(link.writes.size(), writesBefore);
  EXPECT_EQ(requests->saveCountdown(), -1);
  EXPECT_TRUE(bus.sent.empty()) << bus.sent[0];
}

TEST_F(Requests, FrameSettingsReachTheirWriters) {
  EXPECT_TRUE(set("{\"deviceInfo\": {\"oid\": \"params.frame.triggers.2.format\", \"data\": 33}}"));
  // The trigger number in the oid counts from 0 and the registers from 1, so trigger 2 is written
  // to address 3 of block 9.
  EXPECT_EQ(link.writes.back(), (Write{0, 0, 9, 3, info->getTriggerWord(2)}));
  EXPECT_TRUE(set("{\"deviceInfo\": {\"oid\": \"params.frame.slotreferences.1.ref\", \"data\": 1}}"));
  // Slot references count from 0 as well, so index 1 means slot2, and only that board's head
  // settings are applied.
  EXPECT_EQ(actions.headSettings, std::vector<std::string>{"slot2"});
  EXPECT_TRUE(set("{\"deviceInfo\": {\"oid\": \"params.frame.fan_speed_percent\", \"data\": 100}}"));
  EXPECT_EQ(fans, std::vector<int>{100});
  EXPECT_EQ(requests->saveCountdown(), 7);

  // Echoed unchanged: nothing is saved.
  SaveCountdown idle;
  // The requests above left the countdown at 7, so a new one is needed to see that an unknown oid
  // is echoed without starting a save.
  requests->useSaveCountdown(idle);
  bus.sent.clear();
  EXPECT_TRUE(set("{\"deviceInfo\": {\"oid\": \"params.frame.unknown\", \"data\": 1}}"));
  EXPECT_EQ(bus.sent.size(), 1u);
  EXPECT_EQ(requests->saveCountdown(), -1);

  writer->writeAllTriggers();
  // The bulk form sends all four trigger words in one run from address 1, the same addresses the
  // single write uses.
  EXPECT_EQ(link.arrays.back(), (Write{0, 0, 9, 1, 4}));
  writer->setBoardIoSize("slot2", 3);
  EXPECT_EQ(link.writes.back(), (Write{2, 0, 22, 2, 3}));
  const size_t before = link.writes.size();
  writer->setBoardIoSize("slot3", 3);  // lane not active
  EXPECT_EQ(link.writes.size(), before);
}

TEST_F(Requests, BulkTablesHoldEveryPortAndGoOutInChunks) {
  // Four slots of 192 pair words make 768, sent as 512 words at address 0 and 256 at address 512,
  // first to block 311 and then to 307. The group words, 4 * 48 = 192, fit into one run.
  writer->writeAllChannelPairWords();
  writer->writeAllChannelGroupWords();
  // 192 words per slot of the 4-slot frame, in chunks of at most 512.
  EXPECT_EQ(link.arrays, (std::vector<Write>{{0, 0, 311, 0, 512}, {0, 0, 311, 512, 256}, {0, 0, 307, 0, 512},
                                           {0, 0, 307, 512, 256}, {0, 0, 315, 0, 192}}));
  // Index 313 is where the single gain write went, so the bulk table and single writes must agree
  // on the layout. If they did not, a full rewrite would move settings to other channels.
  EXPECT_EQ((link.words[{0, 0, 307, 313}]), info->getChannelPairWord("slot2", "in[1]", "ch3"));
  EXPECT_EQ((link.words[{0, 0, 315, 1}]), info->getChannelGroupWord("slot1", "out[16]", "ch9"));
}

TEST_F(Requests, OperationsOnlyFromTrustedConnIds) {
  MessageList refused;
  // Three sources that are not on the accepted list try an operation each. They are claimed and
  // answered, so the refusal is visible to the sender, and the empty lists below show that neither
  // a hook nor the bus was reached.
  EXPECT_TRUE(set("{\"deviceOp\": {\"oid\": \"alarm_relay\", \"data\": 1}}", refused, 10000));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0]->toString().find("403"), std::string::npos);
  MessageList scanner;
  EXPECT_TRUE(set("{\"deviceOp\": {\"oid\": \"scannerReset\", \"data\": \"MiscScan\"}}", scanner, 101));
  EXPECT_EQ(scanner.size(), 1u);
  MessageList reboot;
  EXPECT_TRUE(set("{\"deviceInfo\": {\"oid\": \"params.PluffReboot\", \"data\": []}}", reboot, 5000));
  EXPECT_NE(reboot.at(0)->toString().find("403"), std::string::npos);
  EXPECT_TRUE(relay.empty());
  EXPECT_TRUE(scanners.empty());
  EXPECT_TRUE(bus.sent.empty());

  EXPECT_TRUE(set("{\"deviceOp\": {\"oid\": \"alarm_relay\", \"data\": 1}}"));
  EXPECT_TRUE(set("{\"deviceOp\": {\"oid\": \"scannerReset\", \"data\": \"MiscScan\"}}", 3));
  // The handler needs the oid before the data, so with the members swapped the request is claimed
  // but has no effect. That is why relay holds one value and the bus two notices.
  EXPECT_TRUE(set("{\"deviceOp\": {\"data\": 0, \"oid\": \"alarm_relay\"}}"));  // data first: nothing
  EXPECT_EQ(relay, std::vector<int>{1});
  EXPECT_EQ(scanners, std::vector<std::string>{"MiscScan"});
  EXPECT_EQ(bus.sent.size(), 2u);

  // Without a mixer its SET is refused with a status; IP-board requests reach
  // the executor whatever the frame holds.
  MessageList mixer;
  EXPECT_TRUE(set("{\"deviceMixer\": {\"strips\": []}}", mixer));
  EXPECT_NE(mixer.at(0)->toString().find("\"statusCode\":404"), std::string::npos) << mixer.at(0)->toString();
  EXPECT_NE(mixer.at(0)->toString().find("no audio mixer"), std::string::npos);
  MessageList streams;
  // A senders list is claimed without an answer even though the fixture has only I/O boards.
  EXPECT_TRUE(set("{\"deviceSlot\": {\"oidParam\": \"senders\", \"data\": []}}", streams));
  EXPECT_TRUE(streams.empty());
  // Source 5000 was refused above; putting it on the list lets the same reboot request through.
  requests->setTrustedConnIds({5000});
  MessageList trustedReboot;
  // Not claimed: the frame writes the outcomes and the request is echoed.
  EXPECT_FALSE(set("{\"deviceInfo\": {\"oid\": \"params.PluffReboot\", \"data\": []}}", trustedReboot, 5000));
  for (const auto& m : trustedReboot) EXPECT_EQ(m->toString().find("404"), std::string::npos) << m->toString();
}

TEST_F(Requests, GetAnswersViewsAfterAnAckAndOpensTheGates) {
  TolkInternalMessage get(VERB_GET, "device",
                          cJSON_Parse("{\"objectName\": [\"deviceInfoSLOT\", \"mvHeadMap\", \"deviceInfoFRAME\"]}"));
  MessageList responses;
  EXPECT_TRUE(requests->handleGET(get, responses, false));
  // Three names give an ACK and two answers, because mvHeadMap is not answered from the top-level
  // list.
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0]->header.verb, unsigned(VERB_ACK));
  const std::string slot = responses[1]->toString();
  EXPECT_NE(slot.find("\"requestCommand\":\"GET\""), std::string::npos);
  EXPECT_NE(slot.find("\"oid\":\"params.framesection\",\"section\":\"deviceInfoSLOT\",\"checksum\":1,\"data\""),
            std::string::npos)
      << slot;
  EXPECT_NE(responses[2]->toString().find("\"section\":\"deviceInfoFRAME\""), std::string::npos);
  // The GET named both the frame and the slot section, and each has its own gate, so both are open
  // afterwards.
  EXPECT_TRUE(requests->frameStatusGate());
  EXPECT_TRUE(requests->slotStatusGate());

  // Claimed by the base: the ACK follows its answer and nothing more.
  MessageList base;
  TolkInternalMessage again(VERB_GET, "device", cJSON_Parse("{\"objectName\": [\"deviceInfo\"]}"));
  // The third argument says that the base has already answered, so the request stays claimed and
  // no second deviceInfo answer is added.
  EXPECT_TRUE(requests->handleGET(again, base, true));
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0]->header.verb, unsigned(VERB_ACK));
  MessageList unknown;
  TolkInternalMessage other(VERB_GET, "device", cJSON_Parse("{\"objectName\": [\"nothing\"]}"));
  // A name nobody knows leaves the request unclaimed when the base has not claimed it either.
  EXPECT_FALSE(requests->handleGET(other, unknown, false));
}

// Both lists are read, the top-level one first; the head map only under
// "param". What is not a list of names answers nothing but the ACK.
TEST_F(Requests, GetReadsBothNameListsAndTheHeadMapOnlyUnderParam) {
  struct Case {
    const char* body;
    std::vector<std::string> answers;  // a fragment of each RSP, in order
  };
  // In the first case the top-level mvHeadMap and the number 7 are skipped, the same mvHeadMap
  // under "param" is answered, and the unknown members are passed over. That leaves four answers,
  // in list order.
  const Case cases[] = {
      {R"({"objectName":["deviceTestMISC","mvHeadMap",7,"deviceInfoFRAME"],"unknown":{"x":1},)"
       R"("param":{"objectName":["mvHeadMap","deviceTestGET"],"more":[]}})",
       {R"("MISC":"Completed!")", R"("section":"deviceInfoFRAME")", R"("mvHeadMap":{"frame":"devid"})",
        R"("GET":"Completed!")"}},
      {R"({"param":{"objectName":["deviceTestSET"]}})", {R"("SET":"Completed!")"}},
      {R"({"objectName":["mvHeadMap"]})", {}},
      {R"({"objectName":"deviceTestGET"})", {}},
      {R"({"objectName":{"name":"deviceTestGET"}})", {}},
      {R"({"param":"deviceTestGET","objectName":[null,{},[]]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TolkInternalMessage get(VERB_GET, "device", cJSON_Parse(c.body));
    MessageList responses;
    // A GET counts as claimed only if some name was answered; the ACK alone does not claim it.
    EXPECT_EQ(requests->handleGET(get, responses, false), !c.answers.empty());
    // The extra one is the ACK, which comes first even when no answer follows, so answer i sits at
    // index i + 1.
    ASSERT_EQ(responses.size(), c.answers.size() + 1);
    EXPECT_EQ(responses[0]->header.verb, unsigned(VERB_ACK));
    for (size_t i = 0; i < c.answers.size(); ++i) {
      const std::string text = responses[i + 1]->toString();
      EXPECT_NE(text.find(c.answers[i]), std::string::npos) << text;
      EXPECT_NE(text.find("\"statusCode\":200"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace zorvix::router
