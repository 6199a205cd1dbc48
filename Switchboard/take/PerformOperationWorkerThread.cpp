#include "Switchboard/take/PerformOperationWorkerThread.h"

#include <algorithm>
#include <thread>

#include "Switchboard/server/CMDRSPMessage.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"

using zorvix::zlog;

PerformOperationWorkerThread::PerformOperationWorkerThread(ITolkInternalMessageSender& sender,
                                                           const TakeSettings& settings, AnswerRoad& road,
                                                           UnsettledCells& cells)
    : MyThreadClass("PerformOperationWorkerThread"), sender_(sender), settings_(settings), road_(road), cells_(cells) {}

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

void PerformOperationWorkerThread::roadChanged() {
  // Under the lock, so that a worker about to wait cannot miss it.
  std::lock_guard<std::mutex> lock(answerMutex_);
  answerReady_.notify_all();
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

bool PerformOperationWorkerThread::holdsParam(const std::string& name) const {
  std::lock_guard<std::mutex> lock(batchMutex_);
  for (const auto& held : batches_) {
    if (held->sendsParam(name)) return true;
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
    // A batch dropped on stop leaves its crosspoints marked: its outcome is
    // not known.
    if (isRunning()) cells_.finished(done->cells());
    zlog(LOG_DEBUG, "~CommandBatch\n");
  }
}

std::unique_ptr<TolkInternalMessage> PerformOperationWorkerThread::reply(const CommandBatch& batch, int status,
                                                                        const char* key, cJSON* value) {
  auto answer = std::make_unique<CMDRSPMessage>(batch.path(), batch.requestID(), batch.source(), status, key, value);
  if (status == STATUS_BREAKAWAY_ERROR) cJSON_AddNumberToObject(answer->getBody(), "userID", batch.userID());
  return answer;
}

bool PerformOperationWorkerThread::gaveUp(const CommandBatch& batch, const AnswerRoad::Mark& mark, bool lost) const {
  if (!road_.connected()) return false;
  if (lost || road_.cutSince(mark)) return true;
  return batch.reasserting() && road_.changedSince(mark);
}

std::shared_ptr<const DeviceAnswer> PerformOperationWorkerThread::nextAnswer(
    std::chrono::steady_clock::time_point deadline, const CommandBatch& batch, const AnswerRoad::Mark& mark,
    bool lost) {
  std::unique_lock<std::mutex> lock(answerMutex_);
  answerReady_.wait_until(lock, deadline, [&] {
    return !answers_.empty() || !isRunning() || gaveUp(batch, mark, lost);
  });
  if (answers_.empty()) return nullptr;
  std::shared_ptr<const DeviceAnswer> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::unique_ptr<TolkInternalMessage> PerformOperationWorkerThread::giveUp(CommandBatch& batch,
                                                                         const std::string& setId, const char* why) {
  road_.giveUp(setId);
  const std::vector<UnsettledCells::Cell> pending = batch.pendingCells();
  cells_.lost(pending);
  if (batch.reasserting()) return nullptr;
  if (why != nullptr) {
    zlog(LOG_WARNING, "Take %s: %zu level(s) given up, %s\n", batch.requestID().c_str(), pending.size(), why);
  }
  return reply(batch, STATUS_BREAKAWAY_ERROR, "take", batch.pendingOperationsJSON());
}

std::unique_ptr<TolkInternalMessage> PerformOperationWorkerThread::serve(CommandBatch& batch) {
  if (!batch.hasParams()) return batch.reasserting() ? nullptr : reply(batch, STATUS_NO_CONTENT);
  SETMessage set(std::string("device.") + DeviceAnswer::kTieline, batch.paramJSON());
  cJSON_AddNumberToObject(set.getBody(), "userID", batch.userID());
  cJSON_AddStringToObject(set.getBody(), "sessionID", batch.sessionID().c_str());
  const std::string setId = set.getUniqueID();
  const AnswerRoad::Mark mark = road_.mark();
  cells_.sending(batch.pendingCells());
  const auto sentAt = std::chrono::steady_clock::now();
  // A SET that did not go out is as lost as one whose road was cut.
  const bool lost = !road_.connected() || sender_.sendMessage(set) != 0;
  if (settings_.setPause.count() > 0) std::this_thread::sleep_for(settings_.setPause);

  const int maxTimeouts = batch.reasserting() ? settings_.reassertTimeouts : settings_.maxTimeouts;
  // Sent while the road reopens, a SET that gets no answer at all may have
  // gone to nobody.
  const int reopeningTimeouts = std::min(maxTimeouts, settings_.reassertTimeouts);
  const bool reopening = road_.reopening(sentAt, settings_.answerPeriod * reopeningTimeouts);
  const size_t params = batch.paramCount();
  bool answered = false;
  int timeouts = 0;
  auto deadline = std::chrono::steady_clock::now() + settings_.answerPeriod;
  while (isRunning()) {
    std::shared_ptr<const DeviceAnswer> answer = nextAnswer(deadline, batch, mark, lost);
    if (!isRunning()) return nullptr;
    if (gaveUp(batch, mark, lost)) return giveUp(batch, setId, "their answers were lost on the way");
    if (!answer) {
      // Only a period that ends with no answer waiting uses up one time-out.
      deadline += settings_.answerPeriod;
      ++timeouts;
      if (timeouts < maxTimeouts && (answered || !reopening || timeouts < reopeningTimeouts)) continue;
      if (!batch.reasserting()) zlog(LOG_WARNING, "Maximum timeouts exceeded. Exit. (%d)\n", settings_.maxTimeouts);
      return giveUp(batch, setId, nullptr);
    }
    if (answer->arrival() < sentAt) continue;
    // The tallies and route announcements of an answer go out together; those
    // of the last one, with the reply behind them (released after it is sent).
    sender_.holdSends();
    const int open = batch.handleResponse(*answer, sender_, &cells_);
    answered = answered || static_cast<size_t>(open) < params;
    if (open > 0) {
      sender_.releaseSends();
      continue;
    }
    if (batch.reasserting()) return nullptr;
    if (batch.hasFailed()) return reply(batch, STATUS_BREAKAWAY_ERROR, "take", batch.failedOperationsJSON());
    return reply(batch, STATUS_OK);
  }
  return nullptr;
}
