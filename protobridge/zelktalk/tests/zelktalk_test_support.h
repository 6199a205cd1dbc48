#pragma once
// A bus client that records what ZelkTalk connections send, and a
// structural comparison of JSON texts.
#include <cjson/cJSON.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"

namespace zelktalktest {

struct Sent {
  unsigned verb;
  std::string path;
  std::string body;  // without its "id", which differs from run to run
};

class RecordingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    CJSONPtr body(cJSON_Duplicate(message.getBody(), true));
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({message.getVerb(), message.getPath(), jsonToString(body)});
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  // What went to the router and the multiviewer ("route" and "mv"), in order;
  // the points' own "device" notices are left out.
  std::vector<Sent> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Sent> out;
    for (const Sent& sent : sent_) {
      if (sent.path == "route" || sent.path == "mv") out.push_back(sent);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// True when both texts are JSON and equal member for member.
inline bool sameJSON(const std::string& a, const std::string& b) {
  CJSONPtr left(cJSON_Parse(a.c_str()));
  CJSONPtr right(cJSON_Parse(b.c_str()));
  return left && right && cJSON_Compare(left.get(), right.get(), true);
}

// The body of a take, as the route controller reads it.
inline std::string takeBody(int destination, const std::string& levels, int source, int userID) {
  return R"({"take": [{"level": [)" + levels + R"(], "status": [[)" + std::to_string(destination) + ", [" +
         std::to_string(source) + R"(]]]}], "userID": )" + std::to_string(userID) + "}";
}

inline std::string salvoBody(int salvo) {
  return R"({"salvo": [{"salvo": [)" + std::to_string(salvo) + R"(]}], "userID": 0})";
}

inline std::string clockBody(int clock, const std::string& state) {
  return R"({"param": {"mvClock": [{"clockId": )" + std::to_string(clock) + R"(, "state": ")" + state + R"("}]}})";
}

// "0, 1, ..., 63".
inline std::string allLevels() {
  std::string text;
  for (int level = 0; level < 64; ++level) text += (level ? ", " : "") + std::to_string(level);
  return text;
}

}  // namespace zelktalktest
