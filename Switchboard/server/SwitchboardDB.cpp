/*
 * Loads the source, destination, level, salvo, device-label and category tables from the JSON
 * files of the active database and answers GET, SET and NOT messages about them. The constructor
 * does the first load; afterwards handleMessage picks a handler by verb, and the handler appends
 * its replies to the caller's response list. A SET edits a list or the follow maps in memory,
 * stores the change and announces it. A NOT carries table hashes, and a mismatch reloads that
 * table from disk. Source and destination replies are cached as finished text, keyed by the sorted
 * column list.
 */
#include "Switchboard/server/SwitchboardDB.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "Switchboard/server/CMDNOTMessage.h"
#include "Switchboard/server/CachedParamMessage.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "routedb/BitPacking.h"
#include "routedb/FileText.h"
#include "routedb/LabelsMap.h"
#include "routedb/LegacyCategories.h"
#include "routedb/TableHashes.h"

using zorvix::zlog;

namespace {

// Column names that may form a reply cache key. Six distinct names in sorted order give at most 64
// lists, the empty one included.
const char* const kKnownColumns[] = {"category", "id", "name", "port", "redirect", "tally"};
// Columns of the text pushed after a reload. The names stand in sorted order, as do the cache keys
// that handleGET builds, so both can meet on one entry.
const std::vector<std::string> kDefaultColumns = {"category", "id", "name"};
// Hashes that handleNOT compares to decide on a reload; the destination list below differs only by
// its extra redirect hash.
const std::vector<std::string> kSourceHashKeys = {"id", "name", "port", "category", "tally"};
const std::vector<std::string> kDestinationHashKeys = {"id", "name", "port", "category", "tally", "redirect"};

// A failure of one load step; `what` is the message the warning carries.
struct LoadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a file's text stops being JSON: the file may hold anything, so its
// bytes are not repeated.
std::string parseErrorIn(const std::string& path, size_t offset, size_t size) {
  return path + ": JSON parse error at byte " + std::to_string(offset) + " of " + std::to_string(size);
}

// Reads and parses a whole file, throwing LoadFailure with a byte offset when the text is not
// JSON. The caller owns the returned tree and must keep it alive while it uses any member pointer
// taken from it.
CJSONPtr parseJSONFile(const std::string& path) {
  const std::string text = TlkDB::readFile(path);
  const char* end = nullptr;
  // The last argument does not require the text to end after the first JSON value, so trailing
  // bytes are no error. On failure cJSON leaves the position it stopped at in end.
  CJSONPtr root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
  if (!root) {
    // The pointer is turned into an offset only when it lies within the text; otherwise the
    // message gives the file size as the position.
    const bool inside = end != nullptr && end >= text.data() && end <= text.data() + text.size();
    throw LoadFailure(parseErrorIn(path, inside ? static_cast<size_t>(end - text.data()) : text.size(), text.size()));
  }
  return root;
}

// Turns a missing member into a LoadFailure, so load steps can chain lookups without null checks.
// The result is borrowed from the tree of the object passed in.
const cJSON* requireMember(const cJSON* object, const char* name) {
  const cJSON* found = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!found) throw LoadFailure(std::string(name) + " object not found");
  return found;
}

// One line each, in the log and on stderr; the message may carry names
// from the files, shown escaped and cut.
void reportLoadFailure(const std::string& table, const char* message) {
  const std::string shown = printableExcerpt(message, 400);
  zlog(LOG_WARNING, "Error loading %s DB table: %s\n", table.c_str(), shown.c_str());
  std::cerr << "Error loading " << table << " DB table: " << shown << std::endl;
}

// The strings of a JSON array; other elements and a missing array give nothing.
std::vector<std::string> stringsOf(const cJSON* array) {
  std::vector<std::string> out;
  if (!cJSON_IsArray(array)) return out;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    if (cJSON_IsString(element)) out.emplace_back(element->valuestring);
  }
  return out;
}

// Converts a JSON number to a hash value without an out-of-range cast, which would be undefined
// behaviour. So 3.7 gives 3, -1 gives 0 and 5000000000 gives 4294967295.
uint32_t saturatedUint32(double value) {
  if (!(value > 0)) return 0;  // NaN and negatives
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

// Builds a list holding one first-last pair: 0 and 63 give [[0,63]]. The caller owns the tree
// until it attaches it to a parent.
cJSON* rangeArray(int first, int last) {
  cJSON* outer = cJSON_CreateArray();
  cJSON* pair = cJSON_CreateArray();
  cJSON_AddItemToArray(pair, cJSON_CreateNumber(first));
  cJSON_AddItemToArray(pair, cJSON_CreateNumber(last));
  cJSON_AddItemToArray(outer, pair);
  return outer;
}

// Shared by direct replies, where the destination is the requester, and by the pushes of
// makeNoticeReply, where it is a fixed target.
TolkInternalHeader rspHeader(int32_t destination) {
  TolkInternalHeader header;
  header.verb = VERB_RSP;
  header.path = "db";
  header.dst = destination;
  return header;
}

// A null leader leaves the follow array empty, which is how a cleared follow is announced.
// Destination 5 behind leader 3 gives {"dest":5,"follow":[3]}; once cleared it gives
// {"dest":5,"follow":[]}.
cJSON* followEntry(int destination, const int* leader) {
  cJSON* entry = cJSON_CreateObject();
  cJSON_AddNumberToObject(entry, "dest", destination);
  cJSON* follow = cJSON_AddArrayToObject(entry, "follow");
  if (leader) cJSON_AddItemToArray(follow, cJSON_CreateNumber(*leader));
  return entry;
}

}  // namespace

