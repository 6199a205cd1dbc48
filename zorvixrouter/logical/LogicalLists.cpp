/*
 * Turns the JSON lists of logical sources and destinations into lookup tables and answers queries
 * on them, with one mutex for each side. A rebuild reads the whole list into port uses, drops
 * those a later duplicate replaces, fills a local table set from the rest and then moves it in
 * under the lock, so a reader sees the old tables or the new ones, not a mix. Port lookups go from
 * the port index to the first id and then through that id's levels. Label updates change the live
 * tables in place.
 */
#include "zorvixrouter/logical/LogicalLists.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/router/JsonReaders.h"
#include "common/router/Tally.h"
#include "platform/Log.h"
#include "zorvixrouter/boards/PortAddress.h"

namespace zorvix::logical {

namespace {

// Iterating anything but an array would walk an object's members.
const cJSON* arrayOrNull(const cJSON* item) { return cJSON_IsArray(item) ? item : nullptr; }

using boards::PortAddress;

// cJSON returns null when asked for a member of null, so a gap at any depth ends as a null list.
// The rebuild then loops over nothing and leaves its side empty instead of keeping the old tables.
const cJSON* listOf(const cJSON* body, const char* table, const char* row) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(param, table), row);
}

bool readSourceId(const cJSON* element, SourceId& id) {
  // -1 means "no source" to every reader of the route tables.
  return routerjson::readInt32(cJSON_GetObjectItemCaseSensitive(element, "id"), id) && id >= 0;
}

// Unlike sources, destinations reserve no id value, so the full unsigned range passes. Ids above
// 65535 are kept in the lists although they have no packed word.
bool readDestId(const cJSON* element, DestId& id) {
  return routerjson::readUInt32(cJSON_GetObjectItemCaseSensitive(element, "id"), id);
}

// An element that carries an "id" the tables cannot hold is reported once,
// so a database problem does not pass unseen; one without "id" is skipped
// quietly, as the lists allow.
void reportBadId(const cJSON* element, const char* list) {
  if (cJSON_GetObjectItemCaseSensitive(element, "id") != nullptr) {
    zlog(LOG_WARNING, "%s: element skipped, \"id\" is not a whole number in range\n", list);
  }
}

// An empty text still counts as a name; a missing or non-text "name" returns false and leaves the
// output untouched.
bool readName(const cJSON* element, std::string& name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(element, "name");
  if (!cJSON_IsString(item)) return false;
  name = item->valuestring;
  return true;
}

// The tally text of an element: false when it has no "tally" text.
bool readTally(const cJSON* element, std::string& tally) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(element, "tally");
  if (!cJSON_IsString(item)) return false;
  const std::string text = item->valuestring;
  // Empty text is stored as it is, without passing through TallyId, so an element with an empty
  // tally differs from one with no tally, which gets no entry.
  tally = text.empty() ? std::string() : std::to_string(TallyId(text).id);
  return true;
}

bool endsWith(const char* text, const char* suffix) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(suffix);
  // The length test must come first: with a text shorter than the suffix, the pointer would start
  // before the text.
  return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// "head<M>-<rest>": the head number and whether the rest is "pip".
bool readHeadPipType(const char* type, int& head, bool& pip) {
  // "head2-pip" gives head 2 and pip true, "head2-x" gives head 2 and pip false, and "head-1-pip"
  // gives head -1. "head2", "head2-" and "head-pip" are refused with both outputs unchanged.
  if (std::strncmp(type, "head", 4) != 0) return false;
  const char* p = type + 4;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long long value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + (*p++ - '0');
    // Testing after each digit stops a long run of digits before it can overflow the wider type,
    // and keeps the later cast to int exact, negated or not.
    if (value > INT_MAX) return false;
  }
  if (*p != '-' || p[1] == '\0') return false;
  head = static_cast<int>(negative ? -value : value);
  pip = std::strcmp(p + 1, "pip") == 0;
  return true;
}

