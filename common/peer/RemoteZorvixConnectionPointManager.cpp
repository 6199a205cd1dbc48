/*
 * Offers the daemon's local bus traffic to the peer links and builds the connection points that
 * own those links. Both share the one peer manager passed in, which is not owned and must outlive
 * this object and its points.
 */
#include "common/peer/RemoteZorvixConnectionPointManager.h"

#include "common/client/ITolkInternalClient.h"
#include "common/peer/RemoteZorvixConnectionPoint.h"
#include "common/peer/ZorvixRouterPeerManager.h"

RemoteZorvixConnectionPointManager::RemoteZorvixConnectionPointManager(ITolkInternalClient* busClient,
                                                                       ZorvixRouterPeerManager* peers,
                                                                       bool skipLoopback)
    : ConnectionPointManager("zorvix", "zorvix", busClient), peers_(peers), skipLoopback_(skipLoopback) {
  auto phy = std::make_unique<TCPPhy>();
  CJSONPtr json(cJSON_Parse(R"({"type":"tcp","ipAddress":"192.168.1.2","port":15000,"server":true})"));
  phy->loadFromJSON(json.get());
  phys_.push_back(std::move(phy));
}

// The base class handles the message before the peers are offered it. The result is the base
// class's alone, so a message can be relayed and still be reported as not handled.
bool RemoteZorvixConnectionPointManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  const bool handled = ConnectionPointManager::handleMessage(message, responses);
  if (peers_) peers_->forwardMasterToPeers(message);
  return handled;
}

std::unique_ptr<ConnectionPoint> RemoteZorvixConnectionPointManager::createConnectionPoint(const cJSON* json) {
  auto point = std::make_unique<RemoteZorvixConnectionPoint>(getBusClient(), this, peers_, skipLoopback_);
  if (point->loadFromJSON(json) != 0) return nullptr;
  // This frame itself: linking to it would hand its own traffic back to it.
  if (point->isLoopbackSkipped()) return nullptr;
  // The subscription is made only once a point has been accepted, so a refused configuration does
  // not widen what the daemon receives.
  if (ITolkInternalClient* client = getBusClient()) client->subscribe("device*");
  return point;
}
