/*
 * Opens a connection's serial port, keeps one receive thread reading it and writes frames to it.
 * The descriptor passes from the phy to the thread in open(), and close() takes both down in
 * reverse. The port and the thread have a mutex each, and the two are taken one after the other,
 * never nested.
 */
#include "protoframework/SerialPortLink.h"

#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"

using zorvix::zlog;

bool SerialPortLink::open() {
  CJSONPtr json(connection_.phyToJSON(0));
  if (!json) {
    zlog(LOG_ERR, "%s, no phy configured.\n", logName_);
    return false;
  }
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(json.get(), "type");
  if (!cJSON_IsString(type) || std::strcmp(type->valuestring, "serial") != 0) {
    zlog(LOG_ERR, "%s, %s connections not supported.\n", logName_, cJSON_IsString(type) ? type->valuestring : "");
    return false;
  }
  int fd;
  {
    std::lock_guard<std::mutex> lock(portMutex_);
    // A port that is already open is kept, so a repeated open() just hands the same descriptor to
    // the thread again.
    if (fd_ < 0) {
      phy_ = ConnectionPointPhy::createFromJSON(json.get());
      if (phy_) fd_ = phy_->openPhy();
    }
    fd = fd_;
  }
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_) {
    rx_->setFd(fd);
    rx_->notify();
    return true;
  }
  rx_ = std::make_unique<ThirdPartySerialRxThread>("ThirdPartySerialRxThread", connection_);
  rx_->setFd(fd);
  rx_->start();
  return true;
}

void SerialPortLink::close() {
  std::unique_ptr<ThirdPartySerialRxThread> rx;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    rx = std::move(rx_);
  }
  if (rx) {
    rx->end();
    // Joined before the port is closed below, so the thread is gone before its descriptor is.
    rx->join();
  }
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ >= 0 && phy_) phy_->closePhy(fd_);
  fd_ = -1;
}

int SerialPortLink::fd() const {
  std::lock_guard<std::mutex> lock(portMutex_);
  return fd_;
}

bool SerialPortLink::write(const void* data, size_t size, int timeoutMs) {
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ < 0) return false;
  return zorvix::writeAllWithin(fd_, data, size, timeoutMs);
}
