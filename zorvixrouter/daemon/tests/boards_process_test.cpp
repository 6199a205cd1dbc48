// zorvixrouter run as a process on a simulated FR2 whose frame file names
// boards: discovery hands them to the frame, the detect report, the
// description's slot list and the router device's frame list them, and a
// board's status scan reaches the bus; boards whose FPGAs are not loaded
// ask for a reboot and raise the alarm on the start after.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/Files.h"
#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/board/BoardModel.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::router::ZorvixSRAMInterface;
using zorvix::sim::WordAddress;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

// On the FR2 slot 1 sits on lane 4 and slot 3 on lane 2.
constexpr uint32_t kSlot1Lane = 4;
constexpr uint32_t kSlot3Lane = 2;

class BoardsOnTheFrame : public routertest::RouterProcessFixture {
 protected:
  // An HD-BNC board in slot 1 and an SFP board in slot 3, with `extra` words.
  void writeFrameFile(const std::vector<std::pair<WordAddress, uint32_t>>& extra = {}) {
    zorvix::sim::FrameDescription frame = zorvix::sim::frameDescriptionOf(zorvix::sim::FrameKind::kFR2);
    frame.words.push_back({WordAddress{kSlot1Lane, 0, 0, 0}, 0x10B10003});
    frame.words.push_back({WordAddress{kSlot3Lane, 0, 0, 0}, 0x5F910005});
    for (const auto& word : extra) frame.words.push_back(word);
    root.write(zorvix::sim::kFrameFilePath, zorvix::sim::formatFrameFile(frame));
  }

  // At a tenth of the scanners' periods.
  void startRouter() { RouterProcessFixture::startRouter({"--time-scale-percent", "10"}); }

  void startObserver() {
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"device", bustest::kMarkerPath});
  }

  // The body of the RSP (after the ACK) to a GET "device" of one object.
  std::string getDevice(const std::string& objectName) {
    const std::string id = observer->newId("get");
    observer->sendParts("GET", "device", 50, 0, "{\"id\":\"" + id + "\",\"objectName\":[\"" + objectName + "\"]}");
    std::string answer;
    EXPECT_TRUE(observer->waitFor([&](TolkInternalMessage& m) {
      if (m.header.verb != VERB_RSP || m.getUniqueID() != id) return false;
      answer = std::string(m.bodyText());
      return true;
    })) << objectName;
    return answer;
  }

  uint32_t headerWord(uint32_t index) {
    if (!sram.isMapped()) {
      EXPECT_TRUE(sram.open(1)) << sram.error();
    }
    return sram.words()[ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords + index];
  }

  zorvix::UioWindow sram;
};

