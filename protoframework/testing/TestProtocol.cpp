/*
 * Implements a protocol connection that records its traffic instead of interpreting it, and a
 * manager that creates such connections from JSON or from accepted sockets. The first phy's type
 * decides whether start() sets up a TCP, UDP or serial receive thread, and received bytes, status
 * changes and connection transitions are collected for later reading. linkMutex_ guards the socket
 * and serial descriptors, recordMutex_ the collected records. Receive threads must be joined
 * before the descriptors are closed for good, which the destructor sees to.
 */
#include "protoframework/testing/TestProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "common/util/Utilities.h"
#include "protoframework/SocketSend.h"

namespace protoframework::testing {

namespace {

std::string hexText(const uint8_t* bytes, size_t length) {
  std::string out;
  // Room for two digits, a space and the terminating NUL; the bytes 0a ff give "0a ff " with a
  // trailing space.
  char two[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(two, sizeof two, "%02x ", bytes[i]);
    out += two;
  }
  return out;
}

}  // namespace

TestProtocolConnection::TestProtocolConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : ThirdPartyConnectionPoint(kType, busClient, manager) {}

// Listening stops first, then the threads, then the descriptors go. The joins are done without
// linkMutex_, because getSocket() and connectToServer() take it and a thread inside one of them
// must be able to finish.
TestProtocolConnection::~TestProtocolConnection() {
  stopListening();
  stopThreads();
  std::lock_guard<std::mutex> lock(linkMutex_);
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (serialFd_ >= 0 && serialPhy_) serialPhy_->closePhy(serialFd_);
  serialFd_ = -1;
}

void TestProtocolConnection::stopThreads() {
  if (ethernet_) {
    ethernet_->end();
    ethernet_->join();
  }
  if (udp_) {
    udp_->end();
    udp_->join();
  }
  if (serial_) {
    serial_->end();
    serial_->join();
  }
}

namespace {
// A stand-alone minimum: it claims no switch and converts nothing, whatever it is given.
class TestDevice : public ConnectedDevice {
 public:
  explicit TestDevice(const DeviceConnectionDetails& details) : ConnectedDevice(details) {}
  int describeSwitch(DeviceParam&) override { return SWITCH_NOT_MINE; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return -1; }
};
}  // namespace

std::unique_ptr<ConnectedDevice> TestProtocolConnection::createDevice(const DeviceConnectionDetails& details) {
  return std::make_unique<TestDevice>(details);
}

// Absent or mistyped fields become an empty string, 0 or false instead of an error. An empty type
// matches none of the branches in start(), which then returns -1.
std::string TestProtocolConnection::firstPhyType(bool& server, std::string& address, int& port) const {
  CJSONPtr phy(phyToJSON(0));
  std::string type;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(phy.get(), "type");
  if (cJSON_IsString(item)) type = item->valuestring;
  server = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(phy.get(), "server"));
  item = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
  address = cJSON_IsString(item) ? item->valuestring : "";
  item = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  port = cJSON_IsNumber(item) ? item->valueint : 0;
  return type;
}

// The phy is set along with the socket because start() and disconnect() choose their branch by its
// type. From here on the connection owns the socket and closes it.
void TestProtocolConnection::adoptSocket(int socket) {
  setPhy(std::make_unique<IPPhy>("tcp", "127.0.0.1", 0, 0));
  std::lock_guard<std::mutex> lock(linkMutex_);
  socket_ = socket;
}

