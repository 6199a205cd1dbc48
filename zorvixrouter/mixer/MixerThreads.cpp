// The mixer's worker threads and the coefficient writes.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/Log.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

namespace {
using Transfer = qsliq::Frontend::Write;
}  // namespace

// Does nothing when the threads already run, or without initialisation or a link. The run flags
// are raised before the threads are created, because each loop tests its flag on entry and would
// otherwise end at once.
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

// Returns after all four threads are joined. It must not be called from one of them, since that
// thread would be waiting for itself.
void Mixer::stopThreads() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  if (!running_) return;
  {
    // Under the pause lock, so that no thread misses the wake-up between
    // checking the flag and starting to wait.
    std::lock_guard<std::mutex> pausing(pauseMutex_);
    stopRequested_ = true;
  }
  // Wakes the threads sleeping in pause(), so the joins below need not wait out a polling period.
  pauseCondition_.notify_all();
  clipRun_ = false;
  clipThread_.join();
  gateRun_ = false;
  gateThread_.join();
  meterRun_ = false;
  meterThread_.join();
  eqRun_ = false;
  // The writer may be blocked in takeAll() instead of pause(); the null entry gives it something
  // to wake up for. Both consumers of the queue skip a null buffer.
  eqQueue_->push(nullptr);
  eqThread_.join();
  running_ = false;
}

void Mixer::restart() {
  stopThreads();
  // Set between stop and start, when no worker is running, because startThreads() refuses an
  // uninitialised mixer.
  initialised_ = true;
  startThreads();
}

// A thread counts as joinable from its start until it is joined, even if its function has already
// returned.
int Mixer::runningThreads() const {
  return int(clipThread_.joinable()) + int(gateThread_.joinable()) + int(meterThread_.joinable()) +
         int(eqThread_.joinable());
}

void Mixer::pause(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  // The predicate ends the wait at once when a stop was requested beforehand, and it keeps a
  // spurious wake-up from shortening the period.
  pauseCondition_.wait_for(lock, period, [this] { return stopRequested_.load(); });
}

// ---- meters and status --------------------------------------------------------------------

