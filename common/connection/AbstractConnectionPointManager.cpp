/*
 * Keeps a set of connection points keyed by unique ID, fills it from JSON and lets bus requests on
 * "device" read and change it. Requests enter at handleMessage(), which picks a handler by verb;
 * configuration flows through makePoints() into addOrUpdateConnectionPoint(), which updates a
 * known point in place or hands a new one to addConnectionPoint(). The point map is guarded by
 * pointsMutex_, which is not recursive, so code holding it uses removeConnectionPointLocked() and
 * must not call the methods that take the lock themselves. Client points are replaced by
 * configuration, while server points go through the cleanup pass and are listed in a JSON file
 * under the shared connections folder.
 */
#include "common/connection/AbstractConnectionPointManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/bus/StatusCodes.h"
#include "common/connection/ConnectionPointCleanupThread.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

namespace {

const char kContainerDirectory[] = "/zelk/etc/active_connectionPoint";
const char kConnectionsDirectory[] = "/tmp/connections";

// Every program may drop its file into the folder, but only the owner of a
// file may replace or remove it (the sticky bit, as on /tmp).
const mode_t kConnectionsDirectoryMode = 01777;
// Readable by everyone, writable by the owner only, so other programs can read the list of
// incoming connections but not alter the file.
const mode_t kConnectionsFileMode = 0644;

// Creates the shared folder, or brings an existing folder of ours to its mode.
// A folder that is not ours, or a symbolic link in its place, is left alone.
void prepareConnectionsDirectory() {
  const std::string dir = zorvix::rootedPath(kConnectionsDirectory);
  // The folder starts closed at 0700 and gets its real mode from the chmod below, because mkdir
  // filters the mode it is given through the umask. EEXIST is no error here: the checks that
  // follow decide whether the existing entry can be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    zlog(LOG_ERR, "cannot create %s: %s\n", dir.c_str(), strerror(errno));
    return;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link that points to a directory fails S_ISDIR and
  // ends here; stat would let it through to the chmod.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    zlog(LOG_ERR, "%s is not a directory\n", dir.c_str());
    return;
  }
  // The mask drops the file type bits before the comparison: a folder already set up has st_mode
  // 041777, which masks to 01777 and needs no chmod, while a fresh one gives 0700 and does. Only
  // the owner (or root) may change a mode, hence the check of the user ID.
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != kConnectionsDirectoryMode &&
      chmod(dir.c_str(), kConnectionsDirectoryMode) != 0) {
    zlog(LOG_ERR, "cannot set the mode of %s: %s\n", dir.c_str(), strerror(errno));
  }
}

// Writes the whole text to a fresh file beside `path` and renames it into
// place, so a reader sees the old content or the new, never a part.
bool replaceFile(const std::string& path, const std::string& text) {
  switch (zorvix::replaceFileAtomically(path, text, kConnectionsFileMode)) {
    case zorvix::FileWrite::kWritten:
      return true;
    case zorvix::FileWrite::kOpenFailed:
      zlog(LOG_ERR, "cannot create a temporary file for %s: %s\n", path.c_str(), strerror(errno));
      return false;
    case zorvix::FileWrite::kWriteFailed:
      break;
  }
  zlog(LOG_ERR, "cannot write %s: %s\n", path.c_str(), strerror(errno));
  return false;
}

}  // namespace

// The container's name and the name of the incoming connections file both derive from `name`: "X"
// gives "XConnectionPointMgr" here and "XIncomingClientConnections.json" in
// incomingConnectionsPath().
AbstractConnectionPointManager::AbstractConnectionPointManager(const std::string& name, const std::string& type)
    : AbstractJSONTopLevelContainer(name + "ConnectionPointMgr", kContainerDirectory), name_(name), type_(type) {
  prepareConnectionsDirectory();
}

