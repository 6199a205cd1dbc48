#pragma once
// A frame model on a simulated frame: QSLIDaemon serving the boards, the
// frame-control window and the SRAM under a scratch root, an in-memory
// description, the I/O boards for the identification words a test writes,
// and the device manager's start-up and take flush.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/FreePort.h"
#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"
#include "zorvixrouter/frame/SdiBoardFactory.h"
#include "zorvixrouter/frame/FrameVariants.h"
#include "zorvixrouter/frame/testing/DeviceManagerStandIn.h"
#include "zorvixrouter/frame/testing/MemoryDeviceInfo.h"
#include "zorvixrouter/frame/testing/StandInMixer.h"
#include "zorvixrouter/hardware/tests/HardwareFixture.h"

namespace zorvix::frame::testing {

class FrameFixture : public router::testing::SimulatedFrame {
 protected:
  // Lays out and starts the frame with boards (lane, identification word).
  void bringUp(sim::FrameKind kind, const std::vector<std::pair<uint32_t, uint32_t>>& boardWords) {
    startFrame(kind);
    for (const auto& [lane, word] : boardWords) store.write({lane, 0, 0, 0}, word);
    router::FrameControlSettings fcs;
    fcs.fanSettleWait = std::chrono::milliseconds(0);
    fci = std::make_unique<router::ZorvixFrameControlInterface>(link.get(), fcs);
    ASSERT_EQ(fci->open(), 0);
    ASSERT_EQ(fci->DetectFrameInfo(), 0);
    startModel();
  }

  // A fresh SRAM mapping, frame and manager on the running frame: what a
  // restart of the daemon makes.
  void startModel() {
    manager.reset();
    frame.reset();
    sram = std::make_unique<router::ZorvixSRAMInterface>();
    ASSERT_EQ(sram->open(), 0);
    if (!info) info = std::make_unique<MemoryDeviceInfo>(router::frameVariant(fci->frameId())->slotNames);
    FrameParts parts{info.get(), fci.get(), sram.get(), link.get(), mixer};
    frame = makeFrame(fci->frameSize(), parts, quickSettings());
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->init());
    boards::IOBSettings quick;
    quick.readAttempts = 2;
    quick.lineSyncSettle = std::chrono::microseconds(0);
    frame->setBoardFactory(sdiBoardFactory({&boardDescription, link.get(), &boardSink, nullptr}, quick, ipBoards()));
    if (notify) frame->setNotifyCallback(notify);
    manager = std::make_unique<DeviceManagerStandIn>(*frame, *sram, *link, fci.get());
    ::testing::internal::CaptureStdout();
    kept = manager->startUp();
    startOutput = ::testing::internal::GetCapturedStdout();
  }

  // IP boards' processors on loopback addresses where nothing listens: their
  // commands are refused at once.
  static boards::IpBoardOptions ipBoards() {
    static const int port = testkit::freePort();
    boards::IpBoardOptions options;
    options.link.network = "127.0.12.";
    options.link.port = port;
    options.hardResetPulse = std::chrono::microseconds(0);
    return options;
  }

  static FrameSettings quickSettings() {
    FrameSettings s;
    s.readyPause = std::chrono::milliseconds(1);
    s.nmosRetryPause = std::chrono::milliseconds(1);
    s.nmosPollPeriod = std::chrono::milliseconds(1);
    return s;
  }

  boards::PortAddress port(const std::string& path) {
    boards::PortAddress a;
    EXPECT_EQ(boards::parsePortPath(frame->slotNames(), path, a), 0) << path;
    return a;
  }
  bool sdiTake(const std::string& out, const std::string& in, const HeadOutputs& heads = {}, int flags = 0) {
    return frame->handleSDIXptSwitch(heads, port(out), port(in), flags);
  }
  bool audioTake(const std::string& out, const std::string& in, const std::string& managerSource = "") {
    return frame->handleAudioSwitch(port(out), port(in), managerSource);
  }

  std::unique_ptr<router::ZorvixFrameControlInterface> fci;
  std::unique_ptr<router::ZorvixSRAMInterface> sram;
  std::unique_ptr<MemoryDeviceInfo> info;
  boards::testing::MemoryDescription boardDescription;
  boards::testing::RecordingSink boardSink;
  std::shared_ptr<StandInMixer> mixer = std::make_shared<StandInMixer>();
  std::unique_ptr<ZorvixFrame> frame;
  std::unique_ptr<DeviceManagerStandIn> manager;
  bool kept = false;
  std::string startOutput;
  // The frame's notification function, installed before discovery when set.
  std::function<void(int)> notify;
};

// FR5 with a copper board in slot 1, an SFP board in 2 and a Kelpa board in 5.
inline std::vector<std::pair<uint32_t, uint32_t>> fr5Boards() {
  return {{1, 0x10B10003}, {2, 0x5F910004}, {5, 0xED010007}};
}

}  // namespace zorvix::frame::testing
