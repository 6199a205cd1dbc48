// The manager's scanner passes and the frame monitoring they run: stall
// check and restarts, frame status, link-failure and FPGA-load markers,
// start-up countdowns, the delayed save and the slot and section views.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "zorvixrouter/manager/ZorvixManager.h"

namespace zorvix::router {

namespace {

constexpr const char* kLinkFailMarker = "/tmp/qsli-0-fail";
constexpr const char* kHvkiControlMode = "/zelk/etc/hvkiControlMode";
constexpr uint32_t kFpgaVersionLoaded = 0xAAAA;

bool readable(const char* absPath) {
  // Only whether the file opens matters; nothing is read from it. O_NONBLOCK keeps the open from
  // waiting if the path is a FIFO.
  const int fd = ::open(rootedPath(absPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

cJSON* deviceParam(const char* group, const char* oid, cJSON* data) {
  cJSON* param = cJSON_CreateObject();
  cJSON* inner = cJSON_AddObjectToObject(param, group);
  cJSON_AddStringToObject(inner, "oid", oid);
  // The new object takes ownership of `data`, and the caller owns the returned root. A null `data`
  // becomes an empty object, so the "data" key is always there.
  cJSON_AddItemToObject(inner, "data", data != nullptr ? data : cJSON_CreateObject());
  return param;
}

}  // namespace

void scalePeriods(ManagerSettings::Periods& periods, size_t percent) {
  // Scaling can only shorten: 0 and anything above 100 count as 100 and leave the periods as they
  // are.
  if (percent == 0 || percent > 100) percent = 100;
  // The monitor keeps its period: it stops a scanner that made no pass in a
  // whole period, and a pass's link reads, or a busy machine's scheduling,
  // take no less time when the periods are shortened.
  for (auto* period : {&periods.frameScan, &periods.ioStatusScan, &periods.miscScan, &periods.pipFlusher,
                       &periods.devInfoUpdate}) {
    // The division drops the fraction, so 50 ms at 1 percent would be 0; the floor of 1 ms keeps a
    // task from running without a pause.
    const auto scaled = std::chrono::milliseconds(period->count() * static_cast<long long>(percent) / 100);
    *period = std::max(std::chrono::milliseconds(1), scaled);
  }
  const auto retry = std::chrono::milliseconds(periods.crosspointRetry.count() * static_cast<long long>(percent) / 100);
  // The crosspoint retry has a floor of its own instead of the 1 ms used above.
  periods.crosspointRetry = std::max(ManagerSettings::kMinCrosspointRetry, retry);
}

void scaleBoardWaits(boards::IOBSettings& settings, size_t percent) {
  if (percent == 0 || percent > 100) percent = 100;
  // These waits have no floor: 40 microseconds at 2 percent become 0.
  for (auto* wait : {&settings.lineSyncSettle, &settings.lineSyncRetryPause})
    *wait = std::chrono::microseconds(wait->count() * static_cast<long long>(percent) / 100);
}

void scaleFrameWaits(frame::FrameSettings& frame, boards::IpBoardOptions& ip, size_t percent) {
  if (percent == 0 || percent > 100) percent = 100;
  const auto scale = [percent](std::chrono::milliseconds& wait) {
    wait = std::chrono::milliseconds(wait.count() * static_cast<long long>(percent) / 100);
  };
  for (auto* wait : {&frame.readyPause, &frame.nmosRetryPause, &frame.nmosPollPeriod, &ip.pollPeriod}) scale(*wait);
}

std::unique_ptr<PeriodicTask> ZorvixManager::makeScanner(Scanner scanner, uint64_t generation) {
  std::chrono::milliseconds period = settings_.periods.frameScan;
  if (scanner == Scanner::IOStatus) period = settings_.periods.ioStatusScan;
  if (scanner == Scanner::Misc) period = settings_.periods.miscScan;
  // The body captures `this`, so the scanners must be stopped and joined before the manager goes
  // away. The captured generation ties its ticks to this one task.
  return std::make_unique<PeriodicTask>(ScannerSlots::threadName(scanner), period,
                                        [this, scanner, generation] { scannerPass(scanner, generation); });
}

void ZorvixManager::scannerPass(Scanner scanner, uint64_t generation) {
  // Counted before anything can return or hang: a pass that ends early for want of a description
  // still shows the scanner alive, while one that hangs below adds no further count and is found
  // by validate.
  scanners_->tick(scanner, generation);
  if (settings_.passHook) settings_.passHook(ScannerSlots::threadName(scanner));
  if (!description_) return;
  switch (scanner) {
    case Scanner::Frame:
      // Comes before updateFrameStatus, which asks the same interface for fans, supplies and
      // references.
      frameControl_->updateStatus();
      updateFrameStatus();
      checkLinkFailFile();
      systemReadyHook();
      break;
    case Scanner::IOStatus:
      if (!frame_) return;
      for (const auto kind : {FrameModel::BoardScan::Signals, FrameModel::BoardScan::Audio,
                              FrameModel::BoardScan::SignalMedic, FrameModel::BoardScan::LineSyncLock}) {
        frame_->scanBoards(kind, slotView_, 1);
      }
      break;
    case Scanner::Misc:
      CheckZorvicoolConfFileTime();
      readTemperatures();
      runMadiTxRxSequence();
      tickLineSyncCountdown();
      break;
  }
  std::fflush(stdout);
}

// Ends the caller's ownership of `param`: without a client it is deleted here, otherwise it is
// handed to the message. Null is ignored, so a builder's result can be passed straight in.
void ZorvixManager::sendDeviceParam(cJSON* param) {
  if (param == nullptr) return;
  if (client_ == nullptr) {
    cJSON_Delete(param);
    return;
  }
  NOTMessage message("device", "param", param);
  client_->sendMessage(message);
}

// The text goes in as an argument, not as the format, so a percent sign in it is harmless.
void ZorvixManager::monitorLog(const std::string& text) { zlog(LOG_CRIT, "%s : %s", "msg", text.c_str()); }

void ZorvixManager::validateThreads() {
  if (scanners_) scanners_->validate();
}

void ZorvixManager::restartScanner(const std::string& name) {
  if (scanners_) scanners_->restart(name);
}

void ZorvixManager::notifyScannerStopped(const std::string& name) {
  sendDeviceParam(deviceParam("deviceOp", "scannerInit", cJSON_CreateString(name.c_str())));
}

void ZorvixManager::checkFpgaLoad() {
  const bool loaded = frame_->allBoardFpgaVersions(kFpgaVersionLoaded);
  const int64_t marker = getFpgaLoadMarker();
  const FpgaLoadStep step = fpgaLoadStep(loaded, marker < 0 ? 0 : marker);
  // A negative marker counts as 0 when the step is chosen, but nothing is written back for it.
  if (step.writeMarker && marker >= 0) setFpgaLoadMarker(*step.writeMarker);
  if (step.logReboot) monitorLog("Detected 1 or more FPGAs are not load properly...reboot in 30 seconds.\n");
  // An empty failFlag leaves the stored flag alone; a notification goes out only when the setter
  // returns true.
  if (step.failFlag && description_->setFpgaLoadFailFlag(*step.failFlag))
    sendDeviceParam(description_->createJSONAlarmParam("state", 0));
}

void ZorvixManager::checkLinkFailFile() {
  // The flag follows the file on every frame pass, so once the marker can no longer be opened the
  // flag is cleared again.
  if (description_->setLinkFailFlag(readable(kLinkFailMarker)))
    sendDeviceParam(description_->createJSONAlarmParam("state", 0));
}

void ZorvixManager::updateFrameStatus() {
  DeviceDescription& d = *description_;
  ZorvixFrameControlInterface& fc = *frameControl_;
  // Read once, so that a change during the pass cannot split it into parts with and without
  // notifications.
  const bool view = frameView_;
  for (int n = 0; n < d.getFanCount(); ++n) {
    // The setter stands left of the &&, so the description is updated even when nobody is to be
    // notified. Swapping the two would leave the fan data stale while the view is off.
    if (d.setFanState(n, fc.getFanPresent(n)) && view) sendDeviceParam(d.createJSONFanParam("fan_state", n));
    if (d.setFanFasterThanMin(n, fc.isFanFasterThanMin(n)) && view)
      sendDeviceParam(d.createJSONFanParam("fan_speed_greater_than_min", n));
  }
  // Supplies, references, alarms and the hvki details are neither read nor stored while the view
  // is off.
  if (!view) return;

  for (int n = 0; n < d.getPsuCount(); ++n) {
    // The && binds tighter than the ?:, so a supply with index 4 or above is stored as 0 without
    // asking the control interface.
    if (d.setPsuState(n, n < 4 && fc.psuPresent(n) ? 1 : 0)) sendDeviceParam(d.createJSONPsuStatus(n));
  }

  const bool fr5 = detect_.frameType == kFR5;
  for (int k = 0; k < d.getSyncCount(); ++k) {
    uint32_t state = 0;
    uint32_t format = 0;
    // On a kFR5 frame the syncs 0 and 1 each have their own lock and format, and further ones get
    // 0. On other frames every sync gets the same ref2 reading.
    if (fr5) {
      state = k < 2 && fc.refLocked(k) ? 1 : 0;
      format = k < 2 ? fc.refFormat(k) : 0;
    } else {
      state = uint32_t(fc.getRef2State());
      format = fc.getRef2Format();
    }
    if (d.setSyncState(k, state)) sendDeviceParam(d.createJSONRefParam("state", k));
    if (d.setSyncFormat(k, format)) {
      sendDeviceParam(d.createJSONRefParam("format", k));
      // The index follows the frame type: the sync's own number on kFR5, otherwise 1, as for the
      // error counts below.
      d.notifyTriggerDetected(fr5 ? uint32_t(k) : 1u, format);
    }
    uint32_t formatErrors = 0, lineErrors = 0, pixelErrors = 0;
    fc.getRefErrors(fr5 ? k : 1, formatErrors, lineErrors, pixelErrors);
    if (d.updateSync(k, int32_t(formatErrors), int32_t(lineErrors), int32_t(pixelErrors)))
      sendDeviceParam(d.createJSONRefParam("error", k));
  }

  for (int k = 0; k < d.getAlarmCount(); ++k) {
    const uint32_t type = d.getAlarmType(k);
    // An alarm of type 0 is not evaluated and keeps its state.
    if (type == 0) continue;
    if (d.setAlarmState(k, d.evaluateAlarm(type))) sendDeviceParam(d.createJSONAlarmParam("state", k));
  }

  if (fr5 && !readable(kHvkiControlMode)) {
    uint32_t word = 0;
    // A failed read counts as 0, which gives true and mode 0 below.
    if (link_->qsliGet(14, 0, 0, 3, &word, 1) != 0) word = 0;
    const uint32_t bits = (word >> 10) & 3;
    // Bits 10 and 11 decide: 0x0800 gives 2, hence false and mode 1; 0x0C00 gives 3, hence true
    // and mode 2; 0 and 1 give true and mode 0.
    const int mode = bits == 2 ? 1 : bits == 3 ? 2 : 0;
    if (d.setHvkiDetails(bits != 2, mode)) notifyHvkiStatus();
  }
}

void ZorvixManager::runMadiTxRxSequence() {
  int before = 0;
  // Steps the countdown and leaves the count for the log line in `before`. It moves once per misc
  // pass, so shortening the miscScan period shortens the sequence too.
  const MadiAction action = madiStep(madiCountdown_, before);
  if (action == MadiAction::None) return;
  frame_->setMadiAuxOutputs(action != MadiAction::Disable);
  // Indexed by the action's value, so the order must follow the MadiAction enum. Each text used
  // takes exactly one int, and the longest one with any int fits the 64 bytes below.
  static const char* const kTexts[] = {"", "Set MADI SDI TxRx | count[%d]\n", "Clear MADI SDI TxRx | count[%d]\n",
                                       "Set MADI SDI TxRx again | count[%d]\n"};
  char line[64];
  std::snprintf(line, sizeof line, kTexts[static_cast<int>(action)], before);
  monitorLog(line);
}

void ZorvixManager::tickLineSyncCountdown() {
  // Also counted in misc passes; the settings are applied only in the pass where the step returns
  // true.
  if (lineSyncStep(lineSyncCountdown_)) frame_->applyLineSyncSettings();
}

void ZorvixManager::runDeviceInfoSave() {
  // Most of the work is in not saving: the file is written only when the countdown's step says so,
  // which lets several changes share one write.
  if (!saveCountdown_.step()) return;
  zlog(LOG_CRIT, "%s : %s", "ZorvixManager", "WRITE FILE - deviceInfo.json");
  description_->save();
}

void ZorvixManager::notifyFrameSlots(bool rebuild) {
  // The order matters: slots are rebuilt first, then the audio scan runs, and only then is the
  // view built, so what is sent reflects both.
  if (rebuild) description_->updateSlots();
  frame_->scanBoards(FrameModel::BoardScan::Audio, slotView_, 0);
  sendDeviceParam(deviceParam("deviceInfo", "params.frameslot", description_->createView("deviceInfoSLOT")));
}

cJSON* ZorvixManager::getDeviceInfoView(const std::string& viewName) {
  cJSON* root = cJSON_CreateObject();
  cJSON* info = cJSON_AddObjectToObject(root, "deviceInfo");
  cJSON_AddStringToObject(info, "oid", "params.framesection");
  cJSON_AddStringToObject(info, "section", viewName.c_str());
  cJSON_AddNumberToObject(info, "checksum", 1);
  // Without a description, or when no view is built, the reply still has all its keys, with an
  // empty "data" object. The caller owns the returned root.
  cJSON* view = description_ ? description_->createView(viewName) : nullptr;
  cJSON_AddItemToObject(info, "data", view != nullptr ? view : cJSON_CreateObject());
  return root;
}

}  // namespace zorvix::router
