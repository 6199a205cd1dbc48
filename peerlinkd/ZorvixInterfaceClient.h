#pragma once
// peerlinkd's client of the local dispatcher (connID 101, "zorvixRemote").
//
// While the controller is active it holds the remote frames of the active
// database (connectionPoints.json, type "zorvix") in a
// RemoteZorvixConnectionPointManager, whose points open the peer links; while
// it is standby it holds none. It is also the forwarder of the peer links:
// what they take in from the remote frames is sent on the local bus.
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

  void setPeerManager(ZorvixRouterPeerManager* peers) { peers_ = peers; }
  void loadActiveDatabase();
  void unloadActiveDatabase();

  bool isStandby() const { return standby_.load(); }
  bool isLoopbackSkipped() const { return skipLoopback_; }

 private:
  std::atomic<bool> standby_;
  const bool skipLoopback_ = true;
  ZorvixRouterPeerManager* peers_ = nullptr;
};
