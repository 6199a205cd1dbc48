#pragma once
// Owner of the bridge's ZelkTalk links. ZelkTalk controllers only connect
// in: the manager listens on its server entry (TCP 7788 unless its container
// file says otherwise) and makes a ZelkTalkEthernet of every accepted
// socket. No point is ever built from connection-point JSON, and bus
// messages get the base handling only.
#include <memory>

#include "protoframework/ThirdPartyConnectionManager.h"

class ZelkTalkConnectionManager : public ThirdPartyConnectionManager {
 public:
  static constexpr const char* kName = "ZelkTalk";
  static constexpr int kDefaultPort = 7788;

  ZelkTalkConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache);
  // The listener hands sockets to the point map: it stops before the map goes.
  ~ZelkTalkConnectionManager() override;

  // ZelkTalk points exist only for accepted controllers.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON*) override { return nullptr; }
  // Appends the server on 7788.
  void createDefaultTCPServers() override;
  // The controller's point, connected, given the cache and the packet log,
  // and added (which starts its receive thread). 1 when the manager took it;
  // 0 when it was refused (the socket is then closed).
  int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                       int acceptCount) override;
};
