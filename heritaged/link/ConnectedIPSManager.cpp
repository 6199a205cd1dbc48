/*
 * Passes traffic between the QZ points and a passthrough server that may or may not be running.
 * Points and server come from the factory, and without its functions neither is made. A GDP packet
 * goes to the server's clients and then to the other points, while route messages go to the points
 * first and then to the server. Where both locks are held, pointsMutex_ is taken before
 * serverMutex_, and teardown ends the server before the points.
 */
#include "heritaged/link/ConnectedIPSManager.h"

#include "common/connection/ConnectionPointTCPServer.h"
#include "common/util/Utilities.h"
#include "heritaged/link/QZConnectionPoint.h"
#include "platform/Log.h"

ConnectedIPSManager::ConnectedIPSManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache)
    : ThirdPartyConnectionManager(kType, kType, busClient, statusCache, {}) {
  addSubtype(kPointType);
  auto tcp = std::make_unique<TCPPhy>();
  CJSONPtr json(cJSON_Parse(R"({"type":"tcp","ipAddress":"192.168.1.2","port":5000,"server":true})"));
  tcp->loadFromJSON(json.get());
  phys_.push_back(std::move(tcp));
  phys_.push_back(std::make_unique<HBusPhy>("/dev/ttyS3"));
}

ConnectedIPSManager::~ConnectedIPSManager() {
  // Both steps belong here: by the time the base destructor runs, serverMutex_ and passthrough_
  // are gone, while link threads could still call in.
  stopServers();
  // The links' threads relay packets through this manager until they end.
  destroyConnectionPoints();
}

void ConnectedIPSManager::stopServers() {
  std::unique_ptr<QZPassthrough> server;
  {
    std::lock_guard<std::mutex> lock(serverMutex_);
    server = std::move(passthrough_);
  }
  // Destroyed outside the lock: a server thread calling back into a method that takes serverMutex_
  // could otherwise never finish and be joined.
  server.reset();
  ThirdPartyConnectionManager::stopServers();
}

bool ConnectedIPSManager::hasPassthroughServer() const {
  std::lock_guard<std::mutex> lock(serverMutex_);
  return passthrough_ != nullptr;
}

std::unique_ptr<ConnectionPoint> ConnectedIPSManager::createConnectionPoint(const cJSON* json) {
  if (!factory_.gatewayLink) return nullptr;
  std::unique_ptr<QZConnectionPoint> point = factory_.gatewayLink(*this);
  if (!point || point->loadFromJSON(json) != 0) return nullptr;
  CJSONPtr phy(point->phyToJSON(0));
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(phy.get(), "type");
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
  if (cJSON_IsString(type) && std::string(type->valuestring) == "tcp" && cJSON_IsString(address) &&
      std::string(address->valuestring) == "127.0.0.1") {
    zorvix::zlog(LOG_ERR, "ConnectedIPSManager: link %s to 127.0.0.1 refused\n", point->getUniqueID().c_str());
    return nullptr;
  }
  point->setStatusCache(getStatusCache());
  return point;
}

void ConnectedIPSManager::addDefaultServers() {
  if (hasNoTCPServers()) createDefaultTCPServers();
}

void ConnectedIPSManager::createDefaultTCPServers() {
  auto server = std::make_unique<ConnectionPointTCPServer>(kPassthroughPort);
  server->setType(getType());
  addTCPServer(std::move(server));
}

void ConnectedIPSManager::createServers() {
  const std::vector<ConnectionPointTCPServer> servers = getTCPServers();
  // The first entry alone decides: with a disabled first and an enabled second, nothing starts.
  if (servers.empty() || !servers.front().isEnabled() || !factory_.passthrough) return;
  std::lock_guard<std::mutex> lock(serverMutex_);
  if (passthrough_) return;
  passthrough_ = factory_.passthrough(*this, servers.front());
}

void ConnectedIPSManager::notifyPassthroughClients() {
  std::lock_guard<std::mutex> lock(serverMutex_);
  if (passthrough_) passthrough_->notifyClients();
}

void ConnectedIPSManager::relayQZPacket(QZConnectionPoint& source, const QZPacket& packet) {
  // Held for the whole call, so stopServers() cannot take the server away in mid-relay; once it
  // has, packets are dropped here.
  std::lock_guard<std::mutex> lock(serverMutex_);
  if (passthrough_) passthrough_->relayQZPacket(source, packet);
}

bool ConnectedIPSManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  const bool handled = ThirdPartyConnectionManager::handleMessage(message, responses);
  const unsigned verb = message.getVerb();
  if (verb == VERB_CMDRSP || verb == VERB_CMDNOT) {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    for (auto& entry : points_) {
      if (auto* point = dynamic_cast<QZConnectionPoint*>(entry.second.get())) point->handleRouteMessage(message);
    }
    std::lock_guard<std::mutex> serverLock(serverMutex_);
    if (passthrough_) passthrough_->forwardRouteMessage(message);
  }
  return handled;
}

void ConnectedIPSManager::relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) {
  if (source.linkType() == QZConnectionPoint::kGatewayClient) return;
  {
    // Released before pointsMutex_ is taken: handleMessage() locks the points and then the server,
    // so holding both here in the other order could deadlock.
    std::lock_guard<std::mutex> serverLock(serverMutex_);
    if (passthrough_) passthrough_->relayGDPPacket(source, packet);
  }
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& entry : points_) {
    auto* point = dynamic_cast<QZConnectionPoint*>(entry.second.get());
    if (point != nullptr && point != &source) point->relayGDPPacket(source, packet);
  }
}
