// The "device" object of zorvixrouter run as a process on a simulated FR2,
// as the web application reads and changes it over bushub: the description's
// views and the frame status the frame view starts, the base's requests on
// the same path, settings refused or carried to the frame, and the save
// that follows a change.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/frame/FrameLayout.h"

namespace device_views_process {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

constexpr const char* kDescriptionFile = "/media/mmcblk0p1/data/deviceInfo.json";
constexpr uint32_t kHdioBoard = 0x10B10003;  // identification word of an HD I/O board, revision 3
// The frame-control word the frame scanner reads the supplies from and then
// clears to 0xFF00; bit 26 is supply 0.
constexpr uint32_t kPsuWord = 1;
constexpr uint32_t kPsu0Present = 1u << 26;
constexpr uint32_t kPsuCleared = 0xFF00;

class DeviceObjectProcess : public routertest::RouterProcessFixture {
 protected:
  DeviceObjectProcess() { root.write("/media/mmcblk0p1/data/.keep", ""); }

  // The link over the simulated boards (I/O boards on lanes 2 and 3: slots 3
  // and 2 of this frame), then
  // zorvixrouter with its periodic threads at 1 % of their periods, then
  // the observer (connID 50) on "device".
  void start() {
    startLink();
    for (uint32_t lane : {2u, 3u}) store.write({lane, 0, 0, 0}, kHdioBoard);
    startRouter({"--time-scale-percent", "1"});
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"device"});
  }

  static bool isReply(const TolkInternalMessage& m, const std::string& id) {
    return m.header.src == 100 && m.header.dst == 50 && m.getUniqueID() == id;
  }
  static std::string statusOf(TolkInternalMessage& m) {
    CJSONPtr body = m.parseBody();
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(body.get(), "statusCode");
    return cJSON_IsNumber(status) ? std::to_string(status->valueint) : "none";
  }
  // The status of the RSP to `id` among `messages`; "missing" without one.
  static std::string answerTo(std::vector<TolkInternalMessage>& messages, const std::string& id) {
    for (auto& m : messages) {
      if (isReply(m, id) && m.header.verb == VERB_RSP) return statusOf(m);
    }
    return "missing";
  }

  // A number of the saved description's "deviceInfo"; nullopt while the
  // file is missing or does not hold it.
  std::optional<int> saved(const std::string& key) {
    if (!root.exists(kDescriptionFile)) return std::nullopt;
    CJSONPtr file(cJSON_Parse(root.read(kDescriptionFile).c_str()));
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(file.get(), "deviceInfo");
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(info, key.c_str());
    if (!cJSON_IsNumber(value)) return std::nullopt;
    return value->valueint;
  }

  volatile uint32_t& frameWord(uint32_t index) {
    if (!registers.isMapped()) {
      EXPECT_TRUE(registers.open(0)) << registers.error();
    }
    return registers.words()[index];
  }

  // Marks supply 0 present in the frame-control word the frame scanner reads
  // and clears, and waits for two passes of the scanner: by the end of the
  // second, the pass that read the mark has sent whatever it sends.
  void psuSeenByTwoPasses() {
    frameWord(kPsuWord) = kPsuCleared | kPsu0Present;
    ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return frameWord(kPsuWord) == kPsuCleared; }));
    frameWord(kPsuWord) = 0;
    ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return frameWord(kPsuWord) == kPsuCleared; }));
  }
  // Whether supply 0 coming is announced, up to `tries` times marked: a mark
  // written while a pass was between its read and its clear is lost.
  bool psuAnnounced(int tries) {
    for (int i = 0; i < tries; ++i) {
      psuSeenByTwoPasses();
      for (auto& m : untilRouterAnswers()) {
        if (isPsu0Present(m)) return true;
      }
    }
    return false;
  }
  static bool isPsu0Present(TolkInternalMessage& m) {
    return m.header.src == 100 && m.header.verb == VERB_NOT && m.header.path == "device" &&
           m.bodyText().find(R"({"oid":"params.frame.psu.0.status","data":1})") != std::string_view::npos;
  }

  zorvix::UioWindow registers;
};

