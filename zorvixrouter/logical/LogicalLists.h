#pragma once
// The frame daemon's copy of the route controller's logical sources and
// destinations: names, tally ids, and one device port path per level (element
// k of a list's port array is the port of level k), with the port-keyed
// indexes that let a port be turned back into (id, level) without scanning
// the lists, and the multiviewer destinations read from the router device's
// own head and PiP ports.
//
// Each rebuild replaces its side (sources or destinations) as a whole, under
// that side's lock; label reloads change names only. The two locks are
// recursive: the Krelt server threads hold one across several accessor calls
// (lockDests ... unlockDests), and every accessor takes it again itself, so an
// accessor is also safe on its own. Nothing here adds an entry on a lookup.
//
// Ids come from the database as JSON numbers: a source id must be a whole
// number in 0..2^31-1 and a destination id one in 0..2^32-1, else the element
// is treated as having no id. Port texts go through the width-limited port
// path parser; a text that does not parse keeps its level position.
//
// A list that names an id twice gives it the later element's port at every
// level that element lists (and the later name); the port it replaced is no
// longer that id's, in the port index and the multiviewer tables alike. So
// every stored port answers its lookup: the first id (in list order of the
// uses that stand) that has it, at the lowest level where that id has it.
#include <cjson/cJSON.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/boards/SlotNameTable.h"

namespace zorvix::logical {

using SourceId = int32_t;
using DestId = uint32_t;
using LevelPorts = std::map<int, std::string>;  // level -> device port path
using IdNameList = std::vector<std::pair<int64_t, std::string>>;

struct SourceTables {
  std::map<SourceId, std::string> sourceNames;
  std::map<SourceId, std::string> sourceTallyIds;  // decimal text, or empty
  std::map<SourceId, std::string> sdiSources;      // sources with an SDI input port
  std::map<SourceId, LevelPorts> sourcePorts;
  std::map<std::string, std::vector<SourceId>> portSources;  // in database order
};

struct DestTables {
  std::map<DestId, std::string> destNames;
  std::map<DestId, std::string> destTallyIds;
  std::map<DestId, int> destRedirect;
  std::map<DestId, std::string> sdiDestinations;  // destinations with an SDI output port
  std::map<DestId, LevelPorts> destPorts;
  std::map<std::string, std::vector<DestId>> portDests;  // in database order
  // Multiviewer destinations of the own router device, as packed destination
  // words (id | level << 16).
  std::map<std::string, std::map<int, uint32_t>> pipDests;  // "slot%d.head%d" -> PiP index -> word
  std::map<std::string, uint32_t> headDests;                // "slot%d.head%d" -> word
  std::map<int, uint32_t> sysPipDests;                      // system PiP index -> word
  std::map<std::string, int> meterPips;                     // head port name -> 1
  DestId minDestId = 0x7FFFFFFF;
  DestId maxDestId = 0;
  int maxLevelCount = 0;
  uint64_t destLevelMask = 0;  // bit k: some destination has a parsable port at level k
};

class LogicalLists {
 public:
  // `slots` resolves slot names of port paths and must outlive the lists;
  // `routerDeviceName` is "zorvixDevice_" and the host id.
  LogicalLists(const boards::SlotNameTable& slots, std::string routerDeviceName);
  LogicalLists(const LogicalLists&) = delete;
  LogicalLists& operator=(const LogicalLists&) = delete;

  // ---- rebuilds (bus queue thread) ----
  // From a "db" body holding "param"."logicalSources"."logicalSource".
  void updateLogicalSources(const cJSON* body);
  // From a "db" body holding "param"."logicalDests"."logicalDest".
  void updateLogicalDests(const cJSON* body);
  // Names only; ids outside the id range are skipped.
  void updateSourceLabels(const IdNameList& labels);
  void updateDestLabels(const IdNameList& labels);

  bool sourcesLoaded() const { return sourcesLoaded_.load(); }
  bool destsLoaded() const { return destsLoaded_.load(); }

  // ---- lookups ----
  // 0 with the first source (destination) using the port and the level at
  // which it does; -1 when no entry uses the port.
  int GetPortLevelSource(const std::string& port, SourceId& source, int& level) const;
  int GetPortLevelDest(const std::string& port, DestId& dest, int& level) const;
  // 0 with every level of the destination whose port text is not empty; -1
  // (and an empty set) when the destination has no ports.
  int getDestLevels(DestId dest, std::set<int>& levels) const;
  // The destination's ports by level; false when it has none.
  bool getDestPorts(DestId dest, LevelPorts& ports) const;
  // The first destination listed for a port; false when none.
  bool findFirstDestOfPort(const std::string& port, DestId& dest) const;

  // ---- Krelt accessors (also safe without the list lock) ----
  int getSourceCount() const;
  DestId getMaxDestId() const;
  void lockDests() const { destMutex_.lock(); }
  void unlockDests() const { destMutex_.unlock(); }
  void lockSources() const { sourceMutex_.lock(); }
  void unlockSources() const { sourceMutex_.unlock(); }
  uint32_t getDestsHash() const { return destsHash_.load(); }
  uint32_t getSourcesHash() const { return sourcesHash_.load(); }
  void setDestsHash(uint32_t hash) { destsHash_.store(hash); }
  void setSourcesHash(uint32_t hash) { sourcesHash_.store(hash); }
  int getDestLevelCount(DestId dest) const;
  std::string getDestLevelPort(DestId dest, int level) const;
  int getSourceLevelCount(SourceId source) const;
  std::string getSourceLevelPort(SourceId source, int level) const;
  std::string getDestName(DestId dest) const;
  std::string getSourceName(SourceId source) const;

  // ---- whole tables, read under the lock ----
  void withSources(const std::function<void(const SourceTables&)>& reader) const;
  void withDests(const std::function<void(const DestTables&)>& reader) const;
  SourceTables sources() const;
  DestTables dests() const;

 private:
  // Enters one port that stands at the end of the list into the index, the
  // level mask and the multiviewer tables.
  void addDestPort(DestTables& t, DestId id, bool named, int level, const std::string& text,
                   const boards::PortAddress& ref);

  const boards::SlotNameTable& slots_;
  const std::string routerDeviceName_;

  mutable std::recursive_mutex sourceMutex_;
  SourceTables sources_;
  mutable std::recursive_mutex destMutex_;
  DestTables dests_;

  std::atomic<bool> sourcesLoaded_{false};
  std::atomic<bool> destsLoaded_{false};
  std::atomic<uint32_t> sourcesHash_{0};
  std::atomic<uint32_t> destsHash_{0};
};

}  // namespace zorvix::logical
