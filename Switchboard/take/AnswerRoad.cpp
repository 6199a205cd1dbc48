#include "Switchboard/take/AnswerRoad.h"

bool AnswerRoad::reopening(Clock::time_point at, Clock::duration window) const {
  const int64_t last = lastReopen_.load();
  return last != INT64_MIN && at.time_since_epoch().count() - last < window.count();
}

void AnswerRoad::connectionLost() {
  // The drop is counted before the state goes down: a worker that sees the
  // connection up again sees the drop too.
  ++drops_;
  ++arrivals_;
  connected_.store(false);
}

void AnswerRoad::connectionBack() {
  // The road reopens from here.
  reopened(Clock::now());
  connected_.store(true);
  ++arrivals_;
}

bool AnswerRoad::clientNotice(int32_t connID, bool loggedIn) {
  const bool tieline = connID == tieline_.load();
  if (tieline) {
    // The time first: a worker that sees the change reads its time.
    const Clock::time_point now = Clock::now();
    lastServiceChange_.store(now.time_since_epoch().count());
    reopened(now);
    ++serviceChanges_;
  }
  if (loggedIn) ++arrivals_;
  return tieline;
}

void AnswerRoad::giveUp(const std::string& setId) {
  std::lock_guard<std::mutex> lock(idsMutex_);
  if (!ids_.insert(setId).second) return;
  idOrder_.push_back(setId);
  while (idOrder_.size() > kRememberedIds) {
    ids_.erase(idOrder_.front());
    idOrder_.pop_front();
  }
}

bool AnswerRoad::givenUp(const std::string& setId) const {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return ids_.count(setId) != 0;
}
