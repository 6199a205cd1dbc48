#pragma once
// How a connection point physically reaches its devices: a TCP or UDP
// address, a serial port, a port of the legacy family's HBus bus, or the
// daemon's own in-process device. Phys travel as JSON inside the "device"
// objects and the connection point container files; the "type" key says
// which kind an entry is.
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <termios.h>

#include <memory>
#include <string>

#include "common/json/AbstractJSONBackedData.h"

class ConnectionPointPhy : public AbstractJSONBackedData {
 public:
  explicit ConnectionPointPhy(std::string type) : type_(std::move(type)) {}
  ~ConnectionPointPhy() override = default;

  // 0 when "type" is present, -1 otherwise.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  virtual bool equals(const ConnectionPointPhy& other) const;
  // A descriptor of the opened link, or -1. Only serial phys open anything;
  // network links are opened by the daemon that owns the point.
  virtual int openPhy();
  virtual void closePhy(int fd);

  const std::string& getType() const { return type_; }

  // Builds a phy from its JSON form. Refuses (null) a missing or unsupported
  // "type" and entries that do not parse. "hbus" entries are always refused:
  // HBus phys are made in code from a device path, never from outside input.
  static std::unique_ptr<ConnectionPointPhy> createFromJSON(const cJSON* json);

 protected:
  std::string type_;
};

// An IPv4 address and port. `server` is 1 when this system connects out to
// the device; 0 (the default) when the device side connects to this system.
class IPPhy : public ConnectionPointPhy {
 public:
  explicit IPPhy(std::string type) : ConnectionPointPhy(std::move(type)) {}
  IPPhy(std::string type, std::string ipAddress, int port, int server)
      : ConnectionPointPhy(std::move(type)),
        ipAddress_(std::move(ipAddress)),
        port_(port),
        server_(server) {}

  // "ipAddress" must be a dotted IPv4 address and "port" within 1..65535
  // when present; a non-boolean "server" is logged and ignored.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // The server flag is not part of a phy's identity.
  bool equals(const ConnectionPointPhy& other) const override;

  const std::string& getIPAddress() const { return ipAddress_; }
  int getPort() const { return port_; }
  int getServer() const { return server_; }
  // The address for connect() or bind(); an empty address is INADDR_ANY.
  // false when the stored address is not a dotted IPv4 address.
  bool toSockAddr(struct sockaddr_in& out) const;

 protected:
  std::string ipAddress_;
  int port_ = 0;
  int server_ = 0;
};

class TCPPhy : public IPPhy {
 public:
  TCPPhy() : IPPhy("tcp") {}
};

class UDPPhy : public IPPhy {
 public:
  UDPPhy() : IPPhy("udp") {}
};

// A serial port and its line settings. The port is opened raw, 8 data bits,
// one stop bit (the stored stop bits are informational), reads returning as
// soon as one byte is there; the previous line settings come back on close.
class SerialPhy : public ConnectionPointPhy {
 public:
  enum Baud { BAUD_9600 = 0, BAUD_19200, BAUD_38400, BAUD_57600, BAUD_115200, BAUD_OTHER };
  enum Parity { PARITY_NONE = 0, PARITY_ODD, PARITY_EVEN };
  enum PortType { RS232 = 0, RS422, RS485 };

  SerialPhy() : ConnectionPointPhy("serial") {}

  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  bool equals(const ConnectionPointPhy& other) const override;
  // Opens only terminal devices, and never through a symbolic link, so a
  // configured path cannot make the daemon open and reconfigure an arbitrary
  // file. -1 with a log line when the port cannot be opened or configured.
  int openPhy() override;
  void closePhy(int fd) override;

  const std::string& getPort() const { return port_; }
  void setPort(std::string port) { port_ = std::move(port); }
  int getBaudIndex() const { return baudIndex_; }
  int getParity() const { return parity_; }
  int getPortType() const { return portType_; }
  int getStopBits() const { return stopBits_; }
  // The line settings that openPhy applied (some drivers, such as
  // pseudo-terminals, do not keep every flag).
  const struct termios& getLineSettings() const { return workingSettings_; }

 private:
  std::string port_;
  int baudIndex_ = BAUD_38400;
  int parity_ = PARITY_NONE;
  int portType_ = RS232;
  int stopBits_ = 1;
  struct termios savedSettings_ {};
  struct termios workingSettings_ {};
  bool haveSavedSettings_ = false;
};

// A port of the legacy router family's HBus serial bus.
class HBusPhy : public ConnectionPointPhy {
 public:
  HBusPhy() : ConnectionPointPhy("hbus") {}
  explicit HBusPhy(std::string devicePath) : ConnectionPointPhy("hbus"), port_(std::move(devicePath)) {}

  // Always -1: an HBus phy is never built from JSON.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  const std::string& getPort() const { return port_; }

 private:
  std::string port_;
};

// Marks the in-process point of the daemon's own device.
class InternalPhy : public ConnectionPointPhy {
 public:
  InternalPhy() : ConnectionPointPhy("internal") {}
};
