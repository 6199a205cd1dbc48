#pragma once
// A test's card-control client: sends netstrings to the card protocol's
// server and reads whole netstrings back with a deadline, parsed as JSON.
#include <cJSON.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "multiviewer/cardlib/testing/LoopbackStream.h"

namespace zorvix::cardtest {

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

class NetstringClient : public LoopbackStream {
 public:
  using LoopbackStream::LoopbackStream;

  static std::string frame(const std::string& body) { return std::to_string(body.size()) + ":" + body + ","; }
  bool send(const std::string& body) { return sendRaw(frame(body)); }

  // The next whole netstring's body; "" with `ok` false when none came
  // within the deadline, the peer closed, or the framing was broken.
  std::string readBody(bool* ok = nullptr, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    size_t colon = 0, length = 0;
    const auto whole = [&] {
      colon = pending_.find(':');
      if (colon == std::string::npos) return false;
      length = std::strtoul(pending_.c_str(), nullptr, 10);
      return pending_.size() >= colon + length + 2;
    };
    const bool got = fillUntil(whole, std::chrono::steady_clock::now() + deadline);
    const bool comma = got && pending_[colon + 1 + length] == ',';
    if (ok) *ok = comma;
    if (!got) return "";
    std::string body = pending_.substr(colon + 1, length);
    pending_.erase(0, colon + 2 + length);
    return comma ? body : "";
  }

  // The next message parsed; none when it did not come or is not JSON.
  Json read(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    bool ok = false;
    const std::string body = readBody(&ok, deadline);
    return ok ? Json(cJSON_Parse(body.c_str())) : Json();
  }

  // Reads messages until one whose "type" is `type`; none when it never
  // comes.
  Json readType(const std::string& type, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Json();
      Json message = read(left);
      if (!message) return Json();
      const cJSON* t = cJSON_GetObjectItemCaseSensitive(message.get(), "type");
      if (cJSON_IsString(t) && type == t->valuestring) return message;
    }
  }

  // Reads bodies until one equals `body`; false when it never comes.
  bool waitForBody(const std::string& body, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      bool ok = false;
      if (readBody(&ok, left) == body && ok) return true;
      if (!ok) return false;
    }
  }
};

}  // namespace zorvix::cardtest
