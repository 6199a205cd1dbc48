#include "Switchboard/take/WorkerPool.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "platform/Log.h"

using zorvix::zlog;

WorkerPool::WorkerPool(ITolkInternalMessageSender& sender, const TakeSettings& settings, AnswerRoad& road,
                       UnsettledCells& cells)
    : sender_(sender), settings_(settings), road_(road), cells_(cells) {}

WorkerPool::~WorkerPool() { stop(); }

size_t WorkerPool::workerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

bool WorkerPool::dispatch(std::unique_ptr<CommandBatch> batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  return dispatchLocked(std::move(batch));
}

bool WorkerPool::dispatchBuilt(const std::function<std::unique_ptr<CommandBatch>(const HeldTest& held)>& build) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each worker's batches are read at one moment: asked crosspoint by
  // crosspoint, a take ending between two of its crosspoints would count as
  // holding one and not the other.
  std::unordered_set<std::string> names;
  for (const auto& worker : workers_) worker->addHeldParams(names);
  const HeldTest held = [&names](const std::string& name) { return names.count(name) != 0; };
  std::unique_ptr<CommandBatch> batch = build(held);
  return batch != nullptr && dispatchLocked(std::move(batch));
}

void WorkerPool::roadChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& worker : workers_) worker->roadChanged();
}

bool WorkerPool::dispatchLocked(std::unique_ptr<CommandBatch> batch) {
  // Takes of one crosspoint must reach the tie-line service in the order
  // they came, or the frame keeps an earlier source while the route status
  // holds the later one (and one take's answer could complete the other, as
  // answers are matched by their parameters): such a batch waits behind the
  // one held, on its worker. A burst of takes on one crosspoint (a panel
  // pressed repeatedly) may queue there as deep as the whole pool could
  // hold, so that it is refused no sooner than takes spread over the pool.
  const size_t crosspointDepth =
      static_cast<size_t>(std::max(1, settings_.queueDepth)) * static_cast<size_t>(std::max(1, settings_.maxWorkers));
  for (auto& worker : workers_) {
    if (!worker->isBusy() || !worker->holdsParamOf(*batch)) continue;
    if (worker->depth() >= crosspointDepth) {
      zlog(LOG_ERR, "Worker thread of the same crosspoint full. Couldn't perform operation.\n");
      return false;
    }
    worker->queueBatch(std::move(batch));
    return true;
  }
  for (size_t i = 0; i < workers_.size(); ++i) {
    if (workers_[i]->isBusy()) continue;
    zlog(LOG_DEBUG, "Worker thread available: %zd\n", i);
    workers_[i]->queueBatch(std::move(batch));
    return true;
  }
  if (workers_.size() < static_cast<size_t>(settings_.maxWorkers)) {
    auto worker = std::make_unique<PerformOperationWorkerThread>(sender_, settings_, road_, cells_);
    if (worker->start()) {
      workers_.push_back(std::move(worker));
      zlog(LOG_DEBUG, "Added new worker thread: %zu\n", workers_.size());
      std::printf("Added new worker thread: %zd\n", workers_.size());
      workers_.back()->queueBatch(std::move(batch));
      return true;
    }
    zlog(LOG_ERR, "Could not start a worker thread\n");
  }
  PerformOperationWorkerThread* shortest = nullptr;
  size_t shortestDepth = 0;
  for (auto& worker : workers_) {
    const size_t depth = worker->depth();
    if (depth >= static_cast<size_t>(settings_.queueDepth)) continue;
    if (shortest == nullptr || depth < shortestDepth) {
      shortest = worker.get();
      shortestDepth = depth;
    }
  }
  if (shortest != nullptr) {
    shortest->queueBatch(std::move(batch));
    zlog(LOG_WARNING, "Worker thread queue add. new depth: %d\n", static_cast<int>(shortestDepth + 1));
    return true;
  }
  zlog(LOG_ERR, "Worker threads all busy. Couldn't perform operation.\n");
  std::printf("**** Worker threads all busy. Couldn't perform operation. ****\n");
  return false;
}

void WorkerPool::queueResponse(const std::shared_ptr<const DeviceAnswer>& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& worker : workers_) {
    if (worker->isBusy()) worker->queueResponse(answer);
  }
}

void WorkerPool::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& worker : workers_) worker->end();
  for (auto& worker : workers_) worker->join();
  workers_.clear();
}