// The cleanup thread holds a reference to this manager, so it is ended and joined before the
// points are cleared. It is moved out under cleanupMutex_ and joined after that lock is released,
// so the join never waits while holding it.
AbstractConnectionPointManager::~AbstractConnectionPointManager() {
  std::unique_ptr<ConnectionPointCleanupThread> thread;
  {
    std::lock_guard<std::mutex> lock(cleanupMutex_);
    thread = std::move(cleanupThread_);
  }
  if (thread) {
    thread->end();
    thread->join();
  }
  std::lock_guard<std::mutex> lock(pointsMutex_);
  points_.clear();
  phys_.clear();
}

// Swaps the map out under the lock and destroys the points afterwards, so their destructors do not
// run with pointsMutex_ held and other threads already find an empty map.
void AbstractConnectionPointManager::destroyConnectionPoints() {
  std::map<std::string, std::unique_ptr<ConnectionPoint>> points;
  {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    points.swap(points_);
  }
  points.clear();
}

// ---- JSON ---------------------------------------------------------------------

bool AbstractConnectionPointManager::makePoints(const cJSON* array,
                                                std::vector<std::unique_ptr<ConnectionPoint>>& points,
                                                std::string* error) {
  // `error` selects how strict the parse is. With it set, the first entry of a supported type that
  // yields no point ends the parse with false, and `points` may already hold earlier entries; with
  // null, such entries are skipped and the result is still true.
  if (!cJSON_IsArray(array)) {
    if (error) *error = "\"connectionPoint\" must be an array";
    return false;
  }
  int index = 0;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, array) {
    std::string type;
    // Entries of other types belong to the other managers of the daemon.
    if (getStringItem(entry, "type", type) && isSupportedType(type)) {
      std::unique_ptr<ConnectionPoint> point = createConnectionPoint(entry);
      if (point) {
        points.push_back(std::move(point));
      } else if (error) {
        std::string uniqueID;
        getStringItem(entry, "uniqueID", uniqueID);
        *error = "connectionPoint[" + std::to_string(index) + "] (" + uniqueID + ") is not a valid connection point";
        return false;
      }
    }
    // Entries of other types are counted too, so the number in the error text is the position in
    // the sender's array: a foreign entry followed by a bad one reports connectionPoint[1].
    ++index;
  }
  return true;
}

// Makes the client points match the list by mark and sweep. With A and B in the map and a list of
// A and C, both are marked, A is updated and unmarked, C is added, and B is still marked and gets
// erased. Without a "connectionPoint" member nothing new is marked, but points marked earlier are
// still swept. A null `json` changes nothing.
int AbstractConnectionPointManager::loadFromJSON(const cJSON* json) {
  if (json == nullptr) return 0;
  const cJSON* array = cJSON_GetObjectItemCaseSensitive(json, "connectionPoint");
  if (array != nullptr) {
    markAllForDeletion(1);
    std::vector<std::unique_ptr<ConnectionPoint>> points;
    makePoints(array, points, nullptr);
    // Runs without pointsMutex_ because addOrUpdateConnectionPoint() takes it for each point; the
    // lock is acquired only for the sweep below.
    for (auto& point : points) addOrUpdateConnectionPoint(point);
  }
  std::lock_guard<std::mutex> lock(pointsMutex_);
  // The marked points are collected first because removeConnectionPointLocked() erases from
  // points_, which would invalidate the iterator of a loop running over the map.
  std::vector<ConnectionPoint*> marked;
  for (auto& entry : points_) {
    if (entry.second->isMarkedForDeletion()) {
      entry.second->stop();
      marked.push_back(entry.second.get());
    }
  }
  for (ConnectionPoint* point : marked) {
    printf("%s erasing connectionPoint: %s\n", "virtual int AbstractConnectionPointManager::loadFromJSON(cJSON*)",
           point->getUniqueID().c_str());
    removeConnectionPointLocked(point);
  }
  return 0;
}