// Both pipDests and headDests take their keys from here, so a head has the same key in each: slot
// 3, head 1 is "slot3.head1".
std::string headName(int slot, int head) { return "slot" + std::to_string(slot) + ".head" + std::to_string(head); }

// Counts the stored levels, not the highest one plus one: ports at levels 0 and 3 give 2, so the
// result is no upper bound for level numbers.
template <typename Id>
int levelCount(const std::map<Id, LevelPorts>& table, Id id) {
  auto it = table.find(id);
  return it == table.end() ? 0 : static_cast<int>(it->second.size());
}

// An unknown id and a level without a port both give an empty string; find is used because
// operator[] would insert an entry.
template <typename Id>
std::string levelPort(const std::map<Id, LevelPorts>& table, Id id, int level) {
  auto it = table.find(id);
  if (it == table.end()) return {};
  auto port = it->second.find(level);
  return port == it->second.end() ? std::string() : port->second;
}

template <typename Id>
std::string nameOf(const std::map<Id, std::string>& table, Id id) {
  auto it = table.find(id);
  return it == table.end() ? std::string() : it->second;
}

// The caller must hold the lock of the side it passes, because index and ports have to come from
// the same rebuild. The outputs are written on success only.
template <typename Id>
int portLevel(const char* what, const std::map<std::string, std::vector<Id>>& index,
              const std::map<Id, LevelPorts>& ports, const std::string& port, Id& id, int& level) {
  auto entry = index.find(port);
  if (entry == index.end() || entry->second.empty()) {
    std::printf("%s(%s) failed \n", what, port.c_str());
    return -1;
  }
  // Looking at the first id alone is enough: the index and the port table are filled from the same
  // standing uses, so an id found in the index also has the port in its levels.
  const Id first = entry->second.front();
  auto levels = ports.find(first);
  if (levels == ports.end()) return -1;
  // Levels ascend, so a port that the id has at levels 1 and 4 is reported at level 1.
  for (const auto& [k, text] : levels->second) {
    std::printf("%s: compare %s ==? %s\n", what, text.c_str(), port.c_str());
    if (text == port) {
      id = first;
      level = k;
      return 0;
    }
  }
  return -1;
}

// One port an element lists: the id, the level and the text, in list order.
// A list may name an id twice; the later element's port then replaces the
// earlier one's at that level, and the replaced use must leave no trace in
// the port index or the tables derived from it, or a lookup of a stored port
// would follow the index to an id that no longer has it.
template <typename Id>
struct PortUse {
  Id id;
  int level;
  std::string text;
  bool named;  // the listing element has a name
  PortAddress ref;
};

// The uses that still stand at the end of the list (the last one of each
// id and level), in list order.
template <typename Id>
std::vector<PortUse<Id>> standingUses(std::vector<PortUse<Id>> uses) {
  std::set<std::pair<Id, int>> seen;
  std::vector<bool> stands(uses.size());
  // Going backwards, the first insert of an (id, level) pair is its last use in the list. For
  // (7,0,A), (7,1,B), (7,0,C) the marks become false, true, true, so B and C stand.
  for (size_t i = uses.size(); i-- > 0;) stands[i] = seen.insert({uses[i].id, uses[i].level}).second;
  std::vector<PortUse<Id>> standing;
  standing.reserve(seen.size());
  // The second pass runs forwards to restore list order, which decides the id that comes first in
  // the port index.
  for (size_t i = 0; i < uses.size(); ++i) {
    if (stands[i]) standing.push_back(std::move(uses[i]));
  }
  return standing;
}

}  // namespace

LogicalLists::LogicalLists(const boards::SlotNameTable& slots, std::string routerDeviceName)
    : slots_(slots), routerDeviceName_(std::move(routerDeviceName)) {}