TEST_F(BoardsOnTheFrame, DiscoveredBoardsReachTheReportTheDescriptionAndTheRouterDevice) {
  writeFrameFile();
  startObserver();
  startRouter();
  EXPECT_TRUE(router->printed("Found and created ZorvixHDIO board on slot 1")) << router->output();
  EXPECT_TRUE(router->printed("Found and created ZorvixSFP board on slot 3")) << router->output();
  EXPECT_FALSE(router->printed("not supported by this build"));

  const std::string report = root.read("/tmp/zorvixdetect.txt");
  EXPECT_NE(report.find("QSLI LANE ID REGISTERS:\n0: 00000000 (r0)\n1: 00000001 (r3)\n2: 00000000 (r65535)\n"
                        "3: 00000001 (r5)\n4: 00000000 (r65535)\n\n"),
            std::string::npos)
      << report;

  // The description's slot list: a record with ports for each board, the
  // empty slots blank. Asking for it also lets the board scans run.
  const std::string slots = getDevice("deviceInfoSLOT");
  EXPECT_NE(slots.find(R"("id":"slot1","boardtype":"hdbnc-io")"), std::string::npos) << slots;
  EXPECT_NE(slots.find(R"("id":"slot3","boardtype":"sfp-io")"), std::string::npos) << slots;
  EXPECT_NE(slots.find(R"("id":"slot2","boardtype":"blank")"), std::string::npos) << slots;
  EXPECT_NE(slots.find(R"("in[16]")"), std::string::npos) << slots;

  // The router device's frame: the boards' slots with their ports, no
  // empty slot.
  observer->sendParts("RSP", "system", 50, 100,
                      R"({"id":"d1","paramDescriptor":{"frameName":{"oid":"system.frameName","name":"Frame Name",)"
                      R"("type":"STRING","value":"Boards"}}})");
  std::string frame;
  ASSERT_TRUE(observer->waitFor([&](TolkInternalMessage& m) {
    if (m.header.src != 100 || m.header.verb != VERB_NOT || m.header.path != "device") return false;
    if (m.bodyText().find("\"frame\"") == std::string_view::npos) return false;
    frame = std::string(m.bodyText());
    return true;
  })) << router->output();
  EXPECT_NE(frame.find(R"("id":"slot1")"), std::string::npos) << frame;
  EXPECT_NE(frame.find(R"("id":"slot3")"), std::string::npos) << frame;
  EXPECT_EQ(frame.find(R"("id":"slot2")"), std::string::npos) << frame;
  EXPECT_EQ(frame.find(R"("id":"slot4")"), std::string::npos) << frame;

  // A signal on slot 1's in[1] (device 0, position 3: status word 41) is
  // announced by the board over the bus, and its audio delays follow: the
  // channel delay registers of that input (block 151, from address 48) get
  // the minimum delay.
  store.write({kSlot1Lane, 0, 151, 48}, 0);
  store.write({kSlot1Lane, 0, 22, 41}, 0x04010001);
  ASSERT_TRUE(observer->waitFor([&](TolkInternalMessage& m) {
    return m.header.src == 100 && m.header.verb == VERB_NOT &&
           m.bodyText().find("slot1.in[1]") != std::string_view::npos &&
           m.bodyText().find("signal_presence") != std::string_view::npos;
  })) << router->output();
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return store.read({kSlot1Lane, 0, 151, 48}) == 1; }));

  // A GUI setting of that input reaches the board: framesync loss of signal
  // is bit 11 of its word (device 0, index 3: block 51, address 32 x 3 + 19).
  store.write({kSlot1Lane, 0, 51, 115}, 0x1234);
  observer->sendParts("SET", "device", 50, 0,
                      R"({"id":"los-1","param":{"deviceSlot":{"id":"slot1.in[1]","oidParam":"framesync_los","data":1}}})");
  ASSERT_TRUE(observer->waitFor([](TolkInternalMessage& m) { return m.getUniqueID() == "los-1"; }));
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return store.read({kSlot1Lane, 0, 51, 115}) == (0x1234u | 0x800u); }))
      << std::hex << store.read({kSlot1Lane, 0, 51, 115});

  EXPECT_EQ(router->stop(), 0) << router->output();
}

TEST_F(BoardsOnTheFrame, FpgasNotLoadedAskForARebootThenRaiseTheAlarmOnTheNextStart) {
  // Device 1 of the board in slot 1 runs another version than the frame's.
  writeFrameFile({{WordAddress{kSlot1Lane, 1, 2, 15}, 0x12340000}});
  startObserver();
  startRouter();
  EXPECT_EQ(headerWord(2), 0x4F4E2020u) << "\"ON  \": the next start is to raise the alarm";
  std::string frame = getDevice("deviceInfoFRAME");
  EXPECT_EQ(frame.find(R"("state":4)"), std::string::npos) << frame;
  ASSERT_EQ(router->stop(), 0) << router->output();

  startRouter();
  EXPECT_TRUE(router->printed("retrieving status from SRAM")) << router->output();
  EXPECT_EQ(headerWord(2), 0x4F464620u);
  frame = getDevice("deviceInfoFRAME");
  EXPECT_NE(frame.find(R"("state":4)"), std::string::npos) << frame;
  ASSERT_EQ(router->stop(), 0) << router->output();

  // Loaded again: the marker stays "OFF " and the alarm clears.
  store.write({kSlot1Lane, 1, 2, 15}, 0xAAAA0000);
  startRouter();
  EXPECT_EQ(headerWord(2), 0x4F464620u);
  frame = getDevice("deviceInfoFRAME");
  EXPECT_EQ(frame.find(R"("state":4)"), std::string::npos) << frame;
  EXPECT_EQ(router->stop(), 0) << router->output();
}

