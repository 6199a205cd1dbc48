#pragma once
// A GVG Native link on a serial port (the first phy, "serial"), named
// "GVGNative Serial[<port>]" (31 characters at most). The peer acknowledges
// every packet: received packets are answered ACK or NAK, and sent ones go
// through the transmit thread, which waits for the peer's ACK. One status
// query (QJ) is in flight at a time: another is dropped until the first is
// acknowledged or given up. Writes are bounded in time and their failures
// logged.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "protoframework/SerialPortLink.h"
#include "protobridge/gvg/GVGNativeConnection.h"
#include "protobridge/gvg/GVGNativeSerialTxThread.h"

class GVGNativeSerial : public GVGNativeConnection {
 public:
  // Records a serial point's port with the frame (the bus client's
  // registerSerialConnectionPoint).
  using SerialRegistrar = std::function<void(ConnectionPoint&, bool)>;

  GVGNativeSerial(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager, const std::string& port);
  // Ends the poll, transmit and receive threads, then closes the port.
  ~GVGNativeSerial() override;

  int start() override { return doConnect() ? 0 : -1; }
  // Opens the port, hands it to the receive thread and makes the transmit
  // thread when there is none; false (logged) without a serial phy or when
  // the port does not open.
  bool doConnect();
  // Not connected, receive thread ended, port closed.
  void disconnect() override;
  void notifyChanged() override;

  // Through the transmit thread: 0 for a QJ while one is in flight, or
  // without a transmit thread or room in its queue.
  bool sendPacket(const GVGNativePacket& packet) override;
  bool transmitText(const std::string& wire) override;
  bool isAcknowledged() const override { return true; }

  // The transmit thread's word on a packet: acknowledged, or given up.
  void packetDone(const GVGNativePacket& packet, bool acknowledged);

  void setSerialRegistrar(SerialRegistrar registrar) { registrar_ = std::move(registrar); }
  // ---- settings (tests shorten them) ----
  void setAckWait(std::chrono::milliseconds wait) { ackWait_ = wait; }
  void setQueueLimit(size_t limit) { queueLimit_ = limit; }
  int serialFd() const { return serial_.fd(); }
  bool queryInFlight() const;

 protected:
  void sendAck() override;
  void sendNak() override;
  // The routers, told which TJ the ACK is for, then the transmit thread.
  void ackReceived() override;

 private:
  bool queue(const GVGNativePacket& packet);

  SerialRegistrar registrar_;
  std::chrono::milliseconds ackWait_ = GVGNativeSerialTxThread::kDefaultAckWait;
  size_t queueLimit_ = GVGNativeSerialTxThread::kDefaultQueueLimit;
  mutable std::mutex queryMutex_;  // queryInFlight_
  bool queryInFlight_ = false;
  std::mutex txMutex_;  // tx_
  std::unique_ptr<GVGNativeSerialTxThread> tx_;
  SerialPortLink serial_{*this, "GVGNativeSerial"};
};
