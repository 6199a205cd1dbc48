/*
 * Runs the scanner threads, notices when one stops making passes and replaces it on request. Each
 * pass advances its slot's counter through tick; validate compares that counter with the one it
 * saw last time and retires the task if it stood still, and restart later builds a new task.
 * Retired tasks wait in a list until they can be joined without blocking.
 */
#include "zorvixrouter/manager/ScannerSlots.h"

namespace zorvix::router {

namespace {
constexpr Scanner kCheckOrder[] = {Scanner::IOStatus, Scanner::Frame, Scanner::Misc};
}

ScannerSlots::ScannerSlots(Factory factory, Notify notifyStopped, Log log)
    : factory_(std::move(factory)), notifyStopped_(std::move(notifyStopped)), log_(std::move(log)) {}

const char* ScannerSlots::threadName(Scanner scanner) {
  switch (scanner) {
    case Scanner::IOStatus: return "IOStatusScan";
    case Scanner::Frame: return "FrameScan";
    case Scanner::Misc: return "MiscScan";
  }
  return "";
}

const char* ScannerSlots::displayName(Scanner scanner) {
  switch (scanner) {
    case Scanner::IOStatus: return "IO status scanner";
    case Scanner::Frame: return "Frame status scanner";
    case Scanner::Misc: return "Misc scanner";
  }
  return "";
}

bool ScannerSlots::start(Scanner scanner) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[index(scanner)];
  if (!slot.task) {
    // Numbered before the task is built, because the task's body carries the number into its
    // ticks. A slot that already has a task keeps its number and is only started again.
    slot.generation = nextGeneration_++;
    slot.task = factory_(scanner, slot.generation);
    if (!slot.task) return false;
  }
  return slot.task->start();
}

void ScannerSlots::tick(Scanner scanner, uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[index(scanner)];
  if (generation != slot.generation || !slot.task) return;
  const int next = slot.counter.load() + 1;
  // The wrap goes to 0, not -1, so a running scanner never looks like a stopped one.
  slot.counter = next > kCounterWrap ? 0 : next;
}

bool ScannerSlots::hasThread(Scanner scanner) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[index(scanner)].task != nullptr;
}

void ScannerSlots::retireLocked(Slot& slot) {
  if (!slot.task) return;
  slot.task->requestStop();
  retired_.push_back(std::move(slot.task));
  // Numbers are handed out from 1, so 0 matches no task and late ticks of the retired one are
  // dropped.
  slot.generation = 0;
}

void ScannerSlots::reapLocked() {
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->finished()) {
      (*it)->stop();  // returns at once: the thread has left its loop
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t ScannerSlots::reapFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  reapLocked();
  return retired_.size();
}

void ScannerSlots::validate() {
  std::vector<std::string> stopped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reapLocked();
    for (const Scanner scanner : kCheckOrder) {
      Slot& slot = slots_[index(scanner)];
      const int counter = slot.counter.load();
      // -1 means no pass yet or already stopped, so a stopped scanner is not reported at every
      // check.
      if (counter == -1) continue;
      // With 41 seen last time, a counter of 44 is progress and 44 is remembered; if it is still
      // 44 at the next check, the scanner counts as stalled.
      if (counter != slot.lastSeen) {
        slot.lastSeen = counter;
        continue;
      }
      const std::string name = displayName(scanner);
      log_("Detected thread failure - " + name + ".\n");
      if (slot.task) {
        retireLocked(slot);
        log_(name + " - STOP.\n");
      }
      // This state is what restart looks for; it refuses a scanner with any other counter.
      slot.counter = -1;
      slot.lastSeen = -1;
      stopped.emplace_back(threadName(scanner));
    }
  }
  // Outside the lock: the notice goes to the bus.
  for (const auto& name : stopped) notifyStopped_(name);
}

void ScannerSlots::restart(const std::string& name) {
  const Scanner* found = nullptr;
  for (const Scanner& scanner : kCheckOrder) {
    if (name == threadName(scanner)) found = &scanner;
  }
  if (found == nullptr) return;
  const Scanner scanner = *found;
  std::lock_guard<std::mutex> lock(mutex_);
  reapLocked();
  Slot& slot = slots_[index(scanner)];
  // A scanner that was started but has made no pass yet also has -1. Its task is then still in the
  // slot and is retired below before the new one is built.
  if (slot.counter.load() != -1) return;
  // These three tables are indexed by the Scanner value, so their order must follow the enum.
  static const char* const kStopBefore[] = {"IO status scanner - STOP before restarting.\n",
                                            "Frame status scanner - STOP before restarting.\n",
                                            "Misc scanner - STOP before restarting.\n"};
  static const char* const kRestarted[] = {"IO status scanning thread restarted.\n",
                                           "Frame status scanning thread restarted.\n",
                                           "Misc scanner thread restarted.\n"};
  static const char* const kFailed[] = {"Failed to restart IO status scanning thread.\n",
                                        "Failed to restart Frame status scanning thread.\n",
                                        "Failed to restart Misc scanner thread.\n"};
  if (slot.task) {
    retireLocked(slot);
    log_(kStopBefore[index(scanner)]);
  }
  slot.lastSeen = -1;
  slot.generation = nextGeneration_++;
  slot.task = factory_(scanner, slot.generation);
  // On failure the counter stays -1, so the restart can be asked for again.
  const bool started = slot.task && slot.task->start();
  log_(started ? kRestarted[index(scanner)] : kFailed[index(scanner)]);
}

void ScannerSlots::stopAll() {
  std::vector<std::unique_ptr<PeriodicTask>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) retireLocked(slot);
    // Every task has been asked to stop before the first join, so their endings overlap instead of
    // adding up. The swap also takes along those that validate or restart had set aside.
    all.swap(retired_);
  }
  // Joined outside the lock: a pass under way may still be ticking.
  for (auto& task : all) task->stop();
}

}  // namespace zorvix::router
