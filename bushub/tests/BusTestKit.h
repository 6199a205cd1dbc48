/*
 * Starts a bus server as a child process and drives it over loopback TCP from the test's own
 * thread. The child's output goes to a file under its scratch root; launch() polls that file for
 * the listening port, and tests search it later for log lines. A client is then connected to that
 * port, logs in, subscribes and reads. Its reads all go through one path: readOnce() feeds socket
 * bytes to the parser and queues whole messages, next() pops them, and waitFor() and drain() are
 * built on next(). Waiting is bounded by steady-clock deadlines, so a silent server shows up as a
 * false, empty or thrown result.
 */
#pragma once
// Test helpers: the built bushub as a process under a scratch root on a port
// of its own choosing, and raw framed clients that speak to it over real
// sockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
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
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace bustest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using zorvix::testkit::waitUntil;

// Owns one child at a time. pid_ is positive only while there is a child still to be reaped, and
// the stop and wait calls rely on that.
class BushubProcess {
 public:
  // The frame's time-outs unless the arguments shorten them.
  explicit BushubProcess(std::vector<std::string> args = {}) : args_(std::move(args)) {
    out_ = root_.path("/bushub.out");
    zorvix::testkit::makeDirs(root_.path("/tmp"));
    launch();
  }

  // Stops the process and starts it again with the same arguments on the
  // same scratch root (on a new port).
  void restart() {
    // The old child is reaped before the new one starts. launch() empties the output file, so
    // printed() then sees only the new run, and port() has to be asked again.
    stop();
    launch();
  }

  ~BushubProcess() { stop(); }

  // SIGTERM and the exit status (-1 when it had to be killed).
  int stop() {
    // Once the child is reaped this returns the stored status, so the destructor does no harm
    // after an explicit stop() or waitExit().
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = waitExit(5000ms);
    return status_;
  }
  // Waits for the process to end by itself; its exit status, or -1.
  int waitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return status_;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (Clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Cleared as soon as the child is reaped, because the system may give the same pid to
        // another process and a later kill() would hit that one.
        pid_ = 0;
        // An exit code is kept as it is; death by a signal has none and counts as -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      std::this_thread::sleep_for(5ms);
    }
    // Past the deadline the child is killed, and the blocking waitpid() then collects it so that
    // no zombie is left.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
    status_ = -1;
    return status_;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string output() const { return readFile(out_); }
  // Looks once at what has been written so far and does not wait for more.
  bool printed(const std::string& fragment) const { return output().find(fragment) != std::string::npos; }
  const zorvix::testkit::ScratchRoot& root() const { return root_; }

  // Resident memory in kB, from /proc.
  long rssKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      // The name and colon take six characters, and stol skips the blanks and stops at the unit:
      // "VmRSS:    5120 kB" gives 5120.
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  void launch() {
    // Port 0 lets the system pick a free port, so several hubs can run side by side. The real
    // number is read back from the output below.
    std::vector<std::string> argv{std::string(ZORVIX_BINARY_DIR) + "/bushub/bushub", "--port", "0",
                                  "--tick-ms", "20"};
    argv.insert(argv.end(), args_.begin(), args_.end());
    // The child runs under this object's scratch root, whichever root the
    // test process has installed meanwhile.
    std::vector<std::string> env{"ZORVIX_ROOT=" + root_.dir()};
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited ZORVIX_ROOT is left out, so the child finds only the entry placed first.
      if (std::strncmp(*e, "ZORVIX_ROOT=", 12) != 0) env.emplace_back(*e);
    }
    // These pointers refer to the strings in env, which must not change from here until execve().
    // The closing null marks the end of the array.
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    // Emptied here, so the port of an earlier run is not read back.
    ::close(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Both streams share one open file and therefore one write offset, so neither overwrites the
      // other.
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
      cargv.push_back(nullptr);
      execve(cargv[0], cargv.data(), cenv.data());
      // Reached only when execve() fails. _exit() leaves without running the exit handlers and
      // stream flushes copied from the test process.
      _exit(127);
    }
    const std::regex portLine("TolkaServer listening on port (\\d+)");
    std::smatch m;
    if (!waitUntil([&] {
          const std::string text = output();
          return std::regex_search(text, m, portLine);
        })) {
      throw std::runtime_error("bushub did not start: " + output());
    }
    // Searched again because the matches in m point into the string they were found in, and the
    // lambda's copy is gone by now.
    const std::string text = output();
    std::regex_search(text, m, portLine);
    port_ = std::stoi(m[1]);
  }

  zorvix::testkit::ScratchRoot root_;
  std::vector<std::string> args_;
  std::string out_;
  pid_t pid_ = 0;
  int port_ = 0;
  int status_ = -1;
};

