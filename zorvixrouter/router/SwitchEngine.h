#pragma once
// The manager's switch engine: applies the port pairs of a take on the
// router device to the frame by signal kind, keeps the SDI and audio
// "pending" flags, and flushes the pending crosspoints to the hardware with
// the frame FPGA's realtime trigger.
//
//   input kind  output kind  take
//   sdi         sdi          frame SDI take (an output of type "head" that the
//                            frame refuses counts as applied: the multiviewer
//                            owns it)
//   audio       audio        frame audio take; an input of type "passthrough"
//                            takes the level-0 port of the source the route
//                            status shows on the output's logical destination
//   audio       meter        multiviewer PiP meter
//   mv          sdi          multiviewer head layout
//   anything else is refused.
//
// A flush runs after the last message of a complete multi-part take ("seq"
// [n, n]) and after every received batch (afterMessages): nothing when no
// take is pending; otherwise the audio table, then under the flush lock the
// SDI table and the trigger, then the rest of the frame's flush. The flags are
// cleared only when all of it reached the boards. A flush the link refused
// (link daemon gone, errors, garbage, a trigger that never came free) leaves
// both tables pending and stops at the failed step: the owner's retry timer
// runs retryFailedFlush() at its own pace, which writes the tables as they
// are by then (takes that came meanwhile included), whole, with the trigger.
// Batches leave the retry to the timer, so a dead link is not hammered by
// every take. One log line says the flush failed, one that the tables were
// written again.
//
// Takes and flushes hold the table lock, so a retry on the timer's thread
// never reads a table a take is changing.
//
// Trigger (flushRealtime): on a MicroBlaze frame value 2 to block 9 address
// 0; otherwise wait until bit 31 of block 150 address 513 is clear (a read
// every poll period, at most maxTriggerWaits waits; EIO on a failed read,
// ETIMEDOUT when it stays busy), write the lane mask there and value 3 to
// block 9 address 0. In a flush the first read goes to the link with the
// SDI table, in the same exchange: the bit is set only by a go, and gos are
// written under the flush lock, which the flush holds from the table to its
// own go, so a free bit seen then is still free when the mask is written.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/router/DeviceParam.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"
#include "zorvixrouter/router/IRouterFrame.h"

namespace zorvix::router {

struct SwitchEngineSettings {
  int maxTriggerWaits = 500;
  std::chrono::microseconds triggerPoll{1000};
};

class SwitchEngine {
 public:
  static constexpr uint16_t kTriggerBlock = 150;
  static constexpr uint32_t kTriggerAddress = 513;
  static constexpr uint32_t kTriggerBusy = 1u << 31;
  static constexpr uint16_t kGoBlock = 9;
  static constexpr uint32_t kGoAddress = 0;

  // The frame, the logical lists and the route tables must outlive the
  // engine. The lists and tables are read for audio passthrough only.
  SwitchEngine(IRouterFrame& frame, const logical::LogicalLists& lists, const logical::RouteTables& routes,
               SwitchEngineSettings settings = {});
  SwitchEngine(const SwitchEngine&) = delete;
  SwitchEngine& operator=(const SwitchEngine&) = delete;

  // Applies every parameter (name: output port path, value: input device
  // port path) in order; each applied pair goes into `applied`, each refused
  // one into `refused`, both under `deviceId`. A complete request flushes at
  // once. The SRAM copy of the changed table words is written last, when
  // the caller is about to answer the request (IRouterFrame::holdTableSaves).
  void switchPorts(const DeviceParamList::Params& params, DeviceParamList& applied, DeviceParamList& refused,
                   const std::string& deviceId, bool complete);
  // The flush after a batch or a complete request; nothing while a failed
  // flush waits for its retry.
  void afterMessages();
  // The retry of a failed flush, for the owner's timer; nothing otherwise.
  void retryFailedFlush();
  // A flush failed and no flush has succeeded since.
  bool flushFailing() const { return flushFailing_; }
  // The trigger with a lane mask: 0, or -1 after logging why it failed.
  int flushRealtime(uint32_t mask);
  // 0 once the trigger register is free; EIO or ETIMEDOUT. `looked`, when
  // given, is the register's word read just before, which stands for the
  // first read.
  int waitTriggerComplete(const uint32_t* looked = nullptr);

  bool sdiPending() const { return sdiPending_; }
  bool audioPending() const { return audioPending_; }
  // Held around every SDI table write and trigger, also by the deferred
  // multiviewer takes.
  std::mutex& flushLock() { return flushLock_; }
  IRouterFrame& frame() { return frame_; }

  // Tests count the waits instead of sleeping.
  void setSleep(std::function<void(std::chrono::microseconds)> sleep) { sleep_ = std::move(sleep); }

 private:
  // True when the pair was applied.
  bool switchPair(PortAddress& out, PortAddress& in);
  // Both tables and the trigger; false at the first step the link refused.
  // `quiet` keeps the trigger's own failure lines out of the log.
  bool flushTables(bool quiet);
  // flushRealtime; `goTaken` tells whether the link took the go command,
  // which flushRealtime does not ask. `looked` as for waitTriggerComplete.
  // `withMux`: the take's flush, whose embedded-audio mux registers may go
  // with the trigger (IRouterFrame::writeTriggerGoAndMux).
  int fireTrigger(uint32_t mask, bool quiet, bool& goTaken, const uint32_t* looked = nullptr, bool withMux = false);
  // Under the table lock.
  void flushPending();
  std::string passthroughSource(const PortAddress& out);

  IRouterFrame& frame_;
  const logical::LogicalLists& lists_;
  const logical::RouteTables& routes_;
  const SwitchEngineSettings settings_;
  std::function<void(std::chrono::microseconds)> sleep_;
  std::mutex flushLock_;
  std::mutex tableLock_;
  std::atomic<bool> sdiPending_{false};
  std::atomic<bool> audioPending_{false};
  std::atomic<bool> flushFailing_{false};
};

}  // namespace zorvix::router
