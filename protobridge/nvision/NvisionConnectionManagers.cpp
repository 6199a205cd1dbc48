/*
 * Builds the router-control links from their JSON, runs the network servers that outside
 * controllers reach, and passes bus replies on to the links. The network manager opens TCP or UDP
 * links itself, and from its stored server entries starts TCP listeners, whose sockets come in
 * through acceptConnection, and UDP threads, each with one connection point. Bus messages pass
 * through the base class first and then, for certain verbs, to the points. listenersMutex_ guards
 * the server lists and pointsMutex_ the points. Servers have to be stopped before the network
 * manager's own members go, which its destructor sees to.
 */
#include "protobridge/nvision/NvisionConnectionManagers.h"

#include <unistd.h>

#include <cstdio>

#include "common/bus/TolkInternalMessage.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/nvision/NvisionEthernet.h"
#include "protobridge/nvision/NvisionUDPConnection.h"

using zorvix::zlog;

namespace {

// Filler for the two template phys in the constructor; createConnectionPoint does not use it.
constexpr const char* kTemplateAddress = "192.168.1.2";

// The first phy of a point's JSON; null (logged with `where`) when it does
// not read.
std::unique_ptr<ConnectionPointPhy> firstPhy(const cJSON* json, const char* where) {
  const cJSON* phys = cJSON_GetObjectItemCaseSensitive(json, "phy");
  // A missing, non-array or empty "phy" gives null without a log line; just an element that
  // createFromJSON rejects is logged. Elements after the first are ignored.
  if (!cJSON_IsArray(phys) || cJSON_GetArraySize(phys) == 0) return nullptr;
  std::unique_ptr<ConnectionPointPhy> phy = ConnectionPointPhy::createFromJSON(cJSON_GetArrayItem(phys, 0));
  if (!phy) zlog(LOG_ERR, "Error %s::createNewConnection: no phy details configured.\n", where);
  return phy;
}

}  // namespace

// ---- NP0016 ----

NvisionEthernetConnectionManager::NvisionEthernetConnectionManager(ITolkInternalClient* busClient,
                                                                   TolkaStatusCache* cache,
                                                                   std::vector<DeviceConnectionDetails> routers)
    : ThirdPartyConnectionManager(kName, kType, busClient, cache, std::move(routers)) {
  // Both templates pass 1 as the last argument, as the outgoing UDP link does further down; the
  // listening UDP points pass 0.
  phys_.push_back(
      std::make_unique<IPPhy>("tcp", kTemplateAddress, NvisionConnectionPointTCPServer::kDefaultPort, 1));
  phys_.push_back(
      std::make_unique<IPPhy>("udp", kTemplateAddress, NvisionConnectionPointTCPServer::kDefaultPort, 1));
}

// The call belongs here: once the base destructor runs, udpServers_ is gone and a virtual call no
// longer reaches this class's stopServers.
NvisionEthernetConnectionManager::~NvisionEthernetConnectionManager() { stopServers(); }

std::unique_ptr<ConnectionPoint> NvisionEthernetConnectionManager::createConnectionPoint(const cJSON* json) {
  std::unique_ptr<ConnectionPointPhy> phy = firstPhy(json, "NvisionConnectionManager");
  // Casting a null phy gives null, so a failed firstPhy and a phy that is not IP leave by the same
  // return. `ip` only borrows from `phy`.
  const auto* ip = dynamic_cast<const IPPhy*>(phy.get());
  // The far end must be the server: these are the links this end opens.
  if (ip == nullptr || ip->getServer() == 0) return nullptr;
  std::unique_ptr<NvisionEthernetConnection> connection;
  if (ip->getType() == "tcp") {
    auto ethernet = std::make_unique<NvisionEthernet>(getBusClient(), this);
    ethernet->tcp().setReconnectPeriod(reconnectPeriod_);
    connection = std::move(ethernet);
  } else if (ip->getType() == "udp") {
    auto udp = std::make_unique<NvisionUDPConnection>(
        std::make_unique<IPPhy>("udp", ip->getIPAddress(), ip->getPort(), 1), NvisionUDPConnection::kClientIndex,
        getBusClient(), this);
    udp->setLocalPort(udpLocalPort_);
    connection = std::move(udp);
  } else {
    return nullptr;
  }
  connection->setStatusCache(getStatusCache());
  // On a non-zero result the half-loaded link is freed by its unique_ptr and the caller gets null.
  if (connection->loadFromJSON(json) != 0) return nullptr;
  return connection;
}

