// zorvixrouter run as a process on a simulated FR2 (the link daemon over the
// simulated boards, the register window and SRAM files under a scratch
// root) with bushub on a test port: its login and requests on the bus, the
// SRAM it leaves, the crosspoints it sends to the frame FPGA, its detect
// report, and its shutdown.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardModel.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/frame/FrameLayout.h"
#include "statewarden/BuildInfo.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::router::FrameVariant;
using zorvix::router::ZorvixSRAMInterface;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

constexpr const char* kHostId = "0011223344ff";
using routertest::kRouterDevice;
constexpr uint32_t kSwitchboardEnd = 0x140000 / 4;   // words of the route table
constexpr uint32_t kFollowStart = 0x200000 / 4;      // words of the follow partition
constexpr uint32_t kSramWords = 0x400000 / 4;

uint32_t pattern(uint32_t word) { return 0xA5000000u ^ (word * 2654435761u); }

bool isFrom(TolkInternalMessage& m, unsigned verb, const std::string& path, const std::string& fragment = "") {
  return m.header.src == 100 && m.header.verb == verb && m.header.path == path &&
         (fragment.empty() || m.bodyText().find(fragment) != std::string_view::npos);
}

class ZorvixrouterProcess : public routertest::RouterProcessFixture {
 protected:
  // The observer: connID 50, on every path zorvixrouter asks or announces on.
  void startObserver() {
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"db", "route", "system", "device", bustest::kMarkerPath});
  }

  // Everything zorvixrouter sends to the observer before it answers a GET
  // on "device" sent now: it handles messages in order, so whatever an
  // earlier message made it send has come by then.
  std::vector<TolkInternalMessage> untilRouterAnswers() {
    const std::string id = observer->newId("mark");
    observer->sendParts("GET", "device", 50, 0,
                        "{\"id\":\"" + id + "\",\"param\":{\"objectName\":[\"connectionPoint\"]}}");
    return observer->untilId(id);
  }

  // The router started with the observer on its router device's path.
  void startWatchedRouter() {
    startObserver();
    observer->subscribe({kRouterDevice});
    startRouter();
    untilRouterAnswers();
  }
  // A complete take of one output/input pair text; true when answered 200.
  bool take(const std::string& id, const std::string& pair) {
    observer->sendParts("SET", kRouterDevice, 50, 100, R"({"id":")" + id + R"(","param":{)" + pair + R"(},"seq":[1,1]})");
    for (auto& m : untilRouterAnswers()) {
      if (m.header.src == 100 && m.header.verb == VERB_RSP && m.getUniqueID() == id)
        return m.bodyText().find("\"statusCode\":200") != std::string_view::npos;
    }
    return false;
  }

  zorvix::UioWindow& sram() {
    if (!sramWindow.isMapped()) {
      EXPECT_TRUE(sramWindow.open(1)) << sramWindow.error();
    }
    return sramWindow;
  }
  uint32_t headerWord(uint32_t index) {
    return sram().words()[ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords + index];
  }
  uint32_t fpga(uint32_t block, uint32_t address) { return store.read({0, 0, block, address}); }

  zorvix::UioWindow sramWindow;
};

