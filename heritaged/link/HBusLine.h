#pragma once
// The HBus serial port and its modem lines, the one place the link touches
// the port. On the frame it is a UART driven through termios and the serial
// ioctls; a port without modem lines or a line-status register (a
// pseudo-terminal) reads RI as ready and waits for its output to drain
// instead of polling the transmitter. Subclasses stand in for a failing port.
#include <sys/types.h>

#include <cstddef>
#include <string>

class HBusLine {
 public:
  enum Readiness { kNotReady = 0, kReady = 1 };

  HBusLine() = default;
  virtual ~HBusLine();
  HBusLine(const HBusLine&) = delete;
  HBusLine& operator=(const HBusLine&) = delete;

  // Opens `devicePath` (a frame path, put under the root) read-write, raw,
  // 115200 baud, PARMRK, VMIN 1 VTIME 1, non-blocking. Only terminals, never
  // through a symbolic link. false with the log line when it fails.
  virtual bool open(const std::string& devicePath);
  virtual void close();
  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }

  // OUT1 follows a transmission; a port without modem lines ignores it.
  virtual void setOut1(bool on);
  // RI: kReady when the bus is free. An ioctl error other than "no modem
  // lines" counts as not ready.
  virtual Readiness ringIndicator();
  // kReady once the last byte has left the transmitter.
  virtual Readiness transmitterEmpty();
  // Flushes both directions; false (logged) when it fails.
  virtual bool flush();
  virtual ssize_t read(void* buffer, size_t size);
  virtual ssize_t write(const void* data, size_t size);

 protected:
  int fd_ = -1;

 private:
  bool noModemLines_ = false;
  bool noLineStatus_ = false;
};
