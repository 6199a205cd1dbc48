#include "protobridge/probel/ProbelSerialConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

namespace {

constexpr const char* kSendWhere = "virtual void ProbelSerialConnection::probel_send(std::vector<unsigned char>)";
// A serial write of one frame that takes longer than this has a stuck line.
constexpr int kWriteTimeoutMs = 2000;

std::string serialName(const std::string& port) {
  std::string name = "Probel Serial[" + port + "]";
  if (name.size() > 31) name.resize(31);
  return name;
}

}  // namespace

ProbelSerialConnection::ProbelSerialConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                                               const std::string& port)
    : ProbelConnection("Probel SW-P-08", busClient, manager) {
  setUniqueID(serialName(port));
  setName(serialName(port));
  setPacketLog(thirdPartyCommsLog());
}

ProbelSerialConnection::~ProbelSerialConnection() {
  endTxThread();
  stopListening();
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

bool ProbelSerialConnection::doConnect() {
  zlog(LOG_DEBUG, "%s entering......\n", "virtual bool ProbelSerialConnection::doConnect()");
  startTxThread();
  CJSONPtr json(phyToJSON(0));
  if (!json) {
    zlog(LOG_ERR, "ProbelSerialConnection, no phy configured.\n");
    return false;
  }
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(json.get(), "type");
  if (!cJSON_IsString(type) || std::strcmp(type->valuestring, "serial") != 0) {
    zlog(LOG_ERR, "ProbelSerialConnection, %s connections not supported.\n",
         cJSON_IsString(type) ? type->valuestring : "");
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
  if (fd < 0) return false;
  setConnected(true);
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_) {
    rx_->setFd(fd);
    rx_->notify();
    return true;
  }
  rx_ = std::make_unique<ThirdPartySerialRxThread>("ThirdPartySerialRxThread", *this);
  rx_->setFd(fd);
  rx_->start();
  return true;
}

void ProbelSerialConnection::disconnect() {
  ProbelConnection::disconnect();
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

void ProbelSerialConnection::closePort() {
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ >= 0 && phy_) phy_->closePhy(fd_);
  fd_ = -1;
}

int ProbelSerialConnection::serialFd() const {
  std::lock_guard<std::mutex> lock(portMutex_);
  return fd_;
}

void ProbelSerialConnection::notifyChanged() {
  ProbelConnection::notifyChanged();
  if (registrar_) registrar_(*this, true);
}

void ProbelSerialConnection::probel_send(std::vector<uint8_t> bytes) {
  std::string text;
  char part[8];
  for (uint8_t byte : bytes) {
    snprintf(part, sizeof part, "0x%02x ", byte);
    text += part;
  }
  zlog(LOG_INFO, "SW-P-08 len=%d, Tx: %s\n", static_cast<int>(bytes.size()), text.c_str());
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ < 0) return;
  if (!zorvix::writeAllWithin(fd_, bytes.data(), bytes.size(), kWriteTimeoutMs)) {
    zlog(LOG_ERR, "%s: write() failed, %s\n", kSendWhere, strerror(errno));
    return;
  }
  logTx(hexDump(bytes.data(), bytes.size()));
}