constexpr int32_t SwitchboardDB::kNoticeTargets[2];

bool SwitchboardDB::isKnownColumn(const std::string& column) {
  for (const char* known : kKnownColumns) {
    if (column == known) return true;
  }
  return false;
}

SwitchboardDB::SwitchboardDB(const std::string& listsDirectory, const std::string& databasesDirectory,
                             std::unique_ptr<DestFollowStatus> follows)
    : databasesDirectory_(databasesDirectory),
      salvos_(listsDirectory),
      levels_(listsDirectory),
      categories_(listsDirectory),
      follows_(std::move(follows)) {
  // The order of this list has no effect, as loadDatabase tests for each kind in its own fixed
  // order. kLevelGroups has no load step there because labels() computes those names.
  loadDatabase({kSources, kDestinations, kLevels, kLevelGroups, kSalvos, kDevices});
  loadCategories();
  loadDestFollow();
}

// ---- loading ---------------------------------------------------------------------

std::string SwitchboardDB::activeDatabaseDirectory() const {
  // The two parts are joined with no separator, so a slash between them has to come from one of
  // the two.
  return databasesDirectory_ + readActiveDatabase(databasesDirectory_);
}

// Runs the wanted load steps in a fixed order and reports the first failure instead of throwing
// it. That failure also ends the run: if destinations fail, sources, salvos and levels are not
// attempted and keep their earlier content, while device labels loaded before it stay in place.
void SwitchboardDB::loadDatabase(const std::vector<int>& kinds) {
  auto wanted = [&kinds](int kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
  // Names the step in progress for the warning, so it has to be set before anything in that step
  // can throw.
  std::string table = "activeDB";
  try {
    const std::string directory = activeDatabaseDirectory();
    // Devices come first because the two logical tables resolve their device names through
    // deviceLabels_ while they load.
    if (wanted(kDevices)) {
      table = "device";
      db::DeviceLabels labels = db::readDeviceLabels(directory + "/dbpack_deviceLabels.json");
      // Taken only after the file has been read and parsed, so readers wait for a move and not for
      // the disk.
      std::unique_lock<std::shared_mutex> lock(tablesMutex_);
      deviceLabels_ = std::move(labels);
    }
    if (wanted(kDestinations)) {
      table = "destination";
      loadLogicalTable(true, directory);
    }
    if (wanted(kSources)) {
      table = "source";
      loadLogicalTable(false, directory);
    }
    if (wanted(kSalvos)) {
      table = "salvo";
      CJSONPtr root = parseJSONFile(directory + "/logicalSalvos.json");
      const cJSON* member = requireMember(root.get(), "logicalSalvos");
      // A trial load into a scratch list. If the member is rejected, the exception leaves before
      // the live list has been touched.
      SalvoList loaded(salvos_.getDirectory());
      if (loaded.loadFromJSON(member) != 0) throw LoadFailure("invalid salvos object");
      std::unique_lock<std::shared_mutex> lock(tablesMutex_);
      salvos_.loadFromJSON(member);
    }
    if (wanted(kLevels)) {
      table = "level";
      CJSONPtr root = parseJSONFile(directory + "/levels.json");
      const cJSON* member = requireMember(root.get(), "LogicalLevels");
      LogicalLevelList loaded(levels_.getDirectory());
      if (loaded.loadFromJSON(member) != 0) throw LoadFailure("invalid levels object");
      {
        // The inner block drops this lock before applyPreferences runs. That method locks the same
        // mutex, and a shared_mutex must not be locked twice by one thread.
        std::unique_lock<std::shared_mutex> lock(tablesMutex_);
        levels_.loadFromJSON(member);
      }
      table = "preferences";
      // Preferences follow the levels because the chosen level is checked against the id range
      // just loaded. The temporary tree lives until the end of this statement, so the raw pointer
      // stays valid during the call.
      applyPreferences(parseJSONFile(directory + "/preferences.json").get());
    }
  } catch (const std::exception& e) {
    reportLoadFailure(table, e.what());
  }
}

// Reads the ports, labels and categories files and builds a complete new table before taking the
// lock. An exception on the way leaves the current table and its indexes as they were.
void SwitchboardDB::loadLogicalTable(bool destinationsTable, const std::string& directory) {
  const std::string base = directory + (destinationsTable ? "/logicalDestinations" : "/logicalSources");
  const std::string ports = TlkDB::readFile(base + "Ports.json");
  const std::string labelsText = TlkDB::readFile(base + "Labels.json");
  const std::string categoriesText = TlkDB::readFile(base + "LegacyCategories.json");
  const db::LabelsMap labels = db::readLabelsMap(labelsText);
  const db::LegacyCategories legacy = db::readLegacyCategoriesMap(categoriesText);
  // The lambda lets the table be initialised from inside a try block, so that a construction error
  // can be rethrown with the ports file's path in front.
  db::LogicalIOContainer table = [&] {
    try {
      return db::LogicalIOContainer(destinationsTable ? "logicalDestinations" : "logicalSources", ports, labels,
                                    legacy.categories);
    } catch (const std::exception& e) {
      throw LoadFailure(base + "Ports.json: " + e.what());
    }
  }();
  // The category hash is taken from the categories file, since that is where the categories come
  // from. It is then sent in GET replies and compared in handleNOT like the other hashes.
  table.hashes["category"] = static_cast<uint32_t>(legacy.hash);
  // Must run before the table is moved from below, as it reads the table's port dictionary.
  std::vector<std::string> names = deviceNames(table.portDict);

  std::unique_lock<std::shared_mutex> lock(tablesMutex_);
  if (destinationsTable) {
    destinations_ = std::move(table);
    destinationDeviceNames_ = std::move(names);
    // The indexes are derived from the new rows, so they are rebuilt under the same lock that
    // swaps the table; otherwise a reader holding the lock could see new rows beside old indexes.
    rebuildDestinationIndexes();
    machineControlLevels_ = buildMachineControlLevels(destinations_);
  } else {
    sources_ = std::move(table);
    sourceDeviceNames_ = std::move(names);
    rebuildSourceIndexes();
  }
}

// Takes the tally status level from the preferences. It is set only if tally is non-zero and the
// level lies within the id range of levels_; in any other case it becomes -1 and unset.
void SwitchboardDB::applyPreferences(const cJSON* root) {
  const cJSON* preferences = cJSON_GetObjectItemCaseSensitive(root, "Preferences");
  int tally = 0;
  int level = -1;
  if (cJSON_IsObject(preferences)) {
    AbstractJSONBackedData::getIntItem(preferences, "tally", tally);
    AbstractJSONBackedData::getIntItem(preferences, "tallyStatusLevel", level);
  }
  std::unique_lock<std::shared_mutex> lock(tablesMutex_);
  const auto range = levels_.idRange();
  if (!cJSON_IsObject(preferences) || tally == 0 || level < range.first || level > range.second) {
    tallyStatusLevel_ = -1;
    tallyStatusLevelSet_ = false;
  } else {
    tallyStatusLevel_ = level;
    tallyStatusLevelSet_ = true;
  }
}

// Loads the two category sets one after the other. A failure in the group file is reported but
// leaves the classic set, loaded just before, in place.
void SwitchboardDB::loadCategories() {
  std::string table = "activeDB";
  try {
    const std::string directory = activeDatabaseDirectory();
    table = "classic categories";
    {
      CJSONPtr root = parseJSONFile(directory + "/classiccategories.json");
      const cJSON* config = requireMember(root.get(), "Config");
      categories_.classic.loadFromJSON(requireMember(config, "Classic"));
    }
    table = "group categories";
    CJSONPtr root = parseJSONFile(directory + "/groupcategories.json");
    const cJSON* config = requireMember(root.get(), "Config");
    categories_.group.loadFromJSON(requireMember(config, "Groups"));
  } catch (const std::exception& e) {
    reportLoadFailure(table, e.what());
  }
}

// Rebuilds both follow maps from the stored follows. They mirror each other: one gives the leader
// of a destination, the other the set of destinations behind a leader. Without a store there is
// nothing to read and the maps stay as they are.
void SwitchboardDB::loadDestFollow() {
  if (!follows_) return;
  std::unique_lock<std::shared_mutex> lock(tablesMutex_);
  followByDestination_.clear();
  destinationsByFollow_.clear();
  for (const auto& [destination, leader] : follows_->getAllFollows()) {
    followByDestination_[destination] = leader;
    destinationsByFollow_[leader].insert(destination);
  }
}

// Turns the dictionary's device references into serials, one entry per reference and in the same
// order, because ports refer to devices by their index in this list.
std::vector<std::string> SwitchboardDB::deviceNames(const db::PackedPortDict& dict) const {
  std::vector<std::string> names;
  const auto devices = dict.refLists.find("device");
  if (devices == dict.refLists.end()) return names;
  for (const std::string& name : devices->second) {
    const auto label = deviceLabels_.find(name);
    names.push_back(label != deviceLabels_.end() ? label->second.serial : "??_" + name);
  }
  return names;
}

// Expects the caller to hold the table lock. Several sources may share a tally, hence a set of ids
// for each; sources with an empty tally are left out of that reverse index.
void SwitchboardDB::rebuildSourceIndexes() {
  sourceTallyById_.clear();
  sourceIdsByTally_.clear();
  for (const auto& [id, row] : sources_.rows) {
    sourceTallyById_[id] = row.tally;
    if (!row.tally.empty()) sourceIdsByTally_[row.tally].insert(id);
  }
}

// Expects the caller to hold the table lock. The vectors are appended to, so without the clearing
// a reload would list ids twice. Redirect values other than 0 and 2 appear only in the map.
void SwitchboardDB::rebuildDestinationIndexes() {
  destinationTallyById_.clear();
  redirectByDestination_.clear();
  redirectZeroDestinations_.clear();
  redirectTwoDestinations_.clear();
  for (const auto& [id, row] : destinations_.rows) {
    destinationTallyById_[id] = row.tally;
    redirectByDestination_[id] = row.redirect;
    if (row.redirect == 0) redirectZeroDestinations_.push_back(id);
    if (row.redirect == 2) redirectTwoDestinations_.push_back(id);
  }
}

// Finds, for each destination, the levels whose port type is "Machine Control". The packed type
// field holds an index into the dictionary's type list, so the name is first turned into its
// position: in a list of Video, Audio, Machine Control it is 2. Without a type list, that name or
// a type field the result is empty.
std::map<int, LevelMask> SwitchboardDB::buildMachineControlLevels(const db::LogicalIOContainer& table) const {
  std::map<int, LevelMask> result;
  const auto types = table.portDict.refLists.find("type");
  if (types == table.portDict.refLists.end()) return result;
  const auto position = std::find(types->second.begin(), types->second.end(), "Machine Control");
  if (position == types->second.end()) return result;
  const uint32_t machineControl = static_cast<uint32_t>(position - types->second.begin());

  // The packing description tells where the type field sits within a port value; the first
  // reference field named type is used.
  const TlkDB::Layout layout = TlkDB::parseBitPacking(table.portDict.bitPacking);
  const TlkDB::PackingField* typeField = nullptr;
  for (const auto& field : layout) {
    if (field.kind == TlkDB::PackingField::kReference && field.text == "type") {
      typeField = &field;
      break;
    }
  }
  if (typeField == nullptr) return result;

  for (const auto& [id, row] : table.rows) {
    LevelMask mask;
    for (size_t level = 0; level < row.ports.size(); ++level) {
      // A level without a port reads as 0 in every field; it is no machine-control level.
      if (!row.ports[level].hasPort()) continue;
      if (typeField->extract(row.ports[level].value) == machineControl) mask.set(static_cast<uint32_t>(level));
    }
    // A mask that reads as all levels is not stored, so isMachineControlLevel answers no for that
    // destination.
    if (!mask.isAll()) result[id] = mask;
  }
  return result;
}

// ---- lookups ----------------------------------------------------------------------

const db::LogicalIO* SwitchboardDB::findDestination(int id) const {
  const auto found = destinations_.rows.find(id);
  return found == destinations_.rows.end() ? nullptr : &found->second;
}

const db::LogicalIO* SwitchboardDB::findSource(int id) const {
  const auto found = sources_.rows.find(id);
  return found == sources_.rows.end() ? nullptr : &found->second;
}

// The index is the deviceIndex of a packed port; one beyond the list gives an empty name instead
// of reading out of bounds.
std::string SwitchboardDB::destinationDeviceName(size_t index) const {
  return index < destinationDeviceNames_.size() ? destinationDeviceNames_[index] : std::string();
}

std::string SwitchboardDB::sourceDeviceName(size_t index) const {
  return index < sourceDeviceNames_.size() ? sourceDeviceNames_[index] : std::string();
}

bool SwitchboardDB::isMachineControlLevel(int destination, int level) const {
  const auto found = machineControlLevels_.find(destination);
  // The sign is tested before the cast, since -1 would turn into level 4294967295.
  return found != machineControlLevels_.end() && level >= 0 && found->second.isSet(static_cast<uint32_t>(level));
}

// Relies on the rows being ordered by id. An empty table gives 0 and 0, the same as a table whose
// only id is 0.
std::pair<int, int> SwitchboardDB::rangeOf(const db::LogicalIOContainer& table) {
  if (table.rows.empty()) return {0, 0};
  return {table.rows.begin()->first, table.rows.rbegin()->first};
}

// Lists id and name pairs for the ids from first to last, both included. For sources and
// destinations -1 leaves that end open; levels and salvos interpret the bounds in their own lists.
// An unknown kind gives an empty list.
std::vector<Label> SwitchboardDB::labels(int kind, int first, int last) const {
  std::vector<Label> out;
  switch (kind) {
    case kSources:
    case kDestinations: {
      const auto& rows = (kind == kSources ? sources_ : destinations_).rows;
      auto begin = first == -1 ? rows.begin() : rows.lower_bound(first);
      auto end = last == -1 ? rows.end() : rows.upper_bound(last);
      // Catches reversed or empty ranges, where the loop would start at or beyond its end and run
      // off the map. With ids 1, 5 and 9, asking for 6 to 2 makes begin 9 and end 5, so nothing is
      // returned.
      if (begin == rows.end() || (end != rows.end() && end->first <= begin->first)) return out;
      for (auto it = begin; it != end; ++it) out.emplace_back(it->first, it->second.name);
      return out;
    }
    case kLevels:
      return levels_.labels(first, last);
    case kSalvos:
      return salvos_.labels(first, last);
    case kLevelGroups: {
      uint32_t from = static_cast<uint32_t>(first);
      uint32_t to = static_cast<uint32_t>(last);
      // The subtraction is unsigned, so a last below first wraps to a huge span and is cut as
      // well. This bounds the number of labels a single call can produce.
      if (to - from > kMaxLevelGroupSpan) to = from + kMaxLevelGroupSpan;
      for (uint32_t i = from;; ++i) {
        // Needed when from plus the span wraps past the top of the range: to is then below from
        // and nothing is listed.
        if (i > to) break;
        // Names count from one while ids count from zero: 0 to 2 gives brk1, brk2 and brk3. The
        // sum is done in 64 bits so that the highest id does not wrap to brk0.
        out.emplace_back(static_cast<int32_t>(i), "brk" + std::to_string(static_cast<uint64_t>(i) + 1));
        if (i == to) break;  // to may be the top of the range
      }
      return out;
    }
    default:
      return out;
  }
}

// Finds the levels on which each destination uses the given device and port. The device name, as
// produced by deviceNames, is looked up once; the rows are then compared by its index.
// Destinations without a match are left out, and an unknown device gives an empty list.
std::vector<SwitchboardDB::ParamUse> SwitchboardDB::destinationsUsingParam(const std::string& device,
                                                                           const std::string& port) const {
  std::vector<ParamUse> uses;
  const auto found = std::find(destinationDeviceNames_.begin(), destinationDeviceNames_.end(), device);
  if (found == destinationDeviceNames_.end()) return uses;
  const uint32_t index = static_cast<uint32_t>(found - destinationDeviceNames_.begin());
  for (const auto& [id, row] : destinations_.rows) {
    std::vector<int> levels;
    for (size_t level = 0; level < row.ports.size(); ++level) {
      const db::PackedPort& entry = row.ports[level];
      if (entry.hasPort() && entry.deviceIndex == index && entry.text == port) levels.push_back(static_cast<int>(level));
    }
    if (!levels.empty()) uses.emplace_back(id, std::move(levels));
  }
  return uses;
}

// Describes the id ranges in use. Levels are a fixed 0 to 63, and the salvo range comes from the
// count, so ten salvos give [[0,9]].
CJSONPtr SwitchboardDB::systemDescriptionJSON() const {
  CJSONPtr description(cJSON_CreateObject());
  cJSON_AddStringToObject(description.get(), "protocolVersion", "");
  const auto destinations = destinationRange();
  const auto sources = sourceRange();
  cJSON_AddItemToObject(description.get(), "destinationRange", rangeArray(destinations.first, destinations.second));
  cJSON_AddItemToObject(description.get(), "sourceRange", rangeArray(sources.first, sources.second));
  cJSON_AddItemToObject(description.get(), "levelRange", rangeArray(0, 63));
  cJSON_AddItemToObject(description.get(), "salvoRange", rangeArray(0, static_cast<int>(salvos_.count()) - 1));
  return description;
}

// ---- the "db" object --------------------------------------------------------------

bool SwitchboardDB::handleMessage(TolkInternalMessage& message, Responses& responses) {
  switch (message.getVerb()) {
    case VERB_NOT:
      return handleNOT(message, responses);
    case VERB_GET:
      return handleGET(message, responses);
    case VERB_SET:
      return handleSET(message, responses);
    case VERB_UPDATE:
      zlog(LOG_DEBUG, "SwitchboardDB::handleSET\n");
      return true;
    default:
      return false;
  }
}

// Adds one response for each recognised entry of objectName, in the order asked; other names are
// skipped. The column list applies to levels, salvos, destinations and sources, while category and
// destFollow are sent whole.
bool SwitchboardDB::handleGET(TolkInternalMessage& request, Responses& responses) {
  zlog(LOG_DEBUG, "SwitchboardDB::handleGET\n");
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(request.getBody(), "param");
  if (!cJSON_IsObject(param)) return true;
  const std::vector<std::string> names = stringsOf(cJSON_GetObjectItemCaseSensitive(param, "objectName"));
  const ColumnList columns = stringsOf(cJSON_GetObjectItemCaseSensitive(param, "columnName"));

  for (const std::string& name : names) {
    if (name == "category") {
      cJSON* value = cJSON_CreateObject();
      cJSON_AddItemToObject(value, "category", categories_.toJSON());
      responses.push_back(std::make_unique<RSPMessage>(request, nullptr, value));
    } else if (name == "destFollow") {
      cJSON* list = cJSON_CreateArray();
      for (const auto& [destination, leader] : followByDestination_) {
        cJSON_AddItemToArray(list, followEntry(destination, &leader));
      }
      cJSON* value = cJSON_CreateObject();
      cJSON_AddItemToObject(value, "destFollow", list);
      responses.push_back(std::make_unique<RSPMessage>(request, nullptr, value));
    } else if (name == "logicalLevels" || name == "logicalSalvos") {
      // The cast gives both arms of the conditional a common base type, which the two list types
      // would not find by themselves.
      const AbstractLogicalIOList& list =
          name == "logicalLevels" ? static_cast<const AbstractLogicalIOList&>(levels_) : salvos_;
      cJSON* rows = nullptr;
      // No columns asked for means all of them, the same meaning the logical tables give to an
      // empty list.
      if (columns.empty()) {
        rows = list.toJSON();
      } else {
        rows = list.toJSON(ColumnFilter([&columns](const std::string& column) {
          return std::find(columns.begin(), columns.end(), column) != columns.end();
        }));
      }
      cJSON* value = cJSON_CreateObject();
      cJSON_AddItemToObject(value, name.c_str(), rows);
      responses.push_back(std::make_unique<RSPMessage>(request, nullptr, value));
    } else if (name == "logicalDests" || name == "logicalSources") {
      ColumnList sorted = columns;
      // Sorting makes requests for port,id and id,port share one cache entry. It also puts
      // duplicates side by side, which the cacheable test in logicalTableReply depends on.
      std::sort(sorted.begin(), sorted.end());
      ReplyText text = logicalTableReply(name == "logicalDests", sorted);
      const TolkInternalHeader header = rspHeader(request.header.src);
      responses.push_back(std::make_unique<CachedParamMessage>(header, request.getUniqueID(), std::move(text)));
    }
  }
  return true;
}

// Returns the reply text for one table and column list, building it on a cache miss. Expects the
// columns sorted. The text is shared, so a reply already queued keeps its text when the cache is
// cleared. Loading a table does not clear the cache, so code that reloads one has to do that
// itself.
SwitchboardDB::ReplyText SwitchboardDB::logicalTableReply(bool destinationsTable, const ColumnList& columns) {
  ReplyCache& cache = destinationsTable ? destinationsReplyCache_ : sourcesReplyCache_;
  const auto cached = cache.find(columns);
  if (cached != cache.end()) return cached->second;

  const db::LogicalIOContainer& table = destinationsTable ? destinations_ : sources_;
  cJSON* object = cJSON_CreateObject();
  cJSON* hash = cJSON_AddObjectToObject(object, "hash");
  // The hashes let the receiver tell which state of the table the rows belong to.
  for (const auto& [key, value] : table.hashes) cJSON_AddNumberToObject(hash, key.c_str(), value);
  cJSON* columnNames = cJSON_AddArrayToObject(object, "columnName");
  for (const auto& column : columns) cJSON_AddItemToArray(columnNames, cJSON_CreateString(column.c_str()));
  if (destinationsTable) {
    cJSON_AddItemToObject(object, "logicalDest",
                          logicalIORowsJSON(table, columns, "oid", &SwitchboardDB::destinationDeviceName));
  } else {
    cJSON_AddItemToObject(object, "logicalSource",
                          logicalIORowsJSON(table, columns, "val", &SwitchboardDB::sourceDeviceName));
  }
  CJSONPtr root(cJSON_CreateObject());
  cJSON_AddItemToObject(root.get(), destinationsTable ? "logicalDests" : "logicalSources", object);
  auto text = std::make_shared<const std::string>(jsonToString(root));

  // The key comes from the request: only lists of known, distinct column
  // names are kept, so the cache cannot grow past their combinations.
  const bool cacheable =
      std::all_of(columns.begin(), columns.end(), isKnownColumn) &&
      std::adjacent_find(columns.begin(), columns.end()) == columns.end();
  if (cacheable) cache[columns] = text;
  return text;
}

// Builds the row array for either table. Id and name are written whatever the columns say, and an
// empty column list selects everything. A null deviceName suppresses the ports, in which case
// portKey is not used. The caller owns the returned array.
cJSON* SwitchboardDB::logicalIORowsJSON(const db::LogicalIOContainer& table, const ColumnList& columns,
                                        const char* portKey, DeviceNameFn deviceName) const {
  auto wanted = [&columns](const char* column) {
    return columns.empty() || std::find(columns.begin(), columns.end(), column) != columns.end();
  };
  const bool withCategory = wanted("category");
  const bool withTally = wanted("tally");
  const bool withRedirect = wanted("redirect");
  const bool withPort = wanted("port") && deviceName != nullptr;

  cJSON* rows = cJSON_CreateArray();
  for (const auto& [id, row] : table.rows) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "id", id);
    cJSON_AddStringToObject(object, "name", row.name.c_str());
    if (withCategory && !row.categories.empty()) {
      cJSON* categories = cJSON_AddArrayToObject(object, "category");
      for (const auto& category : row.categories) {
        cJSON_AddItemToArray(categories, cJSON_CreateString(TlkDB::categoryValueText(category).c_str()));
      }
    }
    if (withTally && !row.tally.empty()) cJSON_AddStringToObject(object, "tally", row.tally.c_str());
    // A redirect of -1 is left out of the row, as are an empty tally and an empty category list.
    if (withRedirect && row.redirect != -1) cJSON_AddNumberToObject(object, "redirect", row.redirect);
    if (withPort) {
      cJSON* ports = cJSON_AddArrayToObject(object, portKey);
      for (const db::PackedPort& port : row.ports) {
        if (!port.hasPort()) {
          // A level without a port is written as the number 0 instead of being skipped, so a
          // position in the array remains the level number. Other levels hold text such as DEV1.3.
          cJSON_AddItemToArray(ports, cJSON_CreateNumber(0));
        } else {
          const std::string text = (this->*deviceName)(port.deviceIndex) + "." + port.text;
          cJSON_AddItemToArray(ports, cJSON_CreateString(text.c_str()));
        }
      }
    }
    cJSON_AddItemToArray(rows, object);
  }
  return rows;
}

