// The manager's parts that stand alone: the detect report and its file, the
// SRAM blocks it reserves, the host id, its periodic threads and the frame
// model's crosspoint tables over a simulated SRAM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/frame/FrameLayout.h"
#include "statewarden/KeyValueBlocks.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "zorvixrouter/manager/DetectReport.h"
#include "zorvixrouter/manager/DeviceNotices.h"
#include "zorvixrouter/manager/ZorvixFrameModel.h"
#include "zorvixrouter/manager/PeriodicTask.h"
#include "zorvixrouter/manager/ZorvixManager.h"

namespace {

using namespace zorvix::router;
using zorvix::testkit::ScratchRoot;

TEST(DetectReport, ByteForByteAndReadableByTheStateMonitor) {
  DetectInfo info;
  info.frameType = 3;
  info.frameSize = 5;
  info.slotCount = 2;
  info.plRevision = 0xA9031234;  // only the low 16 bits are the revision
  info.slotLines = "1: 00000001 (r1011)\n2: 00000000 (r65535)\n";
  const std::string text = formatDetectReport(info);
  EXPECT_EQ(text,
            "Detected Zorvix Info:\nFrame Type: 3\nFrame Size: 5 (RU)\nSlot Count: 2\nPL Rev: 1234 (r4660)\n"
            "QSLI LANE ID REGISTERS:\n0: FFFFFFFF (r65535)\n1: 00000001 (r1011)\n2: 00000000 (r65535)\n\n");

  const auto blocks = statewarden::parseKeyValueBlocks(text);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(statewarden::parseKeyValueInteger(blocks[0], "Frame Type"), 3);
  EXPECT_EQ(statewarden::parseKeyValueInteger(blocks[0], "Frame Size"), 5);
  EXPECT_EQ(statewarden::parseKeyValueInteger(blocks[0], "Slot Count"), 2);
}

TEST(DetectReport, WrittenUnderTheRootAndNeverThroughALink) {
  ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  DetectInfo info;
  info.frameType = 2;
  ASSERT_TRUE(writeDetectReportFile(info));
  EXPECT_EQ(root.read(kDetectReportPath), formatDetectReport(info));

  // A link planted under the name must not send the report elsewhere.
  ASSERT_EQ(::unlink(root.path(kDetectReportPath).c_str()), 0);
  root.write("/victim", "precious\n");
  ASSERT_EQ(::symlink(root.path("/victim").c_str(), root.path(kDetectReportPath).c_str()), 0);
  EXPECT_FALSE(writeDetectReportFile(info));
  EXPECT_EQ(root.read("/victim"), "precious\n");
}

class SizedFrame : public FrameModel {
 public:
  SizedFrame(uint32_t sdi, uint32_t audio) : sdi_(sdi), audio_(audio) {}
  void init() override {}
  uint32_t sdiXptWordCount() const override { return sdi_; }
  uint32_t audioXptSize() const override { return audio_; }
  uint32_t sdiOutputCount() const override { return sdi_; }
  void discoverBoards(bool) override {}
  std::string slotReport(int) const override { return {}; }
  void resetXpts() override {}
  void loadSDIXptFromSRAM(std::string&) override {}
  void markAudioXptDirty() override {}
  uint32_t updateSDIXpts() override { return 0; }
  void flushAudioXpt(bool) override {}

