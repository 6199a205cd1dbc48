#pragma once
// A threaded bus client (TolkInternalClient) for tests: it keeps every
// message it is offered and reconnects quickly, so no test waits for the
// frame's periods.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/client/TolkInternalClient.h"
#include "platform/testing/WaitUntil.h"

namespace zorvix::testkit {

struct Received {
  unsigned verb;
  std::string path;
  int src;
  std::string bodyText;
};

// Keeps every message onMessage() is offered.
class Inbox {
 public:
  void add(TolkInternalMessage& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back({message.getVerb(), message.getPath(), message.header.src, std::string(message.bodyText())});
    changed_.notify_all();
  }
  std::vector<Received> items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  // True once `count` messages have come.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = zorvix::testkit::kMustComeWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
  }
  // True once a message whose body holds `fragment` has come.
  bool waitForBody(const std::string& fragment, std::chrono::milliseconds timeout = zorvix::testkit::kMustComeWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& r : items_) {
        if (r.bodyText.find(fragment) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Received> items_;
};

class RecordingClient : public TolkInternalClient {
 public:
  explicit RecordingClient(int port, int connID = 77, const std::string& name = "recorder",
                           unsigned sendRetries = kDefaultSendRetries, const std::string& host = "127.0.0.1")
      : TolkInternalClient(host, port, name, sendRetries), connID_(connID) {
    setReconnectPeriod(std::chrono::milliseconds(20));
  }
  ~RecordingClient() override { close(); }

  int getConnID() const override { return connID_; }
  int onMessage(TolkInternalMessage& message) override {
    inbox.add(message);
    return TolkInternalClient::onMessage(message);
  }

  Inbox inbox;

 private:
  const int connID_;
};

}  // namespace zorvix::testkit
