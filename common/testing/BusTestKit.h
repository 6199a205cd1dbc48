#pragma once
// Test helpers: the built bushub as a process under a scratch root on a port
// of its own choosing, and raw framed clients that speak to it over real
// sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/bus/TolkInternalStreamParser.h"
#include "common/util/Utilities.h"
#include "common/testing/ProgramProcess.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace bustest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// How long a client waits for what must come: generous, as the suite runs
// many processes in parallel on a loaded machine.
constexpr std::chrono::milliseconds kWait = zorvix::testkit::kMustComeWait;

using zorvix::testkit::readHostFile;

using zorvix::testkit::waitUntil;

// A free TCP port below the kernel's ephemeral range (32768 and up), held
// for the life of the test process (see FreePort.h): no
// other process is handed it for an outgoing connection or a port-0
// listener, so a test can stop a server and start another on the same port
// without a stranger taking it in between.
inline int portOutsideEphemeralRange() { return zorvix::testkit::freePort(); }

// The path every test client may subscribe to for markers (see untilMarker).
constexpr const char* kMarkerPath = "zorvix.test.marker";

class BushubProcess {
 public:
  // The frame's time-outs unless the arguments shorten them.
  explicit BushubProcess(std::vector<std::string> args = {}) {
    zorvix::testkit::makeDirs(root_.path("/tmp"));
    // A test's own clients often only watch, and a watcher that sends
    // nothing for the silence limit (40 s) is dropped. On a machine with
    // every core busy, or in the sanitizer build, a test can sit longer than
    // that between two messages of a watcher while it still waits for what
    // must come, and then lose the watcher. So the limit lies beyond the
    // longest a test may run (CTest's time-out); an argument below still
    // sets it.
    std::vector<std::string> argv{"--port", "0", "--tick-ms", "20", "--silence-timeout-ms", "3600000"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<zorvix::testkit::ProgramProcess>(root_, "bushub/bushub", argv,
                                                                 "TolkaServer listening on port (\\d+)");
    port_ = std::stoi(process_->readyText());
  }

  // Stops the process and starts it again with the same arguments on the
  // same scratch root (on a new port).
  void restart() {
    process_->restart();
    port_ = std::stoi(process_->readyText());
  }

  // SIGTERM and the exit status (-1 when it had to be killed).
  int stop() { return process_->stop(); }
  // Waits for the process to end by itself; its exit status, or -1.
  int waitExit(std::chrono::milliseconds timeout) { return process_->waitExit(timeout); }

  // True once the client that logged in as `name` has had a subscription to
  // `path` taken `times` times (a client subscribes again on every
  // reconnect): from then on the dispatcher routes that path to it.
  bool waitForSubscription(const std::string& name, const std::string& path, size_t times = 1) const {
    return waitUntil([&] { return subscriptionsTaken(name, path) >= times; }, zorvix::testkit::kProcessDeadline);
  }
  size_t subscriptionsTaken(const std::string& name, const std::string& path) const {
    const std::string head = "Connection " + name + " Received: ";
    // The dispatcher names a prefix subscription ("device*") by its prefix.
    const std::string tail =
        "subscription to: " + (!path.empty() && path.back() == '*' ? path.substr(0, path.size() - 1) : path);
    size_t taken = 0;
    for (const std::string& line : process_->lines()) {
      if (line.rfind(head, 0) == 0 && line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        ++taken;
      }
    }
    return taken;
  }

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  std::string output() const { return process_->output(); }
  bool printed(const std::string& fragment) const { return process_->printed(fragment); }
  const zorvix::testkit::ScratchRoot& root() const { return root_; }
  zorvix::testkit::ProgramProcess& process() { return *process_; }

  // Resident memory in kB, from /proc.
  long rssKb() const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  zorvix::testkit::ScratchRoot root_;
  std::unique_ptr<zorvix::testkit::ProgramProcess> process_;  // ends before the root goes
  int port_ = 0;
};

// A client that writes frames and reads messages with the bus's own framing
// and parser.
class RawClient {
 public:
  explicit RawClient(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("connect failed");
    }
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool sendText(const std::string& text) { return sendRaw(frameMessage(text)); }
  bool send(const TolkInternalMessage& message) { return sendRaw(message.frame()); }

  // A header line and body, e.g. sendParts("SET", "route", 12, 0, "{...}").
  bool sendParts(const std::string& verb, const std::string& path, int src, int dst,
                 const std::string& body = "{\"id\":\"t\"}") {
    return sendText("[\"" + verb + "\", \"" + path + "\", " + std::to_string(src) + ", " +
                    std::to_string(dst) + ", 0]\n" + body);
  }

  // A fresh message id with `stem`: the answer to each request is found by it.
  std::string newId(const std::string& stem) { return stem + "-" + std::to_string(++requests_); }

