#pragma once
// peerlinkd's client of the local dispatcher (connID 101, "zorvixRemote").
//
// While the controller is active it holds the remote frames of the active
// database (connectionPoints.json, type "zorvix") in a
// RemoteZorvixConnectionPointManager, whose points open the peer links; while
// it is standby it holds none. It is also the forwarder of the peer links:
// what they take in from the remote frames is sent on the local bus.
//
// Messages addressed to other clients, and the "route" and "tally" traffic,
// are of use only to relay them: the dispatcher is asked for them
// (receiveAll and those subscriptions) once there is a remote frame to link
// to, not before, so a frame without remote frames does not wake peerlinkd
// for every take. Its handlers never wait for a bus answer, so
// what the receive thread reads is handled there when the queue is idle.
//
// The peer manager (not owned) must outlive the loaded database: call
// unloadActiveDatabase() before destroying it.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "common/bus/ITolkaMessageForwarder.h"
#include "common/client/AbstractConnectionPointManagerTLKClient.h"

class ZorvixRouterPeerManager;

class ZorvixInterfaceClient : public AbstractConnectionPointManagerTLKClient, public ITolkaMessageForwarder {
 public:
  static constexpr int kConnID = 101;
  static constexpr const char* kDatabasesDirectory = "/zelk/app/tolka/node/userdata/databases/";

  ZorvixInterfaceClient(const std::string& host, int port, const std::string& name, bool standby,
                        const std::string& databasesDirectory = kDatabasesDirectory);
  ~ZorvixInterfaceClient() override;

  int getConnID() const override { return kConnID; }
  // Loads (active) or unloads (standby) the database when the state changes.
  int setStandby(bool standby) override;
  // Sends the message on the local bus.
  int forward(TolkInternalMessage& message) override { return forwardMessage(message); }
  int forwardMessage(TolkInternalMessage& message);
  // The base's handling, then receiveAll once a point added over the bus
  // links a remote frame.
  int onMessage(TolkInternalMessage& message) override;

  void setPeerManager(ZorvixRouterPeerManager* peers) { peers_ = peers; }
  void loadActiveDatabase();
  void unloadActiveDatabase();

  bool isStandby() const { return standby_.load(); }
  bool isLoopbackSkipped() const { return skipLoopback_; }
  // Whether the dispatcher has been asked for every destination's messages
  // and the route and tally traffic.
  bool isRelayingAll() const { return relayingAll_.load(); }

 private:
  // Asks for every destination's messages from now on when any remote frame
  // has a peer link; the subscription list goes again at once.
  void relayAllOnceLinked();
  void relayAll();

  std::atomic<bool> standby_;
  std::atomic<bool> relayingAll_{false};
  const bool skipLoopback_ = true;
  ZorvixRouterPeerManager* peers_ = nullptr;
};