TEST_F(ZorvixrouterProcess, LogsInAsZorvixAndAsksForListsStatusAndDetailsInOrder) {
  startObserver();
  startRouter();

  std::vector<std::string> requests;
  std::string loginNotice;  // the dispatcher's NOT "system" about the new connection
  ASSERT_TRUE(observer->waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb == VERB_NOT && m.header.path == "system" &&
        m.bodyText().find(R"("connID":100)") != std::string_view::npos) {
      loginNotice = std::string(m.bodyText());
    }
    if (m.header.src != 100 || (m.header.verb != VERB_GET && m.header.verb != VERB_CMD)) return false;
    if (m.bodyText().find("paramDescriptor") != std::string_view::npos) return false;  // the frame name's owner
    CJSONPtr body = m.parseBody();
    cJSON_DeleteItemFromObject(body.get(), "id");
    requests.push_back((m.header.verb == VERB_GET ? "GET " : "CMD ") + m.header.path + " " + jsonToString(body));
    return requests.size() == 4;
  })) << router->output();
  std::string levels;
  for (int level = 0; level < 64; ++level) levels += (level ? "," : "") + std::to_string(level);
  EXPECT_EQ(requests, (std::vector<std::string>{
                          R"(GET system {"param":{"objectName":["hvkMasterState"]}})",
                          R"(GET db {"param":{"objectName":["logicalSources","logicalDests","logicalSalvos"]}})",
                          R"(CMD route {"stat":[{"level":[)" + levels + R"(],"destRange":[0,4095]}],"userID":0})",
                          R"(GET system {"param":{"objectName":["hvkMasterSystemDetails"]}})",
                      }));

  // The login, with the manager's interface, and its subscriptions in order.
  EXPECT_NE(loginNotice.find(R"("name":"zorvix")"), std::string::npos) << loginNotice;
  EXPECT_NE(loginNotice.find(R"("name":"ConnectionPointManager","version":1)"), std::string::npos) << loginNotice;
  EXPECT_NE(loginNotice.find(R"("details":{"type":"zorvixInternal"})"), std::string::npos) << loginNotice;
  const std::string out = hub.output();
  size_t at = 0;
  for (const char* path : {"device", "db", "system", "controller", "route", "tally", "mv", "device*", kRouterDevice}) {
    at = out.find(std::string("Connection zorvix Received: {\"path\":\"") + path + "\"}", at);
    EXPECT_NE(at, std::string::npos) << path << "\n" << out;
  }
}