// A client that writes frames and reads messages with the bus's own framing
// and parser.
class RawClient {
 public:
  explicit RawClient(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect(), since the TCP window scale is agreed during the handshake. A small
    // buffer makes a client that does not read fill up early.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("connect failed");
    }
    // Without this, small frames could be held back until earlier data is acknowledged.
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing a number that may have been reused since.
    fd_ = -1;
  }

  bool sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into a false result where SIGPIPE would end the test process.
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
    // The example above gives the header ["SET", "route", 12, 0, 0], a line break, then the body.
    // Nothing is escaped, so the arguments must already be fit for JSON strings.
    return sendText("[\"" + verb + "\", \"" + path + "\", " + std::to_string(src) + ", " +
                    std::to_string(dst) + ", 0]\n" + body);
  }

  void login(int connID, const std::string& name, const std::string& password = "") {
    std::string login = "{\"name\":\"" + name + "\",\"connID\":" + std::to_string(connID) + ",\"version\":1";
    if (!password.empty()) login += ",\"password\":\"" + password + "\"";
    login += "}";
    sendParts("SET", "system.connection", connID, 0, "{\"id\":\"login\",\"param\":{\"login\":" + login + "}}");
  }
  // Logs in and waits for the RSP 200 to the login.
  void loginOk(int connID, const std::string& name, const std::string& password = "") {
    // Messages that arrive before the answer are discarded, and the answer itself stays in last().
    // A refusal ends in the same exception as silence.
    login(connID, name, password);
    if (!waitFor([](TolkInternalMessage& m) {
          return m.header.verb == VERB_RSP && m.header.path == "system.connection" &&
                 m.bodyText().find("\"statusCode\":200") != std::string_view::npos;
        })) {
      throw std::runtime_error("login not answered");
    }
  }
  void subscribe(const std::vector<std::string>& paths, bool receiveAll = false, bool wait = true) {
    std::string list;
    for (const auto& p : paths) {
      if (!list.empty()) list += ",";
      list += "{\"path\":\"" + p + "\"" + (receiveAll ? ",\"receiveAll\":true" : "") + "}";
    }
    sendParts("SET", "system.connection", 0, 0, "{\"id\":\"sub\",\"param\":{\"subscribeList\":[" + list + "]}}");
    // Any RSP on this path will do, whatever its status, so a login answer still unread would be
    // taken for this one. Use loginOk() first.
    if (wait && !waitFor([](TolkInternalMessage& m) {
          return m.header.verb == VERB_RSP && m.header.path == "system.connection";
        })) {
      throw std::runtime_error("subscription not answered");
    }
  }

  // The next message, or none within `timeout`.
  std::optional<TolkInternalMessage> next(std::chrono::milliseconds timeout = 3000ms) {
    // Fixed once, so a message trickling in over many reads cannot stretch the wait. Queued
    // messages are handed out first, even after the connection has ended.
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
  bool waitFor(const std::function<bool(TolkInternalMessage&)>& match,
               std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // With no time left, next() still returns messages already queued, so a timeout of 0ms
      // searches the queue without waiting.
      auto m = next(std::max(left, 0ms));
      if (!m) return false;
      if (match(*m)) {
        last_ = std::move(*m);
        return true;
      }
    }
  }
  // Every message that arrives within `window`.
  std::vector<TolkInternalMessage> drain(std::chrono::milliseconds window = 150ms) {
    std::vector<TolkInternalMessage> out;
    const auto deadline = Clock::now() + window;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Unlike waitFor(), this stops at the end of the window even if messages are queued; they
      // stay for the next call.
      if (left.count() <= 0) break;
      auto m = next(left);
      if (!m) break;
      out.push_back(std::move(*m));
    }
    return out;
  }
  // True when the server has closed the connection (reads to end of stream).
  bool closedByPeer(std::chrono::milliseconds timeout = 3000ms) {
    // Messages read while waiting are queued and remain available to next(). With 0ms the socket
    // is not read, and the answer is only whether an end was seen earlier.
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

 private:
  bool readOnce(int timeoutMs) {
    // False means a timeout, a failed poll or the end of the stream; only eof_ tells the last one
    // apart.
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A receive error, such as a connection reset, counts as the end too.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    // One read can complete several messages or none, so callers check pending_ and do not take
    // true to mean a message.
    parser_.parse(buffer, static_cast<size_t>(n));
    for (auto& m : parser_.takeBatch()) pending_.push_back(std::move(m));
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  TolkInternalStreamParser parser_;
  std::deque<TolkInternalMessage> pending_;
  TolkInternalMessage last_;
};

// Compares text, so the body must have no blank after the colon in "statusCode":200.
inline bool isRsp(TolkInternalMessage& m, int status) {
  return m.header.verb == VERB_RSP &&
         m.bodyText().find("\"statusCode\":" + std::to_string(status)) != std::string_view::npos;
}

}  // namespace bustest
