// The manager's temperatures and fans: the FC-lane and controller readings,
// the fan law's effects, the fan speed and the fan units' configuration.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "zorvixrouter/manager/ZorvixManager.h"

namespace zorvix::router {

namespace {

constexpr const char* kControllerTemperature = "/sys/devices/amba.1/f8007100.xadc/temp";

// At most `limit` + 1 bytes: enough to tell a text that is too large.
std::optional<std::string> readCapped(const char* absPath, size_t limit) {
  // A missing file, a failed open and a read error all come back as nullopt; an empty file is a
  // valid empty text.
  std::FILE* file = std::fopen(rootedPath(absPath).c_str(), "rbe");
  if (file == nullptr) return std::nullopt;
  std::string text(limit + 1, '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace

// Makes up to ten attempts and returns the first good reading. A missing link counts as a failed
// attempt, and every failure sleeps, the last one too, so a dead link holds the calling thread for
// ten linkRetryPause periods.
int ZorvixManager::readFcLaneTemperature(bool& failed) {
  failed = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    uint32_t word = 0;
    if (link_ && link_->qsliGet(0, 0, 0, 3, &word, 1) == 0) return decodeFcLaneTemperature(word);
    std::this_thread::sleep_for(settings_.linkRetryPause);
  }
  monitorLog("FC Lane QSLI temperature read failed\n");
  failed = true;
  // readTemperatures does not use this figure: it sees `failed` and works out its own from the
  // stored temperature.
  return 81;
}

void ZorvixManager::readTemperatures() {
  bool failed = false;
  int fpga = readFcLaneTemperature(failed);
  // Starts from the stored value, so failures in a row climb: a stored 45 gives 81, and a stored
  // 81 gives 82.
  if (failed) fpga = fcLaneFailureTemperature(description_->getFpgaTemperature());
  description_->setFpgaTemperature(fpga);

  // The FC-lane figure stands in when the controller's file is unreadable or its text does not
  // parse.
  int controller = fpga;
  if (auto text = readCapped(kControllerTemperature, 64)) {
    if (auto value = parseControllerTemperature(*text)) controller = *value;
  }
  description_->setControllerTemperature(controller);
  description_->refreshBoardTemperatures();
  // Has to come after the temperatures are refreshed and before autoFanControl: clearing the
  // countdown makes that very call evaluate the law instead of using up a waiting pass.
  if (description_->isTemperatureAbove(2)) fanLaw_.runNextPass();
  autoFanControl();
}

void ZorvixManager::autoFanControl() {
  DeviceDescription& d = *description_;
  FanLawInputs in;
  in.manual = d.manualFanOverride();
  in.critical = d.isTemperatureAbove(0);
  in.warning = d.isTemperatureAbove(2);
  in.hottest = std::max(d.getHottestTemperature(false), d.getHottestTemperature(true));
  in.current = frameControl_->getFanSpeedPercent();
  in.configured = d.configuredFanPercent();
  in.frameView = frameView_;
  const FanLawStep step = fanLaw_.evaluate(in);
  if (step.manualNotice) {
    sendDeviceTestDebug(FanLaw::kManualText);
    return;
  }
  // The fans are set before anything is announced. announceNew is only ever set together with
  // newPercent, so the dereference below always has a value.
  if (step.newPercent) setFanSpeedPercent(*step.newPercent);
  if (step.announceNew) {
    sendDeviceParam(d.createJSONFrameParam("fan_speed_percent", *step.newPercent));
    sendDeviceParam(d.createJSONTemperature());
  }
  if (step.announceCurrent) sendDeviceParam(d.createJSONFrameParam("fan_speed_percent", *step.announceCurrent));
}

// The frame fans and the fan units get the same request, but the units' share goes through their
// curve: with threshold 60 and lowest 40, a request of 80 gives them 70.
void ZorvixManager::setFanSpeedPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  frameControl_->setFanSpeedWithHeadroom(percent);
  fanUnitSpeedHook(fanUnitSpeed(percent, fanUnitConfig_.lowerThreshold, fanUnitConfig_.lowestFansSpeedPercent));
}

void ZorvixManager::CheckZorvicoolConfFileTime() {
  if (!fanUnitConfig_.due()) return;
  // An oversized file arrives one byte over the limit, which makes apply refuse it. When the read
  // fails the turn is already spent, so the next try comes five calls later.
  const auto text = readCapped(FanUnitConfig::kPath, FanUnitConfig::kMaxFileBytes);
  if (!text) return;
  std::vector<std::string> logs;
  const bool changed = fanUnitConfig_.apply(*text, logs);
  for (const auto& line : logs) zlog(LOG_INFO, "%s", line.c_str());
  // A new curve gives another unit speed for the same percentage, so the configured percentage is
  // sent again.
  if (changed) setFanSpeedPercent(description_->configuredFanPercent());
}

}  // namespace zorvix::router
