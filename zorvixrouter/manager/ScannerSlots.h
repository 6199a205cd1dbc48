#pragma once
// The three frame scanners (IOStatusScan, FrameScan, MiscScan) with their
// pass counters, the monitor's stall check and the restart request.
//
// A scanner that made no pass between two checks is stopped without waiting
// for it: its thread is asked to end and set aside, and it is joined only
// once it has returned, so a pass hung on the hardware never hangs the
// monitor. A restart always creates a new thread object. One mutex covers the
// slots, the counters and the last-seen values; the counters are atomics so
// that readers (the device test objects) need no lock. A pass counts only for
// the thread object that is in the slot, so a set-aside pass that returns
// late cannot revive a stopped scanner.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zorvixrouter/manager/PeriodicTask.h"

namespace zorvix::router {

enum class Scanner { IOStatus = 0, Frame = 1, Misc = 2 };

class ScannerSlots {
 public:
  static constexpr int kCounterWrap = 100;

  // Builds the thread of a scanner; its body must call tick(scanner,
  // generation) first in every pass.
  using Factory = std::function<std::unique_ptr<PeriodicTask>(Scanner, uint64_t generation)>;
  using Notify = std::function<void(const std::string& threadName)>;
  using Log = std::function<void(const std::string& text)>;

  ScannerSlots(Factory factory, Notify notifyStopped, Log log);
  ~ScannerSlots() { stopAll(); }
  ScannerSlots(const ScannerSlots&) = delete;
  ScannerSlots& operator=(const ScannerSlots&) = delete;

  static const char* threadName(Scanner scanner);
  static const char* displayName(Scanner scanner);

  // Creates the scanner's thread (unless it has one) and starts it.
  bool start(Scanner scanner);
  // One pass: counter + 1, or 0 past 100 (-1 becomes 0).
  void tick(Scanner scanner, uint64_t generation);
  int counter(Scanner scanner) const { return slots_[index(scanner)].counter.load(); }
  bool hasThread(Scanner scanner) const;

  // The monitor's check, in the order IOStatusScan, FrameScan, MiscScan.
  void validate();
  // "scannerReset": restarts the named scanner when it is stopped (counter
  // -1); any other name or a running scanner changes nothing.
  void restart(const std::string& name);
  // Ends every scanner and joins them all (the daemon's shutdown).
  void stopAll();
  // Joins the stopped scanners' threads that have returned; the number still
  // under way.
  size_t reapFinished();

 private:
  struct Slot {
    std::unique_ptr<PeriodicTask> task;
    std::atomic<int> counter{-1};
    int lastSeen = -1;
    uint64_t generation = 0;
  };
  static size_t index(Scanner scanner) { return static_cast<size_t>(scanner); }
  void retireLocked(Slot& slot);
  void reapLocked();

  const Factory factory_;
  const Notify notifyStopped_;
  const Log log_;
  mutable std::mutex mutex_;
  std::array<Slot, 3> slots_;
  uint64_t nextGeneration_ = 1;
  std::vector<std::unique_ptr<PeriodicTask>> retired_;
};

}  // namespace zorvix::router
