#pragma once
// An NVISION NP0010 link on a serial port (the first phy, "serial"). Its
// receive thread lives as long as the link and is handed the port's
// descriptor on every start. Every change of the point is also recorded in
// the frame's serial-port parameters through the registrar its manager
// gives it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "protoframework/SerialPortLink.h"
#include "protobridge/nvision/NvisionSerialConnection.h"

class ConnectionPointPhy;

class NvisionSerial : public NvisionSerialConnection {
 public:
  // Records a serial point's port with the frame (the bus client's
  // registerSerialConnectionPoint).
  using SerialRegistrar = std::function<void(ConnectionPoint&, bool)>;

  // Named "Nvision Serial[<port>]" (31 characters at most).
  NvisionSerial(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager, const std::string& port);
  // Ends the receive thread, then closes the port.
  ~NvisionSerial() override;

  void setSerialRegistrar(SerialRegistrar registrar) { registrar_ = std::move(registrar); }

  int start() override { return doConnect() ? 0 : -1; }
  // Opens the port and hands it to the receive thread; false (logged) when
  // there is no serial phy or the port does not open.
  bool doConnect();
  // Not connected, receive thread ended, port closed.
  void disconnect() override;
  // The base's notice, then the port is recorded with the frame.
  void notifyChanged() override;
  // Writes every byte within a bound; false (logged) when it could not.
  bool nvision_send(const std::string& bytes) override;

  int serialFd() const { return serial_.fd(); }

 private:
  SerialRegistrar registrar_;
  SerialPortLink serial_{*this, "NvisionSerial"};
};
