#include "protobridge/tsl/TslEthernet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protoframework/SocketSend.h"

using zorvix::zlog;

TslEthernet::TslEthernet(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : TslConnection(version, busClient, manager) {}

TslEthernet::~TslEthernet() {
  endTxStream();
  std::unique_ptr<ThirdPartyEthernetRxThread> rx;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    rx = std::move(rx_);
  }
  if (rx) {
    rx->end();
    rx->join();
  }
  if (isConnected()) ThirdPartyConnectionPoint::disconnect();
  closeSocket();
}

void TslEthernet::adoptSocket(int socket, const std::string& peerAddress, int n) {
  static const char* const kIds[] = {"31", "40", "50"};
  const std::string number = std::to_string(n);
  setUniqueID(std::string("TSLv") + (version() >= 0 && version() <= 2 ? kIds[version()] : "") + "RemoteClient" +
              number);
  setName(typeText() + " Remote Client" + number + "[" + peerAddress + "]");
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = socket;
  }
  // Tallies may be queued as soon as the manager lists the link, before
  // it is started.
  startTxStream();
}

bool TslEthernet::doConnect() {
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (rx_ && rx_->isRunning()) {
      rx_->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED);
    } else {
      if (rx_) rx_->join();
      rx_ = std::make_unique<ThirdPartyEthernetRxThread>(*this);
      rx_->setReconnectPeriod(reconnectPeriod_);
      rx_->start();
    }
  }
  startTxStream();
  return true;
}

void TslEthernet::setConnected(bool connected) {
  const bool was = isConnected();
  TslConnection::setConnected(connected);
  if (connected && !was) requestAllTallies();
}

void TslEthernet::requestAllTallies() {
  if (ITolkInternalClient* bus = getBusClient()) {
    GETMessage get("tally", nullptr);
    bus->sendMessage(get);
  }
}

void TslEthernet::closeSocket() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void TslEthernet::disconnect() {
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
  TslConnection::disconnect();
  closeSocket();
  if (isServerConnectionPoint()) markForDeletion(1);
}

void TslEthernet::setWrapping(bool wrapping) { TslConnection::storeWrapping(wrapping); }

bool TslEthernet::sendBytes(const std::vector<uint8_t>& bytes) {
  if (!isConnected()) return false;
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ < 0) return false;
  if (!protoframework::sendAll(socket_, bytes, sendTimeoutMs_.load())) {
    zlog(LOG_ERR, "TslEthernet: send:%s\n", strerror(errno));
    // Part of a packet may have gone: the link cannot be trusted any more.
    ::shutdown(socket_, SHUT_RDWR);
    return false;
  }
  return true;
}

int TslEthernet::getSocket() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_;
}

int TslEthernet::connectToServer() {
  CJSONPtr phy(phyToJSON(0));
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  const std::string host = cJSON_IsString(address) ? address->valuestring : "";
  const std::string service = cJSON_IsNumber(port) ? std::to_string(port->valueint) : "";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); resolved != 0) {
    // A name that does not resolve now may later; the receive thread retries.
    zlog(LOG_ERR, "getaddrinfo: %s\n", gai_strerror(resolved));
    return -1;
  }
  zlog(LOG_DEBUG, "%s Trying to connect\n", getUniqueID().c_str());
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    zlog(LOG_ERR, "%s create socket ERROR: %s\n", "virtual int TslEthernet::connectToServer()", strerror(errno));
    ::freeaddrinfo(found);
    return -1;
  }
  const bool connected = protoframework::connectWithin(fd, found->ai_addr, found->ai_addrlen, kConnectTimeoutMs);
  ::freeaddrinfo(found);
  if (!connected) {
    zlog(LOG_ERR, "%s connect error: %s\n", getUniqueID().c_str(), strerror(errno));
    ::close(fd);
    return -1;
  }
  zlog(LOG_DEBUG, "%s connect OK!\n", getUniqueID().c_str());
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ >= 0) ::close(socket_);
  socket_ = fd;
  return fd;
}
