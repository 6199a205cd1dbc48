#pragma once
// A test's card-control client: sends netstrings to the card protocol's
// server and reads whole netstrings back with a deadline, parsed as JSON.
#include <cJSON.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/testing/LoopbackConnect.h"

namespace zorvix::cardtest {

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

class NetstringClient {
 public:
  explicit NetstringClient(int port) : fd_(testkit::connectLoopback(port)) {}
  ~NetstringClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetstringClient(const NetstringClient&) = delete;
  NetstringClient& operator=(const NetstringClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  static std::string frame(const std::string& body) { return std::to_string(body.size()) + ":" + body + ","; }
  bool send(const std::string& body) { return sendRaw(frame(body)); }

  // The next whole netstring's body; "" with `ok` false when none came within
  // the deadline, the peer closed, or the framing was broken.
  std::string readBody(bool* ok = nullptr, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const size_t colon = pending_.find(':');
      if (colon != std::string::npos) {
        const size_t length = std::stoul(pending_.substr(0, colon));
        if (pending_.size() >= colon + 1 + length + 1) {
          const bool comma = pending_[colon + 1 + length] == ',';
          std::string body = pending_.substr(colon + 1, length);
          pending_.erase(0, colon + 2 + length);
          if (ok) *ok = comma;
          return comma ? body : "";
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) {
        if (ok) *ok = false;
        return "";
      }
    }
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
      bool ok = false;
      const std::string body = readBody(&ok, left);
      if (!ok) return Json();
      Json message(cJSON_Parse(body.c_str()));
      const cJSON* t = message ? cJSON_GetObjectItemCaseSensitive(message.get(), "type") : nullptr;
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

  // True once the peer closed the connection (anything before it is read and
  // discarded).
  bool waitForClose(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!closed_ && std::chrono::steady_clock::now() < end) fill(50);
    return closed_;
  }

 private:
  bool fill(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
  bool closed_ = false;
};

}  // namespace zorvix::cardtest