// Describes the manager and its phys but not its points; handleGET() adds the server points
// itself. The caller owns the returned object.
cJSON* AbstractConnectionPointManager::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", type_.c_str());
  if (!subtypes_.empty()) {
    cJSON* subtypes = cJSON_CreateArray();
    for (const std::string& subtype : subtypes_) cJSON_AddItemToArray(subtypes, cJSON_CreateString(subtype.c_str()));
    cJSON_AddItemToObject(json, "subtype", subtypes);
  }
  cJSON* phys = cJSON_CreateArray();
  {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    for (const auto& phy : phys_) cJSON_AddItemToArray(phys, phy->toJSON());
  }
  cJSON_AddItemToObject(json, "phy", phys);
  return json;
}

bool AbstractConnectionPointManager::isSupportedType(const std::string& type) const {
  if (type == type_) return true;
  for (const std::string& subtype : subtypes_) {
    if (type == subtype) return true;
  }
  return false;
}

// Returns null, not an empty array, when there is no server point. writeIncomingConnections() and
// handleGET() rely on that to leave the list out, so a caller must test the result. The caller
// owns the array.
cJSON* AbstractConnectionPointManager::getServerConnectionPointsJSON() const {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  cJSON* array = nullptr;
  for (const auto& entry : points_) {
    if (!entry.second->isServerConnectionPoint()) continue;
    if (array == nullptr) array = cJSON_CreateArray();
    cJSON_AddItemToArray(array, entry.second->toJSON());
  }
  return array;
}

// Unlike the server list this is always an array, empty when there are no client points, so a GET
// reply always carries the member.
cJSON* AbstractConnectionPointManager::getClientConnectionPointsJSON() const {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  cJSON* array = cJSON_CreateArray();
  for (const auto& entry : points_) {
    if (!entry.second->isServerConnectionPoint()) cJSON_AddItemToArray(array, entry.second->toJSON());
  }
  return array;
}

cJSON* AbstractConnectionPointManager::getDeviceConnectionsJSON(bool brief) const {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  cJSON* array = cJSON_CreateArray();
  for (const auto& entry : points_) entry.second->appendDeviceConnections(array, brief);
  return array;
}

// Makes no point for any entry, so with this version makePoints() yields nothing, and reports an
// error for the first entry of a supported type when asked to be strict.
std::unique_ptr<ConnectionPoint> AbstractConnectionPointManager::createConnectionPoint(const cJSON* json) {
  return nullptr;
}

// A dry run: the points are built only to prove that every entry of a supported type can be, then
// destroyed on return without entering the map. A missing list is valid and leaves `error`
// untouched.
bool AbstractConnectionPointManager::checkConfiguration(const cJSON* param, std::string& error) {
  const cJSON* array = cJSON_GetObjectItemCaseSensitive(param, "connectionPoint");
  if (array == nullptr) return true;
  std::vector<std::unique_ptr<ConnectionPoint>> points;
  return makePoints(array, points, &error);
}

// ---- the point map ------------------------------------------------------------

ConnectionPoint* AbstractConnectionPointManager::findConnectionPoint(const std::string& uniqueID) const {
  // The map keeps ownership. The lock is released on return, so the pointer lasts only until the
  // point is removed or replaced.
  std::lock_guard<std::mutex> lock(pointsMutex_);
  auto it = points_.find(uniqueID);
  return it == points_.end() ? nullptr : it->second.get();
}

size_t AbstractConnectionPointManager::size() const {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  return points_.size();
}

size_t AbstractConnectionPointManager::countConnectedServerPoints() const {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  size_t count = 0;
  for (const auto& entry : points_) {
    if (entry.second->isConnected() && entry.second->isServerConnectionPoint()) ++count;
  }
  return count;
}

// Touches client points only, so a new configuration list does not sweep away server points that
// it does not mention. A value of 0 takes the mark off again, as addOrUpdateConnectionPoint()
// does.
void AbstractConnectionPointManager::markAllForDeletion(int value) {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& entry : points_) {
    if (!entry.second->isServerConnectionPoint()) entry.second->markForDeletion(value);
  }
}

