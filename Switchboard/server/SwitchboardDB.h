#pragma once
// The route controller's database: the active route database's packed source
// and destination tables with their device labels, the level and salvo
// lists, the preferences and the categories, and the destination follows
// (kept in memory beside their SRAM copy). It serves the bus object "db" and
// offers lookups to the route, take and tally code.
//
// Loading: a load request names table kinds; they are loaded in the fixed
// order device (5), destinations (1), sources (0), salvos (4), levels with
// preferences (2), and the first failure ends the run. Each table is swapped
// in only once it was read whole, so a broken file leaves the previous table
// in place.
//
// Threads: every request and every reload runs on the bus client's message
// thread. Other threads (take workers, the routed-tally thread) that read the
// tables hold tablesMutex() shared; this object holds it exclusively while it
// swaps tables or rebuilds their indexes, and never for its own reads, which
// run on the writing thread.
#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "Switchboard/lists/CategoryContainer.h"
#include "Switchboard/lists/LogicalLevelList.h"
#include "Switchboard/lists/SalvoList.h"
#include "Switchboard/status/DestFollowStatus.h"
#include "common/client/ITolkaInternalProtocolHandler.h"
#include "common/router/Label.h"
#include "common/router/LevelMask.h"
#include "routedb/DeviceLabels.h"
#include "routedb/LogicalIOContainer.h"

class SwitchboardDB : public ITolkaInternalProtocolHandler {
 public:
  // Table kinds of a load request and of labels().
  enum Kind : int { kSources = 0, kDestinations = 1, kLevels = 2, kLevelGroups = 3, kSalvos = 4, kDevices = 5 };

  using Responses = std::vector<std::unique_ptr<TolkInternalMessage>>;
  using ReplyText = std::shared_ptr<const std::string>;
  // Destination id and the ascending levels of one match.
  using ParamUse = std::pair<int, std::vector<int>>;

  // Connection ids a reload notice is sent to: the web application and the
  // frame device daemon.
  static constexpr int32_t kNoticeTargets[2] = {1000, 3};
  // Level-group labels cover at most this many ids past the first.
  static constexpr uint32_t kMaxLevelGroupSpan = 4096;

  // Loads everything (database, categories, follows). `follows` may be null:
  // follows then live in memory only.
  SwitchboardDB(const std::string& listsDirectory, const std::string& databasesDirectory,
                std::unique_ptr<DestFollowStatus> follows);
  ~SwitchboardDB() override = default;

  // NOT, GET and SET are handled (true); UPDATE is taken without an answer;
  // other verbs are not taken.
  bool handleMessage(TolkInternalMessage& message, Responses& responses) override;
  CJSONPtr getSupportedInterfaces() override { return nullptr; }

  void loadDatabase(const std::vector<int>& kinds);
  void loadCategories();
  void loadDestFollow();

  // ---- lookups ----
  const db::LogicalIO* findDestination(int id) const;
  const db::LogicalIO* findSource(int id) const;
  bool hasDestination(int id) const { return destinations_.rows.count(id) != 0; }
  std::string destinationDeviceName(size_t index) const;
  std::string sourceDeviceName(size_t index) const;
  bool isMachineControlLevel(int destination, int level) const;
  std::vector<Label> labels(int kind, int first, int last) const;
  // [first id, last id]; [0, 0] for an empty table.
  std::pair<int, int> destinationRange() const { return rangeOf(destinations_); }
  std::pair<int, int> sourceRange() const { return rangeOf(sources_); }
  // Destinations (with their levels) whose level port is `port` on `device`.
  std::vector<ParamUse> destinationsUsingParam(const std::string& device, const std::string& port) const;
  // {"protocolVersion", "destinationRange", "sourceRange", "levelRange", "salvoRange"}.
  CJSONPtr systemDescriptionJSON() const;

  const SalvoList& salvos() const { return salvos_; }
  const LogicalLevelList& levels() const { return levels_; }
  const CategoryContainer& categories() const { return categories_; }
  const db::LogicalIOContainer& destinations() const { return destinations_; }
  const db::LogicalIOContainer& sources() const { return sources_; }
  const db::DeviceLabels& deviceLabels() const { return deviceLabels_; }

