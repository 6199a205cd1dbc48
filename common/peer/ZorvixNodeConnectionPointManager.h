#pragma once
// The peer links of a frame: an ordered list of DispatcherPeerClient objects,
// each a connection point of type "Zorvix Peer".
//
// forwardMasterToPeers offers one local message to every peer link that the
// master filter lets it pass. A message is relayed once only and never back
// to the link it came in from, so frames linked to each other do not echo.
//
// Over the bus (as the handler of "system.connection" in the dispatcher):
//   GET  objectName ["connectionPoint"] / ["connectionPointManager"]: the list;
//   SET  param {"connectionPoint": [...]}: the list becomes exactly these
//        peers (new ones are created and connected, missing ones erased);
//   DEL  objectName ["connectionPoint.<uniqueID>", ...]: removes peers.
// SET and DEL change where this frame's traffic goes, so they are taken only
// from the frame's own trusted owners (isTrustedConfigurator); anyone else
// gets RSP 403. The container file is written on every change.
//
// Threads: the list is changed on its owner's thread (the dispatcher's server
// thread, or peerlinkd's queue thread) and walked by the threads that route
// messages; it is guarded by a lock that is never held while a peer is
// connected, sent to or stopped.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/client/ITolkaInternalProtocolHandler.h"
#include "common/json/AbstractJSONTopLevelContainer.h"
#include "common/peer/DispatcherPeerClient.h"
#include "common/peer/PeerRelayHistory.h"

class ITolkaMessageForwarder;

class ZorvixNodeConnectionPointManager : public AbstractJSONTopLevelContainer, public ITolkaInternalProtocolHandler {
 public:
  static constexpr const char* kPeerType = "Zorvix Peer";

  // `containerPath` is a frame path without ".json"; the forwarder (not owned)
  // receives what the peers pass in.
  ZorvixNodeConnectionPointManager(const std::string& containerPath, ITolkaMessageForwarder* forwarder,
                                   const std::string& managerType = kPeerType);
  // Stops and destroys every peer.
  ~ZorvixNodeConnectionPointManager() override;

  std::string getObjectName() const override { return "DispatcherPeerManager"; }
  // -1 for no object; 0 otherwise (see the class comment for SET).
  int loadFromJSON(const cJSON* object) override;
  cJSON* toJSON() const override;

  bool handleMessage(TolkInternalMessage& message,
                     std::vector<std::unique_ptr<TolkInternalMessage>>& responses) override {
    return handleConnectionPointRequest(message, responses);
  }
  CJSONPtr getSupportedInterfaces() override { return CJSONPtr(); }

  // A "system.connection" GET, SET or DEL; true when taken. The requester is
  // an owner when its source connID is trusted.
  bool handleConnectionPointRequest(TolkInternalMessage& message,
                                    std::vector<std::unique_ptr<TolkInternalMessage>>& responses) {
    return handleConnectionPointRequest(message, responses, isTrustedConfigurator(message.header.src));
  }
  // The same, for a caller that knows better than the message who asks (the
  // dispatcher knows the connection).
  virtual bool handleConnectionPointRequest(TolkInternalMessage& message,
                                            std::vector<std::unique_ptr<TolkInternalMessage>>& responses,
                                            bool requesterTrusted);

  // Offers a message routed on this frame to the peer links; returns the
  // number of links it was sent on.
  int forwardMasterToPeers(TolkInternalMessage& message);

  // Starts every peer that is not connected; its threads keep retrying.
  virtual bool connectAll();
  virtual FilterVerdict masterFilter(DispatcherPeerClient& peer, TolkInternalMessage& message);
  virtual bool isHandledType(const std::string& type) const { return type == managerType_; }
  // A new peer loaded from one "connectionPoint" element; null when it does
  // not load.
  virtual std::shared_ptr<DispatcherPeerClient> createPeer(const cJSON* item);
  // Appends the peer, or updates the listed one with its uniqueID. false
  // when its type is not handled.
  virtual bool mergePeer(std::shared_ptr<DispatcherPeerClient> peer);

  // Appends a peer made in code (the -u peer, peerlinkd's remote frames).
  void addPeer(std::shared_ptr<DispatcherPeerClient> peer);
  // Disconnects, waits for and destroys the peer; false when not listed.
  bool removePeer(const std::string& uniqueID);
  std::shared_ptr<DispatcherPeerClient> findPeer(const std::string& uniqueID) const;
  std::vector<std::shared_ptr<DispatcherPeerClient>> peers() const;
  cJSON* peersToJSON() const;

  // connIDs allowed to change the peer list over the bus.
  void setTrustedConfigurators(std::set<int> connIDs);
  bool isTrustedConfigurator(int connID) const;

  // Wait between a peer link's connection attempts, given to every peer
  // added from now on (tests shorten it).
  void setPeerReconnectPeriod(std::chrono::microseconds period) { peerReconnectUs_ = period.count(); }
  // The password every peer added from now on gives in its login at the
  // other frame's dispatcher; none by default.
  void setPeerPassword(std::optional<std::string> password);

  PeerRelayHistory& relayHistory() { return history_; }
  ITolkaMessageForwarder* getForwarder() const { return forwarder_; }
  const std::string& getManagerType() const { return managerType_; }

 protected:
  static std::string headerLine(const TolkInternalMessage& message);

 private:
  bool handleGet(TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>& responses);
  bool handleSet(TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>& responses,
                 bool trusted);
  bool handleDel(TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>& responses,
                 bool trusted);
  // An RSP 403 for a change asked by anyone but the owners: true when refused.
  static bool refuseUntrusted(TolkInternalMessage& message,
                              std::vector<std::unique_ptr<TolkInternalMessage>>& responses, bool trusted);
  // Takes the peer out of the list under the lock; null when not listed.
  std::shared_ptr<DispatcherPeerClient> takePeer(const std::string& uniqueID);
  static void stopPeer(std::shared_ptr<DispatcherPeerClient>& peer);

  const std::string managerType_;
  ITolkaMessageForwarder* const forwarder_;
  PeerRelayHistory history_;
  std::set<int> trusted_;
  std::atomic<int64_t> peerReconnectUs_{1000000};

  mutable std::mutex peersMutex_;  // also guards peerPassword_
  std::vector<std::shared_ptr<DispatcherPeerClient>> peers_;
  std::optional<std::string> peerPassword_;
};