// A destFollow member takes over the whole message: the other members are then ignored, even if
// its value is not an array. Otherwise each member is offered to levels, salvos and categories,
// and acts on the one whose name it bears.
bool SwitchboardDB::handleSET(TolkInternalMessage& request, Responses& responses) {
  zlog(LOG_DEBUG, "SwitchboardDB::handleSET\n");
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(request.getBody(), "param");
  if (!cJSON_IsObject(param)) return true;

  const cJSON* follow = cJSON_GetObjectItemCaseSensitive(param, "destFollow");
  if (follow) {
    if (cJSON_IsArray(follow)) setDestFollows(follow, request, responses);
    return true;
  }

  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, param) {
    if (member->string == nullptr) break;
    // The result is true whenever the member named the levels list, changed or not, so the tally
    // level is worked out again after each such SET.
    if (setLogicalList(levels_, member, request, responses)) updateTallyStatusLevel();
    setLogicalList(salvos_, member, request, responses);
    if (std::string(member->string) == "category") {
      zlog(LOG_DEBUG, "%s object found\n", member->string);
      setCategories(member, request, responses);
    }
  }
  return true;
}

// Removes a destination from both follow maps; one that follows nothing is left alone. Expects the
// caller to hold the table lock. A leader's set is dropped when it becomes empty, so only leaders
// with followers stay in the reverse map.
void SwitchboardDB::unfollow(int destination) {
  const auto current = followByDestination_.find(destination);
  if (current == followByDestination_.end()) return;
  const auto group = destinationsByFollow_.find(current->second);
  if (group != destinationsByFollow_.end()) {
    group->second.erase(destination);
    if (group->second.empty()) destinationsByFollow_.erase(group);
  }
  // Erased last, because the leader needed for the reverse map is read through this iterator.
  followByDestination_.erase(current);
}