 private:
  uint32_t sdi_, audio_;
};

TEST(ManagerBlocks, FitAboveSwitchboardOrTheStartIsRefused) {
  {
    ZorvixSRAMInterface sram;
    ASSERT_TRUE(sram.addBlock(ZorvixSRAMInterface::kHeaderBlock, ZorvixSRAMInterface::kHeaderWords));
    SizedFrame fr12(288, 6272);
    reserveManagerBlocks(sram, fr12, 16);
    EXPECT_EQ(sram.blockSize("fcl_xpt"), 4800u);
    EXPECT_EQ(sram.blockSize("mv_pip_umd"), 4800u);
    EXPECT_EQ(sram.blockSize("audio_mux"), 16u);
    EXPECT_EQ(sram.blockStart("sdi_xpt"), int64_t(ZorvixSRAMInterface::kCarveTop - 32 - 288));
    EXPECT_GE(sram.top(), ZorvixSRAMInterface::kRouterFloor);
  }
  ZorvixSRAMInterface sram;
  ASSERT_TRUE(sram.addBlock(ZorvixSRAMInterface::kHeaderBlock, ZorvixSRAMInterface::kHeaderWords));
  // An audio table reaching into Switchboard's route table.
  SizedFrame huge(160, ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kRouterFloor);
  try {
    reserveManagerBlocks(sram, huge, 9);
    FAIL() << "blocks below the floor were accepted";
  } catch (const ManagerStartError& e) {
    EXPECT_NE(std::string(e.what()).find("audio_xpt"), std::string::npos) << e.what();
  }
  EXPECT_GE(sram.top(), ZorvixSRAMInterface::kRouterFloor);
}

TEST(ManagerHostId, TwelveHexDigitsOrNothing) {
  const struct {
    const char* mac;
    const char* id;
  } cases[] = {{"0011223344ff", "0011223344ff"}, {"0011223344FF", "0011223344FF"}, {"", ""},
               {"0011223344f", ""},              {"0011223344ffa", ""},           {"00112233 4ff", ""},
               {"0011223344fg", ""},             {"../../etc/pw", ""}};
  for (const auto& c : cases) EXPECT_EQ(hostIdFromMacText(c.mac), c.id) << c.mac;
}

TEST(ManagerPeriodicTask, RunsEachPeriodAndAStopNeedNotWaitOneOut) {
  std::atomic<int> runs{0};
  PeriodicTask quick("quick", std::chrono::milliseconds(1), [&] { ++runs; });
  ASSERT_TRUE(quick.start());
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return runs.load() >= 3; }, std::chrono::seconds(20)));
  quick.stop();
  const int after = runs.load();
  EXPECT_FALSE(quick.running());

  // A day's period: the stop wakes it (a test that hangs here has failed).
  PeriodicTask slow("slow", std::chrono::hours(24), [&] { ++runs; });
  ASSERT_TRUE(slow.start());
  slow.stop();
  EXPECT_EQ(runs.load(), after);
}

// Records the "n" of each notice {"n": i} it is given; refuses them all
// when told to.
class NoticeSender : public ITolkInternalMessageSender {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    sent.push_back(cJSON_IsObject(n) ? cJSON_GetObjectItemCaseSensitive(n, "n")->valueint : -1);
    return refuse ? -1 : 0;
  }
  std::vector<int> sent;
  bool refuse = false;
};

cJSON* notice(int n) {
  cJSON* param = cJSON_CreateObject();
  cJSON_AddNumberToObject(param, "n", n);
  return param;
}

TEST(DeviceNotices, RaisedWhileTheBusIsDownTheyGoOutInOrderOnceItIsUp) {
  NoticeSender sender;
  bool up = false;
  DeviceNotices notices(&sender, [&] { return up; });
  for (int n = 1; n <= 3; ++n) notices.send(notice(n));
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(notices.kept(), 3u);
  up = true;
  notices.send(notice(4));  // behind the kept ones, even before the connection is reported
  notices.connectionUp();
  notices.send(notice(5));
  EXPECT_EQ(sender.sent, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(notices.kept(), 0u);

  // One the bus refuses with the connection up is not kept.
  sender.refuse = true;
  notices.send(notice(6));
  EXPECT_EQ(notices.kept(), 0u);

  // A long outage keeps the newest.
  sender = NoticeSender();
  up = false;
  for (int n = 0; n < int(DeviceNotices::kKept) + 5; ++n) notices.send(notice(n));
  EXPECT_EQ(notices.kept(), DeviceNotices::kKept);
  up = true;
  notices.connectionUp();
  ASSERT_EQ(sender.sent.size(), DeviceNotices::kKept);
  EXPECT_EQ(sender.sent.front(), 5);
  EXPECT_EQ(sender.sent.back(), int(DeviceNotices::kKept) + 4);
}

// The fresh start and the restore through the frame's SRAM copies run in the
// process tests on a simulated frame; here the sizes no frame class serves.
TEST(ZorvixFrameModel, RefusesFrameSizesWithoutAFrameClass) {
  for (int size : {0, 3, 4, 13}) {
    EXPECT_FALSE(ZorvixFrameModel::create(size, zorvix::frame::FrameParts{})) << size;
  }
  EXPECT_TRUE(ZorvixFrameModel::create(2, zorvix::frame::FrameParts{}));
}

}  // namespace