// The frame FPGA's temperature word stops answering: every pass counts as a
// degree warmer from 81, above the critical limit, and the fans go to 100 %.
TEST_F(BoardsOnTheFrame, FcLaneReadsFailingEveryPassDriveTheFansUp) {
  writeFrameFile();
  startRouter();
  zorvix::UioWindow window;
  ASSERT_TRUE(window.open(0)) << window.error();
  const uint32_t pwm = zorvix::sim::FrameWindowWords::kPwm;
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return (window.words()[pwm] & 0xFF) < 255; }));
  zorvix::sim::BoardModel::setFailingReads(store, {0, 0, 0, 3}, zorvix::sim::BoardModel::kBusyForever);
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return (window.words()[pwm] & 0xFF) == 255; }))
      << window.words()[pwm];
  EXPECT_EQ(router->stop(), 0);
}

// On a 5-RU frame the control cards' word (lane 14, bits 10-11) reaches the
// description; a change is announced in six notices, card 0 then card 1.
TEST_F(BoardsOnTheFrame, OnAFiveRuFrameAControlCardChangeSendsSixNotices) {
  zorvix::sim::FrameLayoutOptions options;
  options.frame = zorvix::sim::FrameKind::kFR5;
  zorvix::sim::layOutFrame(root.dir(), options);
  startObserver();
  startRouter();
  getDevice("deviceInfoFRAME");  // the frame view opens the status notices
  store.write({14, 0, 0, 3}, 2u << 10);
  std::vector<std::string> notices;
  ASSERT_TRUE(observer->waitFor([&](TolkInternalMessage& m) {
    const std::string body(m.bodyText());
    const std::string key = "\"oid\":\"params.frame.";
    const size_t at = body.find(key);
    if (m.header.src != 100 || m.header.verb != VERB_NOT || at == std::string::npos) return false;
    const std::string oid = body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
    if (oid.rfind("ctrl_", 0) == 0 || oid.rfind("hvki_cards.", 0) == 0) notices.push_back(oid);
    return notices.size() == 6;
  })) << notices.size();
  EXPECT_EQ(notices, (std::vector<std::string>{"ctrl_one", "hvki_cards.0.status", "hvki_cards.0.address", "ctrl_two",
                                               "hvki_cards.1.status", "hvki_cards.1.address"}));
  EXPECT_EQ(router->stop(), 0);
}

TEST_F(BoardsOnTheFrame, WithADescriptionFileTheSetUpWritesTheChannelGroupAndTriggerWords) {
  writeFrameFile();
  startLink();
  // Old words in the frame FPGA's channel tables and trigger words; the
  // tables of a 4-slot frame are 4 x 192 pair words and 4 x 48 group words.
  for (uint32_t block : {311u, 307u}) {
    store.write({0, 0, block, 0}, 0xDEAD);
    store.write({0, 0, block, 767}, 0xDEAD);
    store.write({0, 0, block, 768}, 0xBEEF);
  }
  store.write({0, 0, 315, 191}, 0xDEAD);
  store.write({0, 0, 315, 192}, 0xBEEF);
  for (uint32_t address = 2; address <= 4; ++address) store.write({0, 0, 9, address}, 0x22);
  root.write("/media/mmcblk0p1/data/deviceInfo.json", R"({"version": 1.0, "deviceInfo": {"fan_speed_percent": 70}})");

  startRouter();
  EXPECT_TRUE(router->printed("ZX-TEST : Setup is base on device file...")) << router->output();
  for (uint32_t block : {311u, 307u}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(store.read({0, 0, block, 0}), 0u);
    EXPECT_EQ(store.read({0, 0, block, 767}), 0u);
    EXPECT_EQ(store.read({0, 0, block, 768}), 0xBEEFu);
  }
  EXPECT_EQ(store.read({0, 0, 315, 191}), 0u);
  EXPECT_EQ(store.read({0, 0, 315, 192}), 0xBEEFu);
  // A file without triggers: four empty trigger words.
  for (uint32_t address = 1; address <= 4; ++address) EXPECT_EQ(store.read({0, 0, 9, address}), 0u) << address;
  EXPECT_EQ(router->stop(), 0);
}

}  // namespace
