#pragma once
// The gateway links and the passthrough server as heritaged makes them,
// from its command line's settings.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "heritaged/link/QZPassthrough.h"

namespace heritaged {

struct QZLinkSettings {
  int gatewayPort = 5000;     // the port every gateway link connects to
  std::chrono::milliseconds gatewayTick{1000};  // a gateway link's idle tick
  std::string listenAddress;  // the passthrough server's; empty: every address
  // The frame's name, which the server gives as the unit's name.
  std::function<std::string()> frameName;
  std::vector<std::string> allowedPeers;  // the passthrough clients'; empty: any
};

QZLinkFactory makeLinkFactory(const QZLinkSettings& settings);

}  // namespace heritaged