void Mixer::meterThread() {
  // One array holds all three meter groups in the order they are announced: inputs at 0 to 63,
  // outputs at 64 to 95, gain reduction at 96 to 223. It lives outside the loop, so a part whose
  // read failed keeps its last values.
  constexpr size_t kInputMeters = 64, kOutputMeters = 32, kReductionMeters = 128;
  std::array<uint32_t, kInputMeters + kOutputMeters + kReductionMeters> reading{};
  std::array<uint32_t, reading.size()> previous{};
  // Both arrays start as zeros, so without this flag an all-zero first reading would look
  // unchanged and not be announced.
  bool first = true;
  // Transfers carry pointers to their words, so the two latch values need storage of their own.
  static constexpr uint32_t kLatchSet = 1, kLatchRelease = 0;
  while (meterRun_ && !stopRequested_) {
    // The three reads and the latch's two words in one exchange. A failed
    // read leaves its part of the reading as it was.
    const Transfer period[5] = {
        {kLane, kDevice, kInputMeterBlock, 0, nullptr, kInputMeters, reading.data()},
        {kLane, kDevice, kOutputMeterBlock, 64, nullptr, kOutputMeters, reading.data() + kInputMeters},
        {kLane, kDevice, kGainReductionMeterBlock, 0, nullptr, kReductionMeters,
         reading.data() + kInputMeters + kOutputMeters},
        {kLane, kDevice, kControlBlock, kMeterLatch, &kLatchSet, 1},
        {kLane, kDevice, kControlBlock, kMeterLatch, &kLatchRelease, 1}};
    int results[5] = {};
    transferMixerList(link_, period, 5, results);
    if (results[0] != 0) logError("ERROR: Could not read input audio meter data from register");
    if (results[1] != 0) logError("ERROR: Could not read output audio meter data from register");
    if (results[2] != 0) logError("ERROR: Could not read gain reduction meter data from register");
    // A single differing word sends the whole array again, so receivers can rely on fixed
    // positions.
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
    const Transfer reads[2] = {{kLane, kDevice, kControlBlock, kGateOpen, nullptr, kUnits, open},
                               {kLane, kDevice, kControlBlock, kGateEnable, nullptr, kUnits, enable}};
    int results[2] = {};
    transferMixerList(link_, reads, 2, results);
    // Open and enable bits are meaningful only together, so if either read failed the strips keep
    // their last state until the next period.
    if (results[0] == 0 && results[1] == 0) {
      for (const auto& strip : inputStrips_) {
        if (stopRequested_) break;
        const int u = strip->unitIndex();
        const uint32_t m = strip->portMask();
        // Every port of the strip must be both open and enabled. With a mask of 0x3, open bits 0x1
        // and enable bits 0x3 the result is 0x1, so the strip counts as inactive.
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
    const Transfer reads[2] = {{kLane, kDevice, kControlBlock, kCompressorClip, nullptr, kUnits, compressorClip},
                               {kLane, kDevice, kControlBlock, kEqClip, nullptr, kEqClipWords, eqClip}};
    int results[2] = {};
    transferMixerList(link_, reads, 2, results);
    // The latch is cleared in a second exchange, after both reads are known to have succeeded;
    // clearing it along with a failed read would lose clips nobody had seen.
    if (results[0] == 0 && results[1] == 0) {
      static constexpr uint32_t kClear = kClipLatchClear, kRelease = 0;
      const Transfer latch[2] = {{kLane, kDevice, kControlBlock, kClipLatch, &kClear, 1},
                                 {kLane, kDevice, kControlBlock, kClipLatch, &kRelease, 1}};
      int written[2] = {};
      transferMixerList(link_, latch, 2, written);
      for (const auto& strip : inputStrips_) {
        if (stopRequested_) break;
        const int u = strip->unitIndex();
        // One clipping port is enough here, unlike the gate status, which needs all ports of the
        // strip.
        if (strip->compressor()->setClip((compressorClip[u] & strip->portMask()) != 0)) {
          sendParam(strip->compressorStatusJSON("clip"));
        }
        const int w = strip->eqClipWordIndex();
        // Keeps the index inside the 16 words read; the compressor status above has been handled
        // by then.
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
  // Starts as busy, and a missing link or failed read also counts as busy, so coefficients are not
  // sent to a machine whose state is unknown.
  uint32_t busy = 1;
  return link_ && link_->qsliGet(kLane, kDevice, kControlBlock, kEqBusy, &busy, 1) == 0 && busy == 0;
}

// The buffer holds the input number from 1, the band, the section count and then five words per
// section; two sections use words 3 to 12. Call it with eqWriteMutex_ held and after
// coefficientMachineReady() returned true, because staging area and target words are shared by all
// bands.
void Mixer::writeCoefficients(const CoefficientBuffer& buffer) {
  constexpr uint32_t kMaxSections = (kCoefficientBufferWords - 3) / 5;
  // Limits the count to the whole sections that fit behind the three header words, so the copy
  // cannot run past the buffer.
  const uint32_t sections = std::min(buffer[2], kMaxSections);
  writeMixerWords(link_, kEqStagingBlock, 0, buffer.data() + 3, 5 * sections);
  writeMixerWord(link_, kControlBlock, kEqTargetBand, buffer[1]);
  writeMixerWord(link_, kControlBlock, kEqTargetInput, buffer[0] - 1);
  // The strobe is pulsed last, when coefficients, band and input are all in place.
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
        // Covers the ready check and the whole write sequence, so writeEQSettings() cannot
        // interleave its own. It is released before the pause below, and a busy machine leaves the
        // buffer at the front, which preserves the order.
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

// Queues every band of every input strip and then drains the queue on the calling thread, sharing
// the hardware with the writer thread buffer by buffer. mutex_ stays held throughout, including
// the waits.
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
      // Only consecutive busy reads count towards the limit, so a long queue is not cut short
      // while it makes progress.
      busyReads = 0;
      continue;
    }
    if (busyReads == 0) logError("ERROR: Hardware EQ coefficient state machine is busy");
    if (++busyReads >= settings_.eqBusyReads) {
      logError(fmt::format("EQ coefficients: the state machine stayed busy; {} buffers left to the writer",
                           eqQueue_->size()));
      break;
    }
    // Sleeps without eqWriteMutex_, so the writer thread can go on meanwhile. Unlike pause(), this
    // wait is not shortened by a stop request.
    std::this_thread::sleep_for(settings_.busyRetry);
  }
  zlog(LOG_INFO, "EQ Coefficients: finished writing initial values");
  // The enable words follow the coefficients, and all four units are set in one write.
  uint32_t enables[kUnits];
  for (int u = 0; u < kUnits; ++u) enables[u] = processorEnableWord("eq", u);
  writeMixerWords(link_, kControlBlock, kEqEnable, enables, kUnits);
}

}  // namespace zorvix::mixer
