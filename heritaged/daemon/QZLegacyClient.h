#pragma once
// heritaged's bus client, connID 2 "qz": it follows the route controller into
// the shared route status cache, builds the QZ side (the connection manager,
// its saved points and those of the active database) and follows the
// controller's master state. Once active a standby report ends the process
// (status 1); the platform restarts it in standby.
//
// Subscriptions: "device", "db", "route", then "qz", "system", "controller".
// "system.frameName" is followed for the passthrough server's unit name.
//
// Everything runs on the queue thread, except an active start's
// connectToThirdPartySystem, which the entry runs on the main thread before
// the bus connection.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/qlp/QLPParamManager.h"
#include "heritaged/link/HBusConnectionPoint.h"
#include "heritaged/link/QZPassthrough.h"
#include "protoframework/AbstractThirdPartyTolkInternalClient.h"

class ConnectedIPSManager;

class QZLegacyClient : public AbstractThirdPartyTolkInternalClient {
 public:
  static constexpr int kConnID = 2;
  static constexpr const char* kClientName = "qz";
  static constexpr const char* kHBusDevice = "/dev/ttyS3";
  static constexpr const char* kHBusPointName = "HBus0";
  static constexpr const char* kDatabasesDirectory = "/zelk/app/tolka/node/userdata/databases/";
  static constexpr const char* kStandbyText = "QZ detected HVKMasterState change to offline. Restarting";

  // `hbusDevice` empty: no HBus link. `standby` is the start state (-m).
  QZLegacyClient(const std::string& host, int port, const std::string& name, std::string hbusDevice, bool standby,
                 const std::string& databasesDirectory);
  ~QZLegacyClient() override;

  int getConnID() const override { return kConnID; }
  // The framework's handling; then a NOT whose "param" holds "systemReady"
  // true reaches every passthrough client. Always 0.
  int onMessage(TolkInternalMessage& message) override;
  int setStandby(bool standby) override { return setStandbyState(standby ? 1 : 0); }
  // Unchanged: nothing. To standby: the three texts and the exit handler
  // with 1. To active: router state asked, QZ side built, manager announced.
  // Always 0.
  int setStandbyState(int state);
  void connectToThirdPartySystem() override;
  void cacheReady() override;
  // heritaged never asks for the logical lists.
  void requestLogicalLists() override {}

  std::string getFrameName() const;
  const std::string& getHBusDevice() const { return hbusDevice_; }
  int getStandbyState() const { return standbyState_.load(); }
  std::vector<ConnectedIPSManager*> connectionManagers();

  // ---- settings (before connect) ----
  // How the manager makes gateway links and the passthrough server.
  void setLinkFactory(QZLinkFactory factory) { linkFactory_ = std::move(factory); }
  // How the process ends on standby; by default at once, flushing the output.
  void setExitHandler(std::function<void(int)> handler) { exit_ = std::move(handler); }
  void setHBusTimings(const HBusConnectionPoint::Timings& timings) { hbusTimings_ = timings; }

 private:
  class FrameNameListener : public QLPValueChangeListener {
   public:
    explicit FrameNameListener(QZLegacyClient& client) : client_(client) {}
    void valueChanged(QLPParam* param) override;

   private:
    QZLegacyClient& client_;
  };

  void notifyManager(ConnectedIPSManager& manager);

  const std::string hbusDevice_;
  std::atomic<int> standbyState_;
  mutable std::mutex frameNameMutex_;
  std::string frameName_;
  FrameNameListener frameNameListener_;
  std::function<void(int)> exit_;
  HBusConnectionPoint::Timings hbusTimings_;
  QZLinkFactory linkFactory_;
};