void LogicalLists::updateLogicalSources(const cJSON* body) {
  std::printf("Updating Logical Sources....\n");
  const cJSON* list = listOf(body, "logicalSources", "logicalSource");
  sourcesLoaded_ = true;
  SourceTables t;
  std::vector<PortUse<SourceId>> uses;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, arrayOrNull(list)) {
    SourceId id = 0;
    if (!readSourceId(element, id)) {
      reportBadId(element, "logicalSources");
      continue;
    }
    std::string name;
    const bool named = readName(element, name);
    // The name is stored before the ports are looked at, so a source without a parsable port still
    // has one. A repeated id overwrites it here.
    if (named) t.sourceNames[id] = name;
    std::string tally;
    if (readTally(element, tally)) t.sourceTallyIds[id] = tally;
    const cJSON* ports = cJSON_GetObjectItemCaseSensitive(element, "val");
    int level = 0;
    const cJSON* port = nullptr;
    cJSON_ArrayForEach(port, arrayOrNull(ports)) {
      // The level advances before any check, so ["a", 5, "b"] puts "b" at level 2 even though the
      // number in between is skipped.
      const int k = level++;
      if (!cJSON_IsString(port)) continue;
      const std::string text = port->valuestring;
      PortUse<SourceId> use{id, k, text, named, {}};
      if (boards::parseDevicePortPath(slots_, text, use.ref) != 0) continue;
      uses.push_back(std::move(use));
    }
  }
  // This waits for the end of the list, when it is known which uses stand and sourceNames holds
  // the final names.
  for (const auto& use : standingUses(std::move(uses))) {
    if (use.named && std::strcmp(use.ref.signal, "sdi") == 0 && endsWith(use.ref.type, "in")) {
      // The name is present in the table because use.named means the listing element stored one; a
      // later element may have replaced it since.
      t.sdiSources[use.id] = t.sourceNames[use.id];
    }
    t.sourcePorts[use.id][use.level] = use.text;
    // An id with the same port at two levels is entered twice here. Lookups take the front entry,
    // so the repeat does not change their answer.
    t.portSources[use.text].push_back(use.id);
  }
  // Parsing is done by now, so readers are held up just for the move.
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  sources_ = std::move(t);
}

void LogicalLists::updateLogicalDests(const cJSON* body) {
  std::printf("Updating Logical Dests....\n");
  const cJSON* list = listOf(body, "logicalDests", "logicalDest");
  destsLoaded_ = true;
  DestTables t;
  std::vector<PortUse<DestId>> uses;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, arrayOrNull(list)) {
    DestId id = 0;
    if (!readDestId(element, id)) {
      reportBadId(element, "logicalDests");
      continue;
    }
    std::string tally;
    if (readTally(element, tally)) t.destTallyIds[id] = tally;
    // Redirect is on by default: a missing or unreadable value gives 1, a boolean gives 0 or 1,
    // and a number in range is stored unchanged.
    int32_t redirect = 1;
    const cJSON* redirectItem = cJSON_GetObjectItemCaseSensitive(element, "redirect");
    if (cJSON_IsBool(redirectItem)) {
      redirect = cJSON_IsTrue(redirectItem) ? 1 : 0;
    } else if (redirectItem != nullptr && !routerjson::readInt32(redirectItem, redirect)) {
      redirect = 1;
    }
    t.destRedirect[id] = redirect;
    const cJSON* ports = cJSON_GetObjectItemCaseSensitive(element, "oid");
    // This is the length of the array as listed, including entries that do not parse, so it can
    // exceed what getDestLevelCount returns.
    if (cJSON_IsArray(ports)) t.maxLevelCount = std::max(t.maxLevelCount, cJSON_GetArraySize(ports));
    std::string name;
    const bool named = readName(element, name);
    if (named) {
      t.destNames[id] = name;
      // Unnamed destinations do not move these bounds. With no named destination at all, the
      // minimum stays above the maximum.
      t.maxDestId = std::max(t.maxDestId, id);
      t.minDestId = std::min(t.minDestId, id);
    }
    int level = 0;
    const cJSON* port = nullptr;
    cJSON_ArrayForEach(port, arrayOrNull(ports)) {
      const int k = level++;
      if (!cJSON_IsString(port)) continue;
      PortUse<DestId> use{id, k, port->valuestring, named, {}};
      if (boards::parseDevicePortPath(slots_, use.text, use.ref) != 0) continue;
      uses.push_back(std::move(use));
    }
  }
  // Only standing uses may reach addDestPort, because it adds to tables and has no way to take a
  // replaced port out again.
  for (const auto& use : standingUses(std::move(uses))) addDestPort(t, use.id, use.named, use.level, use.text, use.ref);
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  dests_ = std::move(t);
}

