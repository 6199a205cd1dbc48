/*
 * Builds the two closures that make the gateway links and the passthrough server. Each holds its
 * own copy of the settings, so the caller's object may go once makeLinkFactory returns; whatever
 * the frameName function itself refers to must live on.
 */
#include "heritaged/passthrough/QZLinks.h"

#include "heritaged/ips/IPSClientConnection.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/passthrough/PassthroughServer.h"

namespace heritaged {

QZLinkFactory makeLinkFactory(const QZLinkSettings& settings) {
  QZLinkFactory factory;
  factory.gatewayLink = [settings](ConnectedIPSManager& manager) -> std::unique_ptr<QZConnectionPoint> {
    auto link = std::make_unique<IPSClientConnection>(manager.getBusClient(), &manager);
    link->setServerPort(settings.gatewayPort);
    link->setTick(settings.gatewayTick);
    return link;
  };
  factory.passthrough = [settings](ConnectedIPSManager& manager,
                                   const ConnectionPointTCPServer& server) -> std::unique_ptr<QZPassthrough> {
    PassthroughServer::Settings own;
    own.port = server.getPort();
    own.listenAddress = settings.listenAddress;
    own.allowedPeers = settings.allowedPeers;
    own.frameName = settings.frameName;
    auto passthrough = std::make_unique<PassthroughServer>(manager, own);
    // A server that cannot bind or listen is destroyed here, and the caller gets null.
    if (!passthrough->start()) return nullptr;
    return passthrough;
  };
  return factory;
}

}  // namespace heritaged
