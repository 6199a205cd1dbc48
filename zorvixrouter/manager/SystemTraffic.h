#pragma once
// The frame device manager's following of the system's routing state, so
// that audio passthrough and the multiviewer know what is routed where and
// what everything is called:
//
//   "route"       CMDRSP stat, CMDNOT take, CMD take / salvo -> route tables
//   "tally"       SET -> the tally store
//   "controller"  RSP / NOT systemReady -> readiness and the head refreshes
//   "db"          NOT hash changes -> list or label requests;
//                 RSP lists -> logical lists, "mv" id lists, status request
//   "system"      RSP / NOT hvkMasterSystemDetails -> control-card details
//
// Nothing here is claimed, except what the multiviewer's GET "mv" answers.
// Missing bodies, members or wrong types end their branch silently. Runs on
// the bus queue thread; requestSystemReady also on the frame scanner's.
#include <cjson/cJSON.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/client/MasterSystemDetails.h"
#include "common/connection/ConnectedDevice.h"
#include "common/router/Tally.h"
#include "zorvixrouter/logical/DbFields.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"

namespace zorvix::router {

// 32-bit MurmurHash2.
uint32_t murmurHash2(const void* data, size_t size, uint32_t seed);
inline constexpr uint32_t kTableHashSeed = 0xC70F6907;

// The hash of `item`'s unformatted text; true, with the stored hash replaced
// through `store`, when it differs from `stored`. An item that cannot be
// printed counts as changed and stores nothing.
bool tableHashChanged(uint32_t stored, const cJSON* item, const std::function<void(uint32_t)>& store);

// [{"id": id, "name": name}, ...] in ascending id order. The caller owns it.
template <typename Id>
cJSON* buildIdNameList(const std::map<Id, std::string>& names) {
  cJSON* list = cJSON_CreateArray();
  for (const auto& [id, name] : names) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", double(id));
    cJSON_AddStringToObject(entry, "name", name.c_str());
    cJSON_AddItemToArray(list, entry);
  }
  return list;
}

// A list reply that asked only for the label columns: none of the first 100
// entries of "param"."logicalDests"."logicalDest" has "oid" (of
// "param"."logicalSources"."logicalSource": "val"). No list counts as one.
bool isDestLabelReply(const cJSON* body);
bool isSourceLabelReply(const cJSON* body);

// What the traffic asks of the rest of the daemon. An empty function is
// skipped (no bus client of ours: no database requests).
struct SystemTrafficHooks {
  std::function<void(bool sources, bool dests)> requestDbLists;
  std::function<void(bool sources, bool dests)> requestDbLabels;
  std::function<void()> applyListedPortsLineSync;
  std::function<void(uint32_t mask)> flushRealtime;
  std::function<void()> restartMixer;
  // The control cards from the controller details; true when they changed.
  std::function<bool(const MasterSystemDetails& details)> setHvkiDetails;
  std::function<void()> notifyHvkiStatus;
};

// The multiviewer's part of the traffic; this base, for a frame model
// without a multiviewer (a test's), does nothing.
class MultiviewerTraffic {
 public:
  virtual ~MultiviewerTraffic() = default;
  // True when the head map was sent.
  virtual bool sendMVHeadMap() { return false; }
  virtual void disconnectHeadOutputs() {}
  // Every head of the head table, in key order, set up again for the layout
  // it shows (its PiPs keep their crosspoints).
  virtual void updateMVHeadSettings() {}
  virtual void sendPipLabelStatus() {}
  // The route status changed: every PiP's label (all), or those of the
  // destinations a take list names, worked out again and sent.
  virtual void relabelAllPips() {}
  virtual void relabelPipsOfTakes(const cJSON*) {}
  virtual void processLayoutChange(const cJSON*) {}
  virtual void setLayoutList(const cJSON*) {}
  virtual void handleSystemPipInfo(const cJSON*) {}
  virtual void resendSysPipHeadLayouts() {}
  virtual void handleGlobalSettingsChange(const cJSON*) {}
  virtual bool handleGET(TolkInternalMessage&, MessageList&) { return false; }
};

class SystemTraffic {
 public:
  // `lists` and `routes` may be null (no frame class): the route and
  // database branches then do nothing. `client` may be null.
  SystemTraffic(logical::LogicalLists* lists, logical::RouteTables* routes, TallyStatus& tallies,
                ITolkInternalClient* client, std::string hostId, SystemTrafficHooks hooks,
                MultiviewerTraffic& multiviewer);

  // After the base's "device" dispatch, whose claim is `claimed`; the claim.
  bool handleMessage(TolkInternalMessage& message, bool claimed, MessageList& responses);
  // Always 0.
  int handleNOT(TolkInternalMessage& message);
  // GET "controller" {"param": {"objectName": ["systemReady"]}}; nothing
  // without a client.
  static void requestSystemReady(ITolkInternalClient* client);
  // CMD "route" {"stat": [{"level": [...], "destRange": [min, max]}, ...]}.
  void sendStatusRequest(const uint64_t* masks, const uint32_t* mins, const uint32_t* maxs, size_t count);
  int getRouteStatus(int level, int destination) const;

  bool systemReady() const { return systemReady_; }
  bool headRefreshDone() const { return headRefreshDone_; }
  bool headRefreshPending() const { return headRefreshPending_; }
  bool firstStatusApplied() const { return firstStatusApplied_; }
  static int layoutChangeCount() { return layoutChanges_.load(); }

 private:
  enum class Refresh { kA, kB, kC };
  void handleRoute(TolkInternalMessage& message);
  void handleReadyAnswer(const cJSON* body);
  void handleDbNot(TolkInternalMessage& message);
  void handleDbRsp(TolkInternalMessage& message);
  void handleControllerDetails(const cJSON* details);
  // "ZorvixManager SEES db <seen> ..." and "db <kind> MESSAGE IS LOCAL|REMOTE".
  void printOwnership(const char* seen, const char* kind, const cJSON* body);
  // A list reply of the destinations (or sources): true when it rebuilt them.
  bool applyListReply(const cJSON* body, const cJSON* item, bool dests);
  void statusRequestForActiveDatabase();
  void refreshHeads(Refresh kind);
  void send(TolkInternalMessage& message);

  logical::LogicalLists* const lists_;
  logical::RouteTables* const routes_;
  TallyStatus& tallies_;
  ITolkInternalClient* const client_;
  const std::string hostId_;
  const SystemTrafficHooks hooks_;
  MultiviewerTraffic& multiviewer_;

  std::atomic<bool> systemReady_{false};
  bool firstStatusApplied_ = false;
  bool headRefreshDone_ = false;
  bool controllerModeSeen_ = false;
  bool headRefreshPending_ = false;
  logical::ColumnHashes destColumnHashes_;
  logical::ColumnHashes sourceColumnHashes_;
  static std::atomic<int> layoutChanges_;
};

}  // namespace zorvix::router
