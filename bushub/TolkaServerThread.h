#pragma once
// The TCP server of the internal bus. One thread accepts clients, reads their
// bytes, enforces the login, answers the requests the dispatcher owns, routes
// every other message to the connections whose subscriptions accept it, offers
// it to the peer frames, and drops connections that never log in or fall
// silent.
//
// Routing never blocks on a socket: a routed message is framed once and the
// same frame is appended to each receiver's send queue. Once the messages of
// one read have all been routed, each receiver they went to is written once:
// by the server thread with a non-blocking send when the receiver's sender
// thread is idle (up to a small budget of bytes per read), the rest (and
// everything for a busy receiver) by that sender thread. forward() may be called from any thread (scheduler, peer
// links), whose frames go to the sender threads; every walk of the connection
// list off the server thread holds the connection-list lock, and only the
// server thread changes the list.
//
// Lock order: connection-list lock, then a sender's queue lock.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bushub/ConnectionReaper.h"
#include "bushub/DispatcherSeams.h"
#include "bushub/DispatcherSettings.h"
#include "common/bus/ITolkaMessageForwarder.h"
#include "bushub/TolkInternalConnection.h"
#include "common/thread/MyThreadClass.h"

class RollingLog;

class TolkaServerThread : public MyThreadClass, public ITolkaMessageForwarder {
 public:
  // Nothing listens until the thread runs. `packetLog` (not owned) may be null.
  explicit TolkaServerThread(DispatcherSettings settings, RollingLog* packetLog = nullptr);
  ~TolkaServerThread() override;

  // Stops the loop (at once: it wakes the wait).
  void end() override;
  // The thread body has returned (profile mode, or after end()).
  bool hasEnded() const { return ended_.load(); }

  // Listens, or ends the process: status 1 (resolver), 2 (no address could
  // be bound), 3 (listen). Called by the thread body; a test may call it
  // first to learn the port.
  void listenOrExit();
  // The port actually bound (useful with port 0); 0 before listening.
  int boundPort() const { return boundPort_; }

  // Lists a new client; the number listed, or 0 when refused (the caller
  // closes the socket). At the cap the oldest connection that has not logged
  // in is closed to make room; a client that has logged in never is.
  int addConnection(int fd, const std::string& peerAddress, const std::string& uniqueID);
  // Announces the departure and unlists the connection (once; a second call
  // does nothing). It is destroyed at the start of the loop's next pass, as
  // the lists of this pass may still name it.
  void removeConnection(TolkInternalConnection* connection);
  void checkTimeouts();

  // Routes a message from `sender` (null: from no client) to every other
  // logged-in connection that accepts it, then to the peer frames.
  int forwardMessage(TolkInternalConnection* sender, TolkInternalMessage& message);
  // The same with the message text already made.
  int forwardMessage(TolkInternalConnection* sender, TolkInternalMessage& message, const std::string& text);
  int forward(TolkInternalMessage& message) override { return forwardMessage(nullptr, message); }

  // A message with a send time: to the scheduler, or routed at once when
  // there is none.
  void scheduleMessage(TolkInternalConnection* connection, TolkInternalMessage& message,
                       const std::string& text);
  void writeQueueStats();

  // On the server thread while it handles a read: where a sender given a
  // frame records that it is to be written when the read is done. Null on
  // any other thread, whose pushes wake the sender at once.
  static std::vector<TolkInternalSenderThread*>* readDeliveries();

  void setPeerManager(IDispatcherPeerManager* peers) { peers_ = peers; }
  void setScheduler(IDispatcherScheduler* scheduler) { scheduler_ = scheduler; }
  IDispatcherPeerManager* peerManager() const { return peers_; }
  IDispatcherScheduler* scheduler() const { return scheduler_; }

  const DispatcherSettings& settings() const { return settings_; }
  RollingLog* packetLog() const { return packetLog_; }
  std::mutex& connectionListLock() { return listLock_; }

  // Under the lock: every listed connection's toJSON / toConnectionPointJSON.
  cJSON* connectionsToJSON();
  cJSON* connectionPointsToJSON();
  size_t connectionCount();

 protected:
  void InternalThreadEntry() override;

 private:
  void runLoop();
  // Adds `fd` to the loop's epoll set, reported with `tag`.
  void watch(int fd, void* tag);
  // Accepts every client waiting in the backlog.
  void acceptClients();
  void admitClient(int fd, const sockaddr_storage& address);
  // false when the loop must end (profile mode hang-up).
  bool serviceConnections(const std::vector<TolkInternalConnection*>& readable,
                          std::vector<TolkInternalConnection*>& removals);
  void housekeeping();
  // Hands the connections unlisted during the last pass to the reaper.
  void releaseRetired();
  // At the connection cap: the oldest listed connection that has not logged
  // in, or null (below the cap, or every place taken by a logged-in client).
  TolkInternalConnection* oldestNotLoggedInAtCap();

  const DispatcherSettings settings_;
  RollingLog* packetLog_;
  IDispatcherPeerManager* peers_ = nullptr;
  IDispatcherScheduler* scheduler_ = nullptr;

  int listenFd_ = -1;
  int boundPort_ = 0;
  int wakeFds_[2] = {-1, -1};  // end() writes here to cut a wait short
  // What the loop waits on: the listening socket, the wake pipe and every
  // listed connection (unwatched when it is unlisted).
  int epollFd_ = -1;
  static constexpr size_t kMaxEvents = 256;
  unsigned uniqueCounter_ = 0;

  std::atomic<bool> ended_{false};
  std::mutex listLock_;
  std::vector<std::unique_ptr<TolkInternalConnection>> connections_;
  // Unlisted during this pass; this thread's only.
  std::vector<std::unique_ptr<TolkInternalConnection>> retired_;
  ConnectionReaper reaper_;  // destroys removed connections off this thread

  std::chrono::steady_clock::time_point nextStats_;
  std::vector<char> recvBuffer_;
  std::vector<TolkInternalSenderThread*> deliveries_;  // of the read being handled
};
