#pragma once
// A daemon's bus client reduced to the framework base, and a thread-safe
// record of what the status cache announces.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "protobridge/framework/AbstractThirdPartyTolkInternalClient.h"

namespace frameworktest {

using namespace std::chrono_literals;

class FrameworkTestClient : public AbstractThirdPartyTolkInternalClient {
 public:
  explicit FrameworkTestClient(int port)
      : AbstractThirdPartyTolkInternalClient("127.0.0.1", port, "frameworktest", "/zelk/db/") {
    setReconnectPeriod(20ms);
    // The route controller's log-ins are announced on "system".
    addSubscription("system");
  }
  ~FrameworkTestClient() override { close(); }

  int getConnID() const override { return 3; }
  int setStandby(bool) override { return 0; }
  void connectToThirdPartySystem() override {}
  void cacheReady() override { ++cacheReadyCalls; }
  void requestLogicalLists() override {
    GETMessage request("db", std::vector<std::string>{"logicalDests", "logicalSources", "logicalLevels",
                                                      "logicalSalvos"},
                       nullptr);
    sendMessage(request);
  }

  std::atomic<int> cacheReadyCalls{0};
};

// Every announcement as the JSON texts of its operations, one entry per call.
class Announcements {
 public:
  TolkaStatusCache::Listener listener() {
    return [this](const std::vector<RouteOperation>& operations) {
      std::string text;
      for (const RouteOperation& operation : operations) {
        CJSONPtr json(operation.toJSON());
        text += jsonToString(json);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(text);
    };
  }
  // The calls so far, forgotten once taken.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace frameworktest
