#include "Switchboard/take/AnswerRoad.h"

void AnswerRoad::connectionLost() {
  // The cut is counted before the state goes down: a worker that sees the
  // connection up again sees the cut too.
  ++cuts_;
  ++events_;
  connected_.store(false);
}

void AnswerRoad::connectionBack() {
  connected_.store(true);
  ++events_;
}

bool AnswerRoad::clientNotice(int32_t connID, bool) {
  // Whether it left or logged in (again): what was sent before went to a
  // client that is gone, or to nobody while none served the service.
  const bool tieline = connID == tieline_.load();
  if (tieline) ++cuts_;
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
