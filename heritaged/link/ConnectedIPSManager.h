#pragma once
// heritaged's one connection manager (type "QZ", points of type "Zelk QZ"):
// it owns every QZ connection point, offers them the route controller's
// results (CMDRSP) and announcements (CMDNOT) so their panels get answers,
// and relays GDP traffic from one point to the others.
//
// The gateway links and the passthrough server are made through the link
// factory the daemon gives it (their classes build on this folder). A link
// pointed at 127.0.0.1 is refused: that address is heritaged's own server.
//
// Locking: the server mutex guards the passthrough server and is held while
// relaying to its clients, before the server's own client lock.
#include <memory>
#include <mutex>
#include <string>

#include "common/client/ITolkInternalClient.h"
#include "heritaged/link/QZPassthrough.h"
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
  // The passthrough server for the first server entry when it is enabled
  // and none runs yet.
  void createServers() override;
  // Ends and joins the passthrough server.
  void stopServers() override;
  // Tells the passthrough clients the system is ready.
  void notifyPassthroughClients();
  // A gateway link from its JSON; null when it does not load or points at
  // 127.0.0.1.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  // Also to every passthrough client but `source`.
  void relayQZPacket(QZConnectionPoint& source, const QZPacket& packet);
  bool hasPassthroughServer() const;

  // The shared "device" handling; then a CMDRSP or CMDNOT is offered to every
  // QZ point. The result is the shared handling's.
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;
  // Hands a GDP packet received on `source` to the passthrough clients
  // (not when it came from a gateway link) and to every other QZ point.
  void relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet);

  // ---- settings (before the points are made) ----
  void setLinkFactory(QZLinkFactory factory) { factory_ = std::move(factory); }

 private:
  QZLinkFactory factory_;
  mutable std::mutex serverMutex_;
  std::unique_ptr<QZPassthrough> passthrough_;
};
