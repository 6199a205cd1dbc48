#include "protobridge/tsl/TslSerial.h"

#include <cerrno>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

std::string serialName(const std::string& port) {
  std::string name = "Tsl Serial[" + port + "]";
  if (name.size() > 31) name.resize(31);
  return name;
}

}  // namespace

TslSerial::TslSerial(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                     const std::string& port)
    : TslConnection(version, busClient, manager) {
  setUniqueID(serialName(port));
  setName(serialName(port));
}

TslSerial::~TslSerial() {
  endTxStream();
  std::unique_ptr<ThirdPartySerialRxThread> rx;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    rx = std::move(rx_);
  }
  if (rx) {
    rx->end();
    rx->join();
  }
  closePort();
}

bool TslSerial::doConnect() {
  zlog(LOG_DEBUG, "%s entering......\n", "virtual bool TslSerial::doConnect()");
  CJSONPtr json(phyToJSON(0));
  if (!json) {
    zlog(LOG_ERR, "TslSerial, no phy configured.\n");
    return false;
  }
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(json.get(), "type");
  if (!cJSON_IsString(type) || std::strcmp(type->valuestring, "serial") != 0) {
    zlog(LOG_ERR, "TslSerial, %s connections not supported.\n", cJSON_IsString(type) ? type->valuestring : "");
    return false;
  }
  int fd;
  {
    std::lock_guard<std::mutex> lock(portMutex_);
    if (fd_ < 0) {
      phy_ = ConnectionPointPhy::createFromJSON(json.get());
      if (phy_) fd_ = phy_->openPhy();
    }
    fd = fd_;
  }
  if (fd <= 0) return false;
  setConnected(true);
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (rx_) {
      rx_->setFd(fd);
      rx_->notify();
    } else {
      rx_ = std::make_unique<ThirdPartySerialRxThread>("TslSerial", *this);
      rx_->setFd(fd);
      rx_->start();
    }
  }
  startTxStream();
  return true;
}

void TslSerial::disconnect() {
  TslConnection::disconnect();
  std::unique_ptr<ThirdPartySerialRxThread> rx;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    rx = std::move(rx_);
  }
  if (rx) {
    rx->end();
    rx->join();
  }
  closePort();
}

void TslSerial::closePort() {
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ >= 0 && phy_) phy_->closePhy(fd_);
  fd_ = -1;
}

bool TslSerial::sendBytes(const std::vector<uint8_t>& bytes) {
  if (!isConnected()) return false;
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ < 0) return false;
  if (!zorvix::writeAllWithin(fd_, bytes.data(), bytes.size(), kWriteTimeoutMs)) {
    zlog(LOG_ERR, "TslEthernet: send:%s\n", strerror(errno));
    return false;
  }
  return true;
}