TEST_F(DeviceObjectProcess, ViewsAreAnsweredAfterTheAckInTheOrderAskedAndTheFrameViewStartsTheFrameStatus) {
  start();

  // Before any view was asked for, a supply coming is not announced.
  EXPECT_FALSE(psuAnnounced(1));
  std::vector<std::string> replies;
  for (auto& m : request("GET", "views", R"("objectName":["deviceInfoSLOT","deviceInfoFRAME","unknownView"])")) {
    if (!isReply(m, "views")) continue;
    if (m.header.verb == VERB_ACK) {
      replies.push_back("ACK");
      continue;
    }
    ASSERT_EQ(m.header.verb, VERB_RSP) << m.bodyText();
    EXPECT_EQ(statusOf(m), "200");
    CJSONPtr body = m.parseBody();
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(body.get(), "param"),
                                                         "deviceInfo");
    std::string members;
    for (const cJSON* member = info ? info->child : nullptr; member; member = member->next)
      members += std::string(members.empty() ? "" : ",") + member->string;
    EXPECT_EQ(members, "oid,section,checksum,data") << m.bodyText();
    const cJSON* oid = cJSON_GetObjectItemCaseSensitive(info, "oid");
    const cJSON* checksum = cJSON_GetObjectItemCaseSensitive(info, "checksum");
    const cJSON* section = cJSON_GetObjectItemCaseSensitive(info, "section");
    EXPECT_TRUE(cJSON_IsString(oid) && std::string(oid->valuestring) == "params.framesection");
    EXPECT_TRUE(cJSON_IsNumber(checksum) && checksum->valueint == 1);
    EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(info, "data")));
    replies.push_back(cJSON_IsString(section) ? section->valuestring : "no section");
    if (replies.back() == "deviceInfoFRAME") {
      // The frame's own members, the fans and supplies the frame status follows.
      const cJSON* data = cJSON_GetObjectItemCaseSensitive(info, "data");
      EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(data, "psu")), 4);
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(data, "fan_speed_percent")));
    } else if (replies.back() == "deviceInfoSLOT") {
      const cJSON* data = cJSON_GetObjectItemCaseSensitive(info, "data");
      EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(data, "sfpports")));
    }
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"ACK", "deviceInfoSLOT", "deviceInfoFRAME"})) << router->output();

  // The frame view opened the frame status: the scanner announces the
  // supply now.
  EXPECT_TRUE(psuAnnounced(3)) << router->output();
}

TEST_F(DeviceObjectProcess, AGetTheBaseClaimsIsAckedAfterTheBaseAnswerAndAnswersNoView) {
  start();
  std::vector<std::string> replies;
  for (auto& m : request("GET", "base",
                         R"("objectName":["connectionPoint","deviceInfoFRAME"])")) {
    if (!isReply(m, "base")) continue;
    if (m.header.verb == VERB_ACK) replies.push_back("ACK");
    else if (m.bodyText().find("\"connectionPoint\":[") != std::string_view::npos) replies.push_back("points");
    else replies.push_back(std::string(m.bodyText()));
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"points", "ACK"}));

  // No view was answered, so the frame status stays off.
  EXPECT_FALSE(psuAnnounced(1));
}