// True for one entry as well as for none: the default set is a pair, one tcp and one udp, so a
// lone entry counts as incomplete.
bool NvisionEthernetConnectionManager::hasNoTCPServers() const { return getTCPServers().size() < 2; }

void NvisionEthernetConnectionManager::createDefaultTCPServers() {
  // Updating in place: an entry of the same protocol takes the default's
  // settings, a missing one is added.
  for (const char* protocol : {"tcp", "udp"}) {
    NvisionConnectionPointTCPServer entry(NvisionConnectionPointTCPServer::kDefaultPort, protocol);
    entry.setType(kType);
    CJSONPtr json(entry.toJSON());
    addOrUpdateTCPServer(json.get());
  }
}

std::unique_ptr<ConnectionPointTCPServer> NvisionEthernetConnectionManager::createTCPServer(const cJSON* json) {
  auto server = std::make_unique<NvisionConnectionPointTCPServer>();
  if (server->loadFromJSON(json) != 0) return nullptr;
  // An entry stored without a type takes this manager's type; a type that is already set is kept.
  if (server->getType().empty()) {
    printf("Emtpy TCPServer Type Detected. Setting to %s\n", kType);
    server->setType(kType);
  }
  return server;
}

void NvisionEthernetConnectionManager::createServers() {
  // The settings are copied before the lock is taken, so listenersMutex_ is not held during these
  // calls.
  const std::vector<ConnectionPointTCPServer> servers = getTCPServers();
  const std::string address = getListenAddress();
  const std::chrono::milliseconds retry = getBindRetryPeriod();
  std::vector<ThirdPartyUDPServerThread*> started;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // While either list holds a server, a further call does nothing, so changed entries take
    // effect only after the running servers are stopped. If no entry was enabled, both lists stay
    // empty and a later call tries again.
    if (!udpServers_.empty() || !listeners_.empty()) return;
    zlog(LOG_INFO, "Creating Nvision UDP servers...\n");
    // Counts enabled UDP entries only. With a disabled udp, a tcp and an enabled udp entry, the
    // last one gets index 1.
    int udpIndex = 0;
    for (const ConnectionPointTCPServer& server : servers) {
      if (!server.isEnabled()) continue;
      if (server.getProtocol() == "tcp") {
        auto listener = std::make_unique<ThirdPartyServerThread>(server, this, address, retry);
        listener->start();
        listeners_.push_back(std::move(listener));
      } else if (server.getProtocol() == "udp") {
        // The phy carries the wildcard address; the address to bind is handed to the thread by
        // setBindAddress below.
        auto connection = std::make_unique<NvisionUDPConnection>(
            std::make_unique<IPPhy>("udp", "0.0.0.0", server.getPort(), 0), ++udpIndex, getBusClient(), this);
        connection->setStatusCache(getStatusCache());
        // The thread has to be built before `connection` is moved into `point`, because the move
        // leaves `connection` null. The object itself stays where it is.
        auto thread = std::make_unique<ThirdPartyUDPServerThread>(*connection);
        thread->setBindAddress(address);
        thread->setBindRetryPeriod(retry);
        std::unique_ptr<ConnectionPoint> point = std::move(connection);
        addConnectionPoint(point);
        started.push_back(thread.get());
        udpServers_.push_back(std::move(thread));
      }
    }
  }
  // UDP threads start once their points have been offered to the manager and the lock is released,
  // whereas the TCP listeners above start while it is held.
  for (ThirdPartyUDPServerThread* thread : started) thread->start();
}

void NvisionEthernetConnectionManager::stopServers() {
  std::vector<std::unique_ptr<ThirdPartyUDPServerThread>> stopping;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // The list is swapped out under the lock and joined outside it, so a thread that needs
    // listenersMutex_ while finishing cannot deadlock with the join. A second call finds an empty
    // list and goes straight to the base class.
    stopping.swap(udpServers_);
  }
  for (auto& thread : stopping) {
    // end() comes before join(), which would otherwise wait on a thread nobody has told to stop.
    thread->end();
    thread->join();
  }
  ThirdPartyConnectionManager::stopServers();
}

// The pointers are borrowed: stopServers destroys the threads, so do not keep them beyond that.
std::vector<ThirdPartyUDPServerThread*> NvisionEthernetConnectionManager::udpServers() const {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  std::vector<ThirdPartyUDPServerThread*> out;
  for (const auto& thread : udpServers_) out.push_back(thread.get());
  return out;
}

