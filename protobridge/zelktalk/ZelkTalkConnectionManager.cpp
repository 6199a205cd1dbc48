/*
 * Sets up the listening side of ZelkTalk and turns each accepted socket into a connection point. A
 * point is fully equipped before it is added, because adding it starts its receive thread.
 */
#include "protobridge/zelktalk/ZelkTalkConnectionManager.h"

#include "common/util/Utilities.h"
#include "protoframework/ThirdPartyCommsLog.h"
#include "protobridge/zelktalk/ZelkTalkEthernet.h"

ZelkTalkConnectionManager::ZelkTalkConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache)
    : ThirdPartyConnectionManager(kName, ZelkTalkConnection::kType, busClient, statusCache, {}) {
  auto phy = std::make_unique<TCPPhy>();
  // The port repeats kDefaultPort as text, so a change to one needs the other changed too.
  CJSONPtr json(cJSON_Parse(R"({"type":"tcp","ipAddress":"192.168.1.2","port":7788,"server":true})"));
  phy->loadFromJSON(json.get());
  phys_.push_back(std::move(phy));
}

// Stopping has to happen in this destructor: once its body ends, virtual calls no longer reach
// this class's acceptConnection().
ZelkTalkConnectionManager::~ZelkTalkConnectionManager() { stopServers(); }

void ZelkTalkConnectionManager::createDefaultTCPServers() {
  auto server = std::make_unique<ConnectionPointTCPServer>(kDefaultPort);
  server->setType(getType());
  addTCPServer(std::move(server));
}

int ZelkTalkConnectionManager::acceptConnection(const ConnectionPointTCPServer&, int socket,
                                                const std::string& peerAddress, int acceptCount) {
  auto connection = std::make_unique<ZelkTalkEthernet>(socket, peerAddress, acceptCount, getBusClient(), this);
  connection->setStatusCache(getStatusCache());
  connection->setPacketLog(thirdPartyCommsLog());
  connection->setConnected(true);
  // addConnectionPoint() works on a base-class pointer, so ownership moves to point and connection
  // is empty from here on.
  std::unique_ptr<ConnectionPoint> point = std::move(connection);
  // A refused point is stopped and still ours: it closes its socket as it goes.
  return addConnectionPoint(point) == AddOutcome::Added ? 1 : 0;
}