AbstractConnectionPointManager::AddOutcome AbstractConnectionPointManager::addConnectionPoint(
    std::unique_ptr<ConnectionPoint>& point) {
  // An unsupported or null point is turned away before anything changes: it stays with the caller,
  // is not stopped, and the incoming connections file is not written.
  if (!point || !isSupportedType(point->getType())) return AddOutcome::Unsupported;
  AddOutcome outcome = AddOutcome::Refused;
  ConnectionPoint* added = nullptr;
  std::unique_ptr<ConnectionPoint> replaced;
  {
    // Count and store under one lock, so two threads adding at once cannot
    // both take the last place.
    std::lock_guard<std::mutex> lock(pointsMutex_);
    // Counted here rather than with countConnectedServerPoints(), which would lock pointsMutex_ a
    // second time. Only connected server points use up the limit: with a limit of 2, one connected
    // server point lets the new point in and two refuse it.
    size_t connectedServers = 0;
    for (const auto& entry : points_) {
      if (entry.second->isConnected() && entry.second->isServerConnectionPoint()) ++connectedServers;
    }
    if (connectedServers < pointLimit_.load()) {
      const std::string uniqueID = point->getUniqueID();
      // Creates an empty slot for a new ID or finds the point already stored under it. That old
      // point moves to `replaced`, and `added` is taken before the move because `point` is empty
      // afterwards.
      auto& slot = points_[uniqueID];
      replaced = std::move(slot);
      added = point.get();
      slot = std::move(point);
      outcome = AddOutcome::Added;
    }
  }
  // Destroys the replaced point after the lock is released, so its destructor does not run with
  // pointsMutex_ held.
  replaced.reset();
  if (outcome == AddOutcome::Added) {
    if (added->isEnabled()) added->start();
    ensureCleanupThread();
  } else {
    const std::string uniqueID = point->getUniqueID();
    zlog(LOG_INFO, "Add ConnectionPoint %s refused, Too Many.\n", uniqueID.c_str());
    printf("Add ConnectionPoint %s refused, Too Many.\n", uniqueID.c_str());
    // A refused point was never moved from, so the caller still owns it; it is only stopped here.
    point->stop();
  }
  // Must run without pointsMutex_, since gathering the server points takes that lock. It runs
  // after a refusal as well as after an addition.
  writeIncomingConnections(false);
  return outcome;
}

// Keeps the existing object when the ID is known and copies the new settings into it through
// update(), so the parsed point stays with the caller as a mere source. Returns the updated point,
// or null when the ID was new, so null does not mean that the call failed.
ConnectionPoint* AbstractConnectionPointManager::addOrUpdateConnectionPoint(std::unique_ptr<ConnectionPoint>& point) {
  if (!point || !isSupportedType(point->getType())) return nullptr;
  ConnectionPoint* existing = nullptr;
  {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    auto it = points_.find(point->getUniqueID());
    if (it != points_.end()) {
      existing = it->second.get();
      existing->update(*point);
      existing->markForDeletion(0);
      // The new settings decide the state: a disabled point loses its devices and is stopped, an
      // enabled one is started only when it is not connected, so a live connection is not started
      // again by a repeated configuration.
      if (!existing->isEnabled()) {
        existing->removeAllDevices();
        existing->stop();
      } else if (!existing->isConnected()) {
        existing->start();
      }
    }
  }
  if (existing == nullptr) {
    point->markForDeletion(0);
    addConnectionPoint(point);
  }
  return existing;
}

void AbstractConnectionPointManager::addConnectionPoints(std::vector<std::unique_ptr<ConnectionPoint>>& points) {
  for (auto& point : points) addOrUpdateConnectionPoint(point);
}

void AbstractConnectionPointManager::removeConnectionPoint(ConnectionPoint* point) {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  removeConnectionPointLocked(point);
}

// The caller holds pointsMutex_. The point is stopped, emptied of devices and told of its deletion
// while it still exists; the erase then destroys it, so neither `point` nor the iterator may be
// used afterwards, hence the immediate return. The size logged is the one before the erase.
void AbstractConnectionPointManager::removeConnectionPointLocked(ConnectionPoint* point) {
  if (point == nullptr) return;
  point->stop();
  point->removeAllDevices();
  point->notifyDeleted();
  for (auto it = points_.begin(); it != points_.end(); ++it) {
    if (it->second.get() != point) continue;
    zlog(LOG_INFO, "AbstractConnectionPointManager removeConnectionPoint %s, connections.size=%zu\n",
         point->getUniqueID().c_str(), points_.size());
    points_.erase(it);
    return;
  }
}

