/*
 * Follows each tracked command from sending to its end, in a map keyed by message id. track()
 * files an entry with a deadline. handleMessage() settles it from the bus, or an event marks it
 * lost by moving its deadline to now, which leaves the settling to the watcher thread. settle() is
 * the single place where a callback runs, with the mutex released. track() has to come before the
 * command is sent, since an answer whose id is not in the map is ignored.
 */
#include "protoframework/RouteAnswers.h"

#include <algorithm>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "platform/Log.h"

using zorvix::zlog;

RouteAnswers::~RouteAnswers() {
  std::thread watcher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    entries_.clear();
    // The handle is taken out under the lock but joined after its release, because the watcher
    // needs the mutex to see stopping_ and leave its loop. The join also waits for a callback the
    // watcher is still running.
    watcher.swap(watcher_);
  }
  deadlines_.notify_all();
  if (watcher.joinable()) watcher.join();
}

void RouteAnswers::setAcknowledgeWait(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to commands tracked from now on; an entry already waiting keeps its deadline.
  acknowledgeWait_ = wait;
}

void RouteAnswers::setAnswerWait(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerWait_ = wait;
}

size_t RouteAnswers::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

bool RouteAnswers::routeControllerPresent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controllerPresent_;
}

void RouteAnswers::track(const TolkInternalMessage& command, const void* owner, std::string description, Kind kind,
                         Callback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  Entry& entry = entries_[command.getUniqueID()];
  entry.owner = owner;
  entry.description = std::move(description);
  entry.kind = kind;
  entry.callback = std::move(callback);
  entry.deadline = Clock::now() + acknowledgeWait_;
  // A command the bus client does not take is reported by notSent().
  // Routed to nobody: the dispatcher keeps nothing for a client to come.
  if (!controllerPresent_) loseLocked(entry, Loss::kNoController, "the route controller is not on the bus");
  startWatcherLocked();
  wakeWatcherLocked(entry.deadline);
}

void RouteAnswers::wakeWatcherLocked(Clock::time_point deadline) {
  // While the watcher is awake watchUntil_ is the minimum, so this returns: the coming scan sees
  // the entry anyway. If it sleeps until second 10, a deadline at second 12 leaves it asleep and
  // one at second 3 wakes it.
  if (deadline >= watchUntil_) return;
  // Set here rather than by the watcher, so that further callers do not notify again before it has
  // run.
  watchUntil_ = Clock::time_point::min();
  deadlines_.notify_all();
}

void RouteAnswers::notSent(const std::string& messageId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(messageId);
    if (found == entries_.end()) return;
    loseLocked(found->second, Loss::kNotSent, "not sent: the bus client did not take it");
    wakeWatcherLocked(found->second.deadline);
  }
}

void RouteAnswers::loseLocked(Entry& entry, Loss loss, const std::string& reason) {
  // The first loss stands, so a later bus drop does not replace the reason of a command that was
  // not sent.
  if (entry.loss != Loss::kNone) return;
  entry.loss = loss;
  entry.lostReason = reason;
  entry.deadline = Clock::now();
}

void RouteAnswers::loseAllLocked(Loss loss, const std::string& reason) {
  for (auto& [id, entry] : entries_) loseLocked(entry, loss, reason);
  if (!entries_.empty()) wakeWatcherLocked(Clock::now());
}

void RouteAnswers::connectionChanged(bool connected) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whoever is on the bus now says so as it logs in; until then the route
    // controller is taken as there, and what goes to nobody is found out by
    // the acknowledge wait.
    controllerPresent_ = true;
    // What the dispatcher held for this connection, answers included, went
    // with it.
    if (!connected) loseAllLocked(Loss::kBusDropped, "the bus connection dropped");
  }
}

