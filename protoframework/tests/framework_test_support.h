#pragma once
// A daemon's bus client reduced to the framework base, a thread-safe record
// of what the status cache announces, a bus client that records what a
// connection sends, and the controller's end of a socketpair link.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "protoframework/AbstractThirdPartyTolkInternalClient.h"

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
  void statusLoaded() override { ++statusLoadedCalls; }
  void requestLogicalLists() override {
    GETMessage request("db", std::vector<std::string>{"logicalDests", "logicalSources", "logicalLevels",
                                                      "logicalSalvos"},
                       nullptr);
    sendMessage(request);
  }

  std::atomic<int> cacheReadyCalls{0};
  std::atomic<int> statusLoadedCalls{0};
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

// Every message a connection hands the bus, with its id, so that a test
// can answer a command as the route controller would.
class CommandRecorder : public ITolkInternalClient {
 public:
  struct Sent {
    unsigned verb;
    std::string path;
    std::string id;
    std::string body;  // without "id", which differs from run to run
  };

  int sendMessage(TolkInternalMessage& message) override {
    CJSONPtr body(cJSON_Duplicate(message.getBody(), true));
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({message.getVerb(), message.getPath(), message.getUniqueID(), jsonToString(body)});
    return refuse_ ? -1 : 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Messages on "route", in order.
  std::vector<Sent> commands() const {
    std::vector<Sent> out;
    for (Sent& sent : sent()) {
      if (sent.path == "route") out.push_back(std::move(sent));
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }
  // Records but reports every send as failed.
  void setRefuse(bool refuse) { refuse_ = refuse; }

  // The route controller's CMDRSP to the command with `id`.
  static TolkInternalMessage answer(const std::string& id, const std::string& body) {
    const std::string text = "[\"CMDRSP\", \"route\", 1, 3, 0]\n{\"id\":\"" + id + "\"" +
                             (body.empty() ? "" : "," + body) + "}";
    return TolkInternalMessage(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::atomic<bool> refuse_{false};
};

// Writes all of `bytes`; false when the socket refused.
inline bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The controller's end of a link: the bytes as they arrive, cut into frames
// by the protocol's rule.
class SocketPeer {
 public:
  // Where the first whole frame of `raw` starts and how long it is; length
  // 0 while none is complete.
  using Cut = std::function<std::pair<size_t, size_t>(const std::string& raw)>;

  SocketPeer(int fd, Cut cut) : fd_(fd), cut_(std::move(cut)) {}

  // The next frame; empty when none came in time.
  std::string next(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto [start, length] = cut_(raw_);
      if (length > 0) {
        std::string out = raw_.substr(start, length);
        raw_.erase(0, start + length);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) raw_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  Cut cut_;
  std::string raw_;
};

}  // namespace frameworktest