uint8_t NvisionEthernetConnectionManager::serverOffset(const ConnectionPointTCPServer& server) const {
  // The listener holds a plain copy of its entry; the offset lives in the
  // stored one.
  CJSONPtr json(toJSON());
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(json.get(), "tcpServer")) {
    NvisionConnectionPointTCPServer stored;
    // The port alone is not enough, as the default tcp and udp entries share one. The first match
    // wins, an entry that does not load is skipped, and without a match the offset is 0.
    if (stored.loadFromJSON(entry) == 0 && stored.getPort() == server.getPort() &&
        stored.getProtocol() == server.getProtocol()) {
      return stored.offset;
    }
  }
  return 0;
}

int NvisionEthernetConnectionManager::acceptConnection(const ConnectionPointTCPServer& server, int socket,
                                                       const std::string& peerAddress, int acceptCount) {
  // Cache, offset and connected state are set before addConnectionPoint, because from then on
  // other threads can reach the link through points_. The return value is 1 even when the link is
  // refused.
  auto connection = std::make_unique<NvisionEthernet>(socket, peerAddress, acceptCount, getBusClient(), this);
  connection->setStatusCache(getStatusCache());
  connection->setOffset(serverOffset(server));
  connection->setConnected(true);
  std::unique_ptr<ConnectionPoint> point = std::move(connection);
  // A refused link is stopped and, still ours, closed with its socket here.
  addConnectionPoint(point);
  return 1;
}

// pointsMutex_ is held through all the visits and is not recursive, so `visit` must not call
// anything that locks it again. Points of other classes are skipped.
template <class Visit>
void NvisionEthernetConnectionManager::forEachNvisionPoint(Visit visit) {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& entry : points_) {
    if (auto* nvision = dynamic_cast<NvisionEthernetConnection*>(entry.second.get())) visit(*nvision);
  }
}

bool NvisionEthernetConnectionManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  // The base class handles the message before pointsMutex_ is taken here, and its result is what
  // the caller gets; the points' handling does not alter it.
  const bool handled = ThirdPartyConnectionManager::handleMessage(message, responses);
  if (message.getVerb() == VERB_CMDRSP) {
    forEachNvisionPoint([&](NvisionEthernetConnection& point) { point.handleTolkResponse(message); });
  }
  return handled;
}

void NvisionEthernetConnectionManager::forwardTakeReply(const std::string& payload) {
  forEachNvisionPoint([&](NvisionEthernetConnection& point) {
    // This return leaves only the lambda, so a disabled or disconnected point is passed over and
    // the next one is still offered the reply.
    if (!point.isEnabled() || !point.isConnected()) return;
    point.offerTakeReply(payload);
  });
}

// ---- NP0010 ----

NvisionSerialConnectionManager::NvisionSerialConnectionManager(ITolkInternalClient* busClient,
                                                               TolkaStatusCache* cache,
                                                               std::vector<DeviceConnectionDetails> routers)
    : ThirdPartyConnectionManager(kName, kType, busClient, cache, std::move(routers)) {
  CJSONPtr serial = parseCJSONPtr(R"({"type":"serial","baudRate":115200})");
  // If the phy cannot be created the template is left out, so this never puts a null into phys_.
  if (auto phy = ConnectionPointPhy::createFromJSON(serial.get())) phys_.push_back(std::move(phy));
}

std::unique_ptr<ConnectionPoint> NvisionSerialConnectionManager::createConnectionPoint(const cJSON* json) {
  std::unique_ptr<ConnectionPointPhy> phy = firstPhy(json, "NvisionSerialConnectionManager");
  const auto* serial = dynamic_cast<const SerialPhy*>(phy.get());
  // The null test comes first because `phy` itself may be null; a non-null `serial` proves that
  // `phy` can be dereferenced.
  if (serial == nullptr || phy->getType() != "serial") return nullptr;
  auto link = std::make_unique<NvisionSerial>(getBusClient(), this, serial->getPort());
  link->setSerialRegistrar(registrar_);
  link->setStatusCache(getStatusCache());
  if (link->loadFromJSON(json) != 0) return nullptr;
  return link;
}

bool NvisionSerialConnectionManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  const bool handled = ThirdPartyConnectionManager::handleMessage(message, responses);
  const unsigned verb = message.getVerb();
  // Serial links also receive VERB_CMDNOT, which the network manager does not pass to its points.
  // Other verbs return before the lock is taken.
  if (verb != VERB_CMDRSP && verb != VERB_CMDNOT) return handled;
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& entry : points_) {
    if (auto* nvision = dynamic_cast<NvisionSerialConnection*>(entry.second.get())) nvision->handleTolkResponse(message);
  }
  return handled;
}