void LogicalLists::addDestPort(DestTables& t, DestId id, bool named, int level, const std::string& text,
                               const PortAddress& ref) {
  // Shifting a 64-bit value by 64 or more is undefined, so higher levels keep their port but get
  // no bit. Level 3 sets 0x8.
  if (level < 64) t.destLevelMask |= uint64_t{1} << level;
  t.destPorts[id][level] = text;
  t.portDests[text].push_back(id);
  // The level mask and port index cover ports of any device; everything below, sdiDestinations
  // included, is for the router's own device.
  if (routerDeviceName_ != ref.device) return;

  const bool sdi = std::strcmp(ref.signal, "sdi") == 0;
  // The multiviewer keeps a destination and its level as one packed word; an
  // id or level that does not fit 16 bits would name another destination.
  const bool packable = id <= 0xFFFF && level <= 0xFFFF;
  // Destination 5 at level 2 becomes 0x20005. The word is computed before the range is known, so
  // each use of it below is behind packable.
  const uint32_t word = id | static_cast<uint32_t>(level) << 16;
  int head = 0;
  bool pip = false;
  if (readHeadPipType(ref.type, head, pip) && pip) {
    if (!packable) {
      zlog(LOG_WARNING, "logicalDests: %s skipped, destination %u level %d do not fit a destination word\n",
           text.c_str(), id, level);
    } else if (sdi) {
      // When two destinations name the same PiP, the later one in the list takes the entry,
      // whereas the port index answers with the first.
      t.pipDests[headName(ref.slot, head)][ref.index] = word;
    } else if (std::strcmp(ref.signal, "meter") == 0) {
      try {
        t.meterPips[boards::formatHeadPortName(slots_, ref.slot, head, ref.index)] = 1;
      } catch (const std::out_of_range&) {
        // parseDevicePortPath only gives slots the table knows.
      }
    }
  } else if (std::strcmp(ref.type, "head") == 0 && sdi) {
    if (packable) {
      // For a plain head the port index is the head number; for a head PiP the type carries the
      // head and the index is the PiP.
      const std::string key = headName(ref.slot, ref.index);
      t.headDests[key] = word;
      std::printf("\nSCAN -- %s HEAD DEST is %X\n", key.c_str(), word);
    }
  } else if (ref.slot == 0 && std::strcmp(ref.type, "pip") == 0 && sdi) {
    if (packable) {
      t.sysPipDests[ref.index] = word;
      std::printf("\nSCAN -- sysPip %d DEST is %X (%d,%lld)\n", ref.index, word, level,
                  static_cast<long long>(id));
    }
  }
  // This stands apart from the branches above: it depends on signal, name and type suffix, not on
  // whether the id fits a packed word.
  if (sdi && named && endsWith(ref.type, "out")) t.sdiDestinations[id] = t.destNames[id];
}

// The lock covers the whole loop because the live tables are edited. A label for an id the list
// did not contain still adds a name, which getSourceCount then counts.
void LogicalLists::updateSourceLabels(const IdNameList& labels) {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  for (const auto& [id, name] : labels) {
    // The range test must precede the cast, or 4294967301 could narrow to 5 and rename another
    // source.
    if (id < 0 || id > INT32_MAX) continue;
    const auto source = static_cast<SourceId>(id);
    sources_.sourceNames[source] = name;
    // The SDI table holds its own copy of the name, so it has to be renamed too; an id that is not
    // in it is not added.
    auto sdi = sources_.sdiSources.find(source);
    if (sdi != sources_.sdiSources.end()) sdi->second = name;
  }
}

