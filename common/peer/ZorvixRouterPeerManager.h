#pragma once
// peerlinkd's peer list: the peer links to the remote frames, with the rules
// that decide which of this frame's messages go to them.
#include "common/peer/ZorvixNodeConnectionPointManager.h"

class ZorvixRouterPeerManager : public ZorvixNodeConnectionPointManager {
 public:
  ZorvixRouterPeerManager(const std::string& containerPath, ITolkaMessageForwarder* forwarder)
      : ZorvixNodeConnectionPointManager(containerPath, forwarder) {}

  // Holds back this frame's connection-point configuration, its "system"
  // traffic (except the web application's messages to connID 100), device
  // information requests, and database answers meant for another frame.
  FilterVerdict masterFilter(DispatcherPeerClient& peer, TolkInternalMessage& message) override;

  // The top-level "id" string of a JSON text, read only as far as needed.
  // false when there is none.
  static bool readTopLevelId(std::string_view text, std::string& id);
};
