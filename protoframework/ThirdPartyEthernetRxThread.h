#pragma once
// The receive thread of a TCP protocol connection. It waits on the socket
// and a control pipe and hands every block of received bytes to the
// connection's receive. For a link accepted by a listener it ends when the
// connection is disconnected (the peer hung up, or the protocol gave up);
// for a link that connects out it connects, and reconnects after every
// loss, once per reconnect period while the point is enabled, until end().
//
// It also carries one one-shot timer: scheduleAt arms it at an absolute
// CLOCK_MONOTONIC time and the callback then runs on this thread, once, with
// a success code. The timer may be set and cancelled from any thread.
//
// Control-pipe events: 1 IP_DETAILS_CHANGED (re-read the state), 2
// DISCONNECT, 3 END; all just wake the thread, which re-reads the running
// flag and the connection state on every pass.
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread/MyThreadClass.h"
#include "protoframework/ControlPipe.h"
#include "protoframework/IEthernetConnection.h"
#include "protoframework/ThirdPartyConnectionPoint.h"

class ThirdPartyEthernetRxThread : public MyThreadClass {
 public:
  enum Event : uint8_t { IP_DETAILS_CHANGED = 1, DISCONNECT = 2, END = 3 };
  using Callback = std::function<void(const std::error_code&)>;
  static constexpr std::chrono::milliseconds kDefaultReconnectPeriod{1000};
  static constexpr size_t kReadSize = 2048;

  // For a connection point that is its own IEthernetConnection.
  template <class Connection>
  explicit ThirdPartyEthernetRxThread(Connection& connection)
      : ThirdPartyEthernetRxThread(static_cast<ThirdPartyConnectionPoint&>(connection),
                                   static_cast<IEthernetConnection&>(connection)) {}
  // The control pipe is made here; without one the process ends (status 1).
  ThirdPartyEthernetRxThread(ThirdPartyConnectionPoint& connection, IEthernetConnection& link);
  ~ThirdPartyEthernetRxThread() override;

  // Writes the event byte; 1 when written, 0 when not (logged).
  int notifyChange(uint8_t code);
  // Clears the running flag and sends END.
  void end() override;

  // Arms (or re-arms) the timer and replaces the callback, and wakes the
  // thread so the new deadline counts at once.
  void scheduleAt(time_t seconds, long nanoseconds, Callback callback);
  // Disarms the timer and drops the callback.
  void cancelTimer();
  bool timerArmed() const;
  // True when called on this receive thread (where its connection may close
  // its socket at once).
  bool isCurrentThread() const { return threadId_.load() == std::this_thread::get_id(); }

  // ---- settings (tests shorten them) ----
  void setReconnectPeriod(std::chrono::milliseconds period) { reconnectMs_ = period.count(); }

  static const char* eventName(uint8_t code);

 protected:
  void InternalThreadEntry() override;

 private:
  // Waits up to `timeoutMs` (-1: no limit) for a control byte; true when
  // one was read.
  bool waitForControl(int timeoutMs);
  void readControl();
  // The poll time-out for the armed timer, -1 when none.
  int timerTimeoutMs();
  // Runs the callback when the deadline has passed.
  void checkTimer();

  ThirdPartyConnectionPoint& connection_;
  IEthernetConnection& link_;
  ControlPipe pipe_;
  std::atomic<int64_t> reconnectMs_{kDefaultReconnectPeriod.count()};
  std::atomic<std::thread::id> threadId_{};

  mutable std::mutex timerMutex_;  // deadline_, callback_
  timespec deadline_{0, 0};        // 0,0: not armed
  Callback callback_;
};
