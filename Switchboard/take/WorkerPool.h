#pragma once
// The take workers: grown on demand up to the maximum, never shrunk while
// the daemon runs. A batch that sends a "<destination>.<level>" a worker's
// held batch sends too is queued behind it on that worker, or refused when
// that queue is full; any other goes to the first idle worker, else to a new
// one, else to the worker with the shortest queue below the queue depth;
// when none can take it, it is refused.
//
// dispatch and queueResponse run on the bus client's message thread,
// dispatchBuilt on the Settler's, roadChanged on the bus client's receive
// thread; they are serialised by the pool's lock. stop runs once the message
// thread and the Settler have ended.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Switchboard/take/PerformOperationWorkerThread.h"

class WorkerPool {
 public:
  WorkerPool(ITolkInternalMessageSender& sender, const TakeSettings& settings, AnswerRoad& road,
             UnsettledCells& cells);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // True when a worker took the batch; false (the batch dropped) when every
  // worker is full.
  bool dispatch(std::unique_ptr<CommandBatch> batch);
  // True when a held batch sends the parameter "<destination>.<level>".
  using HeldTest = std::function<bool(const std::string& name)>;
  // Builds a batch with no batch dispatched meanwhile, given the test of
  // what the held batches send, and dispatches it; false when `build` gave
  // none or no worker took it.
  bool dispatchBuilt(const std::function<std::unique_ptr<CommandBatch>(const HeldTest& held)>& build);
  // Wakes every worker waiting for answers (see AnswerRoad).
  void roadChanged();
  // Hands the answer to every busy worker.
  void queueResponse(const std::shared_ptr<const DeviceAnswer>& answer);
  // Ends and joins every worker; batches in flight get no reply.
  void stop();

  size_t workerCount() const;

 private:
  bool dispatchLocked(std::unique_ptr<CommandBatch> batch);

  ITolkInternalMessageSender& sender_;
  const TakeSettings settings_;
  AnswerRoad& road_;
  UnsettledCells& cells_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<PerformOperationWorkerThread>> workers_;
};
