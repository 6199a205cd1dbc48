#pragma once
// peerlinkd's connection point manager ("zorvix"): the remote frames of the
// active database as RemoteZorvixConnectionPoint objects. Besides the usual
// "device" handling it offers every message the daemon receives on its local
// bus to the peer links, through the peer manager's filters.
#include "common/connection/ConnectionPointManager.h"

class ZorvixRouterPeerManager;

class RemoteZorvixConnectionPointManager : public ConnectionPointManager {
 public:
  RemoteZorvixConnectionPointManager(ITolkInternalClient* busClient, ZorvixRouterPeerManager* peers,
                                     bool skipLoopback);

  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;
  // A point for a remote frame; none for one that does not load or that
  // addresses 127.0.0.1 while loopback is skipped.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;

 private:
  ZorvixRouterPeerManager* const peers_;
  const bool skipLoopback_;
};
