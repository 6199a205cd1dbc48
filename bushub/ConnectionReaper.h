#pragma once
// Destroys unlisted connections on a thread of its own. Destroying one waits
// for its sender thread to end, which on a busy machine can take a
// scheduler's time slice or more; the server thread hands the connection
// over instead, so that clients that come and go quickly (or are closed for
// misbehaving) do not hold up routing for everyone else.
//
// Connections are destroyed in the order they were handed over. end() lets
// the thread destroy everything still queued before it returns; join() then
// waits for it.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "common/thread/MyThreadClass.h"

class TolkInternalConnection;

class ConnectionReaper : public MyThreadClass {
 public:
  ConnectionReaper();
  // Ends and joins the thread when still running, destroying what is queued.
  ~ConnectionReaper() override;

  // Starts the thread; false when it could not be started (connections are
  // then destroyed by reap() itself).
  bool run();
  // Takes over an unlisted connection. Without a running thread it is
  // destroyed at once, on the caller's thread.
  void reap(std::unique_ptr<TolkInternalConnection> connection);
  void end() override;
  // Destroys everything queued and ends the thread, waiting for it.
  void stop();

 protected:
  void InternalThreadEntry() override;

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::unique_ptr<TolkInternalConnection>> queue_;
  bool started_ = false;  // a thread was started and not yet joined
};
