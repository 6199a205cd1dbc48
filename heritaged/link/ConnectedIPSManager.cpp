#include "heritaged/link/ConnectedIPSManager.h"

#include "common/connection/ConnectionPointTCPServer.h"
#include "common/util/Utilities.h"
#include "heritaged/link/QZConnectionPoint.h"

ConnectedIPSManager::ConnectedIPSManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache)
    : ThirdPartyConnectionManager(kType, kType, busClient, statusCache, {}) {
  addSubtype(kPointType);
  auto tcp = std::make_unique<TCPPhy>();
  CJSONPtr json(cJSON_Parse(R"({"type":"tcp","ipAddress":"192.168.1.2","port":5000,"server":true})"));
  tcp->loadFromJSON(json.get());
  phys_.push_back(std::move(tcp));
  phys_.push_back(std::make_unique<HBusPhy>("/dev/ttyS3"));
}

ConnectedIPSManager::~ConnectedIPSManager() { stopServers(); }

void ConnectedIPSManager::addDefaultServers() {
  if (hasNoTCPServers()) createDefaultTCPServers();
}

void ConnectedIPSManager::createDefaultTCPServers() {
  auto server = std::make_unique<ConnectionPointTCPServer>(kPassthroughPort);
  server->setType(getType());
  addTCPServer(std::move(server));
}

void ConnectedIPSManager::createServers() {}

void ConnectedIPSManager::notifyPassthroughClients() {}

bool ConnectedIPSManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  const bool handled = ThirdPartyConnectionManager::handleMessage(message, responses);
  const unsigned verb = message.getVerb();
  if (verb == VERB_CMDRSP || verb == VERB_CMDNOT) {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    for (auto& entry : points_) {
      if (auto* point = dynamic_cast<QZConnectionPoint*>(entry.second.get())) point->handleRouteMessage(message);
    }
  }
  return handled;
}

void ConnectedIPSManager::relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& entry : points_) {
    auto* point = dynamic_cast<QZConnectionPoint*>(entry.second.get());
    if (point != nullptr && point != &source) point->relayGDPPacket(source, packet);
  }
}
