/*
 * Owns one TCP socket and the thread that receives on it. The socket arrives through adopt() or
 * connectToServer(), and startReceiving() then runs or wakes the thread. socketMutex_ guards the
 * descriptor and keeps frames whole, while rxMutex_ guards the thread object. Failing sends only
 * shut the socket down; closing it is left to closeSocket(), close() or the arrival of a
 * replacement.
 */
#include "protoframework/TcpLink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

void setNoDelay(int socket) {
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

}  // namespace

TcpLink::TcpLink(ThirdPartyConnectionPoint& connection, std::string name)
    : connection_(connection), name_(std::move(name)) {}

TcpLink::~TcpLink() { close(); }

void TcpLink::adopt(int socket) {
  setNoDelay(socket);
  std::lock_guard<std::mutex> lock(socketMutex_);
  // Adopting the descriptor already held must not close it, hence the second test.
  if (socket_ >= 0 && socket_ != socket) ::close(socket_);
  socket_ = socket;
}

bool TcpLink::startReceiving() {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_ && rx_->isRunning()) {
    // The running thread keeps its object, so a reconnect period changed since it started is not
    // passed on here.
    rx_->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED);
    return false;
  }
  // The old thread has stopped running but is still joined before its object is replaced.
  if (rx_) rx_->join();
  rx_ = std::make_unique<ThirdPartyEthernetRxThread>(connection_, *this);
  rx_->setReconnectPeriod(reconnectPeriod_);
  rx_->start();
  return true;
}

bool TcpLink::handOffDisconnect() {
  // Both mutexes are held together only in this method, rxMutex_ first. Taking rxMutex_ while
  // holding socketMutex_ elsewhere could deadlock against it.
  std::lock_guard<std::mutex> lock(rxMutex_);
  // On the receive thread itself the answer is false, so the caller carries out the disconnect
  // there instead of handing it to itself.
  if (!rx_ || !rx_->isRunning() || rx_->isCurrentThread()) return false;
  {
    std::lock_guard<std::mutex> socketLock(socketMutex_);
    // Shutdown ends the traffic but keeps the descriptor number taken, so no new socket can get it
    // while the thread still polls it.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  rx_->notifyChange(ThirdPartyEthernetRxThread::DISCONNECT);
  return true;
}

void TcpLink::closeSocket() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ >= 0) {
    zlog(LOG_DEBUG, "--- %s  close(%d)...\n", (name_ + "::disconnect()").c_str(), socket_);
    ::close(socket_);
  }
  // With -1 stored, later sends return false or 0, and a second closeSocket() does nothing.
  socket_ = -1;
}

void TcpLink::close() {
  std::unique_ptr<ThirdPartyEthernetRxThread> rx;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    // The thread is moved out so that the join runs without rxMutex_. A callback on that thread
    // may still call scheduleAt() or cancelTimer(), which then find no thread and return instead
    // of blocking the join.
    rx = std::move(rx_);
  }
  if (rx) {
    rx->end();
    rx->join();
  }
  closeSocket();
}

bool TcpLink::send(const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ < 0) return false;
  // The lock is held for the whole send, so other senders, and getSocket() too, may wait up to the
  // send time-out behind a slow peer.
  if (!protoframework::sendAll(socket_, data, size, sendTimeoutMs_.load())) {
    zlog(LOG_ERR, "%s: send:%s\n", name_.c_str(), strerror(errno));
    // Part of a frame may have gone: the link cannot be trusted any more.
    ::shutdown(socket_, SHUT_RDWR);
    return false;
  }
  return true;
}

size_t TcpLink::trySend(const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ < 0) return 0;
  const ssize_t n = ::send(socket_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  // A short send is reported as it is: if 300 of 1000 bytes fit, the result is 300 and the other
  // 700 stay with the caller. Unlike send(), a failure leaves the socket up.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void TcpLink::scheduleAt(const timespec& when, ThirdPartyEthernetRxThread::Callback callback) {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_) rx_->scheduleAt(when.tv_sec, when.tv_nsec, std::move(callback));
}

void TcpLink::cancelTimer() {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (rx_) rx_->cancelTimer();
}

ThirdPartyEthernetRxThread* TcpLink::rxThread() const {
  std::lock_guard<std::mutex> lock(rxMutex_);
  // The pointer is borrowed: close() destroys the thread and startReceiving() may replace it, so
  // it must not be kept across either.
  return rx_.get();
}

int TcpLink::getSocket() const {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_;
}

int TcpLink::connectToServer() {
  CJSONPtr phy(connection_.phyToJSON(0));
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  const std::string host = cJSON_IsString(address) ? address->valuestring : "";
  const std::string service = cJSON_IsNumber(port) ? std::to_string(port->valueint) : "";
  const std::string uniqueID = connection_.getUniqueID();
  const std::string where = "virtual int " + name_ + "::connectToServer()";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); resolved != 0) {
    // A name that does not resolve now may later; the receive thread retries.
    zlog(LOG_ERR, "getaddrinfo: %s\n", gai_strerror(resolved));
    return -1;
  }
  zlog(LOG_DEBUG, "%s getaddrinfo success\n", uniqueID.c_str());
  // Only the first address the resolver returns is tried in a call.
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    zlog(LOG_ERR, "%s %s create socket ERROR: %s\n", where.c_str(), uniqueID.c_str(), strerror(errno));
    ::freeaddrinfo(found);
    return -1;
  }
  zlog(LOG_DEBUG, "%s create socket OK!\n", uniqueID.c_str());
  zlog(LOG_DEBUG, "%s Trying to connect...\n", uniqueID.c_str());
  // The new descriptor is still local here, so socketMutex_ is not held during a wait of up to
  // three seconds.
  const bool connected = protoframework::connectWithin(fd, found->ai_addr, found->ai_addrlen, kConnectTimeoutMs);
  ::freeaddrinfo(found);
  if (!connected) {
    zlog(LOG_ERR, "%s %s connect error: %s\n", where.c_str(), uniqueID.c_str(), strerror(errno));
    ::close(fd);
    return -1;
  }
  zlog(LOG_DEBUG, "%s connect OK!\n", uniqueID.c_str());
  setNoDelay(fd);
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = fd;
  }
  // Called after the lock is released, so the hook may itself call send() without deadlocking on
  // socketMutex_.
  if (connectedHook_) connectedHook_();
  return fd;
}