TEST_F(ZorvixrouterProcess, AsksAgainOnlyWhenTheRouteControllerConnects) {
  startObserver();
  startRouter();
  untilRouterAnswers();  // the connect-time requests are behind us

  const struct {
    const char* what;
    std::string body;
    bool asksAgain;
  } cases[] = {
      {"route controller connected", R"({"connection":{"connID":1,"connected":true}})", true},
      {"another client", R"({"connection":{"connID":2,"connected":true}})", false},
      {"route controller gone", R"({"connection":{"connID":1,"connected":false}})", false},
      {"connID as text", R"({"connection":{"connID":"1","connected":true}})", false},
      {"connection not an object", R"({"connection":1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = observer->newId("conn");
    std::string body = c.body;
    body.insert(1, "\"id\":\"" + id + "\",");
    observer->sendParts("NOT", "system", 50, 0, body);
    int dbLists = 0, routeStatus = 0;
    for (auto& m : untilRouterAnswers()) {
      if (isFrom(m, VERB_GET, "db", "logicalSalvos")) ++dbLists;
      if (isFrom(m, VERB_CMD, "route", "destRange")) ++routeStatus;
      EXPECT_FALSE(isFrom(m, VERB_GET, "system", "hvkMasterSystemDetails"));
    }
    EXPECT_EQ(dbLists, c.asksAgain ? 1 : 0);
    EXPECT_EQ(routeStatus, c.asksAgain ? 1 : 0);
  }

  // The dispatcher's own notice of a route controller's login does the same.
  RawClient routeController(hub.port());
  routeController.loginOk(1, "Switchboard");
  ASSERT_TRUE(observer->waitFor([](TolkInternalMessage& m) { return isFrom(m, VERB_GET, "db", "logicalSalvos"); }));
  ASSERT_TRUE(observer->waitFor([](TolkInternalMessage& m) { return isFrom(m, VERB_CMD, "route", "destRange"); }));
}

TEST_F(ZorvixrouterProcess, FrameNameRenamesTheRouterDeviceAndDeleteOfDeviceGetsNoAnswer) {
  startObserver();
  startRouter();
  untilRouterAnswers();

  auto renamedTo = [&](const std::string& name) {
    for (auto& m : untilRouterAnswers()) {
      if (isFrom(m, VERB_NOT, "device", "deviceConnection") &&
          m.bodyText().find("\"uniqueID\":\"zorvixDevice_" + std::string(kHostId) + "\"") != std::string_view::npos &&
          m.bodyText().find("\"name\":\"" + name + "\"") != std::string_view::npos) {
        return true;
      }
    }
    return false;
  };
  // The owner of "system" describes the parameter, then changes it.
  observer->sendParts("RSP", "system", 50, 100,
                      R"({"id":"d1","paramDescriptor":{"frameName":{"oid":"system.frameName","name":"Frame Name",)"
                      R"("type":"STRING","value":"Studio 4"}}})");
  EXPECT_TRUE(renamedTo("Studio 4")) << router->output();
  observer->sendParts("NOT", "system", 50, 0, R"({"id":"n1","param":{"frameName":"Studio 5"}})");
  EXPECT_TRUE(renamedTo("Studio 5")) << router->output();
  observer->sendParts("NOT", "system", 50, 0, R"({"id":"n2","param":{"frameName":{"nested":[1]}}})");
  observer->sendParts("NOT", "system", 50, 0, R"({"id":"n3","param":{"otherName":"Studio 6"}})");
  for (auto& m : untilRouterAnswers()) EXPECT_FALSE(isFrom(m, VERB_NOT, "device", "deviceConnection")) << m.bodyText();

  observer->sendParts("DEL", "device", 50, 0, R"({"id":"del-1","param":{"objectName":["connectionPoint"]}})");
  for (auto& m : untilRouterAnswers()) EXPECT_NE(m.getUniqueID(), "del-1") << m.bodyText();
}

TEST_F(ZorvixrouterProcess, FreshStartWritesTheHeaderAndDisconnectsEverythingLeavingSwitchboardsSram) {
  {
    zorvix::UioWindow window;
    ASSERT_TRUE(window.open(1)) << window.error();
    ASSERT_EQ(window.wordCount(), kSramWords);
    for (uint32_t w = 0; w < kSwitchboardEnd; ++w) window.words()[w] = pattern(w);
    for (uint32_t w = kFollowStart; w < kSramWords; ++w) window.words()[w] = pattern(w);
    // A stale word of zorvixrouter's own part, under an invalid header.
    window.words()[kSwitchboardEnd + 100] = 0x12345678;
  }
  startRouter();
  EXPECT_TRUE(router->printed("Re-Initializing SRAM"));
  EXPECT_TRUE(router->printed("initializing status"));
  const std::string placeholders = "WARNING: the port maps of frame id 2 (ZorvixFR2) are placeholders";
  const std::string out = router->output();
  EXPECT_NE(out.find(placeholders), std::string::npos) << out;
  EXPECT_EQ(out.find(placeholders), out.rfind(placeholders)) << "one warning";
  EXPECT_FALSE(router->printed("retrieving status from SRAM"));

  EXPECT_EQ(headerWord(0), 0x48454144u);
  EXPECT_EQ(headerWord(1), 0x48494748u);
  EXPECT_EQ(headerWord(2), 0x4F464620u);
  EXPECT_EQ(sram().words()[kSwitchboardEnd + 100], 0u);
  uint32_t changed = 0;
  for (uint32_t w = 0; w < kSwitchboardEnd; ++w) changed += sram().words()[w] != pattern(w);
  for (uint32_t w = kFollowStart; w < kSramWords; ++w) changed += sram().words()[w] != pattern(w);
  EXPECT_EQ(changed, 0u) << "words of Switchboard's route table or follow partition changed";

  const FrameVariant& fr2 = *zorvix::router::frameVariant(zorvix::router::kFR2);
  for (uint32_t out = 0; out < fr2.sdiOutputCount; ++out)
    ASSERT_EQ(fpga(150, fr2.hwOutput[out]), fr2.disconnectInput) << "output " << out;
  for (uint32_t out = 0; out < fr2.audioXptWordCount; ++out) ASSERT_EQ(fpga(309, out), 0xFFFF0000u) << out;
  EXPECT_EQ(fpga(9, 1), 65u);
  EXPECT_EQ(fpga(150, 513), 15u);
  EXPECT_EQ(fpga(9, 0), 3u);
  EXPECT_EQ(zorvix::sim::BoardModel::appliedSdiWord(store, fr2.hwOutput[0]), fr2.disconnectInput);
  EXPECT_EQ(fpga(151, 515), 0u) << "only the 5-RU frame enables its FPGA blocks";

  EXPECT_EQ(root.read("/tmp/zorvixdetect.txt"),
            "Detected Zorvix Info:\nFrame Type: 2\nFrame Size: 2 (RU)\nSlot Count: 4\nPL Rev: 0000 (r0)\n"
            "QSLI LANE ID REGISTERS:\n0: 00000000 (r0)\n1: 00000000 (r65535)\n2: 00000000 (r65535)\n"
            "3: 00000000 (r65535)\n4: 00000000 (r65535)\n\n");
  EXPECT_EQ(statewarden::detectFrameType(), 2);

  EXPECT_EQ(router->stop(), 0) << router->output();
}

TEST_F(ZorvixrouterProcess, OnAFiveRuFrameTheFpgaBlocksAreEnabledAndTheReportSaysSo) {
  zorvix::sim::FrameLayoutOptions options;
  options.frame = zorvix::sim::FrameKind::kFR5;
  zorvix::sim::layOutFrame(root.dir(), options);
  startRouter();
  EXPECT_EQ(fpga(152, 515), 1u);
  EXPECT_EQ(fpga(151, 515), 0u);
  const std::string report = root.read("/tmp/zorvixdetect.txt");
  EXPECT_EQ(report.rfind("Detected Zorvix Info:\nFrame Type: 3\nFrame Size: 5 (RU)\nSlot Count: 9\n", 0), 0u) << report;
  EXPECT_NE(report.find("\n9: 00000000 (r65535)\n\n"), std::string::npos) << report;

  // The frame view reports the controller-CPU (XPT2) board on lane 10 as
  // the frame finds it when asked.
  startObserver();
  auto cpuStatus = [&] {
    for (auto& m : request("GET", "frame", R"("objectName":["deviceInfoFRAME"])")) {
      if (m.header.verb != VERB_RSP || m.getUniqueID() != "frame") continue;
      const size_t at = m.bodyText().find(R"("framecpustatus":{"status":)");
      if (at != std::string_view::npos) return std::string(m.bodyText().substr(at + 27, 1));
    }
    return std::string("none");
  };
  EXPECT_EQ(cpuStatus(), "0");
  store.write({10, 0, 0, 0}, 0xA1740001);
  EXPECT_EQ(cpuStatus(), "1");
  store.write({10, 0, 0, 0}, 0x10B10003);
  EXPECT_EQ(cpuStatus(), "0");
  EXPECT_EQ(router->stop(), 0) << router->output();
}

TEST_F(ZorvixrouterProcess, ValidSramRestoresTheCrosspointsAlsoAfterAKill) {
  const FrameVariant& fr2 = *zorvix::router::frameVariant(zorvix::router::kFR2);
  startRouter();  // lays out the blocks and a valid header
  ASSERT_EQ(router->stop(), 0);

  // Output 3 on input 5 and output 7 on input 0, as a take would have left them.
  const uint32_t sdiStart = ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords - fr2.sdiXptWordCount;
  sram().words()[sdiStart + fr2.hwOutput[3]] = fr2.hwInput[5];
  sram().words()[sdiStart + fr2.hwOutput[7]] = fr2.hwInput[0] | 2u << 12;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "after a stop" : "after a kill");
    for (uint32_t out = 0; out < fr2.sdiXptWordCount; ++out) {
      store.write({0, 0, 150, out}, 0);
      store.write({0, 0, zorvix::sim::BoardModel::kAppliedSdiTable, out}, 0);
    }
    store.write({0, 0, 150, 513}, 0);
    store.write({0, 0, 9, 0}, 0);
    startRouter();
    EXPECT_TRUE(router->printed("retrieving status from SRAM")) << router->output();
    EXPECT_FALSE(router->printed("Re-Initializing SRAM"));
    EXPECT_EQ(fpga(150, fr2.hwOutput[3]), fr2.hwInput[5]);
    EXPECT_EQ(fpga(150, fr2.hwOutput[7]), fr2.hwInput[0]) << "triggers come from the description, not the SRAM";
    EXPECT_EQ(fpga(150, fr2.hwOutput[4]), fr2.disconnectInput);
    // On air without a take: the start fired the trigger on every lane.
    EXPECT_EQ(fpga(150, 513), 15u);
    EXPECT_EQ(fpga(9, 0), 3u);
    for (uint32_t word = 0; word < fr2.sdiXptWordCount; ++word)
      ASSERT_EQ(zorvix::sim::BoardModel::appliedSdiWord(store, word), fpga(150, word)) << "table word " << word;
    EXPECT_EQ(headerWord(0), 0x48454144u);
    if (run == 0) {
      ASSERT_EQ(::kill(router->pid(), SIGKILL), 0);
      router->waitExit();
    }
  }
}