void AbstractConnectionPointManager::removeDeviceFromOtherPoints(const std::string& deviceID,
                                                                 const std::string& pointID) {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& entry : points_) {
    if (entry.second->getUniqueID() != pointID) entry.second->removeDevice(deviceID);
  }
}

// Returns true when at least one entry named a connection point in the map. Entries that do not
// load, have an unsupported type or name an unknown point are skipped without stopping the rest. A
// device the point already has is updated, otherwise it is created and added, and only the adding
// passes `notify` on.
bool AbstractConnectionPointManager::applyDeviceConnections(const cJSON* array, bool notify) {
  bool found = false;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, array) {
    DeviceConnectionDetails details;
    if (details.loadFromJSON(entry) != 0 || !isSupportedType(details.getType())) continue;
    // Taken anew for each entry, so other threads may use the map between two entries, and the
    // point found must be looked up again each time.
    std::lock_guard<std::mutex> lock(pointsMutex_);
    auto it = points_.find(details.getConnectionPoint());
    if (it == points_.end()) continue;
    ConnectionPoint& point = *it->second;
    found = true;
    if (!point.hasDevice(details.getUniqueID())) {
      point.addDevice(point.createDevice(details), notify);
    } else {
      point.updateDevice(details);
    }
  }
  return found;
}

// Only builds the points and returns them; adding them to the map is left to the caller. An
// exception is logged rather than passed on, and the points read before it are still returned, so
// an empty result can mean either an unreadable file or one without supported entries.
std::vector<std::unique_ptr<ConnectionPoint>> AbstractConnectionPointManager::readConnectionPointsFile(
    const std::string& path) {
  std::vector<std::unique_ptr<ConnectionPoint>> points;
  try {
    std::string text = readTextFile(path, true);
    CJSONPtr root(cJSON_Parse(text.c_str()));
    if (!root) throw std::runtime_error("not a JSON file: " + path);
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(root.get(), "connectionPoint");
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, array) {
      std::string type;
      if (!getStringItem(entry, "type", type) || !isSupportedType(type)) continue;
      if (std::unique_ptr<ConnectionPoint> point = createConnectionPoint(entry)) points.push_back(std::move(point));
    }
  } catch (const std::exception& e) {
    zlog(LOG_ERR, "Error loading DB connectionPoints: %s\n", e.what());
  }
  return points;
}

// Remembers the ID independently of the points, so offerToPoints() can still recognise a device
// path after the device itself has gone.
void AbstractConnectionPointManager::noteDevicePath(const std::string& deviceID) {
  std::lock_guard<std::mutex> lock(devicePathsMutex_);
  devicePaths_.insert(deviceID);
}

// ---- cleanup ---------------------------------------------------------------------

void AbstractConnectionPointManager::ensureCleanupThread() {
  std::lock_guard<std::mutex> lock(cleanupMutex_);
  // The thread is made with the first point added and kept from then on; the check and the
  // creation share cleanupMutex_, so two threads adding at once start only one.
  if (cleanupThread_) return;
  cleanupThread_ = std::make_unique<ConnectionPointCleanupThread>(*this);
  cleanupThread_->start();
}

