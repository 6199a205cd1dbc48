#pragma once
// heritaged's one connection manager (type "QZ", points of type "Zelk QZ"):
// it owns every QZ connection point, offers them the route controller's
// results (CMDRSP) and announcements (CMDNOT) so their panels get answers,
// and relays GDP traffic from one point to the others.
//
// The gateway links, the passthrough server and its clients are not built
// yet: no connection point is made from a file or a bus request, and the
// server hooks do nothing.
#include <string>

#include "common/client/ITolkInternalClient.h"
#include "heritaged/protocol/GDPPacket.h"
#include "protoframework/ThirdPartyConnectionManager.h"

class QZConnectionPoint;

class ConnectedIPSManager : public ThirdPartyConnectionManager {
 public:
  static constexpr const char* kType = "QZ";
  static constexpr const char* kPointType = "Zelk QZ";
  static constexpr int kPassthroughPort = 5000;

  ConnectedIPSManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache);
  ~ConnectedIPSManager() override;

  // The passthrough server's entry (port 5000) when there is no server entry.
  void addDefaultServers();
  void createDefaultTCPServers() override;
  // The passthrough server comes with the gateway links: nothing to start.
  void createServers() override;
  // Tells the passthrough clients the system is ready (none yet).
  void notifyPassthroughClients();

  // The shared "device" handling; then a CMDRSP or CMDNOT is offered to every
  // QZ point. The result is the shared handling's.
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;
  // Hands a GDP packet received on `source` to every other QZ point.
  void relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet);
};