// Applies new follows first and clears second, so a destination named in both ends up cleared.
// Entries out of range are logged and skipped, and the final STATUS_OK is sent all the same.
void SwitchboardDB::setDestFollows(const cJSON* value, TolkInternalMessage& request, Responses& responses) {
  const DestFollowStatus::FollowRequest parsed = DestFollowStatus::parseFollowRequest(value);
  // The limits differ in kind: kEntries is a count and excluded, while kMaxLeader is itself a
  // valid leader.
  auto validDestination = [](int32_t id) { return id >= 0 && id < DestFollowStatus::kEntries; };
  auto validLeader = [](int32_t id) { return id >= 0 && id <= DestFollowStatus::kMaxLeader; };
  // A set, so a destination changed several times in one request is announced once.
  std::set<int> changed;
  {
    std::unique_lock<std::shared_mutex> lock(tablesMutex_);
    for (const auto& group : parsed.groups) {
      for (int32_t destination : group.followers) {
        // Checked before memory or SRAM change, so that the two always agree.
        if (!validDestination(destination) || !validLeader(group.leader)) {
          zlog(LOG_WARNING, "dest follow (%d,%d) out of range, ignored\n", destination, group.leader);
          continue;
        }
        // Detaches the old leader first. If destination 7 moved from leader 2 to 4 without this,
        // it would stay in the set of leader 2 as well.
        unfollow(destination);
        followByDestination_[destination] = group.leader;
        destinationsByFollow_[group.leader].insert(destination);
        // Without a store the follow exists in memory only.
        if (follows_) {
          follows_->setFollow(destination, group.leader);
          printTimestamp();
          std::printf("%s:%d - added dest follow (%d,%d)\n", "handleSET", 821, destination, group.leader);
        }
        changed.insert(destination);
      }
    }
    for (int32_t destination : parsed.clears) {
      if (!validDestination(destination)) {
        zlog(LOG_WARNING, "dest follow clear (%d) out of range, ignored\n", destination);
        continue;
      }
      unfollow(destination);
      if (follows_) {
        follows_->clearFollow(destination);
        printTimestamp();
        std::printf("%s:%d - removed dest follow (%d)\n", "handleSET", 837, destination);
      }
      changed.insert(destination);
    }
  }
  std::fflush(stdout);
  if (!changed.empty()) {
    cJSON* list = cJSON_CreateArray();
    for (int destination : changed) {
      // Looked up after both loops, so the notice carries the final state and not each step; a
      // destination no longer in the map is sent with an empty follow list.
      const auto found = followByDestination_.find(destination);
      cJSON_AddItemToArray(list, followEntry(destination, found == followByDestination_.end() ? nullptr : &found->second));
    }
    responses.push_back(std::make_unique<NOTMessage>(NOTMessage::makeParam("db", "destFollow", list)));
  }
  responses.push_back(std::make_unique<RSPMessage>(request, STATUS_OK));
}