void RouteAnswers::handleMessage(TolkInternalMessage& message) {
  const unsigned verb = message.getVerb();
  const std::string path = message.getPath();
  if (path == "system" && verb == VERB_NOT) {
    const cJSON* connection = cJSON_GetObjectItemCaseSensitive(message.getBody(), "connection");
    const cJSON* connID = cJSON_GetObjectItemCaseSensitive(connection, "connID");
    const cJSON* connected = cJSON_GetObjectItemCaseSensitive(connection, "connected");
    if (!cJSON_IsNumber(connID) || connID->valuedouble != kRouteControllerConnID || !cJSON_IsBool(connected)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      controllerPresent_ = cJSON_IsTrue(connected);
      // A controller that logs in again answers nothing its predecessor
      // held; what was sent to nobody meanwhile the acknowledge wait finds.
      if (!controllerPresent_) loseAllLocked(Loss::kNoController, "the route controller left the bus");
    }
    return;
  }
  if (path != "route" || (verb != VERB_ACK && verb != VERB_CMDRSP)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (message.header.src == kRouteControllerConnID) controllerPresent_ = true;
  auto found = entries_.find(message.getUniqueID());
  // An entry already marked lost is left to the watcher; a late answer does not revive it.
  if (found == entries_.end() || found->second.loss != Loss::kNone) return;
  Entry& entry = found->second;
  if (verb == VERB_ACK) {
    if (entry.kind == Kind::kAcknowledged) {
      Outcome outcome;
      outcome.status = STATUS_ACCEPTED;
      settle(lock, found, std::move(outcome));
      return;
    }
    // The first ACK alone sets the answer wait; repeated ones do not prolong it.
    if (!entry.acknowledged) {
      entry.acknowledged = true;
      entry.deadline = Clock::now() + answerWait_;
      wakeWatcherLocked(entry.deadline);
    }
    return;
  }
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(message.getBody(), "statusCode");
  Outcome outcome;
  // An answer without a numeric code gets status 0, which settle() logs as a refusal.
  outcome.status = cJSON_IsNumber(code) ? code->valueint : 0;
  // This points at the caller's message, so a callback must not keep the pointer after it returns.
  outcome.answer = &message;
  settle(lock, found, std::move(outcome));
}

void RouteAnswers::settle(std::unique_lock<std::mutex>& lock, std::map<std::string, Entry>::iterator found,
                          Outcome outcome) {
  // Moving the entry out before the unlock makes sure it is settled once. It enters running_ under
  // the same lock, so forget() finds a command either waiting or running, not in between.
  Entry entry = std::move(found->second);
  entries_.erase(found);
  running_.emplace_back(entry.owner, std::this_thread::get_id());
  lock.unlock();
  if (outcome.lost()) {
    zlog(LOG_WARNING, "%s: no answer can come (%s)\n", entry.description.c_str(), outcome.reason.c_str());
  } else if (outcome.status != STATUS_OK && outcome.status != STATUS_ACCEPTED) {
    zlog(LOG_WARNING, "%s: refused by the route controller, %d %s\n", entry.description.c_str(), outcome.status,
         statusCodeName(outcome.status));
  }
  // Called without the mutex, so the callback may itself call track() or forget().
  if (entry.callback) entry.callback(outcome);
  lock.lock();
  const auto me = std::find(running_.begin(), running_.end(), std::make_pair(entry.owner, std::this_thread::get_id()));
  if (me != running_.end()) running_.erase(me);
  ended_.notify_all();
}

// Blocks until the owner's callbacks on other threads have ended, so a caller must not hold a lock
// that such a callback takes.
void RouteAnswers::forget(const void* owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.owner == owner ? entries_.erase(it) : std::next(it);
  }
  const std::thread::id self = std::this_thread::get_id();
  ended_.wait(lock, [&] {
    return std::none_of(running_.begin(), running_.end(),
                        [&](const auto& run) { return run.first == owner && run.second != self; });
  });
}

void RouteAnswers::startWatcherLocked() {
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
}

void RouteAnswers::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    auto due = entries_.end();
    Clock::time_point next = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // One due entry is enough for a pass: settle() gives up the lock, after which other entries
      // may be gone, so the scan starts afresh.
      if (it->second.deadline <= now) {
        due = it;
        break;
      }
      next = std::min(next, it->second.deadline);
    }
    if (due == entries_.end()) {
      watchUntil_ = next;
      if (next == Clock::time_point::max()) {
        deadlines_.wait(lock);
      } else {
        // An early or spurious wake-up just leads to another scan of the deadlines.
        deadlines_.wait_until(lock, next);
      }
      watchUntil_ = Clock::time_point::min();
      continue;
    }
    Outcome outcome;
    outcome.loss = due->second.loss;
    outcome.reason = due->second.lostReason;
    // With no loss recorded, the deadline itself has passed, and the acknowledged flag tells which
    // of the two waits ran out.
    if (outcome.loss == Loss::kNone) {
      const bool acknowledged = due->second.acknowledged;
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          acknowledged ? answerWait_ : acknowledgeWait_);
      outcome.loss = acknowledged ? Loss::kUnanswered : Loss::kNotAcknowledged;
      outcome.reason = std::string(acknowledged ? "no answer" : "neither acknowledged nor answered") +
                       " by the route controller within " + std::to_string(waited.count()) + " ms";
    }
    settle(lock, due, std::move(outcome));
  }
}