// The device test objects, asked for in both name lists with fields the
// request does not need: after the ACK one answer per object in the order
// of the lists (the top-level one first), each object having announced the
// frame's temperature before.
TEST_F(DeviceObjectProcess, DeviceTestObjectsAreAnsweredFromBothListsEachAfterATemperatureNotice) {
  start();
  auto messages = request("GET", "tests",
                          R"("objectName":["deviceTestGET","nothing",3,null],"extra":{"a":[1]},)"
                          R"("param":{"objectName":["deviceTestMISC","mvHeadMap","deviceTestSET"],"more":true})");
  int temperatures = 0;
  std::vector<std::string> replies;
  for (auto& m : messages) {
    if (m.header.src == 100 && m.header.verb == VERB_NOT && m.header.path == "device" &&
        m.bodyText().find("\"params.frame.temperature\"") != std::string_view::npos && replies.empty()) {
      ++temperatures;
    }
    if (!isReply(m, "tests")) continue;
    if (m.header.verb == VERB_ACK) {
      replies.push_back("ACK");
      continue;
    }
    EXPECT_EQ(statusOf(m), "200") << m.bodyText();
    CJSONPtr body = m.parseBody();
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(body.get(), "param");
    const cJSON* test = cJSON_GetObjectItemCaseSensitive(param, "deviceTest");
    replies.push_back(test && test->child ? test->child->string : param && param->child ? param->child->string : "?");
    if (replies.back() == "FrameThread") {
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(test, "IOThread"))) << m.bodyText();
      EXPECT_NE(m.bodyText().find(R"("MISC":"Completed!")"), std::string_view::npos) << m.bodyText();
    }
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"ACK", "testGET", "FrameThread", "mvHeadMap", "testSET"}))
      << router->output();
  EXPECT_GE(temperatures, 3) << "one temperature notice per device test object, before the answers";

  // The head map only under "param": asked at the top level it is not
  // answered, so the GET is not claimed and gets no answer at all.
  messages = request("GET", "map", R"("objectName":["mvHeadMap"])");
  EXPECT_EQ(answerTo(messages, "map"), "missing");
}

// A slot reference reaches every FPGA of the slot's board: the reference
// mask in block 0 register 11 and the reference in bits 4-11 of each head's
// register (block 80 register 1), read back from the boards. A value those
// bits cannot hold is refused with a reason and writes nothing.
TEST_F(DeviceObjectProcess, ASlotReferenceReachesTheBoardsRegistersAndARefusedOneWritesNothing) {
  start();
  constexpr uint32_t kLane = 3;  // slot 2, slot reference 1
  auto setRef = [&](const std::string& id, const std::string& value, bool& announced) {
    auto messages = request("SET", id,
                            R"("param":{"deviceInfo":{"oid":"params.frame.slotreferences.1.ref","data":)" + value + "}}");
    announced = false;
    for (auto& m : messages) {
      announced |= m.header.src == 100 && m.header.verb == VERB_NOT &&
                   m.bodyText().find("params.frame.slotreferences.1.ref") != std::string_view::npos;
    }
    return answerTo(messages, id);
  };
  bool announced = false;
  EXPECT_EQ(setRef("ref-on", "1", announced), "200");
  EXPECT_TRUE(announced);
  for (uint32_t device = 0; device < 3; ++device) {
    EXPECT_EQ(store.read({kLane, device, 0, 11}), 0x1FF01FFu) << "device " << device;
    EXPECT_EQ(store.read({kLane, device, 80, 1}) >> 4 & 0xFF, 1u) << "device " << device;
  }

  const uint32_t mask = store.read({kLane, 0, 0, 11});
  const uint32_t head = store.read({kLane, 0, 80, 1});
  for (const char* refused : {"256", "-1", "1.5", "\"2\"", "{}"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(setRef("ref-bad", refused, announced), "400");
    EXPECT_FALSE(announced);
    EXPECT_EQ(store.read({kLane, 0, 0, 11}), mask);
    EXPECT_EQ(store.read({kLane, 0, 80, 1}), head);
  }

  EXPECT_EQ(setRef("ref-two", "2", announced), "200");
  EXPECT_EQ(store.read({kLane, 2, 0, 11}), 0x1FF01FFu);
  EXPECT_EQ(store.read({kLane, 2, 80, 1}) >> 4 & 0xFF, 2u);
  // The top value the eight bits hold.
  EXPECT_EQ(setRef("ref-top", "255", announced), "200");
  EXPECT_TRUE(announced);
  EXPECT_EQ(store.read({kLane, 1, 80, 1}) >> 4 & 0xFF, 255u);
  EXPECT_EQ(setRef("ref-off", "0", announced), "200");
  EXPECT_EQ(store.read({kLane, 1, 0, 11}), 0u);
  EXPECT_EQ(store.read({kLane, 1, 80, 1}) >> 4 & 0xFF, 0u);
  EXPECT_EQ(store.read({2, 1, 0, 11}) , 0u) << "slot 3's board is not touched";
}

// A fan speed the fans cannot run at is refused with a reason and kept out
// of the description: the save that a later change brings still holds the
// last accepted speed.
TEST_F(DeviceObjectProcess, FanSpeedsAreSavedOrRefusedAndARefusalKeepsTheSavedSpeed) {
  start();
  auto fanSpeed = [&](const std::string& id, int percent) {
    auto messages = request("SET", id,
                            R"("param":{"deviceInfo":{"oid":"params.frame.fan_speed_percent","data":)" +
                                std::to_string(percent) + "}}");
    return answerTo(messages, id);
  };
  EXPECT_EQ(fanSpeed("fan-100", 100), "200");
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return saved("fan_speed_percent") == 100; })) << router->output();

  for (const int refused : {500, 39, -1}) {
    SCOPED_TRACE(refused);
    const std::string id = "fan-" + std::to_string(refused);
    observer->sendParts("SET", "device", 50, 0,
                        "{\"id\":\"" + id + R"(","param":{"deviceInfo":{"oid":"params.frame.fan_speed_percent","data":)" +
                            std::to_string(refused) + "}}}");
    ASSERT_TRUE(observer->waitFor([&](TolkInternalMessage& m) { return isReply(m, id) && m.header.verb == VERB_RSP; }));
    EXPECT_EQ(statusOf(observer->last()), "400") << observer->last().bodyText();
    EXPECT_NE(observer->last().bodyText().find("outside 40..100"), std::string_view::npos)
        << observer->last().bodyText();
  }

  const int refBefore = saved("default_ref_std").value_or(0);
  auto messages = request("SET", "ref", R"("param":{"deviceInfo":{"oid":"params.frame.default_ref_std","data":)" +
                                             std::to_string(refBefore == 0 ? 1 : 0) + "}}");
  EXPECT_EQ(answerTo(messages, "ref"), "200");
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return saved("default_ref_std") == (refBefore == 0 ? 1 : 0); }))
      << router->output();
  EXPECT_EQ(saved("fan_speed_percent"), 100);
}

