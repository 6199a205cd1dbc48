#pragma once
// The TCP side of a protocol connection: the socket, its send lock and the
// receive thread that hands what it reads to the connection. A link is
// either accepted (the listener's socket is adopted, and the receive thread
// ends with it) or goes out to the address of the connection's first phy,
// which the receive thread connects and reconnects while the point is
// enabled.
//
// Every frame goes out whole under the send lock, within a bounded send; a
// send that fails or stalls shuts the socket down, so the receive thread
// sees the hang-up and disconnects the link on its own thread. A peer that
// stops reading costs only its own link.
//
// The socket is closed only on the receive thread or once that thread is
// gone: another thread that wants the link down hands the disconnect over
// (handOffDisconnect), so a descriptor is never closed under a poll and
// reused by the next accepted controller.
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "protoframework/IEthernetConnection.h"
#include "protoframework/SocketSend.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"

class TcpLink : public IEthernetConnection {
 public:
  static constexpr int kConnectTimeoutMs = 3000;

  // `name` begins the link's log lines ("<name>: send:...").
  TcpLink(ThirdPartyConnectionPoint& connection, std::string name);
  // close(); the owner calls it earlier, before the connection it delivers
  // to is destroyed.
  ~TcpLink() override;
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Takes an accepted `socket` (TCP_NODELAY set).
  void adopt(int socket);
  // Starts the receive thread (true), or wakes the running one to re-read
  // the point's state (false). One that ended with its accepted link is
  // replaced.
  bool startReceiving();
  // From another thread than a running receive thread: shuts the socket
  // down, tells the thread to disconnect and returns true; the caller leaves
  // the rest of its disconnect to that thread. Otherwise false, nothing done.
  bool handOffDisconnect();
  void closeSocket();
  // Ends and joins the receive thread, then closes the socket.
  void close();

  // The whole frame within the send time-out; false when there is no socket
  // or the send failed (logged; the socket is then shut down).
  bool send(const void* data, size_t size);
  // What one non-blocking send takes now, 0 on any failure.
  size_t trySend(const void* data, size_t size);

  // The receive thread's one-shot timer (nothing without a thread).
  void scheduleAt(const timespec& when, ThirdPartyEthernetRxThread::Callback callback);
  void cancelTimer();
  ThirdPartyEthernetRxThread* rxThread() const;

  // IEthernetConnection
  int getSocket() const override;
  // Resolves and connects to the first phy's address within the connect
  // time-out; the socket, or -1 (logged) when the address does not resolve
  // (it may later: the receive thread tries again) or the connect fails.
  int connectToServer() override;

  // ---- settings (tests shorten them) ----
  void setReconnectPeriod(std::chrono::milliseconds period) { reconnectPeriod_ = period; }
  void setSendTimeout(int ms) { sendTimeoutMs_ = ms; }
  // Runs after every connect out, before the receive thread marks the point
  // connected.
  void setConnectedHook(std::function<void()> hook) { connectedHook_ = std::move(hook); }

 private:
  ThirdPartyConnectionPoint& connection_;
  const std::string name_;
  std::chrono::milliseconds reconnectPeriod_{ThirdPartyEthernetRxThread::kDefaultReconnectPeriod};
  std::atomic<int> sendTimeoutMs_{protoframework::kDefaultSendTimeoutMs};
  std::function<void()> connectedHook_;

  mutable std::mutex socketMutex_;  // socket_; one frame on the socket at a time
  int socket_ = -1;
  mutable std::mutex rxMutex_;  // rx_
  std::unique_ptr<ThirdPartyEthernetRxThread> rx_;
};
