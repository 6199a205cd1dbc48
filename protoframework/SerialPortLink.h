#pragma once
// The serial side of a protocol connection: the port named by the
// connection's first phy and the receive thread that hands what it reads to
// the connection. The thread lives from the first open until close and is
// handed the port again on every open; writes share the port's lock, so one
// frame is on the line at a time.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "common/connection/ConnectionPointPhy.h"
#include "protoframework/ThirdPartySerialRxThread.h"

class SerialPortLink {
 public:
  // A serial point's unique id and name: "<kind>[<port>]", cut to the 31
  // characters the frame's serial-port records hold.
  static std::string pointName(const std::string& kind, const std::string& port) {
    std::string name = kind + "[" + port + "]";
    if (name.size() > 31) name.resize(31);
    return name;
  }

  // `logName` begins the log lines ("<logName>, no phy configured.").
  SerialPortLink(ThirdPartyConnectionPoint& connection, const char* logName)
      : connection_(connection), logName_(logName) {}
  ~SerialPortLink() { close(); }
  SerialPortLink(const SerialPortLink&) = delete;
  SerialPortLink& operator=(const SerialPortLink&) = delete;

  // Opens the port once (the first phy must be "serial") and starts the
  // receive thread on it or hands it the port; false, logged, when there is
  // no such phy or the port does not open.
  bool open();
  // Ends the receive thread and closes the port. The owner calls it from its
  // destructor, before the connection the thread delivers to is gone.
  void close();
  int fd() const;
  // Writes every byte within `timeoutMs`; false when the port is closed or
  // the write fails (errno says why).
  bool write(const void* data, size_t size, int timeoutMs);

 private:
  ThirdPartyConnectionPoint& connection_;
  const char* const logName_;
  mutable std::mutex portMutex_;  // fd_, phy_, and the line itself
  int fd_ = -1;
  std::unique_ptr<ConnectionPointPhy> phy_;
  std::mutex rxMutex_;
  std::unique_ptr<ThirdPartySerialRxThread> rx_;
};
