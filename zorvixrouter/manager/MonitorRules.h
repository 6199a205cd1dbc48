#pragma once
// The small timed rules of the manager's scanners: the start-up MADI and
// line-sync countdowns, the delayed save of the description file and the
// FPGA-load marker. Countdowns are atomics: the save countdown is set by the
// bus thread and run down by DevInfoUpdateThread.
#include <atomic>
#include <cstdint>
#include <optional>

namespace zorvix::router {

enum class MadiAction { None, Enable, Disable, EnableAgain };

// One MiscScan pass of the MADI sequence: 2 enables, 1 disables, 0 enables
// again; every value but -1 then goes down by one. `before` gets the value
// the pass found.
MadiAction madiStep(std::atomic<int>& countdown, int& before);
// One MiscScan pass of the line-sync countdown: true once, when it reaches 0.
bool lineSyncStep(std::atomic<int>& countdown);

// The description file is written when its countdown ends; every change sets
// it to 7 (DevInfoUpdateThread passes) again.
class SaveCountdown {
 public:
  static constexpr int kDelayPasses = 7;
  void schedule(bool immediate) { countdown_ = immediate ? 0 : kDelayPasses; }
  // One pass: true when the file is to be written now.
  bool step();
  int value() const { return countdown_.load(); }

 private:
  std::atomic<int> countdown_{-1};
};

// Word 2 of "sram_header".
constexpr uint32_t kFpgaMarkerOff = 0x4F464620;  // "OFF "
constexpr uint32_t kFpgaMarkerOn = 0x4F4E2020;   // "ON  "

struct FpgaLoadStep {
  std::optional<uint32_t> writeMarker;
  std::optional<bool> failFlag;  // the description's FPGA-load failure flag
  bool logReboot = false;
};
// `marker` is -1 without an SRAM map.
FpgaLoadStep fpgaLoadStep(bool loaded, int64_t marker);

}  // namespace zorvix::router
