#include "protobridge/emberplus/EmberPlusEthernet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protoframework/SocketSend.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

namespace {
constexpr const char* kConnectWhere = "virtual int EmberPlusEthernet::connectToServer()";
}

EmberPlusEthernet::EmberPlusEthernet(ITolkInternalClient* busClient, EmberPlusConnectionManager* manager)
    : EmberPlusConnection(busClient, manager) {}

EmberPlusEthernet::EmberPlusEthernet(int socket, const std::string& peerAddress, int n,
                                     ITolkInternalClient* busClient, EmberPlusConnectionManager* manager)
    : EmberPlusConnection(busClient, manager), socket_(socket) {
  // Updates are small and a consumer waits for each: Nagle would hold one
  // behind the last unacknowledged one for up to the peer's delayed ACK.
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setUniqueID("EmberPlusRemoteClient" + std::to_string(n));
  setName("EmberPlus Remote Client" + std::to_string(n) + "[" + peerAddress + "]");
  // The peer connected in: its side is not the server.
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
}

EmberPlusEthernet::~EmberPlusEthernet() {
  detachFromManager();
  stopListening();
  std::unique_ptr<ThirdPartyEthernetRxThread> thread;
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    thread = std::move(rxThread_);
  }
  if (thread) {
    thread->end();
    thread->join();
  }
  if (isConnected()) disconnect();
  std::lock_guard<std::mutex> lock(linkMutex_);
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool EmberPlusEthernet::doConnect() {
  std::lock_guard<std::mutex> lock(linkMutex_);
  if (rxThread_) {
    rxThread_->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED);
    return false;
  }
  rxThread_ = std::make_unique<ThirdPartyEthernetRxThread>(*this);
  rxThread_->start();
  return true;
}

void EmberPlusEthernet::disconnect() {
  setConnected(false);
  int closing = -1;
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (rxThread_ && rxThread_->isRunning() && !rxThread_->isCurrentThread()) {
      // The receive thread may be waiting on the socket: hang it up there
      // rather than hand its number to the next consumer.
      if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    } else {
      closing = socket_;
      socket_ = -1;
    }
    if (rxThread_) rxThread_->notifyChange(ThirdPartyEthernetRxThread::DISCONNECT);
  }
  if (closing >= 0) {
    zlog(LOG_DEBUG, "--- %s  close(%d)...\n", "virtual void EmberPlusEthernet::disconnect()", closing);
    ::close(closing);
  }
  if (isServerConnectionPoint()) {
    setDeletable(true);
    markForDeletion(1);
  }
}

bool EmberPlusEthernet::sendData(const std::vector<uint8_t>& bytes) {
  if (!isConnected()) return false;
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (socket_ < 0) return false;
    if (!protoframework::sendAll(socket_, bytes)) {
      zlog(LOG_ERR, "EmberPlusEthernet: send:%s\n", std::strerror(errno));
      // Half a frame may be out: the link is done. The receive thread sees
      // the hang-up and disconnects.
      ::shutdown(socket_, SHUT_RDWR);
      return false;
    }
  }
  logTx(hexDump(bytes.data(), bytes.size()));
  return true;
}

int EmberPlusEthernet::getSocket() const {
  std::lock_guard<std::mutex> lock(linkMutex_);
  return socket_;
}

int EmberPlusEthernet::connectToServer() {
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
    // A name that does not resolve now may later: stay disconnected and let
    // the receive thread try again.
    zlog(LOG_CRIT, "getaddrinfo: %s\n", gai_strerror(resolved));
    return -1;
  }
  zlog(LOG_DEBUG, "getaddrinfo success\n");
  zlog(LOG_DEBUG, "%s Trying to connect\n", uniqueID.c_str());
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    zlog(LOG_ERR, "%s create socket ERROR: %s\n", kConnectWhere, std::strerror(errno));
    ::freeaddrinfo(found);
    return -1;
  }
  zlog(LOG_DEBUG, "%s create socket OK!\n", uniqueID.c_str());
  zlog(LOG_DEBUG, "%s Trying to connect...\n", uniqueID.c_str());
  const int connected = ::connect(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (connected != 0) {
    zlog(LOG_ERR, "%s %s connect error: %s\n", kConnectWhere, uniqueID.c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  zlog(LOG_DEBUG, "%s connect OK!\n", uniqueID.c_str());
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = fd;
  }
  // The receive thread marks the link connected.
  return fd;
}
