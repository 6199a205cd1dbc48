// The mixer's worker threads and the coefficient writes.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/Log.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

void Mixer::startThreads() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  stopRequested_ = false;
  if (running_ || !initialised_ || !link_) return;
  running_ = true;
  clipRun_ = gateRun_ = meterRun_ = eqRun_ = true;
  clipThread_ = std::thread([this] { clipThread(); });
  gateThread_ = std::thread([this] { gateActivityThread(); });
  meterThread_ = std::thread([this] { meterThread(); });
  eqThread_ = std::thread([this] { eqWriterThread(); });
}

void Mixer::stopThreads() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  if (!running_) return;
  {
    // Under the pause lock, so that no thread misses the wake-up between
    // checking the flag and starting to wait.
    std::lock_guard<std::mutex> pausing(pauseMutex_);
    stopRequested_ = true;
  }
  pauseCondition_.notify_all();
  clipRun_ = false;
  clipThread_.join();
  gateRun_ = false;
  gateThread_.join();
  meterRun_ = false;
  meterThread_.join();
  eqRun_ = false;
  eqQueue_->push(nullptr);
  eqThread_.join();
  running_ = false;
}

void Mixer::restart() {
  stopThreads();
  initialised_ = true;
  startThreads();
}

int Mixer::runningThreads() const {
  return int(clipThread_.joinable()) + int(gateThread_.joinable()) + int(meterThread_.joinable()) +
         int(eqThread_.joinable());
}

void Mixer::pause(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  pauseCondition_.wait_for(lock, period, [this] { return stopRequested_.load(); });
}

// ---- meters and status --------------------------------------------------------------------

void Mixer::meterThread() {
  constexpr size_t kInputMeters = 64, kOutputMeters = 32, kReductionMeters = 128;
  std::array<uint32_t, kInputMeters + kOutputMeters + kReductionMeters> reading{};
  std::array<uint32_t, reading.size()> previous{};
  bool first = true;
  while (meterRun_ && !stopRequested_) {
    if (link_->qsliGet(kLane, kDevice, kInputMeterBlock, 0, reading.data(), kInputMeters) != 0) {
      logError("ERROR: Could not read input audio meter data from register");
    }
    if (link_->qsliGet(kLane, kDevice, kOutputMeterBlock, 64, reading.data() + kInputMeters, kOutputMeters) != 0) {
      logError("ERROR: Could not read output audio meter data from register");
    }
    if (link_->qsliGet(kLane, kDevice, kGainReductionMeterBlock, 0, reading.data() + kInputMeters + kOutputMeters,
                       kReductionMeters) != 0) {
      logError("ERROR: Could not read gain reduction meter data from register");
    }
    writeMixerWord(link_, kControlBlock, kMeterLatch, 1);
    writeMixerWord(link_, kControlBlock, kMeterLatch, 0);
    if (first || reading != previous) {
      first = false;
      previous = reading;
      cJSON* body = cJSON_CreateObject();
      cJSON* mixer = cJSON_AddObjectToObject(body, "deviceMixer");
      cJSON_AddStringToObject(mixer, "oid", "params.mixerMeterLevels");
      cJSON_AddStringToObject(mixer, "oidParam", "mixerMeterLevels");
      cJSON* data = cJSON_AddArrayToObject(mixer, "data");
      for (uint32_t word : reading) cJSON_AddItemToArray(data, cJSON_CreateNumber(word));
      sendParam(body);
    }
    pause(settings_.meterPeriod);
  }
}

void Mixer::gateActivityThread() {
  while (gateRun_ && !stopRequested_) {
    uint32_t open[kUnits] = {};
    uint32_t enable[kUnits] = {};
    if (link_->qsliGet(kLane, kDevice, kControlBlock, kGateOpen, open, kUnits) == 0 &&
        link_->qsliGet(kLane, kDevice, kControlBlock, kGateEnable, enable, kUnits) == 0) {
      for (const auto& strip : inputStrips_) {
        if (stopRequested_) break;
        const int u = strip->unitIndex();
        const uint32_t m = strip->portMask();
        if (strip->noiseGate()->setActive((open[u] & enable[u] & m) == m)) {
          sendParam(strip->noiseGateStatusJSON("active"));
        }
      }
    }
    pause(settings_.pollPeriod);
  }
}