void AbstractConnectionPointManager::cleanupMarkedConnectionPoints() {
  fflush(stdout);
  // Does not wait for a busy map: the pass gives up, counts the failure and leaves the marked
  // points for a later pass. The count goes back to zero after a pass that gets the lock, so it
  // shows failures in a row.
  std::unique_lock<std::mutex> lock(pointsMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    int attempt = ++failedLockCount_;
    printf("CANT ACQUIRE LOCK = attempt %d (rv=%d)! %s\n", attempt, EBUSY, strerror(EBUSY));
    return;
  }
  std::vector<ConnectionPoint*> found;
  for (auto& entry : points_) {
    ConnectionPoint& point = *entry.second;
    // Needs all three conditions: a marked server point that is still connected stays, and marked
    // client points are left to loadFromJSON().
    if (!point.isConnected() && point.isMarkedForDeletion() && point.isServerConnectionPoint()) {
      printf("Found client marked for deletion: %s\n", point.getUniqueID().c_str());
      found.push_back(&point);
    }
  }
  for (ConnectionPoint* point : found) removeConnectionPointLocked(point);
  failedLockCount_ = 0;
  // Unlocked before the file is written, because writeIncomingConnections() takes pointsMutex_
  // again. The pointers in `found` are dangling by now, so only its emptiness may be tested.
  lock.unlock();
  // Passes true so that removing the last server point writes an empty list; with false the file
  // would keep naming the point that has gone.
  if (!found.empty()) writeIncomingConnections(true);
}

std::string AbstractConnectionPointManager::incomingConnectionsPath() const {
  return zorvix::rootedPath(std::string(kConnectionsDirectory) + "/" + name_ + "IncomingClientConnections.json");
}

void AbstractConnectionPointManager::writeIncomingConnections(bool evenIfEmpty) {
  CJSONPtr servers(getServerConnectionPointsJSON());
  if (!servers && !evenIfEmpty) return;
  CJSONPtr root(cJSON_CreateObject());
  // release() hands the array to `root`, which frees it together with the rest; leaving it in
  // `servers` as well would free it twice.
  cJSON_AddItemToObject(root.get(), "serverConnectionPoint", servers ? servers.release() : cJSON_CreateArray());
  cJSON_AddStringToObject(root.get(), "type", type_.c_str());
  std::string text = jsonToString(root.get(), false);
  std::lock_guard<std::mutex> lock(incomingFileMutex_);
  std::string path = incomingConnectionsPath();
  if (!fileExists(kConnectionsDirectory)) prepareConnectionsDirectory();
  if (replaceFile(path, text)) zlog(LOG_INFO, "%s (%s - %zu bytes)\n", "saveTextFile", path.c_str(), text.size());
}

// ---- bus object "device" ---------------------------------------------------------

const cJSON* AbstractConnectionPointManager::objectNames(TolkInternalMessage& message) {
  // Looks for "objectName" directly in the body first and inside "param" second. The result still
  // belongs to the message, and is null when neither place has it, in which case the loop in
  // handleGET() runs zero times.
  cJSON* body = message.getBody();
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(body, "objectName");
  if (names == nullptr) names = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(body, "param"), "objectName");
  return names;
}

std::unique_ptr<TolkInternalMessage> AbstractConnectionPointManager::refuse(const TolkInternalMessage& request,
                                                                            const char* objectName,
                                                                            const std::string& error) {
  cJSON* details = cJSON_CreateObject();
  cJSON_AddStringToObject(details, "errorMessage", error.c_str());
  return std::make_unique<RSPMessage>(RSPMessage::makeForRequest(request, objectName, STATUS_BAD_REQUEST, details));
}

// The result tells whether this manager dealt with the message; false means that the path or verb
// is not its own, or that the handler found nothing to do.
bool AbstractConnectionPointManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  const std::vector<std::string>& parts = message.header.splitPath();
  if (parts.empty() || parts[0] != "device") return false;
  switch (message.getVerb()) {
    case VERB_GET:
      return handleGET(message, responses);
    case VERB_SET:
      return handleSET(message, responses);
    case VERB_DEL:
      return handleDEL(message, responses);
    case VERB_UPDATE:
      return handleUPDATE(message, responses);
    default:
      return false;
  }
}