  // Sends the login; the id of the request.
  std::string login(int connID, const std::string& name, const std::string& password = "") {
    connID_ = connID;
    std::string login = "{\"name\":\"" + name + "\",\"connID\":" + std::to_string(connID) + ",\"version\":1";
    if (!password.empty()) login += ",\"password\":\"" + password + "\"";
    login += "}";
    const std::string id = newId("login");
    sendParts("SET", "system.connection", connID, 0, "{\"id\":\"" + id + "\",\"param\":{\"login\":" + login + "}}");
    return id;
  }
  // Logs in and waits for the RSP 200 to the login.
  void loginOk(int connID, const std::string& name, const std::string& password = "") {
    const std::string id = login(connID, name, password);
    if (!waitForRsp(id, 200)) throw std::runtime_error("login not answered");
  }
  // Subscribes and (with `wait`) waits for the RSP to the request, after
  // which the dispatcher routes the paths here.
  void subscribe(const std::vector<std::string>& paths, bool receiveAll = false, bool wait = true) {
    std::string list;
    for (const auto& p : paths) {
      if (!list.empty()) list += ",";
      list += "{\"path\":\"" + p + "\"" + (receiveAll ? ",\"receiveAll\":true" : "") + "}";
    }
    const std::string id = newId("sub");
    sendParts("SET", "system.connection", 0, 0,
              "{\"id\":\"" + id + "\",\"param\":{\"subscribeList\":[" + list + "]}}");
    if (wait && !waitForRsp(id)) throw std::runtime_error("subscription not answered");
  }

  // Skips messages until the RSP to request `id` (with `status`, when it is
  // not 0); true when found, which last() then holds.
  bool waitForRsp(const std::string& id, int status = 0, std::chrono::milliseconds timeout = kWait) {
    return waitFor(
        [&](TolkInternalMessage& m) {
          return m.header.verb == VERB_RSP && m.getUniqueID() == id &&
                 (status == 0 || m.bodyText().find("\"statusCode\":" + std::to_string(status)) != std::string_view::npos);
        },
        timeout);
  }

  // The next message, or none within `timeout`.
  std::optional<TolkInternalMessage> next(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    while (pending_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!readOnce(static_cast<int>(left.count()))) return std::nullopt;
    }
    TolkInternalMessage m = std::move(pending_.front());
    pending_.pop_front();
    return m;
  }
  // Skips messages until one satisfies `match`; true when found.
  bool waitFor(const std::function<bool(TolkInternalMessage&)>& match, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto m = next(std::max(left, 0ms));
      if (!m) return false;
      if (match(*m)) {
        last_ = std::move(*m);
        return true;
      }
    }
  }

  // Everything that arrives here before a marker that `sender` sends now:
  // a NOT on kMarkerPath, which this client must subscribe to. The
  // dispatcher keeps one sender's messages in order, so whatever `sender`
  // sent before the marker and is routed here has arrived by then; what is
  // missing was not routed. Throws when the marker does not come.
  std::vector<TolkInternalMessage> untilMarker(RawClient& sender) {
    const std::string id = sender.newId("marker");
    sender.sendParts("NOT", kMarkerPath, sender.connID_, 0, "{\"id\":\"" + id + "\"}");
    return untilId(id);
  }
  // Everything that arrives before the message with id `id` (a marker of the
  // test's own choosing). Throws when it does not come.
  std::vector<TolkInternalMessage> untilId(const std::string& id) {
    std::vector<TolkInternalMessage> before;
    const auto deadline = Clock::now() + kWait;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto m = next(std::max(left, 0ms));
      if (!m) throw std::runtime_error("marker " + id + " did not arrive");
      if (m->getUniqueID() == id) {
        last_ = std::move(*m);
        return before;
      }
      before.push_back(std::move(*m));
    }
  }
  // How many of the messages before the marker are on `path`.
  int countUntilMarker(RawClient& sender, const std::string& path) {
    int n = 0;
    for (auto& m : untilMarker(sender)) {
      if (m.header.path == path) ++n;
    }
    return n;
  }

  // True when the server has closed the connection (reads to end of stream).
  bool closedByPeer(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    while (!eof_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      readOnce(static_cast<int>(left.count()));
    }
    return true;
  }

  TolkInternalMessage& last() { return last_; }
  int fd() const { return fd_; }
  int connID() const { return connID_; }

 private:
  bool readOnce(int timeoutMs) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    parser_.parse(buffer, static_cast<size_t>(n));
    for (auto& m : parser_.takeBatch()) pending_.push_back(std::move(m));
    return true;
  }

  int fd_ = -1;
  int connID_ = 0;
  unsigned requests_ = 0;
  bool eof_ = false;
  TolkInternalStreamParser parser_;
  std::deque<TolkInternalMessage> pending_;
  TolkInternalMessage last_;
};

inline bool isRsp(TolkInternalMessage& m, int status) {
  return m.header.verb == VERB_RSP &&
         m.bodyText().find("\"statusCode\":" + std::to_string(status)) != std::string_view::npos;
}

}  // namespace bustest
