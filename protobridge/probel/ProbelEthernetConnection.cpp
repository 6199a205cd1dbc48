#include "protobridge/probel/ProbelEthernetConnection.h"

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

constexpr const char* kConnectWhere = "virtual int ProbelEthernetConnection::connectToServer()";

}  // namespace

ProbelEthernetConnection::ProbelEthernetConnection(ITolkInternalClient* busClient,
                                                   AbstractConnectionPointManager* manager)
    : ProbelConnection(kType, busClient, manager) {
  setPacketLog(thirdPartyCommsLog());
}

ProbelEthernetConnection::~ProbelEthernetConnection() {
  endTxThread();
  stopListening();
  if (std::unique_ptr<ThirdPartyEthernetRxThread> rx = takeRxThread()) {
    rx->end();
    rx->join();
  }
  closeSocket();
}

std::unique_ptr<ThirdPartyEthernetRxThread> ProbelEthernetConnection::takeRxThread() {
  std::lock_guard<std::mutex> lock(rxMutex_);
  return std::move(rx_);
}

ThirdPartyEthernetRxThread* ProbelEthernetConnection::rxThread() const {
  std::lock_guard<std::mutex> lock(rxMutex_);
  return rx_.get();
}

void ProbelEthernetConnection::adoptSocket(int socket, const std::string& peerAddress) {
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  std::lock_guard<std::mutex> lock(socketMutex_);
  socket_ = socket;
}

int ProbelEthernetConnection::start() {
  startTxThread();
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_ && rx_->isRunning()) {
    rx_->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED);
    return 0;
  }
  // A thread that ended with its accepted link is replaced.
  if (rx_) rx_->join();
  rx_ = std::make_unique<ThirdPartyEthernetRxThread>(*this);
  rx_->setReconnectPeriod(reconnectPeriod_);
  rx_->start();
  return 1;
}

void ProbelEthernetConnection::closeSocket() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void ProbelEthernetConnection::disconnect() {
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (rx_ && rx_->isRunning() && !rx_->isCurrentThread()) {
      // The receive thread may be reading the socket: it sees the hang-up
      // and comes back here on its own thread.
      {
        std::lock_guard<std::mutex> socketLock(socketMutex_);
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
      }
      rx_->notifyChange(ThirdPartyEthernetRxThread::DISCONNECT);
      return;
    }
  }
  ProbelConnection::disconnect();
  closeSocket();
  if (isServerConnectionPoint()) markForDeletion(1);
}

void ProbelEthernetConnection::scheduleEvent(const timespec& when, EventCallback callback) {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_) rx_->scheduleAt(when.tv_sec, when.tv_nsec, std::move(callback));
}

void ProbelEthernetConnection::cancelEvent() {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_) rx_->cancelTimer();
}

void ProbelEthernetConnection::transmit(const std::vector<uint8_t>& bytes) {
  if (!isConnected()) return;
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ < 0) return;
  if (!protoframework::sendAll(socket_, bytes, sendTimeoutMs_.load())) {
    zlog(LOG_ERR, "ProbelEthernet: send:%s\n", strerror(errno));
    // Part of a frame may have gone: the link cannot be trusted any more.
    ::shutdown(socket_, SHUT_RDWR);
    return;
  }
  logTx(hexDump(bytes.data(), bytes.size()));
}

size_t ProbelEthernetConnection::tryTransmit(const std::vector<uint8_t>& bytes) {
  if (!isConnected()) return 0;
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ < 0) return 0;
  const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n <= 0) return 0;
  logTx(hexDump(bytes.data(), size_t(n)));
  return size_t(n);
}

int ProbelEthernetConnection::getSocket() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_;
}

int ProbelEthernetConnection::connectToServer() {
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
  zlog(LOG_DEBUG, "%s Trying to connect\n", uniqueID.c_str());
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    zlog(LOG_ERR, "%s create socket ERROR: %s\n", kConnectWhere, strerror(errno));
    ::freeaddrinfo(found);
    return -1;
  }
  zlog(LOG_DEBUG, "%s create socket OK!\n", uniqueID.c_str());
  const bool connected = protoframework::connectWithin(fd, found->ai_addr, found->ai_addrlen, kConnectTimeoutMs);
  ::freeaddrinfo(found);
  if (!connected) {
    zlog(LOG_ERR, "%s connect error: %s\n", kConnectWhere, strerror(errno));
    ::close(fd);
    return -1;
  }
  zlog(LOG_DEBUG, "%s connect OK!\n", uniqueID.c_str());
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = fd;
  }
  // The receive thread marks the link connected; frames queued from then on
  // need a transmit thread.
  startTxThread();
  return fd;
}