// Answers only the bare "device" path, with one response for each recognised name, so a request
// naming both objects gets two. Client points are listed under "connectionPoint", server points
// only inside "connectionPointManager".
bool AbstractConnectionPointManager::handleGET(TolkInternalMessage& message, MessageList& responses) {
  if (message.header.splitPath().size() != 1) return false;
  bool answered = false;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, objectNames(message)) {
    if (!cJSON_IsString(name)) continue;
    const std::string text = name->valuestring;
    if (text == "connectionPoint") {
      cJSON* param = cJSON_CreateObject();
      cJSON_AddItemToObject(param, "connectionPoint", getClientConnectionPointsJSON());
      responses.push_back(std::make_unique<RSPMessage>(message, nullptr, param));
      answered = true;
    } else if (text == "connectionPointManager") {
      cJSON* self = toJSON();
      if (cJSON* servers = getServerConnectionPointsJSON()) cJSON_AddItemToObject(self, "serverConnectionPoint", servers);
      cJSON* list = cJSON_CreateArray();
      cJSON_AddItemToArray(list, self);
      cJSON* param = cJSON_CreateObject();
      cJSON_AddItemToObject(param, "connectionPointManager", list);
      responses.push_back(std::make_unique<RSPMessage>(message, nullptr, param));
      answered = true;
    }
  }
  return answered;
}

bool AbstractConnectionPointManager::offerToPoints(const std::string& deviceID, TolkInternalMessage& message,
                                                   MessageList& responses) {
  if (deviceID.empty()) return false;
  bool handled = false;
  {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    for (auto& entry : points_) {
      // Every point is offered the message, even after one has handled it, so several points may
      // each add responses for the same device ID.
      if (entry.second->handleDeviceSET(deviceID, message, responses)) handled = true;
    }
  }
  if (!handled && message.getVerb() == VERB_SET) {
    // A path this manager subscribed whose device has gone: tell the requester
    // instead of leaving it to time out.
    std::lock_guard<std::mutex> lock(devicePathsMutex_);
    if (devicePaths_.count(deviceID) != 0) {
      cJSON* details = cJSON_CreateObject();
      cJSON_AddStringToObject(details, "errorMessage", "IPS Not Found");
      responses.push_back(std::make_unique<RSPMessage>(
          RSPMessage::makeForRequest(message, "param", STATUS_CONNECTION_POINT_NOT_FOUND, details)));
      handled = true;
    }
  }
  return handled;
}

bool AbstractConnectionPointManager::handleSET(TolkInternalMessage& message, MessageList& responses) {
  const std::vector<std::string> parts = message.header.splitPath();
  // A path such as "device/abc" addresses one device and goes to the points with the ID "abc";
  // only the bare "device" path carries configuration.
  if (parts.size() >= 2) return offerToPoints(parts[1], message, responses);

  cJSON* body = message.getBody();
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (cJSON_HasObjectItem(param, "connectionPoint") || cJSON_HasObjectItem(param, getObjectName().c_str())) {
    std::string error;
    // The list is parsed twice: strictly here, with the points thrown away, then leniently in
    // loadFromJSON(). The check has to come first because loadFromJSON() marks the client points
    // before it parses, and would sweep those whose entries fail.
    if (!checkConfiguration(param, error)) {
      // Nothing is applied: a half-applied list would remove the points
      // whose entries were refused.
      zlog(LOG_WARNING, "SET device refused: %s\n", error.c_str());
      responses.push_back(refuse(message, "connectionPoint", error));
      return true;
    }
    if (loadFromJSON(param) == 0) {
      save(false);
      return true;
    }
    return false;
  }
  const cJSON* connections = cJSON_GetObjectItemCaseSensitive(body, "deviceConnection");
  // Here "deviceConnection" is itself the list, whose children are the entries, and devices are
  // added with `notify` off; handleUPDATE() passes true instead.
  if (connections != nullptr && applyDeviceConnections(connections, false)) {
    save(false);
    responses.push_back(std::make_unique<RSPMessage>(RSPMessage::makeForRequest(message, "connectionPoint", STATUS_OK)));
    return true;
  }
  return false;
}

