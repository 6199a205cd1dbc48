#pragma once
// The frame device manager: zorvixrouter's connection point manager on the
// bus and the owner of everything that touches the frame. Its constructor is
// the daemon's whole hardware start-up, before the bus connection exists:
// frame detection, the SRAM blocks and header, the detect report, the
// crosspoint state restored from the SRAM (or a fresh one), the first pushes
// of it to the frame FPGA with the triggers that put it on air, the
// manager's threads and its own connection point with the router device
// "zorvixDevice_<host id>".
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
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/connection/ConnectionPointManager.h"
#include "common/router/Tally.h"
#include "zorvixrouter/boards/BoardServices.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"
#include "zorvixrouter/manager/DetectReport.h"
#include "zorvixrouter/deviceinfo/DeviceInfoOwner.h"
#include "zorvixrouter/manager/DeviceDescription.h"
#include "zorvixrouter/manager/DeviceNotices.h"
#include "zorvixrouter/manager/DeviceRequests.h"
#include "zorvixrouter/manager/FanLaw.h"
#include "zorvixrouter/manager/FrameModel.h"
#include "zorvixrouter/manager/MonitorRules.h"
#include "zorvixrouter/manager/PeriodicTask.h"
#include "zorvixrouter/manager/ScannerSlots.h"
#include "zorvixrouter/fanunit/ZorvicoolCtrlServer.h"
#include "zorvixrouter/krelt/KreltComm.h"
#include "zorvixrouter/manager/MultiviewerBusTraffic.h"
#include "zorvixrouter/manager/SystemTraffic.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"
#include "zorvixrouter/router/SwitchEngine.h"

namespace zorvix::mixer {
class Mixer;
}