// Returns 0 when the transport is running and -1 otherwise. It may be called again: a TCP thread
// that still runs is notified, an existing UDP thread is left alone, and a serial thread is given
// the current descriptor.
int TestProtocolConnection::start() {
  bool server = false;
  std::string address;
  int port = 0;
  const std::string type = firstPhyType(server, address, port);
  if (type == "tcp") {
    // Without the server flag the socket must have been adopted already, so the connection counts
    // as connected at once. With it, the socket comes later from connectToServer().
    if (!server) {
      if (getSocket() < 0) return -1;
      setConnected(true);
    }
    if (ethernet_ && ethernet_->isRunning()) {
      ethernet_->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED);
      return 0;
    }
    // The old thread has ended but must still be joined before its object is replaced.
    if (ethernet_) ethernet_->join();
    ethernet_ = std::make_unique<ThirdPartyEthernetRxThread>(*this);
    ethernet_->setReconnectPeriod(reconnectPeriod_);
    return ethernet_->start() ? 0 : -1;
  }
  if (type == "udp") {
    if (udp_) return 0;
    udp_ = std::make_unique<ThirdPartyUDPServerThread>(*this);
    udp_->setBindAddress(udpBindAddress_);
    udp_->setBindRetryPeriod(reconnectPeriod_);
    return udp_->start() ? 0 : -1;
  }
  if (type == "serial") {
    CJSONPtr json(phyToJSON(0));
    {
      std::lock_guard<std::mutex> lock(linkMutex_);
      // The phy object is kept across disconnects while the descriptor is not, so a later start()
      // reopens the same phy.
      if (!serialPhy_) serialPhy_ = ConnectionPointPhy::createFromJSON(json.get());
      if (!serialPhy_) return -1;
      if (serialFd_ < 0) serialFd_ = serialPhy_->openPhy();
      if (serialFd_ < 0) return -1;
    }
    setConnected(true);
    if (serial_) {
      // The descriptor is set before the notification, so the woken thread finds the new one.
      serial_->setFd(serialFd());
      serial_->notify();
      return 0;
    }
    serial_ = std::make_unique<ThirdPartySerialRxThread>("ThirdPartySerialRxThread", *this);
    serial_->setFd(serialFd());
    return serial_->start() ? 0 : -1;
  }
  return -1;
}

void TestProtocolConnection::disconnect() {
  bool server = false;
  std::string address;
  int port = 0;
  const std::string type = firstPhyType(server, address, port);
  if (type == "tcp") {
    std::unique_lock<std::mutex> lock(linkMutex_);
    if (ethernet_ && ethernet_->isRunning() && !ethernet_->isCurrentThread()) {
      // The receive thread sees the hang-up and disconnects on its own
      // thread, where closing the socket is safe.
      if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
      lock.unlock();
      ethernet_->notifyChange(ThirdPartyEthernetRxThread::DISCONNECT);
      return;
    }
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    // The lock is released before calling out: getSocket() takes the same non-recursive mutex and
    // would block if the call led back to it.
    lock.unlock();
    setConnected(false);
    // An accepted connection has no server to dial again, so it is given up; one with the server
    // flag stays for another attempt.
    if (!server) markForDeletion(1);
    return;
  }
  if (type == "serial") {
    int fd;
    {
      std::lock_guard<std::mutex> lock(linkMutex_);
      // The descriptor is taken out of the member under the lock, so of two callers only one gets
      // it to close and the other sees -1.
      fd = serialFd_;
      serialFd_ = -1;
    }
    // The receive thread is told to let go before the close, since the system may hand a closed
    // descriptor's number to the next open.
    if (serial_) serial_->releaseFd();
    if (fd >= 0 && serialPhy_) serialPhy_->closePhy(fd);
  }
  // For udp this is the whole disconnect: the receive thread owns its socket, leaves its loop when
  // the connection is no longer connected, and closes the socket itself.
  setConnected(false);
}

void TestProtocolConnection::setConnected(bool connected) {
  {
    // Recorded before the base class acts, and without filtering, so repeated calls with the same
    // value appear as separate entries.
    std::lock_guard<std::mutex> lock(recordMutex_);
    transitions_.push_back(connected);
  }
  ThirdPartyConnectionPoint::setConnected(connected);
}

// Keeps content and chunking apart: calls with 3 and 2 bytes leave 5 bytes in received_ and a
// count of 2.
void TestProtocolConnection::receive(const uint8_t* bytes, size_t length) {
  logRx(hexText(bytes, length));
  std::lock_guard<std::mutex> lock(recordMutex_);
  received_.append(reinterpret_cast<const char*>(bytes), length);
  ++receiveCalls_;
}

// One call makes one entry, however many operations it brings; their JSON texts are joined. The
// text is built before the lock is taken to keep the lock short.
void TestProtocolConnection::statusChanged(const std::vector<RouteOperation>& operations) {
  std::string text;
  for (const RouteOperation& operation : operations) {
    CJSONPtr json(operation.toJSON());
    text += jsonToString(json);
  }
  std::lock_guard<std::mutex> lock(recordMutex_);
  statusChanges_.push_back(text);
}

// Once a TCP thread object exists the timer is set on it; otherwise the base class handles the
// event. cancelEvent() makes the same choice.
void TestProtocolConnection::scheduleEvent(const timespec& when, EventCallback callback) {
  if (!ethernet_) {
    ThirdPartyConnectionPoint::scheduleEvent(when, std::move(callback));
    return;
  }
  ethernet_->scheduleAt(when.tv_sec, when.tv_nsec, std::move(callback));
}

