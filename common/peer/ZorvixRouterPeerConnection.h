#pragma once
// peerlinkd's peer link to one remote frame, owned by the peer manager and
// tied to the connection point that presents that frame on this one: the
// point shows the link's connected state.
#include <mutex>

#include "common/peer/DispatcherPeerClient.h"

class RemoteZorvixConnectionPoint;

class ZorvixRouterPeerConnection : public DispatcherPeerClient {
 public:
  ZorvixRouterPeerConnection(const std::string& host, int port, const std::string& name);
  ~ZorvixRouterPeerConnection() override;

  // The link's state goes on to the owning point.
  void onConnectionStateChanged(int state, const std::string& reason) override;
  // Takes only what the remote frame's route controller (100) or web
  // application (490) sent, and nothing that would reconfigure this frame.
  FilterVerdict peerFilter(TolkInternalMessage& message) override;

  // The point (not owned); null detaches. Waits for a state change being
  // passed to the previous owner.
  void setOwner(RemoteZorvixConnectionPoint* owner);

 private:
  std::mutex ownerMutex_;
  RemoteZorvixConnectionPoint* owner_ = nullptr;
};