namespace zorvix::router {

struct RouterDevice;

class ManagerStartError : public std::runtime_error {
 public:
  // `status`: the daemon's exit status.
  explicit ManagerStartError(const std::string& what, int status = 1) : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct ManagerSettings {
  // After the boards' audio delays are restored, before the crosspoint
  // go-time is enabled.
  std::chrono::milliseconds goTimePause{1000};
  std::chrono::milliseconds identityReadPause{1};
  std::chrono::milliseconds reportPause{10};
  QSLIDirectSettings link;
  FrameControlSettings frameControl;
  // The periodic threads; the program's time-scale options shorten them.
  struct Periods {
    std::chrono::milliseconds frameScan{5000};
    std::chrono::milliseconds ioStatusScan{11000};
    std::chrono::milliseconds monitor{23000};
    std::chrono::milliseconds miscScan{7000};
    std::chrono::milliseconds pipFlusher{250};
    std::chrono::milliseconds devInfoUpdate{1000};
    // The retry of a crosspoint flush the link refused: well within a second
    // of the link's return, and scaled never below kMinCrosspointRetry, the
    // link's own reply wait, so that a link that does not answer is not
    // asked faster than a request to it can fail.
    std::chrono::milliseconds crosspointRetry{250};
  } periods;
  static constexpr std::chrono::milliseconds kMinCrosspointRetry{100};
  // Between attempts of the link reads that are tried up to 10 times.
  std::chrono::milliseconds linkRetryPause{1};
  // Set to hold a scanner's pass (the monitor's stall tests): called at the
  // start of every pass with the thread name.
  std::function<void(const char* threadName)> passHook;

  frame::FrameSettings frame;
  // The boards' link retries and line-sync settle waits.
  boards::IOBSettings boards;
  // The IP boards' command link (their processors' network and port).
  boards::IpBoardOptions ipBoards;
  SwitchEngineSettings switchEngine;
  // The bus client's database requests (the lists, the label columns only);
  // skipped when empty.
  std::function<void(bool sources, bool dests)> requestDbLists;
  std::function<void(bool sources, bool dests)> requestDbLabels;
  // Whether the bus connection is up: device notices raised while it is
  // not wait for busConnectionUp() (DeviceNotices.h). Empty: always up.
  std::function<bool()> busConnected;

  // The frame model of a frame size (1, 2, 5, 12) and its variant; the
  // frame class of the size when empty. Null refuses the frame.
  using FrameFactory = std::function<std::unique_ptr<FrameModel>(int frameSize, const FrameVariant& variant,
                                                                 ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link)>;
  FrameFactory makeFrame;
  // The device description, given the manager; deviceInfo.json (or the
  // hardware) when empty.
  std::function<std::unique_ptr<DeviceDescription>(deviceinfo::DeviceInfoOwner& owner)> makeDescription;
  // The fan-unit server's; none is made when empty.
  std::optional<fanunit::FanUnitSettings> fanUnits;
  // One Krelt server each; none when empty.
  std::vector<krelt::KreltSettings> krelt;
};

// The periodic threads but the monitor at `percent` % of their periods (1 to
// 100), never below 1 ms.
void scalePeriods(ManagerSettings::Periods& periods, size_t percent);
// The boards' line-sync settle waits at `percent` % (1 to 100).
void scaleBoardWaits(boards::IOBSettings& settings, size_t percent);
// The frame's start-up waits for its IP boards and the boards' poll period.
void scaleFrameWaits(frame::FrameSettings& frame, boards::IpBoardOptions& ip, size_t percent);

// Reserves the manager's blocks after "sram_header", then the frame's own:
// "sdi_xpt", "audio_xpt", "fcl_xpt" and "mv_pip_umd" (300 words per slot),
// "audio_mux" (a word per slot). Throws ManagerStartError naming the block
// that does not fit.
void reserveManagerBlocks(ZorvixSRAMInterface& sram, FrameModel& frame, int slotCount);

// The host id from the eth0 MAC text without colons: the text when it is 12
// hex digits, else empty.
std::string hostIdFromMacText(const std::string& macText);

class ZorvixManager : public ConnectionPointManager,
                      public deviceinfo::DeviceInfoOwner,
                      public deviceinfo::FanSpeedOwner {
 public:
  static constexpr const char* kOwnPointPrefix = "zorvix_";
  static constexpr const char* kRouterDevicePrefix = "zorvixDevice_";
  static constexpr const char* kOwnPointDisplayName = "localZorvixName";
  // The trigger's lane mask at start-up.
  static constexpr uint32_t kAllLanes = 15;

  ZorvixManager(const char* name, const char* type, ITolkInternalClient* client, ManagerSettings settings = {});
  ~ZorvixManager() override;

  // The "device" dispatch, then the route, tally, controller, database and
  // system traffic (SystemTraffic.h).
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;
  bool handleGET(TolkInternalMessage& message, MessageList& responses) override;
  bool handleSET(TolkInternalMessage& message, MessageList& responses) override;
  bool handleUPDATE(TolkInternalMessage& message, MessageList& responses) override;
  // The fans at `percent` with the frame's headroom.
  void setFanSpeedPercent(int percent) override;
  // The description's owner: NOT "device" {"param": param}, the save
  // countdown, and the reference-mismatch flag of 5-RU frames.
  void sendDeviceNotification(cJSON* param) override;
  // The bus connection is up (again): the device notices kept meanwhile go out.
  void busConnectionUp() { notices_.connectionUp(); }
  void scheduleSave() override;
  void writeRefMismatch(bool mismatch) override;
  // Null until a full description is attached.
  DeviceRequests* deviceRequests() { return requests_.get(); }
  multiviewer::Multiviewer* multiviewer() { return mv_.get(); }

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
  // A board's audio delay of one channel (ms, plus the port's measured
  // video delay) into the delay registers; `portName` is the port or its
  // type ("in", "AUXA-in"). Always 0.
  int applyAudioDelay(int boardType, int slot, int port, int channel, const std::string& portName, int delay,
                      int timeDiff);

  const std::string& hostId() const { return hostId_; }
  const std::string& ownPointName() const { return ownPointName_; }
  const std::string& routerDeviceId() const { return routerDeviceId_; }
  bool restoredFromSram() const { return restored_; }
  const DetectInfo& detectInfo() const { return detect_; }

  // ---- scanners and frame monitoring (Scanners.cpp, FanControl.cpp) ------
  void validateThreads();
  void restartScanner(const std::string& name);
  void notifyScannerStopped(const std::string& name);
  int scannerCounter(Scanner scanner) const { return scanners_ ? scanners_->counter(scanner) : -1; }
  void checkFpgaLoad();
  void updateFrameStatus();
  void checkLinkFailFile();
  void readTemperatures();
  int readFcLaneTemperature(bool& failed);
  void autoFanControl();
  void CheckZorvicoolConfFileTime();
  void runMadiTxRxSequence();
  void tickLineSyncCountdown();
  void runDeviceInfoSave();
  void scheduleDeviceInfoSave(bool immediate) { saveCountdown_.schedule(immediate); }
  void notifyFrameSlots(bool rebuild);
  cJSON* getDeviceInfoView(const std::string& viewName);
  // The GUI's first "deviceInfo"/"deviceInfoFRAME" and "deviceInfoSLOT" GETs.
  void setFrameViewRequested() { frameView_ = true; }
  void setSlotViewRequested() { slotView_ = true; }
  FanUnitConfig& fanUnitConfig() { return fanUnitConfig_; }

  // ---- start-up set-up and the device test objects (DeviceTest.cpp) ------
  void setupDeviceTest();
  cJSON* getDeviceTestGET();
  cJSON* getDeviceTestSET();
  cJSON* getDeviceTestMISC();
  void sendDeviceTestDebug(const std::string& text);

 private:
  void detectFrame();
  // Hands the frame the factory of its board classes with the services the
  // boards use; nothing without the frame class and a full description.
  void installBoardFactory();
  void setupFromHardware(DeviceDescription& d);
  void setupFromFile(DeviceDescription& d);
  void openSram();
  void makeMultiviewer();
  // Step 10: opens the fan units' port, so that a port taken fails the start.
  void makeFanUnitServer();
  // Last of the start: the Krelt servers and what their commands read.
  void startKreltServers();
  void readIdentityAndReport();
  void initStatus();
  void restoreStatusFromSram();
  void pushCrosspoints();
  // The router device (with the frame class only) and the multiviewer's take hooks.
  void makeRouterDevice();
  void addOwnConnectionPoint();
  void startSystemTraffic();
  void startThreads();
  void stopThreads();
  // The frame model's audio mixer; null without one.
  mixer::Mixer* frameMixer() const;
  void startDeviceRequests();
  std::unique_ptr<PeriodicTask> makeScanner(Scanner scanner, uint64_t generation);
  void scannerPass(Scanner scanner, uint64_t generation);
  void sendDeviceParam(cJSON* param);
  void monitorLog(const std::string& text);
  // What the threads hand to the multiviewer, the bus and the fan units.
  void pipFlushHook() {
    if (mv_) mv_->flushQueues();
  }
  void systemReadyHook() { SystemTraffic::requestSystemReady(client_); }
  void fanUnitSpeedHook(int speed) {
    if (fanUnits_) fanUnits_->SetNewFansSpeed(speed < 0 ? 101u : unsigned(speed));
  }
  void enableMvHeadsHook() {
    if (mv_) mv_->enableHeads();
  }

  ManagerSettings settings_;
  ITolkInternalClient* const client_;
  DeviceNotices notices_;
  std::string hostId_;
  std::string ownPointName_;
  std::string routerDeviceId_;
  bool restored_ = false;
  DetectInfo detect_;

  std::recursive_mutex barQueueLock_;
  std::recursive_mutex destinationLabelLock_;
  std::recursive_mutex sourceLabelLock_;
  std::unique_ptr<TallyStatus> tallies_;

  std::unique_ptr<ZorvixQSLIDirect> link_;
  std::unique_ptr<ZorvixSRAMInterface> sram_;
  std::unique_ptr<ZorvixFrameControlInterface> frameControl_;
  std::unique_ptr<DeviceDescription> description_;
  // The boards' services; they outlive the frame, which holds the boards.
  std::unique_ptr<boards::BoardDescription> boardDescription_;
  std::unique_ptr<boards::DeviceParamSink> paramSink_;
  std::unique_ptr<boards::AudioDelayWriter> delayWriter_;
  std::unique_ptr<FrameModel> frame_;
  std::unique_ptr<QsliRegisterLink> registerLink_;
  std::unique_ptr<PortBoards> portBoards_;
  std::unique_ptr<PortSettingWriter> writer_;
  std::unique_ptr<DeviceFrameActions> frameActions_;
  std::unique_ptr<DeviceRequests> requests_;
  std::unique_ptr<RouterDevice> router_;  // with the frame class only
  std::unique_ptr<MultiviewerTraffic> multiviewerTraffic_;  // on mv_
  std::unique_ptr<SystemTraffic> traffic_;
  std::unique_ptr<multiviewer::Multiviewer> mv_;
  std::unique_ptr<fanunit::ZorvicoolCtrlServer> fanUnits_;
  krelt::KreltFacts kreltFacts_;
  std::vector<std::unique_ptr<krelt::KreltComm>> krelt_;

  std::atomic<bool> frameView_{false};
  std::atomic<bool> slotView_{false};
  FanLaw fanLaw_;
  FanUnitConfig fanUnitConfig_;
  SaveCountdown saveCountdown_;
  std::atomic<int> madiCountdown_{-1};
  std::atomic<int> lineSyncCountdown_{-1};

  // Stopped by the destructor: the monitor first, then the scanners.
  std::unique_ptr<PeriodicTask> monitor_;
  std::unique_ptr<ScannerSlots> scanners_;
  std::unique_ptr<PeriodicTask> pipFlusher_;
  std::unique_ptr<PeriodicTask> devInfoUpdate_;
  std::unique_ptr<PeriodicTask> crosspointRetry_;
  std::atomic<bool> stopFrameStartup_{false};
  std::thread frameStartup_;
};

}  // namespace zorvix::router
