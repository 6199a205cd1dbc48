#include "heritaged/passthrough/QZLinks.h"

#include "heritaged/ips/IPSClientConnection.h"
#include "heritaged/link/ConnectedIPSManager.h"

namespace heritaged {

QZLinkFactory makeLinkFactory(const QZLinkSettings& settings) {
  QZLinkFactory factory;
  factory.gatewayLink = [settings](ConnectedIPSManager& manager) -> std::unique_ptr<QZConnectionPoint> {
    auto link = std::make_unique<IPSClientConnection>(manager.getBusClient(), &manager);
    link->setServerPort(settings.gatewayPort);
    return link;
  };
  return factory;
}

}  // namespace heritaged
