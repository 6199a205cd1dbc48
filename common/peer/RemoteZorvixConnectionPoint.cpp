/*
 * Ties a peer link to the life of a connection point. start looks the link up in the peer manager
 * by the point's uniqueID, or builds and lists a new one, and gives it the forwarder, the shared
 * relay history and this point as owner. stop disconnects the link and leaves it listed, while the
 * destructor removes it. When the point goes from not connected to connected, setConnected sends
 * two requests through the local bus client.
 */
#include "common/peer/RemoteZorvixConnectionPoint.h"

#include "common/bus/ITolkaMessageForwarder.h"
#include "common/client/ITolkInternalClient.h"
#include "common/peer/ZorvixRouterPeerConnection.h"
#include "common/peer/ZorvixRouterPeerManager.h"
#include "common/router/RouteOperation.h"
#include "platform/Log.h"

using zorvix::zlog;

RemoteZorvixConnectionPoint::RemoteZorvixConnectionPoint(ITolkInternalClient* busClient,
                                                         AbstractConnectionPointManager* manager,
                                                         ZorvixRouterPeerManager* peers, bool skipLoopback)
    : ConnectionPoint("remoteZorvix", busClient, manager), peers_(peers), skipLoopback_(skipLoopback) {
  setDeletable(true);
}

// The owner is cleared before the link is removed, so the link no longer holds a pointer to this
// point while it is being ended. The local reference is dropped as well, so that it does not keep
// the link alive through removePeer.
RemoteZorvixConnectionPoint::~RemoteZorvixConnectionPoint() {
  if (peers_) {
    const std::string uniqueID = getUniqueID();
    if (auto peer = std::dynamic_pointer_cast<ZorvixRouterPeerConnection>(peers_->findPeer(uniqueID))) {
      peer->setOwner(nullptr);
      peer.reset();
      peers_->removePeer(uniqueID);
    }
  }
  if (isConnected()) ConnectionPoint::stop();
}

// true says only that the first phy is TCP. The outputs are reset to an empty address and port 0
// before they are read, and start tests for those values itself.
bool RemoteZorvixConnectionPoint::tcpAddress(std::string& ipAddress, int& port) const {
  CJSONPtr phy(phyToJSON(0));
  std::string type;
  if (!phy || !AbstractJSONBackedData::getStringItem(phy.get(), "type", type) || type != "tcp") return false;
  ipAddress.clear();
  port = 0;
  AbstractJSONBackedData::getStringItem(phy.get(), "ipAddress", ipAddress);
  AbstractJSONBackedData::getIntItem(phy.get(), "port", port);
  return true;
}

bool RemoteZorvixConnectionPoint::isLoopbackSkipped() const {
  std::string ipAddress;
  int port = 0;
  return skipLoopback_ && tcpAddress(ipAddress, port) && ipAddress == "127.0.0.1";
}

// The result is 1 or 0, unlike loadFromJSON, where 0 is success. 1 means that the link is already
// up or that an attempt has begun in the background, not that the other frame has answered.
int RemoteZorvixConnectionPoint::start() {
  std::string ipAddress;
  int port = 0;
  const bool tcp = tcpAddress(ipAddress, port);
  if (tcp && skipLoopback_ && ipAddress == "127.0.0.1") return false;
  if (!peers_) return false;
  const std::string uniqueID = getUniqueID();
  ITolkaMessageForwarder* forwarder = peers_->getForwarder();
  if (auto peer = std::dynamic_pointer_cast<ZorvixRouterPeerConnection>(peers_->findPeer(uniqueID))) {
    if (peer->isConnected()) return true;
    // A link that stop left in the list is used again, with its forwarder, history and owner set
    // before it is restarted.
    peer->setForwarder(forwarder);
    peer->setHistory(&peers_->relayHistory());
    peer->setOwner(this);
    peer->connectInBackground();
    return true;
  }
  // The address is needed only to build a new link, so this test comes after the search for a
  // listed one. A TCP phy with port 0 and no listed link gives 0.
  if (!tcp || ipAddress.empty() || port <= 0) return false;
  auto peer = std::make_shared<ZorvixRouterPeerConnection>(ipAddress, port, getName());
  peer->setUniqueID(uniqueID);
  peer->setForwarder(forwarder);
  peer->setHistory(&peers_->relayHistory());
  peer->setOwner(this);
  // In the list before it runs, so its first messages find it there.
  peers_->addPeer(peer);
  peer->connectInBackground();
  return true;
}

// The state is cleared even when there is no peer manager or no listed link.
void RemoteZorvixConnectionPoint::stop() {
  ConnectionPoint::setConnected(false);
  if (!peers_) return;
  if (auto peer = peers_->findPeer(getUniqueID())) peer->disconnect();
}

void RemoteZorvixConnectionPoint::setConnected(bool connected) {
  // The old state has to be read before the base class stores the new one. Only the step from
  // false to true sends the requests, so a repeated true sends nothing.
  const bool was = isConnected();
  ConnectionPoint::setConnected(connected);
  if (connected && !was) {
    requestDatabaseLists();
    requestRouteStatus();
  }
}

void RemoteZorvixConnectionPoint::requestDatabaseLists() {
  ITolkInternalClient* client = getBusClient();
  if (!client) return;
  cJSON* body = cJSON_CreateObject();
  cJSON* names = cJSON_AddArrayToObject(body, "objectName");
  cJSON_AddItemToArray(names, cJSON_CreateString("logicalSources"));
  cJSON_AddItemToArray(names, cJSON_CreateString("logicalDests"));
  TolkInternalMessage get(VERB_GET, "db", body);
  client->sendMessage(get);
}

void RemoteZorvixConnectionPoint::requestRouteStatus() {
  ITolkInternalClient* client = getBusClient();
  if (!client) return;
  // One operation with all 64 level bits set and the destination range 0 to 4095 asks for
  // everything in a single command.
  RouteOperation everything;
  everything.levels = LevelMask(~uint64_t{0});
  everything.setDestRange(0, 4095);
  CMDMessage cmd(std::vector<RouteOperation>{everything}, "stat", 0);
  client->sendMessage(cmd);
}