void TestProtocolConnection::cancelEvent() {
  if (!ethernet_) {
    ThirdPartyConnectionPoint::cancelEvent();
    return;
  }
  ethernet_->cancelTimer();
}

int TestProtocolConnection::getSocket() const {
  std::lock_guard<std::mutex> lock(linkMutex_);
  return socket_;
}

// Only a numeric IPv4 address works, because inet_pton resolves no names. Failed attempts are
// counted too.
int TestProtocolConnection::connectToServer() {
  ++connectAttempts_;
  bool server = false;
  std::string address;
  int port = 0;
  firstPhyType(server, address, port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  // The connect above can block, so the lock is taken only for the swap. A previous socket is
  // closed here, or its descriptor would leak; the returned one still belongs to the connection.
  std::lock_guard<std::mutex> lock(linkMutex_);
  if (socket_ >= 0) ::close(socket_);
  socket_ = fd;
  return fd;
}

bool TestProtocolConnection::send(const std::string& bytes) {
  const int fd = getSocket();
  if (!sendAll(fd, bytes.data(), bytes.size())) {
    // Shut down, not closed: the descriptor stays valid for a thread still reading it, and that
    // thread sees the hang-up.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    return false;
  }
  logTx(hexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return true;
}

// This and the other record readers return copies made under the lock, so the result does not
// change while traffic goes on.
std::string TestProtocolConnection::received() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return received_;
}

size_t TestProtocolConnection::receiveCalls() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return receiveCalls_;
}

std::vector<std::string> TestProtocolConnection::statusChanges() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return statusChanges_;
}

std::vector<bool> TestProtocolConnection::transitions() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return transitions_;
}

int TestProtocolConnection::udpPort() const { return udp_ ? udp_->getBoundPort() : 0; }

int TestProtocolConnection::serialFd() const {
  std::lock_guard<std::mutex> lock(linkMutex_);
  return serialFd_;
}

// ---- manager ------------------------------------------------------------------

TestProtocolManager::TestProtocolManager(ITolkInternalClient* busClient, TolkaStatusCache* cache,
                                         RollingLog* packetLog, std::vector<DeviceConnectionDetails> routers,
                                         const std::string& name)
    : ThirdPartyConnectionManager(name, TestProtocolConnection::kType, busClient, cache, std::move(routers)),
      cache_(cache),
      packetLog_(packetLog) {}

TestProtocolManager::~TestProtocolManager() {
  // The listener adopts into the point map: it stops before the map goes.
  stopServers();
}

int TestProtocolManager::acceptConnection(const ConnectionPointTCPServer& server, int socket,
                                          const std::string& peerAddress, int acceptCount) {
  {
    // The lock covers only the record and is released before adopt() runs.
    std::lock_guard<std::mutex> lock(acceptsMutex_);
    accepts_.push_back({server.getPort(), peerAddress, acceptCount});
  }
  // The accept count tells apart repeated connections from one peer: the third accepted socket
  // gets an ID ending in ":3".
  adopt(socket, peerAddress + ":" + std::to_string(acceptCount));
  return 0;
}

std::vector<TestProtocolManager::Accept> TestProtocolManager::accepts() const {
  std::lock_guard<std::mutex> lock(acceptsMutex_);
  return accepts_;
}

// Both ways of creating a connection pass through here, so each one has the manager's cache and
// packet log before it is loaded or adopted.
std::unique_ptr<TestProtocolConnection> TestProtocolManager::makeConnection() {
  auto connection = std::make_unique<TestProtocolConnection>(getBusClient(), this);
  connection->setStatusCache(cache_);
  connection->setPacketLog(packetLog_);
  return connection;
}

std::unique_ptr<ConnectionPoint> TestProtocolManager::createConnectionPoint(const cJSON* json) {
  auto connection = makeConnection();
  if (connection->loadFromJSON(json) != 0) return nullptr;
  return connection;
}

TestProtocolConnection* TestProtocolManager::adopt(int socket, const std::string& uniqueID) {
  auto connection = makeConnection();
  connection->setUniqueID(uniqueID);
  connection->setName(uniqueID);
  connection->adoptSocket(socket);
  // Taken before ownership moves into the base-class pointer. It is returned only when the point
  // was added, and stays valid only as long as that point exists.
  TestProtocolConnection* raw = connection.get();
  std::unique_ptr<ConnectionPoint> point = std::move(connection);
  if (addConnectionPoint(point) != AddOutcome::Added) return nullptr;
  return raw;
}

}  // namespace protoframework::testing
