#pragma once
// One TCP connection kept alive on an asio event loop: round-robin over a
// list of servers, reconnect after a failure or a drop, an idle check that
// closes a silent link, an optional heartbeat and a queued, gathered writer.
//
// Every handler runs on the owner's event-loop thread. write() may be called
// from any thread; the write queue is guarded by a mutex and the socket is
// only ever touched on the loop thread.
//
// The object must be owned by a std::shared_ptr: pending operations keep it
// alive until they complete. Once stop() has returned, no callback runs
// again. Stop and destroy the client before its io_context.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace qmx {

class TCPClientImplAsio : public std::enable_shared_from_this<TCPClientImplAsio> {
 public:
  struct IpDetails {
    std::string host;  // a numeric IPv4 or IPv6 address
    int port = 0;
  };
  using Buffers = std::vector<std::string>;

  using ConnectingCallback = std::function<void(const IpDetails& server)>;
  // Gets the connect result and returns the error to report (0: none).
  using ConnectResultCallback = std::function<std::error_code(const std::error_code&)>;
  using DataCallback = std::function<void(const uint8_t* bytes, size_t count, const IpDetails& server)>;
  using IdleWarningCallback = std::function<void()>;
  using ClosedCallback = std::function<void(const std::string& reason)>;
  using HeartbeatCallback = std::function<void()>;

  static constexpr size_t kReadBufferSize = 8192;
  // write() refuses a message once more than this many buffers wait.
  static constexpr size_t kMaxPendingBuffers = 1000;

  TCPClientImplAsio(asio::io_context& io, std::vector<IpDetails> servers);
  TCPClientImplAsio(asio::io_context& io, const std::string& host, int port);
  ~TCPClientImplAsio();
  TCPClientImplAsio(const TCPClientImplAsio&) = delete;
  TCPClientImplAsio& operator=(const TCPClientImplAsio&) = delete;

  // Starts connecting (and stops the client on SIGINT, SIGTERM or SIGQUIT).
  void connect();
  // For good: closes the link, drops the timers, no reconnect follows.
  void stop();

  // Queues the buffers as one message. ENOTCONN when there is no open
  // connection, ENOBUFS when the queue is full; the message is then dropped.
  std::error_code write(Buffers buffers);

  void setHeartbeat(std::chrono::milliseconds period, HeartbeatCallback cb);

  void setConnectingCallback(ConnectingCallback cb) { connecting_ = std::move(cb); }
  void setConnectResultCallback(ConnectResultCallback cb) { connectResult_ = std::move(cb); }
  void setDataCallback(DataCallback cb) { data_ = std::move(cb); }
  void setIdleWarningCallback(IdleWarningCallback cb) { idleWarning_ = std::move(cb); }
  void setClosedCallback(ClosedCallback cb) { closed_ = std::move(cb); }

  // Settings; change them before connect().
  void setName(const std::string& name) { name_ = name; }
  void setIdlePeriod(std::chrono::milliseconds p) { idlePeriod_ = p; }
  void setReconnectPeriod(std::chrono::milliseconds p) { reconnectPeriod_ = p; }
  void setNoDelay(bool on) { noDelay_ = on; }

  const std::string& name() const { return name_; }
  bool isConnected() const { return connected_.load(); }

 private:
  bool stopping() const { return stopping_ || stopRequested_.load(); }
  void resolveAndConnect();
  void connectHandler(uint64_t generation, const std::error_code& ec);
  void startRead(uint64_t generation);
  void startIdleTimer(uint64_t generation);
  void checkIdle(uint64_t generation);
  void doHeartbeat(uint64_t generation);
  void startWrite(uint64_t generation);
  void writeDone(uint64_t generation, const std::error_code& ec);
  void close(const std::string& reason);
  void scheduleReconnect();
  void doStop();
  // Invalidates every operation of the current connection and empties the
  // write lists. Caller holds writeMutex_.
  void retireConnectionLocked();

  asio::io_context& io_;
  std::vector<IpDetails> servers_;
  size_t nextIndex_ = 0;
  IpDetails current_;

  std::unique_ptr<asio::ip::tcp::socket> socket_;
  std::array<uint8_t, kReadBufferSize> readBuffer_{};

  // Guards socket_ (replacement), linkUp_, generation_ and both write lists.
  std::mutex writeMutex_;
  Buffers pending_;
  std::shared_ptr<Buffers> inFlight_;  // null while nothing is being written
  bool linkUp_ = false;
  // Counts connections; the completions of an earlier one are ignored.
  uint64_t generation_ = 0;

  std::chrono::milliseconds idlePeriod_{5000};
  std::chrono::milliseconds reconnectPeriod_{1000};
  std::unique_ptr<asio::steady_timer> idleTimer_;
  asio::steady_timer reconnectTimer_;

  std::chrono::milliseconds heartbeatPeriod_{5000};
  HeartbeatCallback heartbeat_;
  std::unique_ptr<asio::steady_timer> heartbeatTimer_;

  std::chrono::steady_clock::time_point lastReceived_{};
  bool noDelay_ = false;

  std::atomic<bool> connected_{false};
  bool stopping_ = false;
  std::atomic<bool> stopRequested_{false};
  std::string name_;

  ConnectingCallback connecting_;
  ConnectResultCallback connectResult_;
  DataCallback data_;
  IdleWarningCallback idleWarning_;
  ClosedCallback closed_;

  asio::signal_set signals_;
  bool signalsArmed_ = false;
};

}  // namespace qmx