// Applies a SET member to one list and queues the messages that result. Returns true if the member
// names this list, even when nothing changed; in that case nothing is saved or sent.
bool SwitchboardDB::setLogicalList(AbstractLogicalIOList& list, const cJSON* member, TolkInternalMessage& request,
                                   Responses& responses) {
  const std::string name = list.getObjectName();
  if (name != member->string) return false;
  zlog(LOG_DEBUG, "%s object name found\n", name.c_str());
  bool changed = false;
  {
    std::unique_lock<std::shared_mutex> lock(tablesMutex_);
    changed = list.update(member, IUpdatableJSONContainer::kReplace);
  }
  if (!changed) return true;

  list.save(false);
  // Deletions are announced with the removed rows, followed by the whole remaining list to the
  // requester and a new system description.
  if (list.hasDeleted()) {
    cJSON* deleted = cJSON_CreateObject();
    cJSON_AddItemToObject(deleted, name.c_str(), list.deletedToJSON());
    responses.push_back(std::make_unique<NOTMessage>("db", "paramDelete", deleted));
    cJSON* whole = cJSON_CreateObject();
    cJSON_AddItemToObject(whole, name.c_str(), list.toJSON());
    responses.push_back(std::make_unique<RSPMessage>(request, nullptr, whole));
    // release() hands the tree over to the message, which takes a raw pointer.
    responses.push_back(
        std::make_unique<CMDNOTMessage>("route", "systemDescription", systemDescriptionJSON().release()));
  }
  bool renamed = false;
  for (const auto& [id, row] : list.rows) renamed = renamed || (row->nameChanged && row->isChanged());
  if (renamed) std::printf("%s CMDNOT label changes disabled.\n", "setLogicalList");
  if (list.hasChanged()) {
    responses.push_back(std::make_unique<NOTMessage>(NOTMessage::makeParam("db", name, list.changedToJSON())));
  }
  // New ids can widen the ranges in the system description, so it is sent again.
  if (!list.addedIds.empty()) {
    responses.push_back(
        std::make_unique<CMDNOTMessage>("route", "systemDescription", systemDescriptionJSON().release()));
  }
  return true;
}

