#pragma once
// The receive thread of a serial protocol connection: an
// InterruptableRxThread whose reads (up to 256 bytes) go to the
// connection's receive. The connection keeps one thread for its lifetime and
// swaps the port's descriptor with setFd + notify.
#include "protoframework/InterruptableRxThread.h"
#include "protoframework/ThirdPartyConnectionPoint.h"

class ThirdPartySerialRxThread : public InterruptableRxThread {
 public:
  static constexpr size_t kBufferSize = 256;

  ThirdPartySerialRxThread(const char* name, ThirdPartyConnectionPoint& connection)
      : InterruptableRxThread(name, kBufferSize), connection_(connection) {}

  void onData(const uint8_t* bytes, size_t length) override {
    if (length > 0) connection_.receive(bytes, length);
  }

 private:
  ThirdPartyConnectionPoint& connection_;
};
