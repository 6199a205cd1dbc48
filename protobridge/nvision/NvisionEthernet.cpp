#include "protobridge/nvision/NvisionEthernet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protoframework/SocketSend.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

namespace {
constexpr const char* kNvisionConnectWhere = "virtual int NvisionEthernet::connectToServer()";
}  // namespace

NvisionEthernet::NvisionEthernet(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : NvisionEthernetConnection(busClient, manager) {
  setPacketLog(thirdPartyCommsLog());
}

NvisionEthernet::NvisionEthernet(int socket, const std::string& peerAddress, int acceptCount,
                                 ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : NvisionEthernet(busClient, manager) {
  setUniqueID("NVISIONRemoteClient" + std::to_string(acceptCount));
  setName("NVISION Remote Client" + std::to_string(acceptCount) + "[" + peerAddress + "]");
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  socket_ = socket;
}

NvisionEthernet::~NvisionEthernet() {
  stopListening();
  std::unique_ptr<ThirdPartyEthernetRxThread> rx;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    rx = std::move(rx_);
  }
  if (rx) {
    rx->end();
    rx->join();
  }
  closeSocket();
}

bool NvisionEthernet::doConnect() {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_ && rx_->isRunning()) {
    rx_->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED);
    return false;
  }
  // A thread that ended with its accepted link is replaced.
  if (rx_) rx_->join();
  rx_ = std::make_unique<ThirdPartyEthernetRxThread>(*this);
  rx_->setReconnectPeriod(reconnectPeriod_);
  rx_->start();
  return true;
}

void NvisionEthernet::closeSocket() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ >= 0) {
    zlog(LOG_DEBUG, "--- %s  close(%d)...\n", "virtual void NvisionEthernet::disconnect()", socket_);
    ::close(socket_);
  }
  socket_ = -1;
}

void NvisionEthernet::disconnect() {
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (rx_ && rx_->isRunning() && !rx_->isCurrentThread()) {
      {
        std::lock_guard<std::mutex> socketLock(socketMutex_);
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
      }
      rx_->notifyChange(ThirdPartyEthernetRxThread::DISCONNECT);
      return;
    }
  }
  NvisionEthernetConnection::disconnect();
  closeSocket();
}

bool NvisionEthernet::nvision_send(const std::string& bytes) {
  if (!isConnected()) return false;
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ < 0) return false;
  if (!protoframework::sendAll(socket_, bytes.data(), bytes.size())) {
    zlog(LOG_ERR, "NvisionEthernet: send:%s\n", strerror(errno));
    // Part of a frame may have gone: the link cannot be trusted any more.
    ::shutdown(socket_, SHUT_RDWR);
    return false;
  }
  logTx(hexDump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return true;
}

int NvisionEthernet::getSocket() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_;
}

int NvisionEthernet::connectToServer() {
  CJSONPtr phy(phyToJSON(0));
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  const std::string host = cJSON_IsString(address) ? address->valuestring : "";
  const std::string service = cJSON_IsNumber(port) ? std::to_string(port->valueint) : "";
  const std::string uniqueID = getUniqueID();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // A name that does not resolve now may later; the receive thread retries.
    zlog(LOG_ERR, "getaddrinfo: %s\n", gai_strerror(resolved));
    return -1;
  }
  zlog(LOG_DEBUG, "%s getaddrinfo success\n", uniqueID.c_str());
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    zlog(LOG_ERR, "%s %s create socket ERROR: %s\n", kNvisionConnectWhere, uniqueID.c_str(), strerror(errno));
    ::freeaddrinfo(found);
    return -1;
  }
  zlog(LOG_DEBUG, "%s Trying to connect...\n", uniqueID.c_str());
  const bool connected = protoframework::connectWithin(fd, found->ai_addr, found->ai_addrlen, kConnectTimeoutMs);
  ::freeaddrinfo(found);
  if (!connected) {
    zlog(LOG_ERR, "%s %s connect error: %s\n", kNvisionConnectWhere, uniqueID.c_str(), strerror(errno));
    ::close(fd);
    return -1;
  }
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  zlog(LOG_DEBUG, "%s connect OK!\n", uniqueID.c_str());
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = fd;
  }
  return fd;
}