// Picks the lowest level id, from 0 upward, whose tally is the text "true", and replaces whatever
// applyPreferences had set. If levels 2 and 5 both carry it, 2 is chosen; if none does, the result
// is -1 and unset.
void SwitchboardDB::updateTallyStatusLevel() {
  std::unique_lock<std::shared_mutex> lock(tablesMutex_);
  tallyStatusLevel_ = -1;
  tallyStatusLevelSet_ = false;
  const auto range = levels_.idRange();
  // Ids within the range may have no row, hence the null check inside the loop.
  for (int id = std::max(range.first, 0); id <= range.second; ++id) {
    const auto* row = levels_.findRow(id);
    if (row && row->tally == "true") {
      tallyStatusLevel_ = row->id;
      tallyStatusLevelSet_ = true;
      break;
    }
  }
}

// Saves and announces only real changes. Deletions go out before changed entries, and no direct
// response is added for the requester.
void SwitchboardDB::setCategories(const cJSON* member, TolkInternalMessage&, Responses& responses) {
  if (!categories_.update(member, IUpdatableJSONContainer::kReplace)) return;
  categories_.save(false);
  if (categories_.hasDeleted()) {
    cJSON* deleted = cJSON_CreateObject();
    cJSON_AddItemToObject(deleted, "category", categories_.deletedToJSON());
    responses.push_back(std::make_unique<NOTMessage>("db", "paramDelete", deleted));
  }
  if (categories_.hasChanged()) {
    responses.push_back(std::make_unique<NOTMessage>(NOTMessage::makeParam("db", "category", categories_.changedToJSON())));
  }
}

