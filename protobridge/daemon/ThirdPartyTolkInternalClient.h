#pragma once
// protobridge's bus client (connID 3) and the owner of everything the
// daemon runs. While active it reads the active database's "Router.json"
// and "connectionPoints.json", creates the protocol managers in their fixed
// order and starts their listeners once the status cache holds a system
// description and the route status; on standby it stops the listeners and
// drops the managers; a "serverOptionsChanged" notice restarts the
// listeners with the managers' re-read settings. Serial connection points
// are recorded in the "system.serialN" parameters.
//
// Everything runs on the queue thread, except the first
// connectToThirdPartySystem, which the entry runs on the main thread; the
// handler list is guarded by the client's recursive handler lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/qlp/QLPParamManager.h"
#include "protoframework/AbstractThirdPartyTolkInternalClient.h"
#include "protoframework/ThirdPartyConnectionManager.h"

class ThirdPartyTolkInternalClient : public AbstractThirdPartyTolkInternalClient {
 public:
  static constexpr int kConnID = 3;
  static constexpr const char* kClientName = "GVGTolkInternalClient";
  static constexpr const char* kDatabasesDirectory = "/zelk/app/tolka/node/userdata/databases/";

  // Makes one protocol manager; `routers` is the manager's own copy of the
  // external router list.
  using ManagerFactory = std::function<std::unique_ptr<ThirdPartyConnectionManager>(
      ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails> routers)>;

  ThirdPartyTolkInternalClient(const std::string& host, int port, const std::string& name, bool standby,
                               const std::string& databasesDirectory);
  ~ThirdPartyTolkInternalClient() override;

  int getConnID() const override { return kConnID; }
  int onMessage(TolkInternalMessage& message) override;
  int setStandby(bool standby) override { return setStandbyState(standby); }
  // Nothing when unchanged; to standby: servers stopped, managers dropped;
  // to active: router state requested, managers created. Always 0.
  int setStandbyState(bool standby);
  void connectToThirdPartySystem() override;
  void disconnectFromThirdPartySystem() override;
  void cacheReady() override;
  // The servers may start now (cacheReady's work).
  void statusLoaded() override { cacheReady(); }
  void requestLogicalLists() override;
  // Not in standby, and the cache holds a system description and the route
  // status.
  bool isReadyToStartServers();
  void reloadServers();
  // Records a serial point's port in the matching "system.serialN"
  // parameter (SET "system"); points whose first phy is not serial are left.
  void registerSerialConnectionPoint(ConnectionPoint& point, bool flag);

  bool isStandby() const { return standby_.load(); }
  QLPParamManager* getParamManager() const { return paramManager_; }
  // Every ThirdPartyConnectionManager among the handlers, in order.
  std::vector<ThirdPartyConnectionManager*> connectionManagers();

  // ---- settings (before connect) ----
  // The protocol managers, in creation order.
  void setManagerFactories(std::vector<ManagerFactory> factories) { factories_ = std::move(factories); }
  void setListenAddress(std::string address) { listenAddress_ = std::move(address); }
  void setBindRetryPeriod(std::chrono::milliseconds period) { bindRetryPeriod_ = period; }

 private:
  // The parameter watcher of "system.serial0..2", first of the handlers.
  void addParamManager();
  void handleDeviceNotification(TolkInternalMessage& message);
  void notifyManager(ThirdPartyConnectionManager& manager);

  std::atomic<bool> standby_;
  std::vector<ManagerFactory> factories_;
  std::string listenAddress_;
  std::chrono::milliseconds bindRetryPeriod_ = ThirdPartyServerThread::kDefaultBindRetryPeriod;
  std::unique_ptr<QLPValueChangeListener> paramListener_;
  QLPParamManager* paramManager_ = nullptr;  // owned by the handler list
};

// The protocol managers that protobridge builds, in their fixed order.
std::vector<ThirdPartyTolkInternalClient::ManagerFactory> protobridgeManagerFactories();
