#pragma once
// A TSL link on a serial port (the first phy, "serial"). The receive thread
// lives as long as the link and is handed the port on every start. Serial
// links never use v5.0 wrapping.
#include <memory>
#include <mutex>

#include "protoframework/SerialPortLink.h"
#include "protobridge/tsl/TslConnection.h"

class TslSerial : public TslConnection {
 public:
  static constexpr int kWriteTimeoutMs = 2000;

  // Named "Tsl Serial[<port>]" until its JSON names it.
  TslSerial(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
            const std::string& port = "");
  // Ends the transmit stream, then the receive thread, then closes the port.
  ~TslSerial() override;

  int start() override { return doConnect() ? 0 : -1; }
  // Opens the port, hands it to the receive thread and starts the stream;
  // false (logged) without a serial phy or when the port does not open.
  bool doConnect();
  void disconnect() override;
  // One packet written whole within a bound; false when not connected or
  // the line is stuck.
  bool sendBytes(const std::vector<uint8_t>& bytes) override;

 private:
  SerialPortLink serial_{*this, "TslSerial"};
};