// A take on the router device: the SDI table and the trigger reach the link
// before the NOT and the RSP, after the trigger register was busy for three
// reads; the "sdi_xpt" word keeps the take across a kill.
TEST_F(ZorvixrouterProcess, ATakeReachesTheFrameBeforeItsAnswerAndSurvivesAKill) {
  const FrameVariant& fr2 = *zorvix::router::frameVariant(zorvix::router::kFR2);
  startWatchedRouter();
  zorvix::sim::BoardModel::setTriggerBusyReads(store, 3);
  store.write({0, 0, 9, 0}, 0);

  const std::string pair = std::string(R"("slot1.out[3].sdi.ch1":"zorvixDevice_)") + kHostId + R"(.slot2.in[5].sdi.ch1")";
  observer->sendParts("SET", kRouterDevice, 50, 100, R"({"id":"take-1","param":{)" + pair + R"(},"seq":[1,1]})");
  bool notified = false;
  bool answered = false;
  for (auto& m : untilRouterAnswers()) {
    if (isFrom(m, VERB_NOT, kRouterDevice, "slot1.out[3].sdi.ch1")) notified = true;
    if (m.header.src == 100 && m.header.verb == VERB_RSP && m.getUniqueID() == "take-1") {
      answered = true;
      EXPECT_NE(m.bodyText().find("200"), std::string_view::npos) << m.bodyText();
    }
  }
  EXPECT_TRUE(notified) << router->output();
  EXPECT_TRUE(answered) << router->output();

  // Exactly one output left the disconnect input, and its SRAM word says so.
  uint32_t taken = fr2.sdiOutputCount;
  for (uint32_t out = 0; out < fr2.sdiOutputCount; ++out) {
    if ((fpga(150, fr2.hwOutput[out]) & 0xFFF) != fr2.disconnectInput) {
      EXPECT_EQ(taken, fr2.sdiOutputCount) << "a second output changed: " << out;
      taken = out;
    }
  }
  ASSERT_LT(taken, fr2.sdiOutputCount) << router->output();
  const uint32_t word = fpga(150, fr2.hwOutput[taken]);
  EXPECT_EQ(store.read(zorvix::sim::BoardModel::kTriggerBusyReads), 0u) << "the trigger waited out the busy reads";
  EXPECT_NE(fpga(150, 513) & 0xFFFF, 0u) << "the trigger's lane mask";
  EXPECT_EQ(fpga(9, 0), 3u);
  const uint32_t sdiStart = ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords - fr2.sdiXptWordCount;
  EXPECT_EQ(sram().words()[sdiStart + fr2.hwOutput[taken]] & 0xFFF, word & 0xFFF);

  // A trigger that stays busy: the take is answered, the go command is not
  // given, and once the trigger is free the retry flushes again, with the
  // take that came meanwhile.
  zorvix::sim::BoardModel::setTriggerBusyReads(store, zorvix::sim::BoardModel::kBusyForever);
  store.write({0, 0, 9, 0}, 0);
  const std::string second = std::string(R"("slot1.out[4].sdi.ch1":"zorvixDevice_)") + kHostId + R"(.slot2.in[6].sdi.ch1")";
  EXPECT_TRUE(take("take-2", second)) << router->output();
  EXPECT_EQ(fpga(9, 0), 0u) << "no go command while the trigger is busy";
  zorvix::sim::BoardModel::setTriggerBusyReads(store, 0);
  const std::string third = std::string(R"("slot1.out[5].sdi.ch1":"zorvixDevice_)") + kHostId + R"(.slot2.in[7].sdi.ch1")";
  EXPECT_TRUE(take("take-3", third)) << router->output();
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return fpga(9, 0) == 3u; }, zorvix::testkit::kProcessDeadline))
      << router->output();
  // slot1.out[n] is frame output n - 1, slot2.in[n] frame input n + 15.
  EXPECT_EQ(fpga(150, fr2.hwOutput[3]) & 0xFFF, fr2.hwInput[21] & 0xFFF);
  EXPECT_EQ(fpga(150, fr2.hwOutput[4]) & 0xFFF, fr2.hwInput[22] & 0xFFF);

  ASSERT_EQ(::kill(router->pid(), SIGKILL), 0);
  router->waitExit();
  for (uint32_t out = 0; out < fr2.sdiXptWordCount; ++out) store.write({0, 0, 150, out}, 0);
  startRouter();
  EXPECT_TRUE(router->printed("retrieving status from SRAM")) << router->output();
  EXPECT_EQ(fpga(150, fr2.hwOutput[taken]) & 0xFFF, word & 0xFFF);
}

