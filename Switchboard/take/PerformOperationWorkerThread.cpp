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

void PerformOperationWorkerThread::addHeldParams(std::unordered_set<std::string>& names) const {
  std::lock_guard<std::mutex> lock(batchMutex_);
  for (const auto& held : batches_) names.insert(held->paramNames().begin(), held->paramNames().end());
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

std::shared_ptr<const DeviceAnswer> PerformOperationWorkerThread::takeAnswer() {
  std::lock_guard<std::mutex> lock(answerMutex_);
  if (answers_.empty()) return nullptr;
  std::shared_ptr<const DeviceAnswer> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

namespace {

bool sameMark(const AnswerRoad::Mark& a, const AnswerRoad::Mark& b) {
  return a.drops == b.drops && a.serviceChanges == b.serviceChanges && a.arrivals == b.arrivals;
}

}  // namespace

bool PerformOperationWorkerThread::waitForAnswer(std::chrono::steady_clock::time_point deadline,
                                                 const AnswerRoad::Mark& seen) {
  std::unique_lock<std::mutex> lock(answerMutex_);
  answerReady_.wait_until(lock, deadline, [&] {
    return !answers_.empty() || !isRunning() || !sameMark(road_.mark(), seen);
  });
  return !answers_.empty();
}

std::unique_ptr<TolkInternalMessage> PerformOperationWorkerThread::giveUp(CommandBatch& batch,
                                                                         const std::string& setId,
                                                                         const std::string& why) {
  road_.giveUp(setId);
  const std::vector<UnsettledCells::Cell> pending = batch.pendingCells();
  cells_.lost(pending);
  if (batch.reasserting()) return nullptr;
  if (!why.empty()) {
    zlog(LOG_WARNING, "Take %s: %zu level(s) given up, %s\n", batch.requestID().c_str(), pending.size(), why.c_str());
  }
  return reply(batch, STATUS_BREAKAWAY_ERROR, "take", batch.pendingOperationsJSON());
}

std::unique_ptr<TolkInternalMessage> PerformOperationWorkerThread::serve(CommandBatch& batch) {
  using Clock = std::chrono::steady_clock;
  if (!batch.hasParams()) return batch.reasserting() ? nullptr : reply(batch, STATUS_NO_CONTENT);
  SETMessage set(std::string("device.") + DeviceAnswer::kTieline, batch.paramJSON());
  cJSON_AddNumberToObject(set.getBody(), "userID", batch.userID());
  cJSON_AddStringToObject(set.getBody(), "sessionID", batch.sessionID().c_str());
  const std::string setId = set.getUniqueID();
  const AnswerRoad::Mark mark = road_.mark();
  cells_.sending(batch.pendingCells());
  const auto sentAt = Clock::now();
  const bool lost = !road_.connected() || sender_.sendMessage(set) != 0;
  if (lost && !batch.reasserting()) {
    zlog(LOG_WARNING, "Take %s: its tie-line SET did not go out; it is given up once the bus connection is up\n",
         batch.requestID().c_str());
  }
  if (settings_.setPause.count() > 0) std::this_thread::sleep_for(settings_.setPause);

  const int maxTimeouts = batch.reasserting() ? settings_.reassertTimeouts : settings_.maxTimeouts;
  const int doubtTimeouts = std::max(1, std::min(maxTimeouts, settings_.reopeningTimeouts));
  const auto doubtWait = settings_.answerPeriod * doubtTimeouts;
  // Sent while the road reopens, the SET may have gone to nobody: it is in
  // doubt until an answer comes.
  bool doubted = road_.reopening(sentAt, doubtWait);
  Clock::time_point doubtSince = sentAt;
  const char* doubtWhy = "its SET was sent as the road to the tie-line service reopened";
  // When the last answer that completed a level of the batch arrived.
  Clock::time_point answeredAt = Clock::time_point::min();
  size_t open = batch.paramCount();
  AnswerRoad::Mark seen = mark;
  int timeouts = 0;
  auto periodEnd = Clock::now() + settings_.answerPeriod;
  while (isRunning()) {
    // What has arrived is matched first: each answer reports what the frame
    // did, whatever happened on the road since.
    while (std::shared_ptr<const DeviceAnswer> answer = takeAnswer()) {
      // A SET that did not go out has no answer: what names its values
      // answers another.
      if (lost || answer->arrival() < sentAt) continue;
      // The tallies and route announcements of an answer go out together;
      // those of the last one, with the reply behind them (released after it
      // is sent).
      sender_.holdSends();
      const size_t left = static_cast<size_t>(batch.handleResponse(*answer, sender_, &cells_));
      if (left < open) answeredAt = std::max(answeredAt, answer->arrival());
      open = left;
      if (open > 0) {
        sender_.releaseSends();
        continue;
      }
      if (batch.reasserting()) return nullptr;
      if (batch.hasFailed()) return reply(batch, STATUS_BREAKAWAY_ERROR, "take", batch.failedOperationsJSON());
      return reply(batch, STATUS_OK);
    }

    const AnswerRoad::Mark now = road_.mark();
    if (now.serviceChanges != seen.serviceChanges) {
      // The SET may have gone to the client that left, or to nobody, or to
      // the one that logged in: only an answer after the change tells.
      doubted = true;
      doubtSince = road_.lastServiceChange();
      doubtWhy = "the tie-line service's client left or logged in again after its SET went out";
    }
    seen = now;
    auto doubtEnd = Clock::time_point::max();
    if (road_.connected()) {
      if (lost) return giveUp(batch, setId, "its SET did not go out");
      if (road_.droppedSince(mark)) {
        return giveUp(batch, setId, "the bus connection dropped after its SET went out, and its answers with it");
      }
      // Sent again at once: a client that logged in may be what it waits for.
      if (batch.reasserting() && road_.changedSince(mark)) return giveUp(batch, setId, "");
      if (doubted && answeredAt <= doubtSince) {
        doubtEnd = doubtSince + doubtWait;
        if (Clock::now() >= doubtEnd) {
          return giveUp(batch, setId,
                        std::string("no answer came within ") + std::to_string(doubtTimeouts) +
                            " answer period(s): " + doubtWhy);
        }
      }
    }
    if (waitForAnswer(std::min(periodEnd, doubtEnd), seen) || !isRunning()) continue;
    // Only a period that ends with no answer waiting uses up one time-out.
    if (Clock::now() < periodEnd) continue;
    periodEnd += settings_.answerPeriod;
    if (++timeouts < maxTimeouts) continue;
    if (!batch.reasserting()) zlog(LOG_WARNING, "Maximum timeouts exceeded. Exit. (%d)\n", settings_.maxTimeouts);
    return giveUp(batch, setId, "");
  }
  return nullptr;
}
