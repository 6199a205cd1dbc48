#pragma once
// A stand-in for the bus dispatcher in tests: a TCP server on a loopback port
// chosen at bind time that speaks the bus framing. It takes one client
// connection at a time (a new one replaces the old), records every message it
// receives, lets the test send messages or raw bytes to the client, and can
// drop the connection or stop reading. It answers nothing by itself.
//
//   zorvix::testkit::TestDispatcher bus;
//   MyClient client("127.0.0.1", bus.port(), ...);
//   client.connect();
//   ASSERT_TRUE(bus.waitForMessages(3));
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/bus/TolkInternalStreamParser.h"
#include "platform/testing/WaitUntil.h"

namespace zorvix::testkit {

struct DispatchedMessage {
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  unsigned verb = VERB_NONE;
  std::string path;
  int32_t src = 0;
  int32_t dst = 0;
  std::string bodyText;

  std::string verbText() const { return ::verbText(verb); }
  // The parsed body; an empty object when there is none or it is not JSON.
  CJSONPtr body() const { return parseCJSONPtr(bodyText); }
  // The body's string member `key` ("" when absent or not a string).
  std::string bodyString(const char* key) const;
};

class TestDispatcher {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultWait{5000 * zorvix::testkit::kSlowBuild};

  enum class Start {
    Listening,  // accepts connections at once
    Bound,      // holds the port but refuses connections until listen()
  };

  explicit TestDispatcher(Start start = Start::Listening);
  ~TestDispatcher();
  TestDispatcher(const TestDispatcher&) = delete;
  TestDispatcher& operator=(const TestDispatcher&) = delete;

  int port() const { return port_; }
  void listen();

  // ---- what the client sent ----
  std::vector<DispatchedMessage> messages() const;
  size_t messageCount() const;
  void clearMessages();
  // True once at least `count` messages have arrived (since the last clear).
  bool waitForMessages(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
  // True once the predicate holds for the messages received so far.
  bool waitFor(const std::function<bool(const std::vector<DispatchedMessage>&)>& predicate,
               std::chrono::milliseconds timeout = kDefaultWait) const;

  // ---- the connection ----
  int connectionCount() const;  // connections accepted so far
  bool isConnected() const;
  bool waitForConnection(int count, std::chrono::milliseconds timeout = kDefaultWait) const;
  bool waitForDisconnect(std::chrono::milliseconds timeout = kDefaultWait) const;
  // Closes the client's connection (the client sees a hang-up).
  void dropConnection();
  // Stops (false) or resumes reading from the client, so that its sends back up.
  void setReading(bool reading);

  // ---- to the client ----
  // The message framed as it stands; false when no client is connected.
  bool send(const TolkInternalMessage& message);
  // Any bytes, e.g. part of a frame or garbage.
  bool sendRaw(const std::string& bytes);

 private:
  void run();
  void wake();
  void closeClientLocked();
  void drainClient(int fd);
  void record(std::vector<TolkInternalMessage> batch);

  int listenFd_ = -1;
  int port_ = 0;
  int wakePipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int clientFd_ = -1;
  int connections_ = 0;
  bool listening_ = false;
  bool reading_ = true;
  bool dropRequested_ = false;
  bool stopping_ = false;
  std::vector<DispatchedMessage> messages_;

  // Serialises the test's writes to the client.
  std::mutex sendMutex_;

  TolkInternalStreamParser parser_;  // server thread only
  std::thread thread_;
};

}  // namespace zorvix::testkit