void Mixer::clipThread() {
  constexpr uint32_t kEqClipWords = 16;
  while (clipRun_ && !stopRequested_) {
    uint32_t compressorClip[kUnits] = {};
    uint32_t eqClip[kEqClipWords] = {};
    if (link_->qsliGet(kLane, kDevice, kControlBlock, kCompressorClip, compressorClip, kUnits) == 0 &&
        link_->qsliGet(kLane, kDevice, kControlBlock, kEqClip, eqClip, kEqClipWords) == 0) {
      writeMixerWord(link_, kControlBlock, kClipLatch, kClipLatchClear);
      writeMixerWord(link_, kControlBlock, kClipLatch, 0);
      for (const auto& strip : inputStrips_) {
        if (stopRequested_) break;
        const int u = strip->unitIndex();
        if (strip->compressor()->setClip((compressorClip[u] & strip->portMask()) != 0)) {
          sendParam(strip->compressorStatusJSON("clip"));
        }
        const int w = strip->eqClipWordIndex();
        if (w >= int(kEqClipWords)) continue;
        for (int band = 0; band < Equalizer::kBands; ++band) {
          if (strip->equalizer()->setBandClip(band, (strip->eqClipMask(band) & eqClip[w]) != 0)) {
            sendParam(strip->eqBandStatusJSON("clip", band));
          }
        }
      }
    }
    pause(settings_.pollPeriod);
  }
}

// ---- equaliser coefficients -------------------------------------------------------------------

bool Mixer::coefficientMachineReady() {
  uint32_t busy = 1;
  return link_ && link_->qsliGet(kLane, kDevice, kControlBlock, kEqBusy, &busy, 1) == 0 && busy == 0;
}

void Mixer::writeCoefficients(const CoefficientBuffer& buffer) {
  constexpr uint32_t kMaxSections = (kCoefficientBufferWords - 3) / 5;
  const uint32_t sections = std::min(buffer[2], kMaxSections);
  writeMixerWords(link_, kEqStagingBlock, 0, buffer.data() + 3, 5 * sections);
  writeMixerWord(link_, kControlBlock, kEqTargetBand, buffer[1]);
  writeMixerWord(link_, kControlBlock, kEqTargetInput, buffer[0] - 1);
  writeMixerWord(link_, kControlBlock, kEqStrobe, 1);
  writeMixerWord(link_, kControlBlock, kEqStrobe, 0);
}

void Mixer::eqWriterThread() {
  while (eqRun_ && !stopRequested_) {
    RegisterEQQueue::Buffers local = eqQueue_->takeAll(stopRequested_);
    bool busyLogged = false;
    while (!local.empty() && !stopRequested_) {
      bool busy;
      {
        std::lock_guard<std::mutex> sequence(eqWriteMutex_);
        busy = !coefficientMachineReady();
        if (!busy) {
          std::unique_ptr<CoefficientBuffer> buffer = std::move(local.front());
          local.pop_front();
          if (buffer) writeCoefficients(*buffer);
        }
      }
      if (busy) {
        // Once per wait, not once per read: a link that is down stays busy.
        if (!busyLogged) logError("ERROR: Hardware EQ coefficient state machine is busy");
        busyLogged = true;
        pause(settings_.busyRetry);
      } else {
        busyLogged = false;
      }
    }
  }
}

void Mixer::writeEQSettings(bool force) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Without a link (tools, fuzzing) there is nowhere to write designs to.
  for (const auto& strip : link_ ? inputStrips_ : StripList{}) {
    for (int band = 0; band < Equalizer::kBands; ++band) strip->queueEQBand(band, *eqQueue_, force);
  }
  int busyReads = 0;
  for (;;) {
    bool busy;
    {
      std::lock_guard<std::mutex> sequence(eqWriteMutex_);
      if (eqQueue_->empty() || !link_) break;
      busy = !coefficientMachineReady();
      if (!busy) {
        if (std::unique_ptr<CoefficientBuffer> buffer = eqQueue_->pop()) writeCoefficients(*buffer);
      }
    }
    if (!busy) {
      busyReads = 0;
      continue;
    }
    if (busyReads == 0) logError("ERROR: Hardware EQ coefficient state machine is busy");
    if (++busyReads >= settings_.eqBusyReads) {
      logError(fmt::format("EQ coefficients: the state machine stayed busy; {} buffers left to the writer",
                           eqQueue_->size()));
      break;
    }
    std::this_thread::sleep_for(settings_.busyRetry);
  }
  zlog(LOG_INFO, "EQ Coefficients: finished writing initial values");
  uint32_t enables[kUnits];
  for (int u = 0; u < kUnits; ++u) enables[u] = processorEnableWord("eq", u);
  writeMixerWords(link_, kControlBlock, kEqEnable, enables, kUnits);
}

}  // namespace zorvix::mixer