bool AbstractConnectionPointManager::handleUPDATE(TolkInternalMessage& message, MessageList& responses) {
  const std::vector<std::string> parts = message.header.splitPath();
  if (parts.size() >= 2) return offerToPoints(parts[1], message, responses);

  cJSON* body = message.getBody();
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  const cJSON* array = cJSON_GetObjectItemCaseSensitive(param, "connectionPoint");
  if (cJSON_IsArray(array)) {
    std::vector<std::unique_ptr<ConnectionPoint>> points;
    makePoints(array, points, nullptr);
    // Nothing is marked for deletion on this path, so an update only adds or changes: with A and B
    // in the map, a list holding just C leaves A and B alone.
    for (auto& point : points) addOrUpdateConnectionPoint(point);
  }

  bool found = false;
  // The device connection and every member after it are read as details.
  for (const cJSON* member = cJSON_GetObjectItemCaseSensitive(body, "deviceConnection"); member != nullptr;
       member = member->next) {
    // applyDeviceConnections() walks the children of an array, so each member is wrapped in one of
    // its own. It is duplicated because the message body still owns the original, and linking that
    // into a second list would break the loop's `next` chain.
    CJSONPtr one(cJSON_CreateArray());
    cJSON_AddItemToArray(one.get(), cJSON_Duplicate(member, true));
    if (applyDeviceConnections(one.get(), true)) found = true;
  }
  if (!found) return false;
  save(false);
  responses.push_back(std::make_unique<RSPMessage>(RSPMessage::makeForRequest(message, "connectionPoint", STATUS_OK)));
  return true;
}

bool AbstractConnectionPointManager::handleDEL(TolkInternalMessage& message, MessageList& responses) {
  cJSON* body = message.getBody();
  bool pointsFlag = false;
  bool devicesFlag = false;
  const cJSON* base = cJSON_GetObjectItemCaseSensitive(body, "objectBase");
  if (cJSON_IsString(base)) {
    const std::string text = base->valuestring;
    if (text == "connectionPoint") {
      pointsFlag = true;
    } else if (text == "deviceConnection") {
      devicesFlag = true;
    } else {
      zlog(LOG_DEBUG, "ConnectedIPSManager::handleDEL objectBase not for me.\n");
      return false;
    }
  }
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(body, "objectName");
  if (!cJSON_IsArray(names) || cJSON_GetArraySize(names) == 0) return false;

  bool removed = false;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    if (!cJSON_IsString(name)) continue;
    std::string id = name->valuestring;
    size_t dot = id.find('.');
    if (dot != std::string::npos) {
      const std::string prefix = id.substr(0, dot);
      if (prefix == "connectionPoint") {
        pointsFlag = true;
        id = id.substr(dot + 1);
      } else if (prefix == "deviceConnection") {
        devicesFlag = true;
        id = id.substr(dot + 1);
      }
    }
    std::lock_guard<std::mutex> lock(pointsMutex_);
    if (pointsFlag) {
      auto it = points_.find(id);
      // A point that exists but is not deletable is passed over in the same way as an unknown ID,
      // without ending the loop.
      if (it != points_.end() && it->second->isDeletable()) {
        removeConnectionPointLocked(it->second.get());
        removed = true;
      }
    } else if (devicesFlag) {
      // The search goes on after a hit, so a device held by several points is removed from each of
      // them.
      for (auto& entry : points_) {
        if (entry.second->removeDevice(id)) {
          zlog(LOG_INFO, "deviceConnection %s REMOVED from connectionPoint %s\n", id.c_str(),
               entry.second->getUniqueID().c_str());
          removed = true;
        }
      }
    }
  }
  // Nothing is saved unless at least one name led to a removal; one success among several names is
  // enough for true.
  if (!removed) return false;
  save(false);
  return true;
}

int AbstractConnectionPointManager::handleDeviceConnectionDEL(TolkInternalMessage& message) {
  if (cJSON_HasObjectItem(message.getBody(), "objectName")) {
    zlog(LOG_DEBUG, "ThirdPartyRouterManager::handleDeviceConnectionDEL - ARRAY ELEMENT DELETE NOT SUPPORTED YET.\n");
  }
  return 0;
}
