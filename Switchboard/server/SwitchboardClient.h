#pragma once
// The route controller's bus client (connID 1). It serves the bus object
// "route" (the commands stat, prot, lock, unprot, clear, label and
// systemDescription, GET of single route status, SET of route status),
// passes "db" traffic to the route database, and can be switched off by the
// "system" parameter remoteZorvicoreControlMode, whose state survives
// restarts as the marker file /zelk/etc/remoteZorvicoreControlMode.
//
// Every handler runs on the client's one message thread. Takes, salvos,
// device answers and tally traffic are handed to the protected operations
// below, which the take and tally code fills in.
//
// Requests are checked before anything is written: a user id or source the
// route status store cannot hold is answered 400 and changes nothing.
#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/RouteStatus.h"
#include "common/client/TolkInternalClient.h"
#include "common/router/RouteOperation.h"
#include "common/router/Tally.h"

class SwitchboardClient : public TolkInternalClient {
 public:
  static constexpr int kConnID = 1;
  static constexpr const char* kRemoteControlMarker = "/zelk/etc/remoteZorvicoreControlMode";
  static constexpr const char* kRemoteControlParam = "remoteZorvicoreControlMode";

  // Subscribes "db", "route", "device*", "system" and "tally", registers the
  // store's change callback and reads the marker file. The database and the
  // store outlive the client.
  SwitchboardClient(const std::string& host, int port, const std::string& name, SwitchboardDB& database,
                    RouteStatus& routeStatus, int queueDepth = 2, int maxWorkers = 100);
  // Stops the client's threads before its members go.
  ~SwitchboardClient() override;

  int getConnID() const override { return kConnID; }
  int onMessage(TolkInternalMessage& message) override { return handlePacket(message); }
  // A new connection announces the module ready (once per process).
  void onConnectionStateChanged(int state, const std::string& reason) override;

  int handlePacket(TolkInternalMessage& message);
  void handleRouteMessage(TolkInternalMessage& message);

  // The disabled flag from the marker file's existence.
  bool isRemoteControlMode();
  // The marker follows the disabled flag.
  void setRemoteControlMode();
  bool isDisabled() const { return disabled_; }

  int queueDepth() const { return queueDepth_; }
  int maxWorkers() const { return maxWorkers_; }

 protected:
  // ---- filled in by the take and tally code ----
  virtual void handleTake(TolkInternalMessage& request, const cJSON* value, uint32_t userID,
                          const std::string& sessionID);
  virtual void handleSalvo(TolkInternalMessage& request, const cJSON* value, uint32_t userID);
  virtual void handleDeviceResponse(TolkInternalMessage& message);
  // The bus announced a client's login (true) or departure (false): NOT
  // "system" {"connection": {"connID": n, "connected": bool}}.
  virtual void handleClientNotice(int32_t connID, bool loggedIn);
  virtual void handleTallyMessage(const cJSON* param);
  // A routed-tally pass (of changed tallies only, or of all) and the sending
  // of every source label.
  virtual void refreshTallies(bool changedOnly);
  // Every route the store writes, on the writing thread.
  virtual void routeChanged(int32_t destination, int32_t level, int32_t source);
  // The routes of one change batch of the store; by default routeChanged()
  // of each.
  virtual void routesChanged(const std::vector<RouteStatus::Change>& changes);
  // The route status store's callbacks: routeChanged() and routesChanged()
  // of the client.
  static void onStatusChange(void* client, int32_t destination, int32_t level, int32_t source);
  static void onStatusChanges(void* client, const std::vector<RouteStatus::Change>& changes);

  SwitchboardDB& database() { return database_; }
  RouteStatus& routeStatus() { return routeStatus_; }
  TallyStatus& tallyStatus() { return *tallyStatus_; }

 private:
  void handleSystemMessage(TolkInternalMessage& message);
  void handleDbMessage(TolkInternalMessage& message);
  void handleRouteGET(TolkInternalMessage& request);
  void handleRouteSET(TolkInternalMessage& request);

  void handleStat(TolkInternalMessage& request, const cJSON* value);
  void handleProtect(TolkInternalMessage& request, const cJSON* value, int32_t state, int64_t userID);
  void handleUnprotect(TolkInternalMessage& request, const cJSON* value, int64_t userID);
  void handleClear(TolkInternalMessage& request, const cJSON* value);
  void handleLabel(TolkInternalMessage& request, const cJSON* value);
  void handleSystemDescription(TolkInternalMessage& request);

  // The elements of `value` that read as route operations, given `kind`.
  static std::vector<RouteOperation> readOperations(const cJSON* value, int32_t kind);
  // Adds the status (withStatus) and protect entries of every destination the
  // operation names, by range or list, that the database defines.
  void addDefinedEntries(RouteOperation& operation, bool withStatus) const;
  void send(std::unique_ptr<TolkInternalMessage> message);

  SwitchboardDB& database_;
  RouteStatus& routeStatus_;
  bool disabled_ = false;
  std::unique_ptr<TallyStatus> tallyStatus_;
  const int queueDepth_;
  const int maxWorkers_;
};
