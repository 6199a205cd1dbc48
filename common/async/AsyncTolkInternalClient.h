#pragma once
// The event-driven bus client of statewarden and virovovov. It runs entirely
// on the owner's asio event loop: logs in and subscribes on every connect,
// sends a keepalive every heartbeat period, answers "moduleReady" queries,
// follows the controller's master state, and hands every received message to
// the owner. Link loss and reconnects are handled by its TCP client.
//
// Call everything on the loop's thread, except sendMessage(), which may be
// called from any thread. Destroy the client on the loop's thread (or with
// the loop stopped), and before the io_context.
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <vector>

#include "common/async/NetStringStreamParser.h"
#include "common/async/TCPClientImplAsio.h"

class TolkInternalMessage;
struct cJSON;

namespace qmx {

class AsyncTolkInternalClient {
 public:
  enum ConnectionState { DISCONNECTED = 0, CONNECTED = 1 };

  using MessageCallback = std::function<void(TolkInternalMessage& message)>;
  // The new state and why: "connect OK", "disconnect", or the reason the TCP
  // link closed ("read error", "write error", "no resp timeout").
  using StateCallback = std::function<void(ConnectionState state, const std::string& reason)>;
  // Gets the master state (true: standby) and returns an error code, 0 when
  // the state was taken.
  using StandbyCallback = std::function<int(bool standby)>;

  AsyncTolkInternalClient(asio::io_context& io, const std::string& host, int port, const std::string& name,
                          int32_t connID);
  ~AsyncTolkInternalClient();
  AsyncTolkInternalClient(const AsyncTolkInternalClient&) = delete;
  AsyncTolkInternalClient& operator=(const AsyncTolkInternalClient&) = delete;

  // Wires the TCP client's callbacks and starts connecting.
  void connectToTolkInternal();
  // Reports state 0 with "disconnect" and stops the TCP client for good.
  void disconnect();

  // Stamps the source connID, then sends as sendConstMessage.
  void sendMessage(TolkInternalMessage& message);
  // Frames the message and queues it. A message that cannot be sent (no
  // link, full queue, unwritable header) is dropped with a log line.
  void sendConstMessage(const TolkInternalMessage& message);

  // Adds the path and, when it is new, sends a subscription list with it.
  void subscribe(const std::string& path);
  // Adds the path to the list sent on every connect; true when new.
  bool addSubscription(const std::string& path);
  void sendSubscribeList(const std::vector<std::string>& paths);
  void sendLogin();
  void setReceiveAll(bool on) { receiveAll_ = on; }
  // The password the dispatcher asks for, given in every login (read with
  // readPasswordFile, common/client/BusPassword.h); none by default. Set it
  // before connecting: the login is sent from the loop.
  void setPassword(std::optional<std::string> password) { password_ = std::move(password); }

  // Announces readiness once: NOT "system" {"param": {"moduleReady": {...}}}.
  void setModuleReady();

  void setMessageCallback(MessageCallback cb) { messageCallback_ = std::move(cb); }
  void setStateCallback(StateCallback cb) { stateCallback_ = std::move(cb); }
  void setStandbyCallback(StandbyCallback cb) { standbyCallback_ = std::move(cb); }
  void setHeartbeatPeriod(std::chrono::milliseconds period) { heartbeatPeriod_ = period; }

  ConnectionState state() const { return static_cast<ConnectionState>(state_.load()); }
  bool isStandby() const { return standby_.load(); }
  bool isModuleReady() const { return moduleReady_; }
  const std::string& name() const { return name_; }
  int32_t connID() const { return connID_; }
  // The TCP client, for its settings (idle and reconnect periods).
  TCPClientImplAsio& tcp() { return *tcp_; }

 private:
  std::error_code onConnectResult(const std::error_code& ec);
  void onHeartbeat();
  void onData(const uint8_t* bytes, size_t count);
  void onFrames(std::vector<char>&& frame);
  void onClosed(const std::string& reason);
  void answerModuleReady(TolkInternalMessage& request);
  void handleSystemHvkMasterStateRspMsg(TolkInternalMessage& message);
  void setConnectionState(ConnectionState state, const std::string& reason);

  [[maybe_unused]] asio::io_context& io_;
  std::string host_;
  [[maybe_unused]] int port_;
  std::string name_;
  int32_t connID_;

  std::mutex subscriptionsMutex_;
  std::vector<std::string> subscriptions_;
  bool receiveAll_ = false;
  std::optional<std::string> password_;

  std::shared_ptr<TCPClientImplAsio> tcp_;
  NetStringStreamParser parser_;
  std::atomic<int> state_{DISCONNECTED};
  std::chrono::milliseconds heartbeatPeriod_{5000};
  bool moduleReady_ = false;
  std::atomic<bool> standby_{true};

  MessageCallback messageCallback_;
  StateCallback stateCallback_;
  StandbyCallback standbyCallback_;
};

}  // namespace qmx