// Compares the hashes announced for the source or destination table with those of the loaded one.
// On a difference it reloads that table from disk and queues its default columns for the notice
// targets. Other members are skipped.
bool SwitchboardDB::handleNOT(TolkInternalMessage& notice, Responses& responses) {
  zlog(LOG_DEBUG, "SwitchboardDB::handleNOT\n");
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(notice.getBody(), "param");
  if (!cJSON_IsObject(param)) return true;
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, param) {
    if (member->string == nullptr) continue;
    const std::string name = member->string;
    const bool sourcesTable = name == "logicalSources";
    if (!sourcesTable && name != "logicalDestinations") continue;

    TlkDB::HashMap received;
    const cJSON* hash = cJSON_GetObjectItemCaseSensitive(member, "hash");
    // A missing or non-object hash becomes null, over which the cJSON loop makes no passes, so
    // received stays empty.
    const cJSON* entries = cJSON_IsObject(hash) ? hash : nullptr;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, entries) {
      if (entry->string != nullptr && cJSON_IsNumber(entry)) received[entry->string] = saturatedUint32(entry->valuedouble);
    }
    TlkDB::HashMap& last = sourcesTable ? lastSourceHashes_ : lastDestinationHashes_;
    if (received == last) {
      std::printf("repeated %s hash values. Ignoring\n", name.c_str());
      continue;
    }
    // Recorded before the comparison, so an identical notice arriving next stops at the test
    // above, whether or not this one leads to a reload.
    last = received;
    const db::LogicalIOContainer& table = sourcesTable ? sources_ : destinations_;
    std::ostringstream why;
    if (TlkDB::compareHashes(table.hashes, received, sourcesTable ? kSourceHashKeys : kDestinationHashKeys, why)) {
      std::printf("SwitchboardDB::handleNOT - %s received, hashes match.\n", name.c_str());
      continue;
    }
    std::printf("SwitchboardDB::handleNOT - %s received, %s", name.c_str(), why.str().c_str());
    if (sourcesTable) {
      sourcesReplyCache_.clear();
      // Device labels are reloaded too, because the table's device names are resolved from them at
      // load time.
      loadDatabase({kDevices, kSources});
    } else {
      loadDatabase({kDevices, kDestinations});
      destinationsReplyCache_.clear();
    }
    // Has to follow the clearing of the cache, since defaultLogicalIOJSON puts its text into that
    // same cache.
    makeNoticeReply(notice, defaultLogicalIOJSON(!sourcesTable), responses);
  }
  std::fflush(stdout);
  return true;
}

