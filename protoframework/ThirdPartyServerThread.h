#pragma once
// The TCP listener of a protocol manager: it binds the server entry's port
// on the listen address (any local address when empty), accepts controllers
// and hands every accepted socket, with the peer's numeric address and the
// number of sockets accepted so far (1 for the first), to the manager's
// acceptConnection on this thread.
//
// A port that cannot be bound or listened on (another process holds it) is
// logged and tried again every retry period until end(); the rest of the
// daemon keeps serving meanwhile.
//
// The self-pipe is made by the constructor, before the thread runs, so end()
// always wakes the thread, whether it waits in select or between binds.
#include <atomic>
#include <chrono>
#include <string>

#include "common/connection/ConnectionPointTCPServer.h"
#include "common/thread/MyThreadClass.h"
#include "protoframework/ControlPipe.h"

class ThirdPartyConnectionManager;

class ThirdPartyServerThread : public MyThreadClass {
 public:
  static constexpr int kBacklog = 16;
  static constexpr std::chrono::milliseconds kDefaultBindRetryPeriod{5000};

  // Copies the server entry; `manager` must outlive the thread. A failing
  // self-pipe is a set-up error: logged, and the process aborts.
  ThirdPartyServerThread(const ConnectionPointTCPServer& server, ThirdPartyConnectionManager* manager,
                         std::string listenAddress = std::string(),
                         std::chrono::milliseconds bindRetryPeriod = kDefaultBindRetryPeriod);
  ~ThirdPartyServerThread() override;

  // Clears the running flag and wakes the thread.
  void end() override;

  const ConnectionPointTCPServer& getServer() const { return server_; }
  // True while a socket is bound and listening.
  bool isListening() const { return listening_.load(); }
  // Bind attempts that failed so far.
  int failedBinds() const { return failedBinds_.load(); }
  int acceptCount() const { return acceptCount_.load(); }

 protected:
  void InternalThreadEntry() override;
  // One attempt to bind and listen; true when the listener is ready.
  bool serverMainLoopInit();
  void serverMainLoopCleanup();

 private:
  void acceptOne();
  // Waits up to `period` for the self-pipe; true when asked to end.
  bool waitForEnd(std::chrono::milliseconds period);

  const ConnectionPointTCPServer server_;
  ThirdPartyConnectionManager* const manager_;
  const std::string listenAddress_;
  const std::chrono::milliseconds bindRetryPeriod_;
  int listener_ = -1;
  ControlPipe pipe_;
  std::atomic<bool> listening_{false};
  std::atomic<int> failedBinds_{0};
  std::atomic<int> acceptCount_{0};
};
