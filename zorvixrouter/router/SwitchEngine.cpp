/*
 * Turns port pairs into takes on the frame and pushes the changed crosspoint tables to the
 * hardware. switchPorts parses and applies each pair, and a successful SDI or audio take raises a
 * pending flag; afterMessages or the retry timer then runs flushPending, which writes the tables,
 * fires the trigger and clears the flags. tableLock_ is taken first and flushLock_ inside it, so
 * code holding flushLock_ must not call into a take or a flush.
 */
#include "zorvixrouter/router/SwitchEngine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/qsli/QSLIFrontend.h"
#include "platform/Log.h"
#include "zorvixrouter/logical/LastTake.h"

namespace zorvix::router {

namespace {

// Compares the text; == on the two pointers would compare addresses.
bool is(const char* field, const char* text) { return std::strcmp(field, text) == 0; }

}  // namespace

SwitchEngine::SwitchEngine(IRouterFrame& frame, const logical::LogicalLists& lists,
                           const logical::RouteTables& routes, SwitchEngineSettings settings)
    : frame_(frame),
      lists_(lists),
      routes_(routes),
      settings_(settings),
      sleep_([](std::chrono::microseconds period) { std::this_thread::sleep_for(period); }) {}

void SwitchEngine::switchPorts(const DeviceParamList::Params& params, DeviceParamList& applied,
                               DeviceParamList& refused, const std::string& deviceId, bool complete) {
  const boards::SlotNameTable& slots = frame_.slotNames();
  std::unique_lock<std::mutex> tables(tableLock_);
  frame_.holdTableSaves();
  for (const DeviceParam& param : params) {
    PortAddress out;
    PortAddress in;
    boards::clearPortAddress(out);
    boards::clearPortAddress(in);
    const std::string& outText = param.oid.name;
    const std::string& inText = param.value.value;
    // A pair that fails to parse is refused alone and the loop goes on, so one bad path does not
    // hold back the pairs after it.
    if (boards::parsePortPath(slots, outText, out) != 0) {
      std::printf("Output port string %s Parse Failure\n", outText.c_str());
      refused.add(deviceId, param);
      continue;
    }
    if (boards::parseDevicePortPath(slots, inText, in) != 0) {
      std::printf("Input port string %s Parse Failure \n", inText.c_str());
      refused.add(deviceId, param);
      continue;
    }
    // Only a warning: snprintf below cuts the copy to fit with its terminator, while the applied
    // and refused lists keep the full id.
    if (deviceId.size() >= sizeof out.device) {
      std::printf("WARNING! device_id= %s length (%zu) TOO LONG (>%zu) \n", deviceId.c_str(), deviceId.size(),
                  sizeof out.device - 1);
    }
    std::snprintf(out.device, sizeof out.device, "%s", deviceId.c_str());
    if (switchPair(out, in)) {
      applied.add(deviceId, param);
    } else {
      refused.add(deviceId, param);
    }
  }
  // afterMessages locks tableLock_ itself and std::mutex is not recursive, so holding it across
  // the call would deadlock.
  tables.unlock();
  if (complete) afterMessages();
  // Last before the answer, after the hardware flush of a complete take.
  tables.lock();
  frame_.saveHeldTables();
}

bool SwitchEngine::switchPair(PortAddress& out, PortAddress& in) {
  if (is(in.signal, "sdi") && is(out.signal, "sdi")) {
    // Only a take the frame accepted raises the flag. A refused head output below reports success
    // without it, so by itself it causes no flush.
    if (frame_.sdiTake(out, in) != 0) {
      sdiPending_ = true;
      return true;
    }
    // A head output belongs to the multiviewer: the take is reported although
    // the frame keeps the head's own picture there.
    return is(out.type, "head");
  }
  if (is(in.signal, "audio") && is(out.signal, "meter")) return frame_.meterTake(out, in);
  if (is(in.signal, "audio") && is(out.signal, "audio")) {
    const std::string passthrough = is(in.type, "passthrough") ? passthroughSource(out) : std::string();
    if (frame_.audioTake(out, in, passthrough)) {
      audioPending_ = true;
      std::fflush(stdout);
      return true;
    }
    zlog(LOG_CRIT, "%s : %s", "zmix", "AUDIO SW: SWITCH FAILED \n");
    return false;
  }
  if (is(in.signal, "mv") && is(out.signal, "sdi")) return frame_.layoutTake(out, in);
  std::printf("Port type error. in_port type: %s, out_port type: %s\n", in.signal, out.signal);
  return false;
}

// Goes from the output port to the last take recorded for it, then to that take's source at level
// 0. With no take found the result is empty, and the audio take still goes ahead with an empty
// passthrough.
std::string SwitchEngine::passthroughSource(const PortAddress& out) {
  logical::LastTake take;
  if (!logical::findLastTakeForPort(lists_, routes_, frame_.slotNames(), out, take)) return {};
  return lists_.getSourceLevelPort(take.source, 0);
}

void SwitchEngine::afterMessages() {
  std::lock_guard<std::mutex> tables(tableLock_);
  if (!flushFailing_) flushPending();
}

void SwitchEngine::retryFailedFlush() {
  std::lock_guard<std::mutex> tables(tableLock_);
  if (flushFailing_) flushPending();
}

void SwitchEngine::flushPending() {
  // A failed flush leaves both flags as they were, so its retry gets past this test.
  if (!sdiPending_ && !audioPending_) return;
  // The link daemon serves the flush ahead of the multiviewer's requests.
  const qsliq::CrosspointFlush flushing;
  // Kept from before the attempt, since it decides two things: a first failure is logged and later
  // ones are silent, and only a success after a failure prints the recovery line.
  const bool retry = flushFailing_;
  if (!flushTables(retry)) {
    if (!retry) {
      constexpr const char* kFailed =
          "Crosspoint flush failed: the SDI and audio tables stay pending until the link takes them";
      std::printf("%s\n", kFailed);
      zlog(LOG_ERR, "%s", kFailed);
    }
    flushFailing_ = true;
    std::fflush(stdout);
    return;
  }
  // The flags drop only after the whole flush. The caller holds tableLock_ throughout, so no take
  // in switchPorts can raise a flag between the table write and the clearing and have it lost.
  frame_.finishFlush();
  sdiPending_ = false;
  audioPending_ = false;
  if (retry) {
    constexpr const char* kWritten = "Crosspoint tables written to the link again after a failed flush";
    std::printf("%s\n", kWritten);
    zlog(LOG_NOTICE, "%s", kWritten);
    flushFailing_ = false;
  }
  std::fflush(stdout);
}

bool SwitchEngine::flushTables(bool quiet) {
  uint32_t mask = 0;
  uint32_t trigger = 0;
  bool looked = false;
  if (frame_.microBlazePresent()) {
    if (!frame_.flushAudioXpt(true)) return false;
    std::lock_guard<std::mutex> lock(flushLock_);
    if (!frame_.updateSDIXpts(mask)) return false;
    bool goTaken = false;
    // Both tests are needed: fireTrigger returns 0 once the go word was attempted, even if the
    // link did not take it.
    return fireTrigger(mask, quiet, goTaken) == 0 && goTaken;
  }
  // The audio table, the SDI table and a look at the trigger go to the link
  // in one exchange.
  std::lock_guard<std::mutex> lock(flushLock_);
  if (!frame_.writeTablesAndRead(mask, kTriggerBlock, kTriggerAddress, trigger, looked)) return false;
  bool goTaken = false;
  // A null pointer, when the exchange brought no register word, makes the wait do its own first
  // read.
  return fireTrigger(mask, quiet, goTaken, looked ? &trigger : nullptr, true) == 0 && goTaken;
}

// Takes no lock here or in fireTrigger, because flushTables already holds flushLock_ when it gets
// there; a direct caller must hold it. A result of 0 does not prove that the go word was taken.
int SwitchEngine::flushRealtime(uint32_t mask) {
  bool goTaken = false;
  return fireTrigger(mask, false, goTaken);
}

int SwitchEngine::fireTrigger(uint32_t mask, bool quiet, bool& goTaken, const uint32_t* looked, bool withMux) {
  // Not forced, so a table flushTables has just written goes out again only if it changed since;
  // for flushRealtime this is the only audio write.
  frame_.flushAudioXpt(false);
  uint32_t trigger = 0;
  if (frame_.microBlazePresent()) {
    std::printf("uB:%s Microblaze xpt trigger enabled\n", "flushRealtime");
    trigger = 2;
  } else {
    std::printf("qsli - Realtime flush requested\n");
    const int error = waitTriggerComplete(looked);
    if (error != 0) {
      if (!quiet) zlog(LOG_ERR, "Error waiting for crosspoint trigger complete: %s", std::strerror(error));
      return -1;
    }
    // The mask and the go word in one exchange; the go word only when the
    // mask was taken.
    const bool taken =
        withMux ? frame_.writeTriggerGoAndMux(kTriggerBlock, kTriggerAddress, mask, kGoBlock, kGoAddress, 3, goTaken)
                : frame_.writeTriggerAndGo(kTriggerBlock, kTriggerAddress, mask, kGoBlock, kGoAddress, 3, goTaken);
    if (!taken) {
      if (!quiet) zlog(LOG_ERR, "Error setting trigger enabled: %s", "the link write failed");
      return -1;
    }
    return 0;
  }
  goTaken = frame_.writeRegister(kGoBlock, kGoAddress, trigger);
  return 0;
}

// Looks first and sleeps after, so a free register costs no delay. With the defaults, a register
// that stays busy gets 500 looks and 500 sleeps of 1000 microseconds, at least half a second,
// before ETIMEDOUT. A word passed in `looked` counts as the first look, leaving 499 reads.
int SwitchEngine::waitTriggerComplete(const uint32_t* looked) {
  for (int waits = 0; waits < settings_.maxTriggerWaits; ++waits) {
    uint32_t word = 0;
    if (waits == 0 && looked != nullptr) {
      word = *looked;
    } else if (!frame_.readRegister(kTriggerBlock, kTriggerAddress, word)) {
      return EIO;
    }
    if ((word & kTriggerBusy) == 0) {
      if (waits > 0) std::printf("Waited %dus for trigger complete\n", 1000 * waits);
      return 0;
    }
    sleep_(settings_.triggerPoll);
  }
  return ETIMEDOUT;
}

}  // namespace zorvix::router
