#pragma once
// The multiviewer heads' FCL crosspoints: for each of up to 27 FCLs (one per
// head) the FCL input value of hardware PiPs 1..100, the PiPs the head's
// current layout uses, and per (UMD index, PiP) the logical source shown.
//
// Every crosspoint and UMD write also goes to its SRAM word ("fcl_xpt" at
// FCL x 100 + PiP - 1, "mv_pip_umd" at index x 100 + PiP), so a restart
// recovers the table without reading the hardware. A flush sends the whole
// table as one link request; PiPs the layout does not use send 0.
//
// Not locked: it lives on the bus queue thread (the manager's construction
// aside), like the rest of the multiviewer model.
#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace zorvix::multiviewer {

class FclXptCache {
 public:
  static constexpr int kFcls = 27;
  static constexpr int kPips = 100;
  static constexpr uint32_t kUmdUnset = 0x7FFFFFFF;
  // Value added to the FCL input of PiPs above 64 that carry no offset.
  static constexpr int kHighPipOffset = 518;

  // Either pointer may be null: SRAM words are then not kept, flushes not sent.
  FclXptCache(router::ZorvixSRAMInterface* sram, router::ZorvixQSLIDirect* link);

  // False, with the error printed, for an FCL outside 0..26 or a PiP outside 1..100.
  bool setFCLXpt(int fcl, int hwPip, uint32_t value);
  // Pairs outside 0..26 x 0..99 are dropped silently.
  void setMvPipUmd(int umdIndex, int pip, uint32_t value);
  static int defaultScalerOffset(int pip) { return pip > 64 ? kHighPipOffset : 0; }

  bool isPipUsed(int fcl, int hwPip) const;
  void markPipUsed(int fcl, int hwPip);
  void clearUsedPips(int fcl);

  // A fresh SRAM: nothing used, every crosspoint 0, every UMD unset. SRAM untouched.
  void reset();
  // A kept SRAM: a stored crosspoint stands (and its PiP counts as used) only
  // when it is a plausible FCL input, below `sdiOutputs` or that plus the
  // high-PiP offset; anything else reads as 0, unused.
  void restore(uint32_t sdiOutputs);

  // 27, 100, then per FCL and PiP the value when used, else 0.
  std::vector<uint32_t> flushWords() const;
  // Sends flushWords() to the link daemon; false when it did not take them.
  bool flush();
  // flush() unless the link took exactly these words by the last flush less
  // than resendAfter ago: a take that moved no PiP skips the whole table,
  // and a board that lost the table gets it back with a take a second later.
  bool flushIfChanged();
  void setResendAfter(std::chrono::milliseconds after) { resendAfter_ = after; }

  uint32_t xpt(int fcl, int hwPip) const;  // 0 outside the table
  uint32_t umd(int umdIndex, int pip) const;  // kUmdUnset outside the table

 private:
  router::ZorvixSRAMInterface* const sram_;
  router::ZorvixQSLIDirect* const link_;
  std::array<uint32_t, kFcls * kPips> xpts_{};
  std::array<uint32_t, kFcls * kPips> umds_{};
  std::array<std::set<int>, kFcls> used_;
  // What the link took by the last flush, and when; empty after a failure.
  std::vector<uint32_t> taken_;
  std::chrono::steady_clock::time_point takenAt_{};
  std::chrono::milliseconds resendAfter_{1000};
};

}  // namespace zorvix::multiviewer
