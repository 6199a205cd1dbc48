#pragma once
// What the manager needs of the passthrough server (control programs that
// reach the QZ units through heritaged as through a gateway), and how the
// daemon makes the server and the gateway links, whose classes build on
// this folder.
#include <functional>
#include <memory>

#include "common/connection/ConnectionPoint.h"
#include "common/connection/ConnectionPointTCPServer.h"
#include "common/bus/TolkInternalMessage.h"
#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/QZPacket.h"

class ConnectedIPSManager;
class QZConnectionPoint;

class QZPassthrough {
 public:
  // Ends and joins the server's thread; its clients go with it.
  virtual ~QZPassthrough() = default;
  // To every welcomed client but `source`, as bare frames.
  virtual void relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) = 0;
  virtual void relayQZPacket(QZConnectionPoint& source, const QZPacket& packet) = 0;
  // A route controller CMDRSP or CMDNOT, for the clients' panels.
  virtual void forwardRouteMessage(TolkInternalMessage& message) = 0;
  // The system became ready: every client is announced again.
  virtual void notifyClients() = 0;
};

struct QZLinkFactory {
  // An unloaded gateway link.
  std::function<std::unique_ptr<QZConnectionPoint>(ConnectedIPSManager&)> gatewayLink;
  // A started passthrough server on `server`'s port, or null.
  std::function<std::unique_ptr<QZPassthrough>(ConnectedIPSManager&, const ConnectionPointTCPServer& server)>
      passthrough;
};
