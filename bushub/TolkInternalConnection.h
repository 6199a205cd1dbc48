#pragma once
// One client of the dispatcher: its socket, its stream parser, its login and
// subscriptions, and the sender thread that writes to it.
//
// Everything but the sending runs on the server thread. Fields that routing
// reads from other threads (connID, login state, name, subscriptions) are
// changed only on the server thread and only under the server's
// connection-list lock, which every routing walk holds.
//
// The socket is closed only when the connection is destroyed, after the
// server has unlisted it: a sender that fails merely shuts the socket down
// and marks the connection finished, so a descriptor number is never reused
// while the server still watches it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bushub/TolkInternalSenderThread.h"
#include "bushub/TolkInternalSubscription.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/bus/TolkInternalStreamParser.h"
#include "common/client/ITolkInternalClient.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/connection/SupportedInterface.h"
#include "common/json/AbstractJSONBackedData.h"

class TolkaServerThread;

class TolkInternalConnection : public TolkInternalMessageListener, public AbstractJSONBackedData {
 public:
  // Starts the sender thread; throws std::runtime_error when it cannot.
  TolkInternalConnection(TolkaServerThread* server, int fd, std::string uniqueID,
                         std::string peerAddress);
  ~TolkInternalConnection() override;
  TolkInternalConnection(const TolkInternalConnection&) = delete;
  TolkInternalConnection& operator=(const TolkInternalConnection&) = delete;

  // Bytes read from the socket; every message they complete is handled
  // before this returns. false when the connection must be closed: a frame
  // above the pre-login limit before the login, or a long run of bytes that
  // make no message (each with one log line).
  bool receive(const char* data, size_t count);
  // How many bytes to read from this client in one pass, out of `full`: a
  // client that has not logged in, or whose bytes made no sense within the
  // last second, gets a smaller share of the server thread than the others.
  size_t readAllowance(size_t full) const;
  static constexpr size_t kProbationRead = 16384;

  // One complete message from the client. 0, or the login's result.
  int handlePacket(TolkInternalMessage& message);
  int receiveMessage(TolkInternalMessage& message) override { return handlePacket(message); }
  int handleLogin(TolkInternalMessage& message, const cJSON* login, const cJSON* interfaces);
  int handleSystemConnectionMessage(TolkInternalMessage& message);
  // GET "device" objectName ["serverConnectionPoint"]; always false: the GET
  // is routed as well.
  bool answerServerConnectionPointGet(TolkInternalMessage& message);
  // GET "system..." for "connection" and "scheduledMessages"; true when
  // anything was answered (the GET is then not routed).
  bool answerSystemGet(TolkInternalMessage& message);

  // Frames and queues a message of the dispatcher's own; with `log` it is
  // also written to the packet log.
  void sendMessage(const TolkInternalMessage& message, bool log);
  void send(const TolkInternalMessage& message) { sendMessage(message, true); }
  // Queues a frame (a routed one is framed once for all receivers). On the
  // server thread during a read the sender is written or woken when the read
  // is done; elsewhere it is woken now.
  int queueFrame(const SharedFrame& frame);

  // Whether a routed message on `path` for `destination` goes here.
  bool accepts(const std::string& path, int32_t destination) const;

  void setActive(bool active);
  // Announces the login on "system" and "device".
  void announceConnection();

  int loadFromJSON(const cJSON*) override { return -1; }
  cJSON* toJSON() const override;
  cJSON* toConnectionPointJSON() const;
  bool isShownInUI() const;

  // Routing skips a connection that has not logged in; true the first time
  // only, so that the skip is logged once. Called under the list lock.
  bool firstUnauthenticatedSkip() {
    if (unauthenticatedSkipNoted_) return false;
    unauthenticatedSkipNoted_ = true;
    return true;
  }

  // Called by the sender thread when it stops by itself.
  void senderStopped();
  // The sender stopped: the server removes the connection on its next pass.
  bool isFinished() const { return finished_.load(std::memory_order_acquire); }
  // The server has taken it off its list (server thread only).
  void markUnlisted() { unlisted_ = true; }
  bool isUnlisted() const { return unlisted_; }

  int fd() const { return fd_; }
  const std::string& getName() const { return name_; }
  const std::string& getUniqueID() const { return uniqueID_; }
  const std::string& peerAddress() const { return phy_.getIPAddress(); }
  int32_t connID() const { return connID_; }
  // Logged in with a connID that relays other frames' traffic.
  bool isPeerLink() const;
  bool isLoggedIn() const { return loggedIn_; }
  bool isConnected() const { return connected_.load(std::memory_order_acquire); }
  const TolkInternalSenderThread& sender() const { return *sender_; }

  using Clock = std::chrono::steady_clock;
  Clock::time_point createdAt() const { return created_; }
  Clock::time_point lastReceive() const {
    return Clock::time_point(Clock::duration(lastReceive_.load(std::memory_order_acquire)));
  }
  void touch() { lastReceive_.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }

  // The reserved connIDs (0-7, 99, 100, 101, 490): never dropped for silence.
  static bool isTimeoutExemptId(int32_t connID);

 private:
  bool checkPassword(const cJSON* login) const;
  void correctSource(TolkInternalMessage& message);
  void logPacket(TolkInternalMessage& message, const std::string& text);
  void sendResponses(std::vector<TolkInternalMessage*>& responses);
  // The parser's faults: the first is logged as the parser would, later
  // ones are counted and summed up at most once a second; the two that end
  // the connection are logged and stop the parse.
  bool onParseFault(TolkInternalStreamParser::Fault fault, uint64_t value, const char* context);
  void reportSuppressedFaults();

  TolkaServerThread* server_;
  const int fd_;
  const std::string uniqueID_;
  const TCPPhy phy_;  // the peer's address, port 0, not a server
  const Clock::time_point created_;
  std::atomic<Clock::duration::rep> lastReceive_{0};

  TolkInternalStreamParser parser_;
  TolkInternalSubscriptionList subscriptions_;
  std::unique_ptr<TolkInternalSenderThread> sender_;

  std::string name_;
  int32_t connID_ = 0;
  int version_ = 0;
  bool loggedIn_ = false;
  bool sourceWarned_ = false;
  bool unauthenticatedSkipNoted_ = false;  // under the list lock
  bool unlisted_ = false;

  // Parse faults, server thread only.
  bool faultLogged_ = false;
  bool faultInChunk_ = false;
  Clock::time_point lastFault_{};
  size_t suppressedFaults_ = 0;
  Clock::time_point lastFaultReport_;
  std::vector<SupportedInterface> interfaces_;  // from the login
  std::atomic<bool> connected_{false};
  std::atomic<bool> finished_{false};
};