// A channel setting of an I/O board's port: the routing word goes through
// the link to the frame FPGA, the change is echoed to every user interface
// and saved.
TEST_F(DeviceObjectProcess, AGainWritesTheRoutingWordEchoesTheChangeAndIsSaved) {
  start();
  ASSERT_EQ(root.read("/tmp/zorvixdetect.txt").find("\n3: 00000000"), std::string::npos)
      << "the frame took the I/O board in slot 3\n" << router->output();
  const zorvix::sim::WordAddress routingWord{0, 0, 307, 313};  // lane 2 (slot3), in[1], channels 3 and 4
  const uint32_t before = store.read(routingWord);
  const std::string param = R"({"deviceSlot":{"id":"slot3.in[1].audio.ch3","oidParam":"gain","data":-6}})";
  auto messages = request("SET", "gain", "\"param\":" + param);
  EXPECT_EQ(answerTo(messages, "gain"), "200") << router->output();
  int echoes = 0;
  for (auto& m : messages) {
    if (m.header.src != 100 || m.header.verb != VERB_NOT || m.header.path != "device") continue;
    CJSONPtr body = m.parseBody();
    CJSONPtr expected(cJSON_Parse(param.c_str()));
    if (cJSON_Compare(cJSON_GetObjectItemCaseSensitive(body.get(), "param"), expected.get(), true)) ++echoes;
  }
  EXPECT_EQ(echoes, 1);
  EXPECT_NE(store.read(routingWord), before);
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] {
    const std::string text = root.exists(kDescriptionFile) ? root.read(kDescriptionFile) : "";
    return text.find("\"gain\":\t-6") != std::string::npos;
  })) << router->output();
}

}  // namespace device_views_process
