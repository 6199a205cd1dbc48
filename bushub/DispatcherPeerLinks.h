#pragma once
// The dispatcher's peer frames: the peer manager (with the default filters)
// behind the server's seam. It relays what the server routes, takes the
// "system.connection" requests about "Zorvix Peer" connection points, and
// stops messages that come back round from linked frames.
//
// The peer list may be changed over the bus only by the frame's own trusted
// owners: a local (loopback) connection with a trusted connID that is not a
// peer link.
#include <memory>
#include <string>
#include <vector>

#include "bushub/DispatcherSeams.h"
#include "bushub/DispatcherSettings.h"
#include "common/peer/ZorvixNodeConnectionPointManager.h"

class DispatcherPeerLinks : public IDispatcherPeerManager {
 public:
  static constexpr const char* kContainer = "/zelk/etc/ZorvixNodeConnectionPointManager";

  // `forwarder` is the server; the peers hand what they take in to it.
  DispatcherPeerLinks(const DispatcherSettings& settings, ITolkaMessageForwarder& forwarder);
  // Stops every peer link.
  ~DispatcherPeerLinks() override;

  // The -u peers: "host" or "host:port" (port 15000 by default), each linked
  // as "testZorvix". Then starts every peer.
  void addStartupPeers(const std::vector<std::string>& hosts);

  int forwardMasterToPeers(TolkInternalConnection* sender, TolkInternalMessage& message) override;
  bool handleConnectionPointRequest(TolkInternalConnection* sender, TolkInternalMessage& message,
                                    std::vector<TolkInternalMessage*>& responses) override;
  bool admitFromPeerLink(TolkInternalMessage& message, std::unique_lock<std::mutex>& handOver) override;

  ZorvixNodeConnectionPointManager& manager() { return manager_; }

  // "host[:port]" split; false when the text is not usable.
  static bool splitHostPort(const std::string& text, std::string& host, int& port);
  static bool isLoopbackAddress(const std::string& address);

 private:
  [[maybe_unused]] const DispatcherSettings& settings_;
  ZorvixNodeConnectionPointManager manager_;
};