// Works as for sources. minDestId and maxDestId keep the values of the last rebuild, even when a
// label adds a new id.
void LogicalLists::updateDestLabels(const IdNameList& labels) {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  for (const auto& [id, name] : labels) {
    if (id < 0 || id > UINT32_MAX) continue;
    const auto dest = static_cast<DestId>(id);
    dests_.destNames[dest] = name;
    auto sdi = dests_.sdiDestinations.find(dest);
    if (sdi != dests_.sdiDestinations.end()) sdi->second = name;
  }
}

int LogicalLists::GetPortLevelSource(const std::string& port, SourceId& source, int& level) const {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  return portLevel("GetPortLevelSource", sources_.portSources, sources_.sourcePorts, port, source, level);
}

int LogicalLists::GetPortLevelDest(const std::string& port, DestId& dest, int& level) const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  return portLevel("GetPortLevelDest", dests_.portDests, dests_.destPorts, port, dest, level);
}

int LogicalLists::getDestLevels(DestId dest, std::set<int>& levels) const {
  // Clearing before the lookup makes sure a failed call does not leave levels from an earlier one.
  levels.clear();
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  auto it = dests_.destPorts.find(dest);
  if (it == dests_.destPorts.end()) return -1;
  for (const auto& [level, text] : it->second) {
    if (!text.empty()) levels.insert(level);
  }
  return 0;
}

bool LogicalLists::getDestPorts(DestId dest, LevelPorts& ports) const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  auto it = dests_.destPorts.find(dest);
  if (it == dests_.destPorts.end()) return false;
  // The copy lets the caller walk the ports after the lock is released, as findLastTakeForPort
  // does.
  ports = it->second;
  return true;
}

bool LogicalLists::findFirstDestOfPort(const std::string& port, DestId& dest) const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  auto it = dests_.portDests.find(port);
  if (it == dests_.portDests.end() || it->second.empty()) return false;
  dest = it->second.front();
  return true;
}

// Counts named sources, including those without ports; a source without a name is left out.
int LogicalLists::getSourceCount() const {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  return static_cast<int>(sources_.sourceNames.size());
}

// Returns 0 when no destination has a name, the same as when the highest named id is 0.
DestId LogicalLists::getMaxDestId() const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  return dests_.maxDestId;
}

int LogicalLists::getDestLevelCount(DestId dest) const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  return levelCount(dests_.destPorts, dest);
}

std::string LogicalLists::getDestLevelPort(DestId dest, int level) const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  return levelPort(dests_.destPorts, dest, level);
}

int LogicalLists::getSourceLevelCount(SourceId source) const {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  return levelCount(sources_.sourcePorts, source);
}

std::string LogicalLists::getSourceLevelPort(SourceId source, int level) const {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  return levelPort(sources_.sourcePorts, source, level);
}

std::string LogicalLists::getDestName(DestId dest) const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  return nameOf(dests_.destNames, dest);
}

std::string LogicalLists::getSourceName(SourceId source) const {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  return nameOf(sources_.sourceNames, source);
}

// The reader runs with the lock held, so long work in it delays rebuilds. The recursive mutex lets
// it call other accessors of this object, but it must not keep references into the tables after
// returning.
void LogicalLists::withSources(const std::function<void(const SourceTables&)>& reader) const {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  reader(sources_);
}

void LogicalLists::withDests(const std::function<void(const DestTables&)>& reader) const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  reader(dests_);
}

// The copy is made before the lock is released, so it is consistent and later rebuilds do not
// affect it. It duplicates every map; withSources avoids that cost.
SourceTables LogicalLists::sources() const {
  std::lock_guard<std::recursive_mutex> lock(sourceMutex_);
  return sources_;
}

DestTables LogicalLists::dests() const {
  std::lock_guard<std::recursive_mutex> lock(destMutex_);
  return dests_;
}

}  // namespace zorvix::logical
