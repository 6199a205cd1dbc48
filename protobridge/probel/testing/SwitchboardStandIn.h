#pragma once
// A bus client standing in for the route controller (connID 1) in tests and
// benchmarks of protobridge: it answers CMD "route" for the system
// description and the status, and takes every take at once: CMDRSP 200 to
// the sender, then the take announced to every subscriber as CMDNOT "route"
// (what the route controller does once the crosspoint is set). A take of a
// destination it was told to refuse is answered with that status alone.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "common/util/Utilities.h"

namespace probeltest {

class SwitchboardStandIn {
 public:
  // Logs in on the dispatcher at `busPort` and starts answering.
  explicit SwitchboardStandIn(int busPort, int destinations = 1024, int sources = 1024) : client_(busPort) {
    client_.loginOk(1, "Switchboard");
    client_.subscribe({"route"}, true);
    description_ = R"({"destinationRange":[[0,)" + std::to_string(destinations - 1) + R"(]],"sourceRange":[[0,)" +
                   std::to_string(sources - 1) + R"(]],"levelRange":[[0,15]],"salvoRange":[[0,63]]})";
    thread_ = std::thread([this] { run(); });
  }
  ~SwitchboardStandIn() {
    running_ = false;
    thread_.join();
  }
  SwitchboardStandIn(const SwitchboardStandIn&) = delete;
  SwitchboardStandIn& operator=(const SwitchboardStandIn&) = delete;

  // The "take" lists received, in order, as JSON texts.
  std::vector<std::string> takes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return takes_;
  }
  // When each take arrived, in the order of takes().
  std::vector<std::chrono::steady_clock::time_point> takeTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return takeTimes_;
  }
  int descriptionsAnswered() const { return descriptions_.load(); }
  // Takes whose first crosspoint is on `destination` are answered `status`
  // (204, 492, ...) and change nothing.
  void refuse(int destination, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_[destination] = status;
  }

 private:
  void run() {
    while (running_) {
      auto message = client_.next(std::chrono::milliseconds(50));
      if (!message || message->getVerb() != VERB_CMD || message->getPath() != "route") continue;
      const cJSON* body = message->getBody();
      const std::string id = message->getUniqueID();
      const int to = message->header.src;
      if (cJSON_HasObjectItem(body, "systemDescription")) {
        client_.sendParts("CMDRSP", "route", 1, to,
                          R"({"id":")" + id + R"(","protocolVersion":"0","systemDescription":)" + description_ + "}");
        ++descriptions_;
      } else if (cJSON_HasObjectItem(body, "stat")) {
        client_.sendParts("CMDRSP", "route", 1, to, R"({"id":")" + id + R"(","stat":[]})");
      } else if (const cJSON* take = cJSON_GetObjectItemCaseSensitive(body, "take")) {
        const cJSON* user = cJSON_GetObjectItemCaseSensitive(body, "userID");
        const auto arrived = std::chrono::steady_clock::now();
        const std::string list = printJSON(take);
        int refusal = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          takes_.push_back(list);
          takeTimes_.push_back(arrived);
          const auto found = refused_.find(firstDestination(take));
          if (found != refused_.end()) refusal = found->second;
        }
        if (refusal != 0) {
          client_.sendParts("CMDRSP", "route", 1, to,
                            R"({"id":")" + id + R"(","statusCode":)" + std::to_string(refusal) + "}");
          continue;
        }
        client_.sendParts("CMDRSP", "route", 1, to, R"({"id":")" + id + R"(","statusCode":200})");
        client_.sendParts("CMDNOT", "route", 1, 0,
                          R"({"id":"n)" + id + R"(","take":)" + list + R"(,"userID":)" +
                              std::to_string(cJSON_IsNumber(user) ? user->valueint : 0) + "}");
      }
    }
  }
  // [{"level": [...], "status": [[destination, [source]], ...]}, ...]
  static int firstDestination(const cJSON* take) {
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(take, 0), "status");
    const cJSON* destination = cJSON_GetArrayItem(cJSON_GetArrayItem(status, 0), 0);
    return cJSON_IsNumber(destination) ? destination->valueint : -1;
  }
  static std::string printJSON(const cJSON* json) {
    char* text = cJSON_PrintUnformatted(json);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
  }

  bustest::RawClient client_;
  std::string description_;
  std::atomic<bool> running_{true};
  std::atomic<int> descriptions_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> takes_;
  std::vector<std::chrono::steady_clock::time_point> takeTimes_;
  std::map<int, int> refused_;
  std::thread thread_;
};

}  // namespace probeltest
