#include "protobridge/nvision/NvisionSerial.h"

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

constexpr const char* kSendWhere = "virtual bool NvisionSerial::nvision_send(const string&)";
// A serial write of one frame that takes longer than this has a stuck line.
constexpr int kWriteTimeoutMs = 2000;

std::string serialName(const std::string& port) {
  std::string name = "Nvision Serial[" + port + "]";
  if (name.size() > 31) name.resize(31);
  return name;
}

}  // namespace

NvisionSerial::NvisionSerial(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                             const std::string& port)
    : NvisionSerialConnection(busClient, manager) {
  setUniqueID(serialName(port));
  setName(serialName(port));
  setPacketLog(thirdPartyCommsLog());
}

NvisionSerial::~NvisionSerial() {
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

bool NvisionSerial::doConnect() {
  zlog(LOG_DEBUG, "%s entering......\n", "virtual bool NvisionSerial::doConnect()");
  CJSONPtr json(phyToJSON(0));
  if (!json) {
    zlog(LOG_ERR, "NvisionSerial, no phy configured.\n");
    return false;
  }
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(json.get(), "type");
  if (!cJSON_IsString(type) || std::strcmp(type->valuestring, "serial") != 0) {
    zlog(LOG_ERR, "NvisionSerial, %s connections not supported.\n", cJSON_IsString(type) ? type->valuestring : "");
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

void NvisionSerial::disconnect() {
  setConnected(false);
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

void NvisionSerial::closePort() {
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ >= 0 && phy_) phy_->closePhy(fd_);
  fd_ = -1;
}

int NvisionSerial::serialFd() const {
  std::lock_guard<std::mutex> lock(portMutex_);
  return fd_;
}

void NvisionSerial::notifyChanged() {
  NvisionSerialConnection::notifyChanged();
  if (registrar_) registrar_(*this, true);
}

bool NvisionSerial::nvision_send(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string text;
  char part[8];
  for (uint8_t byte : bytes) {
    snprintf(part, sizeof part, "0x%02x ", byte);
    text += part;
  }
  zlog(LOG_INFO, "Nvision serial len=%d, Tx: %s\n", static_cast<int>(bytes.size()), text.c_str());
  std::lock_guard<std::mutex> lock(portMutex_);
  if (fd_ < 0) return false;
  if (!zorvix::writeAllWithin(fd_, data, bytes.size(), kWriteTimeoutMs)) {
    zlog(LOG_ERR, "%s: write() failed, %s\n", kSendWhere, strerror(errno));
    return false;
  }
  logTx(hexDump(data, bytes.size()));
  return true;
}
