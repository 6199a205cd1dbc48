#pragma once
// The frame device manager: zorvixrouter's connection point manager on the
// bus and the owner of everything that touches the frame. Its constructor is
// the daemon's whole hardware start-up, before the bus connection exists:
// frame detection, the SRAM blocks and header, the detect report, the
// crosspoint state restored from the SRAM (or a fresh one), the first pushes
// of it to the frame FPGA, the manager's threads and its own connection
// point with the router device "zorvixDevice_<host id>".
//
// The SRAM is shared with Switchboard: a start clears, when the header is
// not valid, only the manager's own blocks (ZorvixSRAMInterface), never the
// whole map.
//
// A frame the manager cannot run (unknown frame id or size, blocks that do
// not fit above Switchboard's part of the SRAM) throws ManagerStartError
// before any thread starts. A register window or SRAM that cannot be mapped,
// or a link daemon that cannot be reached, ends the process (hardware layer).
//
// The destructor stops and joins every thread before anything they use goes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/connection/ConnectionPointManager.h"
#include "common/router/Tally.h"
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"
#include "zorvixrouter/manager/DetectReport.h"
#include "zorvixrouter/manager/DeviceDescription.h"
#include "zorvixrouter/manager/FrameModel.h"
#include "zorvixrouter/manager/PeriodicTask.h"
#include "zorvixrouter/router/SwitchEngine.h"

namespace zorvix::router {

struct RouterDevice;

class ManagerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ManagerSettings {
  // After the boards' audio delays are restored, before the crosspoint
  // go-time is enabled.
  std::chrono::milliseconds goTimePause{1000};
  std::chrono::milliseconds identityReadPause{1};
  std::chrono::milliseconds reportPause{10};
  QSLIDirectSettings link;
  FrameControlSettings frameControl;

  frame::FrameSettings frame;
  SwitchEngineSettings switchEngine;

  // The frame model of a frame size (1, 2, 5, 12) and its variant; the
  // frame class of the size when empty. Null refuses the frame.
  using FrameFactory = std::function<std::unique_ptr<FrameModel>(int frameSize, const FrameVariant& variant,
                                                                 ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link)>;
  FrameFactory makeFrame;
  // The device description; deviceInfo.json (or the hardware) when empty.
  std::function<std::unique_ptr<DeviceDescription>()> makeDescription;
};

// Reserves the manager's blocks after "sram_header", then the frame's own:
// "sdi_xpt", "audio_xpt", "fcl_xpt" and "mv_pip_umd" (300 words per slot),
// "audio_mux" (a word per slot). Throws ManagerStartError naming the block
// that does not fit.
void reserveManagerBlocks(ZorvixSRAMInterface& sram, FrameModel& frame, int slotCount);

// The host id from the eth0 MAC text without colons: the text when it is 12
// hex digits, else empty.
std::string hostIdFromMacText(const std::string& macText);

class ZorvixManager : public ConnectionPointManager {
 public:
  static constexpr const char* kOwnPointPrefix = "zorvix_";
  static constexpr const char* kRouterDevicePrefix = "zorvixDevice_";
  static constexpr const char* kOwnPointDisplayName = "localZorvixName";

  ZorvixManager(const char* name, const char* type, ITolkInternalClient* client, ManagerSettings settings = {});
  ~ZorvixManager() override;

  // A DEL of "device" is never this daemon's.
  bool handleDEL(TolkInternalMessage&, MessageList&) override { return false; }

  // End of every batch of bus messages: crosspoints set by the batch go to
  // the hardware.
  void afterMessages();
  // The frame's name becomes the own point's display name and the router
  // device's name.
  void setFrameName(const std::string& name);
  // The control-card status notice: three NOT "device" per card, cards 0 and 1.
  void notifyHvkiStatus();

  // Word 2 of "sram_header"; -1 without it.
  int64_t getFpgaLoadMarker() const;
  void setFpgaLoadMarker(uint32_t value);
  // Blocks 151 and 152 only: address 515 of link lane 0, device 0, that
  // block gets 1 for disable 0 and 0 otherwise.
  void setFpgaBlockEnable(int block, int disable);

  const std::string& hostId() const { return hostId_; }
  const std::string& ownPointName() const { return ownPointName_; }
  const std::string& routerDeviceId() const { return routerDeviceId_; }
  bool restoredFromSram() const { return restored_; }
  const DetectInfo& detectInfo() const { return detect_; }

 private:
  void detectFrame();
  void openSram();
  void readIdentityAndReport();
  void initStatus();
  void restoreStatusFromSram();
  void pushCrosspoints();
  void addOwnConnectionPoint();
  void startThreads();
  void stopThreads();

  ManagerSettings settings_;
  ITolkInternalClient* const client_;
  std::string hostId_;
  std::string ownPointName_;
  std::string routerDeviceId_;
  bool restored_ = false;
  DetectInfo detect_;

  std::recursive_mutex barQueueLock_;
  std::recursive_mutex destinationLabelLock_;
  std::recursive_mutex sourceLabelLock_;
  std::mutex crosspointFlushLock_;
  std::unique_ptr<TallyStatus> tallies_;

  std::unique_ptr<ZorvixQSLIDirect> link_;
  std::unique_ptr<ZorvixSRAMInterface> sram_;
  std::unique_ptr<ZorvixFrameControlInterface> frameControl_;
  std::unique_ptr<DeviceDescription> description_;
  std::unique_ptr<FrameModel> frame_;
  std::unique_ptr<RouterDevice> router_;  // with the frame class only

  // Stopped in this order by the destructor.
  std::unique_ptr<PeriodicTask> frameScan_;
  std::unique_ptr<PeriodicTask> pipFlusher_;
  std::unique_ptr<PeriodicTask> devInfoUpdate_;
  std::unique_ptr<PeriodicTask> ioStatusScan_;
  std::unique_ptr<PeriodicTask> monitor_;
  std::unique_ptr<PeriodicTask> miscScan_;
  std::atomic<bool> stopFrameStartup_{false};
  std::thread frameStartup_;
};

}  // namespace zorvix::router
