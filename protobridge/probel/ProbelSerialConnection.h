#pragma once
// A Probel SW-P-08 link on a serial port (the first phy, "serial"). Its
// receive thread lives as long as the link and is handed the port's
// descriptor on every start. Every change of the point is also recorded in
// the frame's serial-port parameters through the registrar the manager
// gives it.
//
// A serial link has no timer: with collateBatchedConnects it collates the
// connects of each received chunk, whatever the window.
#include <functional>
#include <memory>
#include <mutex>

#include "protoframework/SerialPortLink.h"
#include "protobridge/probel/ProbelConnection.h"

class ProbelSerialConnection : public ProbelConnection {
 public:
  // Records a serial point's port with the frame (the bus client's
  // registerSerialConnectionPoint).
  using SerialRegistrar = std::function<void(ConnectionPoint&, bool)>;

  // Named "Probel Serial[<port>]" until its JSON names it.
  ProbelSerialConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                         const std::string& port = "");
  // Ends the transmit thread first, then the receive thread, then closes
  // the port.
  ~ProbelSerialConnection() override;

  void setSerialRegistrar(SerialRegistrar registrar) { registrar_ = std::move(registrar); }

  int start() override { return doConnect() ? 0 : -1; }
  // Opens the port and hands it to the receive thread; false (logged) when
  // there is no serial phy or the port does not open.
  bool doConnect();
  // Not connected, transmit thread ended, receive thread ended, port closed.
  void disconnect() override;
  // The base's notice, then the port is recorded with the frame.
  void notifyChanged() override;
  void transmit(const std::vector<uint8_t>& bytes) override { probel_send(bytes); }
  virtual void probel_send(std::vector<uint8_t> bytes);

  int serialFd() const { return serial_.fd(); }

 private:
  SerialRegistrar registrar_;
  SerialPortLink serial_{*this, "ProbelSerialConnection"};
};
