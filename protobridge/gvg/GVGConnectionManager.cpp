/*
 * Makes the links of the GVG protocol from two sides: configured entries become outgoing TCP or
 * serial links, and sockets taken by a listener are wrapped in links of their own. Both ways pass
 * through applySettings, so a link has its status cache and timings before it is loaded or marked
 * connected. Listener entries are made here too, as a default or from JSON.
 */
#include "protobridge/gvg/GVGConnectionManager.h"

#include <cstdio>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/gvg/GVGNativeEthernet.h"
#include "protobridge/gvg/GVGNativeRouter.h"
#include "protobridge/gvg/GVGNativeXPointPollThread.h"

using zorvix::zlog;

namespace {

// The remote address offered in the template of an outgoing link.
constexpr const char* kTemplateAddress = "192.168.1.100";

}  // namespace

GVGConnectionManager::GVGConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* cache,
                                           std::vector<DeviceConnectionDetails> routers)
    : ThirdPartyConnectionManager(kName, kDescription, busClient, cache, std::move(routers)),
      pendingTimeout_(GVGNativeRouter::kDefaultPendingTimeout),
      pollInterval_(GVGNativeXPointPollThread::kDefaultInterval) {
  phys_.push_back(std::make_unique<IPPhy>("tcp", kTemplateAddress, GVGConnectionPointTCPServer::kDefaultPort, 1));
  CJSONPtr serial = parseCJSONPtr(R"({"type":"serial","portType":"RS-232","baudRate":9600,"parity":"none",)"
                                  R"("stopBits":1})");
  // If the serial template yields no phy, only the TCP one is offered.
  if (auto phy = ConnectionPointPhy::createFromJSON(serial.get())) phys_.push_back(std::move(phy));
}

// Stopping the servers here, not in a base destructor, keeps the acceptConnection override and the
// timings it reads alive until then.
GVGConnectionManager::~GVGConnectionManager() { stopServers(); }

void GVGConnectionManager::createDefaultTCPServers() {
  auto server = std::make_unique<GVGConnectionPointTCPServer>(GVGConnectionPointTCPServer::kDefaultPort);
  server->setType(kName);
  addTCPServer(std::move(server));
}

std::unique_ptr<ConnectionPointTCPServer> GVGConnectionManager::createTCPServer(const cJSON* json) {
  auto server = std::make_unique<GVGConnectionPointTCPServer>();
  if (server->loadFromJSON(json) != 0) return nullptr;
  if (server->getType().empty()) {
    printf("Emtpy TCPServer Type Detected. Setting to %s\n", kName);
    server->setType(kName);
  }
  return server;
}

// Must run before a link creates devices: createDevice hands the pending timeout to the router it
// makes and the poll interval to the thread it may start.
void GVGConnectionManager::applySettings(GVGNativeConnection& connection) const {
  connection.setStatusCache(getStatusCache());
  connection.setPendingTimeout(pendingTimeout_);
  connection.setPollInterval(pollInterval_);
}

int GVGConnectionManager::acceptConnection(const ConnectionPointTCPServer& server, int socket,
                                           const std::string& peerAddress, int acceptCount) {
  auto connection = std::make_unique<GVGNativeEthernet>(socket, peerAddress, acceptCount, getBusClient(), this);
  applySettings(*connection);
  connection->setConnected(true);
  GVGConnectionPointTCPServer options;
  // If no stored entry matches the server, the link keeps the echo default it was constructed
  // with.
  if (storedServer(server, options)) connection->setLayer4EchoDefaultIsOn(options.layer4EchoDefaultIsOn);
  std::unique_ptr<ConnectionPoint> point = std::move(connection);
  // A refused link is stopped and, still ours, closed with its socket here.
  addConnectionPoint(point);
  // The result is 1 for a refused link as well.
  return 1;
}

std::unique_ptr<ConnectionPoint> GVGConnectionManager::createConnectionPoint(const cJSON* json) {
  const cJSON* phys = cJSON_GetObjectItemCaseSensitive(json, "phy");
  std::unique_ptr<ConnectionPointPhy> phy;
  // Only the first element of the array is used; a "phy" that is not an array counts as missing.
  if (cJSON_IsArray(phys) && cJSON_GetArraySize(phys) > 0) {
    phy = ConnectionPointPhy::createFromJSON(cJSON_GetArrayItem(phys, 0));
  }
  if (!phy) {
    zlog(LOG_ERR, "Error GVGConnectionManager::createNewConnection: no phy details configured.\n");
    return nullptr;
  }
  std::unique_ptr<GVGNativeConnection> connection;
  if (phy->getType() == "tcp") {
    const auto* ip = dynamic_cast<const IPPhy*>(phy.get());
    if (ip == nullptr || ip->getServer() == 0) return nullptr;
    auto ethernet = std::make_unique<GVGNativeEthernet>(getBusClient(), this);
    // Set while the pointer still has the Ethernet type, since the connection variable below only
    // knows the common base.
    ethernet->tcp().setReconnectPeriod(reconnectPeriod_);
    connection = std::move(ethernet);
  } else if (phy->getType() == "serial") {
    const auto* serial = dynamic_cast<const SerialPhy*>(phy.get());
    // A phy that calls itself serial but is not a SerialPhy gives an empty port name.
    auto link = std::make_unique<GVGNativeSerial>(getBusClient(), this, serial ? serial->getPort() : "");
    link->setSerialRegistrar(registrar_);
    link->setAckWait(ackWait_);
    connection = std::move(link);
  } else {
    return nullptr;
  }
  applySettings(*connection);
  // A failed load destroys the link on return.
  if (connection->loadFromJSON(json) != 0) return nullptr;
  return connection;
}
