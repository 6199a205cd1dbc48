/*
 * Builds Probel links in two ways: createConnectionPoint turns configured JSON into an outgoing
 * TCP or serial link, and acceptConnection wraps a socket that a listener took. Listener entries
 * carry the protocol options, and serverOptions finds them again by port and type when a
 * controller is accepted. Both ways give a link its status cache and acknowledge wait before
 * handing it over, so a changed wait or reconnect period reaches only links made afterwards.
 */
#include "protobridge/probel/ProbelConnectionManager.h"

#include <unistd.h>

#include <cstdio>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/probel/ProbelEthernetConnection.h"

using zorvix::zlog;

namespace {

// The remote address offered in the template of an outgoing link.
constexpr const char* kTemplateAddress = "192.168.1.100";

}  // namespace

ProbelConnectionManager::ProbelConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* cache,
                                                 std::vector<DeviceConnectionDetails> routers)
    : ThirdPartyConnectionManager(kName, kDescription, busClient, cache, std::move(routers)) {
  // The final 1 marks the phy as "server", which createConnectionPoint insists on for a TCP link;
  // with 0 there, a point made from this template would be refused.
  phys_.push_back(std::make_unique<IPPhy>("tcp", kTemplateAddress, ProbelConnectionPointTCPServer::kDefaultPort, 1));
  CJSONPtr serial = parseCJSONPtr(R"({"type":"serial","portType":"RS-422"})");
  // The serial template goes through the JSON factory and is simply left out when the factory
  // gives none.
  if (auto phy = ConnectionPointPhy::createFromJSON(serial.get())) phys_.push_back(std::move(phy));
}

// The stop has to happen in this destructor and not only in the base: once this body has ended,
// ackWait_ is destroyed and a virtual call to acceptConnection no longer reaches this class.
ProbelConnectionManager::~ProbelConnectionManager() { stopServers(); }

void ProbelConnectionManager::createDefaultTCPServers() {
  auto server = std::make_unique<ProbelConnectionPointTCPServer>(ProbelConnectionPointTCPServer::kDefaultPort);
  // serverOptions matches on the type as well as the port, so the entry needs its type before it
  // is stored.
  server->setType(kName);
  addTCPServer(std::move(server));
}

std::unique_ptr<ConnectionPointTCPServer> ProbelConnectionManager::createTCPServer(const cJSON* json) {
  auto server = std::make_unique<ProbelConnectionPointTCPServer>();
  if (server->loadFromJSON(json) != 0) return nullptr;
  if (server->getType().empty()) {
    printf("Emtpy TCPServer Type Detected. Setting to %s\n", kName);
    server->setType(kName);
  }
  return server;
}

// Writes the manager out as JSON and reads its "tcpServer" entries back one at a time; the first
// with the same port and type wins. This runs once for each accepted controller.
ProbelConnectionPointTCPServer ProbelConnectionManager::serverOptions(const ConnectionPointTCPServer& server) const {
  // The listener holds a plain copy of its entry; the options live in the
  // stored one, which writes them with its JSON.
  CJSONPtr json(toJSON());
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(json.get(), "tcpServer")) {
    ProbelConnectionPointTCPServer stored;
    if (stored.loadFromJSON(entry) == 0 && stored.getPort() == server.getPort() &&
        stored.getType() == server.getType()) {
      return stored;
    }
  }
  // No match still gives a usable entry: the port is kept and the options have their defaults.
  return ProbelConnectionPointTCPServer(server.getPort());
}

int ProbelConnectionManager::acceptConnection(const ConnectionPointTCPServer& server, int socket,
                                              const std::string& peerAddress, int acceptCount) {
  auto connection = std::make_unique<ProbelEthernetConnection>(getBusClient(), this);
  connection->setUniqueID("ProbelSWP08Client" + std::to_string(acceptCount));
  connection->setName("Probel SW-P-08 Remote Client" + std::to_string(acceptCount) + "[" + peerAddress + "]");
  connection->adoptSocket(socket, peerAddress);
  connection->setStatusCache(getStatusCache());
  connection->setAckWait(ackWait_);
  // The options are set before addConnectionPoint, because ProbelConnection expects them before
  // start. The link gets its own values here and keeps no reference to the entry.
  const ProbelConnectionPointTCPServer options = serverOptions(server);
  connection->setProtocolVariant(options.protocolVariant);
  connection->setUseMatrixInsteadOfLevel(options.useMatrixInsteadOfLevel);
  connection->setDoNotWaitForAckResponse(options.doNotWaitForAckResponse);
  zlog(LOG_INFO, options.doNotWaitForAckResponse ? "ProBel Send Packet Behaviour = SEND_WITHOUT_ACK\n"
                                                 : "ProBel Send Packet Behaviour = WAIT_FOR_ACK\n");
  connection->setCollateBatchedConnects(options.collateBatchedConnects);
  connection->setUnusedField(options.unusedField);
  connection->setBatchCollationWindowTime_ms(options.batchCollationWindowTime_ms);
  connection->setBatchCollationSplitAtSize(options.batchCollationSplitAtSize);
  connection->setConnected(true);
  std::unique_ptr<ConnectionPoint> point = std::move(connection);
  // A refused link is stopped and, still ours, closed with its socket here.
  addConnectionPoint(point);
  // The result is 1 whether the link was added or refused, so it does not tell the caller which
  // happened.
  return 1;
}

std::unique_ptr<ConnectionPoint> ProbelConnectionManager::createConnectionPoint(const cJSON* json) {
  const cJSON* phys = cJSON_GetObjectItemCaseSensitive(json, "phy");
  // Only the first phy decides the kind of link; further ones are not looked at here.
  if (!cJSON_IsArray(phys) || cJSON_GetArraySize(phys) == 0) return nullptr;
  std::unique_ptr<ConnectionPointPhy> phy = ConnectionPointPhy::createFromJSON(cJSON_GetArrayItem(phys, 0));
  if (!phy) {
    zlog(LOG_ERR, "Error ProbelConnectionManager::createNewConnection: no phy details configured.\n");
    return nullptr;
  }
  std::unique_ptr<ProbelConnection> connection;
  if (phy->getType() == "tcp") {
    const auto* ip = dynamic_cast<const IPPhy*>(phy.get());
    if (ip == nullptr || ip->getServer() == 0) return nullptr;
    auto ethernet = std::make_unique<ProbelEthernetConnection>(getBusClient(), this);
    // Set while the pointer still has its Ethernet type, since tcp() is not part of
    // ProbelConnection.
    ethernet->tcp().setReconnectPeriod(reconnectPeriod_);
    connection = std::move(ethernet);
  } else if (phy->getType() == "serial") {
    const auto* serial = dynamic_cast<const SerialPhy*>(phy.get());
    auto link = std::make_unique<ProbelSerialConnection>(getBusClient(), this, serial ? serial->getPort() : "");
    link->setSerialRegistrar(registrar_);
    connection = std::move(link);
  } else {
    return nullptr;
  }
  connection->setStatusCache(getStatusCache());
  connection->setAckWait(ackWait_);
  // Runs last, so options from "details" land on a link that already has its cache and wait. On
  // failure the half-made link is destroyed on return.
  if (connection->loadFromJSON(json) != 0) return nullptr;
  return connection;
}