// The link daemon gone while takes come: they are answered as ever, the
// flush fails once in the log, and when the link daemon is back the tables
// of every take reach the boards in one whole flush with the trigger.
TEST_F(ZorvixrouterProcess, TakesMadeWhileTheLinkDaemonIsDownReachTheBoardsWhenItIsBack) {
  const FrameVariant& fr2 = *zorvix::router::frameVariant(zorvix::router::kFR2);
  startWatchedRouter();
  const std::string failed = "Crosspoint flush failed";
  const std::string written = "Crosspoint tables written to the link again";
  const std::string flushed = "qsli - Realtime flush requested";

  ASSERT_EQ(::kill(link->pid(), SIGKILL), 0);
  link->waitExit();
  // Frame output `output` from frame input `input` (slot 2's, 16 and up).
  auto takeOf = [&](const std::string& id, int output, int input) {
    return take(id, "\"slot1.out[" + std::to_string(output + 1) + "].sdi.ch1\":\"zorvixDevice_" + kHostId +
                        ".slot2.in[" + std::to_string(input - 15) + "].sdi.ch1\"");
  };
  EXPECT_TRUE(takeOf("down-1", 2, 20)) << router->output();
  ASSERT_TRUE(router->waitForPrinted(failed)) << router->output();
  EXPECT_TRUE(takeOf("down-2", 3, 21)) << router->output();
  EXPECT_EQ(fpga(150, fr2.hwOutput[2]) & 0xFFF, fr2.disconnectInput) << "the boards could not have it";
  store.write({0, 0, 9, 0}, 0);
  const size_t flushesBefore = router->output().size();

  const auto back = std::chrono::steady_clock::now();
  link->restart();
  ASSERT_TRUE(router->waitForPrinted(written)) << router->output();
  std::printf("tables on the boards %lld ms after the link daemon's ready line\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - back)
                                         .count()));
  // Whole: every SDI word as the SRAM holds it, and the trigger fired.
  const uint32_t sdiStart = ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords - fr2.sdiXptWordCount;
  EXPECT_EQ(fpga(150, fr2.hwOutput[2]) & 0xFFF, fr2.hwInput[20] & 0xFFF);
  EXPECT_EQ(fpga(150, fr2.hwOutput[3]) & 0xFFF, fr2.hwInput[21] & 0xFFF);
  for (uint32_t out = 0; out < fr2.sdiOutputCount; ++out) {
    const uint32_t index = fr2.hwOutput[out];
    EXPECT_EQ(fpga(150, index) & 0xFFF, sram().words()[sdiStart + index] & 0xFFF) << "output " << out;
  }
  EXPECT_EQ(fpga(9, 0), 3u);

  // Once: a take afterwards (the marker) brings the second trigger since
  // the link came back, and each line was logged once.
  EXPECT_TRUE(takeOf("up-1", 4, 22)) << router->output();
  const std::string since = router->output().substr(flushesBefore);
  size_t triggers = 0;
  for (size_t at = since.find(flushed); at != std::string::npos; at = since.find(flushed, at + 1)) ++triggers;
  EXPECT_EQ(triggers, 2u) << since;
  const std::string all = router->output();
  EXPECT_EQ(all.find(failed), all.rfind(failed)) << "one line for the failure";
  EXPECT_EQ(all.find(written), all.rfind(written)) << "one line for the write";
  EXPECT_EQ(fpga(150, fr2.hwOutput[4]) & 0xFFF, fr2.hwInput[22] & 0xFFF);
}

