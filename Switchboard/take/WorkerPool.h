#pragma once
// The take workers: grown on demand up to the maximum, never shrunk while
// the daemon runs. A batch that sends a "<destination>.<level>" a worker's
// held batch sends too is queued behind it on that worker, or refused when
// that queue is full; any other goes to the first idle worker, else to a new
// one, else to the worker with the shortest queue below the queue depth;
// when none can take it, it is refused.
//
// dispatch and queueResponse run on the bus client's message thread; stop
// runs once the message thread has ended.
#include <memory>
#include <vector>

#include "Switchboard/take/PerformOperationWorkerThread.h"

class WorkerPool {
 public:
  WorkerPool(ITolkInternalMessageSender& sender, const TakeSettings& settings);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // True when a worker took the batch; false (the batch dropped) when every
  // worker is full.
  bool dispatch(std::unique_ptr<CommandBatch> batch);
  // Hands the answer to every busy worker.
  void queueResponse(const std::shared_ptr<const DeviceAnswer>& answer);
  // Ends and joins every worker; batches in flight get no reply.
  void stop();

  size_t workerCount() const { return workers_.size(); }

 private:
  ITolkInternalMessageSender& sender_;
  const TakeSettings settings_;
  std::vector<std::unique_ptr<PerformOperationWorkerThread>> workers_;
};
