/*
 * Ties one remote frame's link to the point that presents it and decides which of that frame's
 * messages may enter. peerFilter tests the source first, then path and verb, and the first
 * matching rule gives the verdict. The owner pointer is shared by setOwner and the state callback
 * under ownerMutex_.
 */
#include "common/peer/ZorvixRouterPeerConnection.h"

#include "common/peer/RemoteZorvixConnectionPoint.h"

ZorvixRouterPeerConnection::ZorvixRouterPeerConnection(const std::string& host, int port, const std::string& name)
    : DispatcherPeerClient(host, port, name) {
  addSubscription("db");
  addSubscription("route");
  addSubscription("controller");
  addSubscription("hvki.system");
}

ZorvixRouterPeerConnection::~ZorvixRouterPeerConnection() {
  // Detached before close(), so a state change reported during the shutdown finds null and does
  // not reach the point.
  setOwner(nullptr);
  close();
}

void ZorvixRouterPeerConnection::setOwner(RemoteZorvixConnectionPoint* owner) {
  std::lock_guard<std::mutex> lock(ownerMutex_);
  owner_ = owner;
}

void ZorvixRouterPeerConnection::onConnectionStateChanged(int state, const std::string& reason) {
  DispatcherPeerClient::onConnectionStateChanged(state, reason);
  std::lock_guard<std::mutex> lock(ownerMutex_);
  // Runs with ownerMutex_ held, which is not recursive: setConnected must not call setOwner on
  // this link.
  if (owner_) owner_->setConnected(state == 1);
}

FilterVerdict ZorvixRouterPeerConnection::peerFilter(TolkInternalMessage& message) {
  const unsigned verb = message.header.verb;
  const std::string& path = message.header.path;
  if (message.header.src != 100 && message.header.src != 490) return FilterVerdict::blocked("reqIDSupported");
  if (path == "device" &&
      (verb == VERB_UPDATE || verb == VERB_SET || verb == VERB_DEL || verb == VERB_GET || verb == VERB_NOT)) {
    return FilterVerdict::blocked("isConnectionPointConfig");
  }
  if (path == "system" && (verb == VERB_UPDATE || verb == VERB_SET || verb == VERB_DEL)) {
    return FilterVerdict::blocked("isSystemSETMessage");
  }
  // RSP is not in the device verb list above, so only here does the body decide.
  if (verb == VERB_RSP && path == "device") {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    if (cJSON_IsObject(param) && cJSON_GetObjectItemCaseSensitive(param, "deviceInfo")) {
      return FilterVerdict::blocked("isDeviceInfoRSP");
    }
  }
  return FilterVerdict::passed();
}
