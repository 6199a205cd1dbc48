#pragma once
// Clients used by the bus client tests: they keep what they receive and run
// with short periods, so that no test waits for the real ones.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/client/AbstractConnectionPointManagerTLKClient.h"
#include "common/client/TolkInternalClient.h"
#include "common/testing/RecordingClient.h"

namespace bustest {

using namespace std::chrono_literals;

using zorvix::testkit::Inbox;
using zorvix::testkit::Received;
using zorvix::testkit::RecordingClient;

// A handler that records the order in which it is offered messages, takes
// the ones its predicate accepts and answers them with `answers` NOTs.
class ScriptedHandler : public ITolkaInternalProtocolHandler {
 public:
  using Log = std::vector<std::string>;

  ScriptedHandler(std::string name, std::mutex& logMutex, Log& log,
                  std::function<bool(TolkInternalMessage&)> takes, int answers = 0)
      : name_(std::move(name)), logMutex_(logMutex), log_(log), takes_(std::move(takes)), answers_(answers) {}

  bool handleMessage(TolkInternalMessage& message,
                     std::vector<std::unique_ptr<TolkInternalMessage>>& responses) override {
    {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(name_ + ":" + message.getPath());
    }
    if (onMessage) onMessage(message);
    if (!takes_(message)) return false;
    for (int i = 0; i < answers_; ++i) {
      responses.push_back(std::make_unique<NOTMessage>("answer." + name_, "n", cJSON_CreateNumber(i)));
    }
    return true;
  }
  CJSONPtr getSupportedInterfaces() override { return interfaces ? interfaces() : nullptr; }
  void connectionStateChanged(bool connected) override {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.push_back(name_ + (connected ? ":up" : ":down"));
  }

  std::function<CJSONPtr()> interfaces;
  std::function<void(TolkInternalMessage&)> onMessage;

 private:
  std::string name_;
  std::mutex& logMutex_;
  Log& log_;
  std::function<bool(TolkInternalMessage&)> takes_;
  int answers_;
};

class HandlerClient : public AbstractConnectionPointManagerTLKClient {
 public:
  explicit HandlerClient(int port)
      : AbstractConnectionPointManagerTLKClient("127.0.0.1", port, "handlers", "/zelk/db/") {
    setReconnectPeriod(20ms);
  }
  ~HandlerClient() override { close(); }

  int getConnID() const override { return 321; }
  int setStandby(bool standby) override {
    std::lock_guard<std::mutex> lock(mutex);
    standbyCalls.push_back(standby);
    return refuseStandby ? 1 : 0;
  }

  std::mutex mutex;
  std::vector<bool> standbyCalls;
  std::atomic<bool> refuseStandby{false};
};

}  // namespace bustest