  // ---- read by the tally distribution (under tablesMutex() from its thread) ----
  const std::map<int, std::string>& sourceTallyById() const { return sourceTallyById_; }
  const std::map<int, std::string>& destinationTallyById() const { return destinationTallyById_; }
  const std::map<std::string, std::set<int>>& sourceIdsByTally() const { return sourceIdsByTally_; }
  const std::map<int, int>& redirectByDestination() const { return redirectByDestination_; }
  const std::vector<int>& redirectZeroDestinations() const { return redirectZeroDestinations_; }
  const std::vector<int>& redirectTwoDestinations() const { return redirectTwoDestinations_; }
  const std::map<int, std::set<int>>& destinationsByFollow() const { return destinationsByFollow_; }
  const std::map<int, int>& followByDestination() const { return followByDestination_; }
  int tallyStatusLevel() const { return tallyStatusLevel_; }
  bool tallyStatusLevelSet() const { return tallyStatusLevelSet_; }
  std::shared_mutex& tablesMutex() const { return tablesMutex_; }

  // The follow store, when there is one.
  DestFollowStatus* followStore() const { return follows_.get(); }

  // Number of cached replies of each table (tests and diagnostics).
  size_t cachedDestinationReplies() const { return destinationsReplyCache_.size(); }
  size_t cachedSourceReplies() const { return sourcesReplyCache_.size(); }

  // Columns a logical table reply can carry; only lists of these are cached.
  static bool isKnownColumn(const std::string& column);

 private:
  using ColumnList = std::vector<std::string>;
  using ReplyCache = std::map<ColumnList, ReplyText>;
  using DeviceNameFn = std::string (SwitchboardDB::*)(size_t) const;

  bool handleGET(TolkInternalMessage& request, Responses& responses);
  bool handleSET(TolkInternalMessage& request, Responses& responses);
  bool handleNOT(TolkInternalMessage& notice, Responses& responses);

  void setDestFollows(const cJSON* value, TolkInternalMessage& request, Responses& responses);
  bool setLogicalList(AbstractLogicalIOList& list, const cJSON* member, TolkInternalMessage& request,
                      Responses& responses);
  void setCategories(const cJSON* member, TolkInternalMessage& request, Responses& responses);
  void updateTallyStatusLevel();
  void applyPreferences(const cJSON* root);

  // The "db" answer of a logical table for a column list.
  ReplyText logicalTableReply(bool destinationsTable, const ColumnList& columns);
  cJSON* logicalIORowsJSON(const db::LogicalIOContainer& table, const ColumnList& columns, const char* portKey,
                           DeviceNameFn deviceName) const;
  // {"logicalDests": {"version": 0, "logicalDest": rows}} (or the sources'),
  // stored under ["category", "id", "name"]; after a reload.
  ReplyText defaultLogicalIOJSON(bool destinationsTable);
  void makeNoticeReply(const TolkInternalMessage& notice, const ReplyText& text, Responses& responses);

  void loadLogicalTable(bool destinationsTable, const std::string& directory);
  std::vector<std::string> deviceNames(const db::PackedPortDict& dict) const;
  void rebuildSourceIndexes();
  void rebuildDestinationIndexes();
  std::map<int, LevelMask> buildMachineControlLevels(const db::LogicalIOContainer& destinations) const;
  void unfollow(int destination);
  static std::pair<int, int> rangeOf(const db::LogicalIOContainer& table);
  std::string activeDatabaseDirectory() const;

  const std::string databasesDirectory_;
  db::LogicalIOContainer destinations_;
  db::LogicalIOContainer sources_;
  db::DeviceLabels deviceLabels_;
  std::vector<std::string> sourceDeviceNames_;
  std::vector<std::string> destinationDeviceNames_;
  SalvoList salvos_;
  LogicalLevelList levels_;
  CategoryContainer categories_;
  std::unique_ptr<DestFollowStatus> follows_;
  std::map<int, std::set<int>> destinationsByFollow_;
  std::map<int, int> followByDestination_;
  std::map<int, std::string> sourceTallyById_;
  std::map<int, std::string> destinationTallyById_;
  std::map<std::string, std::set<int>> sourceIdsByTally_;
  std::map<int, int> redirectByDestination_;
  std::vector<int> redirectZeroDestinations_;
  std::vector<int> redirectTwoDestinations_;
  std::map<int, LevelMask> machineControlLevels_;
  int tallyStatusLevel_ = -1;
  bool tallyStatusLevelSet_ = false;
  ReplyCache destinationsReplyCache_;
  ReplyCache sourcesReplyCache_;
  TlkDB::HashMap lastSourceHashes_;
  TlkDB::HashMap lastDestinationHashes_;

  mutable std::shared_mutex tablesMutex_;
};
