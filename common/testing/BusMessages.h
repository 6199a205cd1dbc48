#pragma once
// Test helpers for code that takes or hands on bus messages without a
// socket: messages built as the stream parser builds them, and a forwarder
// that records what it is handed.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/ITolkaMessageForwarder.h"
#include "common/bus/TolkInternalMessage.h"
#include "platform/testing/WaitUntil.h"

namespace zorvix::testkit {

// A received message: header line, newline, body, as the stream parser
// hands them on (the message owns a malloc'd copy of the text).
inline TolkInternalMessage receivedMessage(const std::string& text) {
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return TolkInternalMessage(buffer, text.size());
}

// The same from its parts: receivedMessage("NOT", "route", 100, 0, "{...}").
inline TolkInternalMessage receivedMessage(const std::string& verb, const std::string& path, int src, int dst,
                                           const std::string& body) {
  return receivedMessage("[\"" + verb + "\", \"" + path + "\", " + std::to_string(src) + ", " +
                         std::to_string(dst) + ", 0]\n" + body);
}

// Records every message it is handed (its id, its text and when), from any
// thread. A subclass may note more in noted().
class RecordingForwarder : public ITolkaMessageForwarder {
 public:
  int forward(TolkInternalMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(message.getUniqueID());
    texts_.push_back(message.toString());
    times_.push_back(std::chrono::system_clock::now());
    noted(message);
    changed_.notify_all();
    return 0;
  }
  // True once `count` messages have been handed over.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = zorvix::testkit::kMustComeWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ids_.size() >= count; });
  }
  std::vector<std::string> ids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::chrono::system_clock::time_point timeOf(size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.at(i);
  }

 protected:
  // Called under the recorder's lock for each message, after it is recorded.
  virtual void noted(TolkInternalMessage& message) {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ids_;
  std::vector<std::string> texts_;
  std::vector<std::chrono::system_clock::time_point> times_;
};

}  // namespace zorvix::testkit
