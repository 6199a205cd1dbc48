#pragma once
// A remote frame presented as a connection point of this frame. Starting the
// point opens (or restarts) its peer link in the peer manager; the point is
// connected while the link is. When the link comes up, this frame's database
// lists and route status are asked for on the local bus, so that their
// answers travel to the remote frame.
#include "common/connection/ConnectionPoint.h"

class ZorvixRouterPeerManager;

class RemoteZorvixConnectionPoint : public ConnectionPoint {
 public:
  // `peers` (not owned) holds the peer links; with skipLoopback, a point
  // addressing 127.0.0.1 (this frame) never links.
  RemoteZorvixConnectionPoint(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                              ZorvixRouterPeerManager* peers, bool skipLoopback);
  // Ends and removes the point's peer link.
  ~RemoteZorvixConnectionPoint() override;

  // Opens the peer link; false when the point has no usable TCP phy.
  int start() override;
  // Disconnects the peer link (which stays listed).
  void stop() override;
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override { return nullptr; }
  void setConnected(bool connected) override;

  // The requests sent on the local bus when the link comes up.
  void requestDatabaseLists();
  void requestRouteStatus();

  // The first phy when it is TCP: its address and port. false otherwise.
  bool tcpAddress(std::string& ipAddress, int& port) const;
  bool isLoopbackSkipped() const;

 private:
  ZorvixRouterPeerManager* const peers_;
  const bool skipLoopback_;
};
