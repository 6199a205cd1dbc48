#pragma once
// zorvixrouter's bus client: connID 100, "zorvix". It owns two protocol
// handlers, in this order: a parameter manager that follows
// "system.frameName", and the frame device manager (created in the
// constructor, so the whole hardware start-up and every manager thread run
// before the first connection).
//
// On every connection it asks, in this order, for the database lists
// (GET "db"), the route status (CMD "route" stat over levels 0-63 and
// destinations 0-4095) and the controller details (GET "system"
// hvkMasterSystemDetails); when the route controller announces itself
// (NOT "system" {"connection": {"connID": 1, "connected": true}}) it asks for
// the lists and the route status again. After every batch of received
// messages the manager writes the batch's crosspoints to the hardware.
#include <memory>
#include <string>

#include "common/client/AbstractConnectionPointManagerTLKClient.h"
#include "common/qlp/QLPParam.h"
#include "zorvixrouter/manager/ZorvixManager.h"

namespace zorvix::router {

class ZorvixClient : public AbstractConnectionPointManagerTLKClient, public QLPValueChangeListener {
 public:
  static constexpr int kConnID = 100;
  static constexpr const char* kName = "zorvix";
  static constexpr const char* kDatabasePath = "/zelk/app/tolka/node/userdata/databases/";
  static constexpr const char* kManagerName = "zorvixName";
  static constexpr const char* kManagerType = "zorvixInternal";

  // Throws ManagerStartError when the frame cannot be run.
  ZorvixClient(const std::string& host, int port, ManagerSettings settings = {});
  ~ZorvixClient() override;

  int getConnID() const override { return kConnID; }
  int onMessage(TolkInternalMessage& message) override;
  void onConnectionStateChanged(int state, const std::string& reason) override;
  // Every controller master state is accepted; nothing changes here.
  int setStandby(bool) override { return 0; }
  void valueChanged(QLPParam* param) override;

  void requestDbLists();
  void requestDbListsOf(bool sources, bool dests);
  void requestDbLabels(bool sources, bool dests);
  void requestMasterSystemDetails();
  void requestRouteStatus();

  ZorvixManager* manager() const { return manager_; }

 private:
  int onMessages(std::vector<TolkInternalMessage>& messages);
  void getDb(cJSON* param);

  ZorvixManager* manager_ = nullptr;  // owned by the handler list
};

}  // namespace zorvix::router
