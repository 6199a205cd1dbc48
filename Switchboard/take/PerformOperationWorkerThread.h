#pragma once
// A take worker: serves its queued batches one after another. For each it
// sends the tie-line SET, pauses, then matches the answers queued to it until
// every parameter is answered or the answer wait runs out, and replies to the
// requester (200, 204, or 492 with the failed or pending levels).
//
// Answers are queued to every busy worker; one that arrived before the
// batch's SET went out answers an earlier request and is passed over.
//
// Answers that have arrived are matched before the batch gives anything
// up: each reports what the frame did. When the route controller's bus
// connection dropped after the SET went out (see AnswerRoad), or the SET
// could not be sent, its open levels are given up as soon as the route
// controller is connected again: the requester gets 492 with them at once.
// A SET whose road is in doubt (sent as the road reopened, or the tie-line
// service's client left or logged in after it) is given up when no answer
// comes within the reopening wait after the doubt arose; an answer that
// comes stands. Levels given up, or answered with an unknown outcome, are
// left to the Settler (UnsettledCells). A re-assert batch (the Settler's)
// replies to nobody, waits fewer periods, and also ends early when anything
// happens on the road (a client logged in may be the device it waits for):
// its crosspoints are then sent again.
//
// Stopping (end) is prompt even while a batch waits for answers: the batch
// is dropped without a reply, as its requester is going away with the
// daemon.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "Switchboard/take/AnswerRoad.h"
#include "Switchboard/take/CommandBatch.h"
#include "Switchboard/take/TakeSettings.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/thread/MyThreadClass.h"

class PerformOperationWorkerThread : public MyThreadClass {
 public:
  PerformOperationWorkerThread(ITolkInternalMessageSender& sender, const TakeSettings& settings, AnswerRoad& road,
                               UnsettledCells& cells);
  ~PerformOperationWorkerThread() override = default;

  // Appends the batch and marks the worker busy; a stopping worker drops it.
  void queueBatch(std::unique_ptr<CommandBatch> batch);
  void queueResponse(std::shared_ptr<const DeviceAnswer> answer);
  // Something happened on the road: a batch waiting for answers looks again.
  void roadChanged();
  void end() override;

  bool isBusy() const;
  // Batches held, the one being served included.
  size_t depth() const;
  // True when a batch held here sends a parameter that `batch` sends too.
  bool holdsParamOf(const CommandBatch& batch) const;
  // Adds the parameters ("<destination>.<level>") the batches held here
  // send, all read at one moment.
  void addHeldParams(std::unordered_set<std::string>& names) const;

 protected:
  void InternalThreadEntry() override;

 private:
  // Sends the batch and waits for its answers; the reply to send, or null
  // when the worker is stopping.
  std::unique_ptr<TolkInternalMessage> serve(CommandBatch& batch);
  // The next answer queued, or null.
  std::shared_ptr<const DeviceAnswer> takeAnswer();
  // Waits until an answer is queued (true), or `deadline` passes, the road
  // changes from `seen` or the worker stops (false).
  bool waitForAnswer(std::chrono::steady_clock::time_point deadline, const AnswerRoad::Mark& seen);
  // Leaves the batch's open levels to the Settler and forgets its SET
  // (logging why, `why` completing "Take <id>: <n> level(s) given up, ",
  // when given); the reply to send.
  std::unique_ptr<TolkInternalMessage> giveUp(CommandBatch& batch, const std::string& setId, const std::string& why);
  static std::unique_ptr<TolkInternalMessage> reply(const CommandBatch& batch, int status, const char* key = nullptr,
                                                    cJSON* value = nullptr);

  ITolkInternalMessageSender& sender_;
  const TakeSettings settings_;
  AnswerRoad& road_;
  UnsettledCells& cells_;

  mutable std::mutex batchMutex_;
  std::condition_variable batchReady_;
  std::deque<std::unique_ptr<CommandBatch>> batches_;
  bool busy_ = false;
  bool stopping_ = false;

  std::mutex answerMutex_;
  std::condition_variable answerReady_;
  std::deque<std::shared_ptr<const DeviceAnswer>> answers_;
};