TEST_F(ZorvixrouterProcess, AFrameItCannotRunEndsItWithStatus1) {
  {
    zorvix::UioWindow window;
    ASSERT_TRUE(window.open(0)) << window.error();
    window.words()[0] = 0x07000000;  // frame id 7: no such frame
  }
  startLink();
  ProgramProcess process(root, "zorvixrouter/daemon/zorvixrouter", {"--bus-port", std::to_string(hub.port())});
  EXPECT_EQ(process.waitExit(), 1);
  EXPECT_TRUE(process.printed("cannot run this frame: unknown frame id")) << process.output();
  EXPECT_FALSE(root.exists("/tmp/zorvixdetect.txt"));
}

TEST(ZorvixrouterOptions, BadProjectOptionValuesEndItWithOneLine) {
  ScratchRoot root;
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--bus-port", "abc"}, "zorvixrouter: --bus-port: 'abc'"},
      {{"--bus-port", "70000"}, "zorvixrouter: --bus-port: '70000'"},
      {{"-x", "--go-time-pause-ms", "-1"}, "zorvixrouter: --go-time-pause-ms: '-1'"},
      {{"--bus-port"}, "zorvixrouter: --bus-port"},
      {{"-v", "--fan-settle-ms", "1s"}, "zorvixrouter: --fan-settle-ms: '1s'"},
      {{"--time-scale-percent", "0"}, "zorvixrouter: --time-scale-percent: '0'"},
      {{"--time-scale-percent", "101"}, "zorvixrouter: --time-scale-percent: '101'"},
      {{"--link-reply-ms", "0"}, "zorvixrouter: --link-reply-ms: '0'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ProgramProcess process(root, "zorvixrouter/daemon/zorvixrouter", c.args);
    EXPECT_EQ(process.waitExit(), 1);
    EXPECT_TRUE(process.printed(c.line)) << process.output();
    EXPECT_FALSE(process.printed("ZorvixManager")) << "nothing starts";
  }
}

