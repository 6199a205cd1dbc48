#include "Switchboard/take/PerformOperationWorkerThread.h"

#include <thread>

#include "Switchboard/server/CMDRSPMessage.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"

using zorvix::zlog;

PerformOperationWorkerThread::PerformOperationWorkerThread(ITolkInternalMessageSender& sender,
                                                           const TakeSettings& settings)
    : MyThreadClass("PerformOperationWorkerThread"), sender_(sender), settings_(settings) {}

// The wake-ups go out after the lock is released: a worker woken while the
// lock is still held would only wake to wait for it again.
void PerformOperationWorkerThread::queueBatch(std::unique_ptr<CommandBatch> batch) {
  {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (stopping_) return;
    batches_.push_back(std::move(batch));
    busy_ = true;
  }
  batchReady_.notify_one();
}

void PerformOperationWorkerThread::queueResponse(std::shared_ptr<const DeviceAnswer> answer) {
  {
    std::lock_guard<std::mutex> lock(answerMutex_);
    answers_.push_back(std::move(answer));
  }
  answerReady_.notify_one();
}

void PerformOperationWorkerThread::end() {
  MyThreadClass::end();
  {
    std::lock_guard<std::mutex> lock(batchMutex_);
    stopping_ = true;
    batchReady_.notify_all();
  }
  std::lock_guard<std::mutex> lock(answerMutex_);
  answerReady_.notify_all();
}

bool PerformOperationWorkerThread::isBusy() const {
  std::lock_guard<std::mutex> lock(batchMutex_);
  return busy_;
}

size_t PerformOperationWorkerThread::depth() const {
  std::lock_guard<std::mutex> lock(batchMutex_);
  return batches_.size();
}

bool PerformOperationWorkerThread::holdsParamOf(const CommandBatch& batch) const {
  std::lock_guard<std::mutex> lock(batchMutex_);
  for (const auto& held : batches_) {
    if (held->sharesParamWith(batch)) return true;
  }
  return false;
}

void PerformOperationWorkerThread::InternalThreadEntry() {
  while (isRunning()) {
    CommandBatch* batch = nullptr;
    {
      std::unique_lock<std::mutex> lock(batchMutex_);
      while (batches_.empty() && !stopping_) {
        busy_ = false;
        batchReady_.wait(lock);
      }
      if (stopping_) break;
      // The batch stays queued while it is served: it counts in the depth.
      batch = batches_.front().get();
    }
    std::unique_ptr<TolkInternalMessage> answer = serve(*batch);
    std::unique_ptr<CommandBatch> done;
    {
      std::lock_guard<std::mutex> lock(batchMutex_);
      done = std::move(batches_.front());
      batches_.pop_front();
      // Idle before the reply goes out: a requester that takes again on
      // hearing it finds this worker free.
      busy_ = !batches_.empty();
    }
    if (answer) sender_.sendMessage(*answer);
    sender_.releaseSends();
    zlog(LOG_DEBUG, "~CommandBatch\n");
  }
}

std::unique_ptr<TolkInternalMessage> PerformOperationWorkerThread::reply(const CommandBatch& batch, int status,
                                                                        const char* key, cJSON* value) {
  auto answer = std::make_unique<CMDRSPMessage>(batch.path(), batch.requestID(), batch.source(), status, key, value);
  if (status == STATUS_BREAKAWAY_ERROR) cJSON_AddNumberToObject(answer->getBody(), "userID", batch.userID());
  return answer;
}

std::shared_ptr<const DeviceAnswer> PerformOperationWorkerThread::nextAnswer(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(answerMutex_);
  answerReady_.wait_until(lock, deadline, [this] { return !answers_.empty() || !isRunning(); });
  if (answers_.empty()) return nullptr;
  std::shared_ptr<const DeviceAnswer> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::unique_ptr<TolkInternalMessage> PerformOperationWorkerThread::serve(CommandBatch& batch) {
  if (!batch.hasParams()) return reply(batch, STATUS_NO_CONTENT);
  SETMessage set(std::string("device.") + DeviceAnswer::kTieline, batch.paramJSON());
  cJSON_AddNumberToObject(set.getBody(), "userID", batch.userID());
  cJSON_AddStringToObject(set.getBody(), "sessionID", batch.sessionID().c_str());
  const auto sentAt = std::chrono::steady_clock::now();
  sender_.sendMessage(set);
  if (settings_.setPause.count() > 0) std::this_thread::sleep_for(settings_.setPause);

  int timeouts = 0;
  auto deadline = std::chrono::steady_clock::now() + settings_.answerPeriod;
  while (isRunning()) {
    std::shared_ptr<const DeviceAnswer> answer = nextAnswer(deadline);
    if (!isRunning()) return nullptr;
    if (!answer) {
      // Only a period that ends with no answer waiting uses up one time-out.
      deadline += settings_.answerPeriod;
      if (++timeouts < settings_.maxTimeouts) continue;
      zlog(LOG_WARNING, "Maximum timeouts exceeded. Exit. (%d)\n", settings_.maxTimeouts);
      return reply(batch, STATUS_BREAKAWAY_ERROR, "take", batch.pendingOperationsJSON());
    }
    if (answer->arrival() < sentAt) continue;
    // The tallies and route announcements of an answer go out together; those
    // of the last one, with the reply behind them (released after it is sent).
    sender_.holdSends();
    if (batch.handleResponse(*answer, sender_) > 0) {
      sender_.releaseSends();
      continue;
    }
    if (batch.hasFailed()) return reply(batch, STATUS_BREAKAWAY_ERROR, "take", batch.failedOperationsJSON());
    return reply(batch, STATUS_OK);
  }
  return nullptr;
}
