#include "Switchboard/take/AnswerRoad.h"

void AnswerRoad::cut() {
  lastCut_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  ++cuts_;
}

bool AnswerRoad::reopening(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::duration window) const {
  const int64_t last = lastCut_.load();
  return last != INT64_MIN && at.time_since_epoch().count() - last < window.count();
}

void AnswerRoad::connectionLost() {
  // The cut is counted before the state goes down: a worker that sees the
  // connection up again sees the cut too.
  cut();
  ++events_;
  connected_.store(false);
}

void AnswerRoad::connectionBack() {
  // The road reopens from here.
  lastCut_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  connected_.store(true);
  ++events_;
}

bool AnswerRoad::clientNotice(int32_t connID, bool) {
  // Whether it left or logged in (again): what was sent before went to a
  // client that is gone, or to nobody while none served the service.
  const bool tieline = connID == tieline_.load();
  if (tieline) cut();
  ++events_;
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