// The heads' FCL crosspoints live in the SRAM: after a kill the restart takes
// back the plausible ones and the next crosspoint flush sends them to the
// link's FCL blocks (164 + FCL, from address 1), implausible ones as 0.
TEST_F(ZorvixrouterProcess, FclCrosspointsComeBackAfterAKillAndGoWithTheNextFlush) {
  const FrameVariant& fr2 = *zorvix::router::frameVariant(zorvix::router::kFR2);
  startWatchedRouter();
  ASSERT_EQ(::kill(router->pid(), SIGKILL), 0);
  router->waitExit();

  const uint32_t fclStart = ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords -
                            fr2.sdiXptWordCount - fr2.audioXptWordCount - 300 * uint32_t(fr2.slotNames.size());
  sram().words()[fclStart + 100 + 0] = 5;               // FCL 1, PiP 1
  sram().words()[fclStart + 100 + 1] = 518 + 7;         // FCL 1, PiP 2: a high PiP's input
  sram().words()[fclStart + 100 + 2] = fr2.sdiOutputCount;  // no input of this frame
  store.write({0, 0, 165, 1}, 0xDEAD);
  store.write({0, 0, 165, 3}, 0xDEAD);

  startRouter();
  EXPECT_TRUE(router->printed("retrieving status from SRAM")) << router->output();
  const std::string pair = std::string(R"("slot1.out[3].sdi.ch1":"zorvixDevice_)") + kHostId + R"(.slot2.in[5].sdi.ch1")";
  ASSERT_TRUE(take("fcl-take", pair)) << router->output();
  EXPECT_EQ(fpga(165, 1), 5u) << router->output();
  EXPECT_EQ(fpga(165, 2), 518u + 7);
  EXPECT_EQ(fpga(165, 3), 0u) << "not an input of the frame: not restored";
}

}  // namespace