// Builds the text pushed after a reload, with id, name and category but no ports, and stores it in
// the table's reply cache under the default columns. The null arguments are what turn the ports
// off.
SwitchboardDB::ReplyText SwitchboardDB::defaultLogicalIOJSON(bool destinationsTable) {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "version", 0);
  cJSON_AddItemToObject(object, destinationsTable ? "logicalDest" : "logicalSource",
                        logicalIORowsJSON(destinationsTable ? destinations_ : sources_, kDefaultColumns, nullptr,
                                          nullptr));
  CJSONPtr root(cJSON_CreateObject());
  cJSON_AddItemToObject(root.get(), destinationsTable ? "logicalDests" : "logicalSources", object);
  auto text = std::make_shared<const std::string>(jsonToString(root));
  (destinationsTable ? destinationsReplyCache_ : sourcesReplyCache_)[kDefaultColumns] = text;
  return text;
}

// Queues one message for each fixed target, all with the notice's unique id and the same text, so
// the rows are serialised only once.
void SwitchboardDB::makeNoticeReply(const TolkInternalMessage& notice, const ReplyText& text, Responses& responses) {
  for (int32_t target : kNoticeTargets) {
    const TolkInternalHeader header = rspHeader(target);
    responses.push_back(std::make_unique<CachedParamMessage>(header, notice.getUniqueID(), text, "NOT"));
  }
}
