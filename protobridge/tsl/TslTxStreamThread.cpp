#include "protobridge/tsl/TslTxStreamThread.h"

#include <vector>

TslTxStreamThread::TslTxStreamThread(Send send) : MyThreadClass("TSLTxStreamThread"), send_(std::move(send)) {}

void TslTxStreamThread::enqueue(std::shared_ptr<const UMDTallyPacket> packet) {
  if (!packet || !isRunning()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(packet));
  wake_.notify_one();
}

void TslTxStreamThread::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  MyThreadClass::end();
  wake_.notify_one();
}

void TslTxStreamThread::InternalThreadEntry() {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + interMessageDelay();
  // A cycle begins once `periods` refresh periods have passed since `mark`:
  // two for the first, one for each later one.
  auto mark = Clock::now();
  int periods = 2;
  auto cursor = displays_.end();
  while (isRunning()) {
    std::vector<std::shared_ptr<const UMDTallyPacket>> fresh;
    bool timedOut;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      timedOut = !wake_.wait_until(lock, deadline, [&] { return !queue_.empty() || !isRunning(); });
      if (!isRunning()) break;
      fresh.assign(queue_.begin(), queue_.end());
      queue_.clear();
    }
    for (const auto& packet : fresh) displays_[packet->displayID] = *packet;
    for (const auto& packet : fresh) send_(*packet);
    if (!timedOut) continue;
    const auto period = refreshCyclePeriod();
    if (cursor == displays_.end() && Clock::now() - mark >= periods * period) {
      cursor = displays_.begin();
      mark += periods * period;
      periods = 1;
    }
    if (cursor != displays_.end()) {
      send_(cursor->second);
      ++cursor;
    }
    deadline += interMessageDelay();
    // After a stall (a slow display) the ticks resume their pace rather
    // than catch up in a burst.
    if (const auto now = Clock::now(); deadline < now) deadline = now + interMessageDelay();
  }
}
