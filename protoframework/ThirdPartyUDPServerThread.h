#pragma once
// The receive thread of a UDP protocol receiver: binds the port of the
// connection's first phy (a "udp" phy), marks the connection connected and
// hands every datagram, cut to its first 256 bytes, to the connection's
// receive. A port that cannot be bound is logged and tried again once per
// retry period, so one busy port costs only its own receiver.
//
// end() (control byte 1) disconnects the connection and ends the thread; a
// receive or wait error disconnects it too. The thread owns its socket and
// closes it when it ends.
#include <atomic>
#include <chrono>
#include <string>

#include "common/thread/MyThreadClass.h"
#include "protoframework/ControlPipe.h"
#include "protoframework/ThirdPartyConnectionPoint.h"

class ThirdPartyUDPServerThread : public MyThreadClass {
 public:
  static constexpr size_t kDatagramSize = 256;
  static constexpr std::chrono::milliseconds kDefaultBindRetryPeriod{1000};

  // The control pipe is made here; without one the process ends (status 1).
  explicit ThirdPartyUDPServerThread(ThirdPartyConnectionPoint& connection);
  ~ThirdPartyUDPServerThread() override;

  // Clears the running flag and writes 1 to the control pipe.
  void end() override;

  // The bound port (useful when the phy asks for port 0), 0 until bound.
  int getBoundPort() const { return boundPort_.load(); }

  // ---- settings (before start) ----
  // The local address to bind; empty (the default) binds every address.
  void setBindAddress(std::string address) { bindAddress_ = std::move(address); }
  void setBindRetryPeriod(std::chrono::milliseconds period) { retryMs_ = period.count(); }

 protected:
  void InternalThreadEntry() override;

 private:
  // The bound socket, or -1 (logged).
  int bindSocket();
  bool connectionPort(int& port) const;

  ThirdPartyConnectionPoint& connection_;
  ControlPipe pipe_;
  int socket_ = -1;  // the thread's own
  std::string bindAddress_;
  std::atomic<int64_t> retryMs_{kDefaultBindRetryPeriod.count()};
  std::atomic<int> boundPort_{0};
};
