/*
 * Keeps the element tree that Ember+ consumers browse in step with the router, taking its data
 * from the frame device daemon in physical mode and from the label and status caches otherwise.
 * Bus messages enter through handleMessage, which stores physical labels and status, wakes a
 * waiting build, settles takes and starts a rebuild when the tree's label generation differs from
 * the latest. Changes made to a tree return through the sink methods to broadcast, which sends
 * them on or holds them while that thread is building. Locks nest in the order treeMutex_,
 * followMutex_, a tree's access, physicalMutex_. A connect shown early has to be registered before
 * its message is sent, so that settleTake can find it.
 */
#include "protobridge/emberplus/EmberPlusConnectionManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/emberplus/EmberPlusConnection.h"
#include "protobridge/emberplus/EmberPlusConnectionPointTCPServer.h"
#include "protobridge/emberplus/EmberPlusEthernet.h"
#include "protobridge/emberplus/GlowEncoding.h"
#include "protoframework/ThirdPartyCommsLog.h"
#include "protoframework/ThirdPartyDBCache.h"

using zorvix::zlog;

namespace {

// The remote address offered in the template of an outgoing link.
constexpr const char* kTemplateAddress = "192.168.1.100";

// GET {"id", "objectName": [names]}: the frame device daemon reads the
// names at the top level of the body.
void requestObjects(ITolkInternalClient* client, const std::string& path, const std::vector<std::string>& names) {
  // Without a bus client nothing is sent, and a build that then waits for the answer simply runs
  // to its time limit.
  if (client == nullptr) return;
  cJSON* body = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(body, "objectName");
  for (const std::string& name : names) cJSON_AddItemToArray(list, cJSON_CreateString(name.c_str()));
  TolkInternalMessage request(VERB_GET, path, body);
  client->sendMessage(request);
}

// The result points into the cJSON object and is valid only as long as that object lives. A
// missing member, a null object or a value that is not a string gives null.
const char* text(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A null text matches nothing, so the result of text() can be passed in unchecked.
bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A member's text, or its number as text (ids may come as either).
std::string idText(const cJSON* object) {
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(object, "id");
  if (cJSON_IsString(id)) return id->valuestring;
  // The number 3 becomes "3"; a fraction would be cut off, as valueint is an int.
  if (cJSON_IsNumber(id)) return std::to_string(id->valueint);
  return "";
}

std::string labelAt(const std::vector<std::string>& labels, int index) {
  // The sign is tested before the cast, because -1 as size_t would be a huge index.
  return index >= 0 && static_cast<size_t>(index) < labels.size() ? labels[static_cast<size_t>(index)] : "";
}

// Set on the thread that builds a tree: the new tree's labels and
// crosspoints are held here and announced once it is current, so that no
// consumer reads the old tree after them. The first tree's are dropped: no
// consumer has seen any element of it, and one waiting for its first
// directory answer would take the first of those updates for it. The
// answer itself comes from the finished tree.
thread_local std::vector<ember::glow::Root>* tHeld = nullptr;
// Set on the manager's rebuild thread, which checks for labels its tree
// lacks itself.
thread_local bool tOnRebuildThread = false;

// The format is expanded twice with the same single argument, so it must hold exactly one int
// conversion.
void logCount(const char* format, int value) {
  std::printf(format, value);
  zlog(LOG_INFO, format, value);
}

}  // namespace

// labels_ is a reference, so a cache passed in has to outlive the manager; null selects the
// process-wide instance.
EmberPlusConnectionManager::EmberPlusConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache,
                                                       ThirdPartyDBCache* labels)
    : ThirdPartyConnectionManager(kName, EmberPlusConnection::kType, busClient, statusCache, {}),
      labels_(labels != nullptr ? *labels : ThirdPartyDBCache::instance()) {
  phys_.push_back(std::make_unique<IPPhy>("tcp", kTemplateAddress, kDefaultPort, 1));
  if (statusCache != nullptr) {
    // The callback captures this, so the handle must be released before the members it uses are
    // destroyed. The destructor does that first.
    statusListener_ = statusCache->addListener(
        [this](const std::vector<RouteOperation>& operations) { followRouteStatus(operations); });
  }
}

EmberPlusConnectionManager::~EmberPlusConnectionManager() {
  statusListener_.reset();
  stopServers();
  {
    std::lock_guard<std::mutex> lock(takesMutex_);
    // Set under takesMutex_ so that the watcher cannot test the flag, miss the notification and
    // then sleep on.
    stopping_ = true;
  }
  takesChanged_.notify_all();
  // The watcher is started by the first take, so there may be no thread to join.
  if (takeWatcher_.joinable()) takeWatcher_.join();
  {
    std::lock_guard<std::mutex> lock(rebuildThreadMutex_);
    // The rebuild thread can finish while it is joined under this lock, because rebuildTree skips
    // startRebuildThread on that thread. A build in progress is waited for here, including its
    // waits for the router.
    if (rebuildThread_.joinable()) rebuildThread_.join();
  }
  // The links read through the dispatcher and leave the consumers as they
  // go: they go before this manager's members, not with the base's map.
  std::map<std::string, std::unique_ptr<ConnectionPoint>> points;
  {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    // The points are moved out under the lock and destroyed after it is released, so their
    // destructors do not run with pointsMutex_ held.
    points.swap(points_);
  }
  points.clear();
}

// ---- bus ----

bool EmberPlusConnectionManager::handleMessage(TolkInternalMessage& message, MessageList&) {
  const cJSON* body = message.getBody();
  if (message.getPath() == "db") {
    // The label cache has taken the message by now. An edit of the lists
    // comes as the database's notice, which the route controller answers
    // with the lists it reloaded: whichever of them changes the lists the
    // tree was built from builds it again. A build under way checks for
    // changes itself when it ends. Before the first consumer there is no
    // tree to renew.
    if (treeBuilt_ && building_.load() == 0 && treeLacksLabels()) startRebuildThread();
    return false;
  }
  if (message.getVerb() == VERB_CMDRSP && message.getPath() == "route") {
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(body, "statusCode");
    // An answer without a numeric code settles nothing; the take then stays until its deadline
    // passes.
    if (cJSON_IsNumber(code)) settleTake(message.getUniqueID(), code->valueint);
    return false;
  }
  // This test comes after the route answers, which need not come from the frame device daemon.
  if (message.header.src != kFrameDeviceConnID) return false;
  const std::string& path = message.getPath();
  // Taken before the message is read, so onDevice refers to the device known so far. While the id
  // is still empty, as before the first label answer, only the plain "device" path is accepted.
  const std::string device = physicalDeviceID();
  // The device answers a switch, and reports the pairs it made, on its own
  // path.
  const bool onDevice = !device.empty() && path == "device." + device;
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (message.getVerb() == VERB_RSP && (path == "device" || onDevice)) {
    const cJSON* connections = cJSON_GetObjectItemCaseSensitive(param, "deviceConnection");
    if (cJSON_IsArray(connections)) readDeviceConnections(connections);
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(param, "physicalStatus");
    if (cJSON_IsArray(status)) readPhysicalStatus(status);
  }
  // Runs after any status in the same message is stored, so a refused switch falls back to the
  // newest report. Answers to label and status requests also get here; settleTake ignores ids it
  // does not know.
  if (message.getVerb() == VERB_RSP && onDevice) {
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(body, "statusCode");
    if (cJSON_IsNumber(code)) settleTake(message.getUniqueID(), code->valueint);
  }
  if (message.getVerb() == VERB_NOT && onDevice && cJSON_IsObject(param)) readSwitchedPairs(param);
  return false;
}

// Flattens slots, ports and channels, in the order received, into one list of inputs and one of
// outputs. The position in a list becomes the signal number in the matrix, and the label text is
// the key that status reports are matched against. Several connections are merged into the same
// two lists, while the device id is the last one given.
void EmberPlusConnectionManager::readDeviceConnections(const cJSON* connections) {
  std::vector<std::string> sources, destinations;
  std::string device;
  const cJSON* connection = nullptr;
  cJSON_ArrayForEach(connection, connections) {
    if (const char* id = text(connection, "uniqueID")) device = id;
    const cJSON* frame = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(connection, "details"), "frame");
    const cJSON* slot = nullptr;
    cJSON_ArrayForEach(slot, cJSON_GetObjectItemCaseSensitive(frame, "slot")) {
      // Channels of an empty slot get no number, so populating a slot shifts the signals after it.
      // Only a JSON true counts, not 1 or "true".
      if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(slot, "populated"))) continue;
      const std::string slotID = idText(slot);
      const cJSON* port = nullptr;
      cJSON_ArrayForEach(port, cJSON_GetObjectItemCaseSensitive(slot, "port")) {
        const char* portID = text(port, "id");
        // The bracket is part of the prefix: "in[0]" is a source and "out[0]" a destination, while
        // a port called "internal" is neither and is skipped.
        std::vector<std::string>* list = startsWith(portID, "in[")    ? &sources
                                         : startsWith(portID, "out[") ? &destinations
                                                                      : nullptr;
        if (list == nullptr) continue;
        const char* portType = text(port, "type");
        const cJSON* channel = nullptr;
        cJSON_ArrayForEach(channel, cJSON_GetObjectItemCaseSensitive(port, "channel")) {
          // Slot 3, port "in[1]", type "x" and channel 0 give "3.in[1].x.0". A missing type leaves
          // its place empty: "3.in[1]..0".
          list->push_back(slotID + "." + portID + "." + (portType ? portType : "") + "." + idText(channel));
        }
      }
    }
  }
  // The device's answers and reports to this bridge come on its own path:
  // followed before anything is sent there.
  if (!device.empty() && device != physicalDeviceID()) {
    if (ITolkInternalClient* client = getBusClient()) client->subscribe("device." + device);
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(physicalMutex_);
    // Compared before the moves below overwrite the old lists. A repeated identical answer leaves
    // the generation alone and so causes no rebuild; a changed one takes it, say, from 1 to 2, and
    // a tree that recorded 1 then counts as out of date.
    changed = sources != sourceLabels_ || destinations != destinationLabels_ || device != deviceID_;
    if (changed) ++labelsGeneration_;
    sourceLabels_ = std::move(sources);
    destinationLabels_ = std::move(destinations);
    deviceID_ = device;
    // Set even when both lists are empty: the device has answered, and a build need not wait
    // longer.
    labelsReceived_ = true;
    std::printf("Rcvd Phy Labels srcs %zu dests %zu\n", sourceLabels_.size(), destinationLabels_.size());
    zlog(LOG_INFO, "Rcvd Phy Labels srcs %zu dests %zu\n", sourceLabels_.size(), destinationLabels_.size());
  }
  physicalArrived_.notify_all();
  // Labels that came after a build stopped waiting for them: the tree is
  // built again. A build under way checks for them itself when it ends.
  if (changed && building_.load() == 0 && treeLacksLabels()) startRebuildThread();
}

void EmberPlusConnectionManager::readPhysicalStatus(const cJSON* status) {
  std::printf("receiveTolkaMessage() got phy stat\n");
  zlog(LOG_INFO, "receiveTolkaMessage() got phy stat\n");
  std::map<std::string, std::string> entries;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, status) {
    // Each array entry is an object whose first member maps a destination label to a source text,
    // as in {"3.out[0].x.0": "dev.3.in[1].x.0"}. Further members of an entry are not read, and a
    // later entry for the same destination replaces an earlier one.
    const cJSON* first = cJSON_IsObject(entry) ? entry->child : nullptr;
    if (first == nullptr || first->string == nullptr || !cJSON_IsString(first)) continue;
    entries[first->string] = first->valuestring;
  }
  {
    std::lock_guard<std::mutex> lock(physicalMutex_);
    // Merged rather than replaced, so outputs this answer does not mention keep their last report.
    for (const auto& [destination, source] : entries) status_[destination] = source;
    statusReceived_ = true;
  }
  physicalArrived_.notify_all();
  // Called with physicalMutex_ released: it takes followMutex_ and the tree's lock, and a rebuild
  // takes physicalMutex_ while holding those. The opposite order here could deadlock.
  showPhysicalStatus(entries);
}

// Unlike a status answer, the pairs come as members of one object, destination to source. They are
// merged without setting statusReceived_, since they cover just the outputs that were switched and
// a build still needs the full status.
void EmberPlusConnectionManager::readSwitchedPairs(const cJSON* pairs) {
  std::map<std::string, std::string> entries;
  const cJSON* pair = nullptr;
  cJSON_ArrayForEach(pair, pairs) {
    if (pair->string != nullptr && cJSON_IsString(pair)) entries[pair->string] = pair->valuestring;
  }
  if (entries.empty()) return;
  {
    std::lock_guard<std::mutex> lock(physicalMutex_);
    for (const auto& [destination, source] : entries) status_[destination] = source;
  }
  showPhysicalStatus(entries);
}

// With "dev.3.in[1].x.0" the cut after the first dot leaves "3.in[1].x.0", whose position in
// `sources` is the result. As an unknown text also gives 0, callers cannot tell it from the first
// source.
int EmberPlusConnectionManager::physicalSourceIndex(const std::string& status,
                                                    const std::vector<std::string>& sources) {
  const size_t dot = status.find('.');
  if (dot == std::string::npos) return 0;
  const auto at = std::find(sources.begin(), sources.end(), status.substr(dot + 1));
  return at == sources.end() ? 0 : static_cast<int>(at - sources.begin());
}

void EmberPlusConnectionManager::showPhysicalStatus(const std::map<std::string, std::string>& status) {
  // Held from before the tree is fetched until the last connect, so a rebuild cannot replace the
  // tree halfway and lose these changes.
  std::lock_guard<std::mutex> follow(followMutex_);
  std::shared_ptr<glow::ProviderTree> tree = dispatcher_.currentTree();
  // Before the first tree the build reads the stored status itself.
  if (!tree || !tree->physical || tree->matrices.empty()) return;
  std::lock_guard<std::mutex> lock(tree->access);
  std::unordered_map<std::string, int> targets;
  // emplace keeps the first index if two ports carry the same label.
  for (size_t i = 0; i < tree->targetPorts.size(); ++i) targets.emplace(tree->targetPorts[i], static_cast<int>(i));
  // A physical tree has a single matrix, at index 0.
  model::matrix::Matrix& matrix = *tree->matrices[0];
  for (const auto& [destination, source] : status) {
    const auto found = targets.find(destination);
    // The report may name an output that this tree does not have, for example when its labels are
    // older than the device's current ones.
    if (found == targets.end()) continue;
    model::matrix::Signal* target = matrix.findTarget(found->second);
    const model::matrix::Signal* signal = matrix.findSource(physicalSourceIndex(source, tree->sourcePorts));
    if (target == nullptr || signal == nullptr) continue;
    // A report of what the tree already shows is no news to the consumers.
    if (target->sources.size() == 1 && target->sources[0] == signal) continue;
    // The matrix reports this through the sink, which broadcasts it to the consumers.
    matrix.connect(target, {signal});
  }
}

void EmberPlusConnectionManager::requestPhysicalLabels() {
  {
    std::lock_guard<std::mutex> lock(physicalMutex_);
    // Cleared before the request goes out; done afterwards, it could wipe out an answer that had
    // already arrived and leave the build waiting for nothing.
    labelsReceived_ = false;
  }
  zlog(LOG_INFO, "Sending phy label req\n");
  requestObjects(getBusClient(), "device", {"deviceConnection"});
}

// For a build that is going to wait: clears the flag first, for the same reason as with the
// labels, then asks.
void EmberPlusConnectionManager::requestPhysicalStatus(const std::vector<std::string>& destinationLabels) {
  {
    std::lock_guard<std::mutex> lock(physicalMutex_);
    statusReceived_ = false;
  }
  askPhysicalStatus(destinationLabels);
}

// Leaves statusReceived_ as it is, so asking for one output after a failed switch does not make
// the next build request and await the whole status again.
void EmberPlusConnectionManager::askPhysicalStatus(const std::vector<std::string>& destinationLabels) {
  std::string device;
  size_t sources = 0;
  {
    // Copied out so that the message is sent without physicalMutex_ held; the handler of the
    // answer needs that mutex.
    std::lock_guard<std::mutex> lock(physicalMutex_);
    device = deviceID_;
    sources = sourceLabels_.size();
  }
  zlog(LOG_INFO, "Sending phy stat req %u\n", static_cast<unsigned>(sources));
  requestObjects(getBusClient(), "device." + device, destinationLabels);
}

// `flag` has to be a member guarded by physicalMutex_, since it is read by reference under that
// lock. The steps are multiplied into one limit: 11 steps of 200 ms wait at most 2.2 s. A negative
// count becomes 0, which just tests the flag.
bool EmberPlusConnectionManager::waitFor(const bool& flag, std::chrono::milliseconds step, int steps) {
  std::unique_lock<std::mutex> lock(physicalMutex_);
  return physicalArrived_.wait_for(lock, step * std::max(steps, 0), [&flag] { return flag; });
}

// The mode the tree was built in picks the counter, not the current emberMode_. Without a tree the
// answer is false, because the first build reads the latest labels itself.
bool EmberPlusConnectionManager::treeLacksLabels() const {
  std::shared_ptr<glow::ProviderTree> tree = dispatcher_.currentTree();
  if (!tree) return false;
  if (!tree->physical) return tree->labelsGeneration != labels_.generation();
  std::lock_guard<std::mutex> lock(physicalMutex_);
  return tree->labelsGeneration != labelsGeneration_;
}

std::string EmberPlusConnectionManager::physicalDeviceID() const {
  std::lock_guard<std::mutex> lock(physicalMutex_);
  return deviceID_;
}

// The index refers to the latest lists, which may already be ahead of those the current tree was
// built from.
std::string EmberPlusConnectionManager::physicalDestinationLabel(int index) const {
  std::lock_guard<std::mutex> lock(physicalMutex_);
  return labelAt(destinationLabels_, index);
}

std::string EmberPlusConnectionManager::physicalSourceLabel(int index) const {
  std::lock_guard<std::mutex> lock(physicalMutex_);
  return labelAt(sourceLabels_, index);
}

// ---- tree ----

std::shared_ptr<glow::ProviderTree> EmberPlusConnectionManager::buildTree() {
  // Expects treeMutex_ to be held and tHeld to be set by the caller: adding labels raises updates
  // for a tree that no consumer can read yet.
  auto tree = std::make_shared<glow::ProviderTree>();
  tree->root = std::make_unique<model::Node>(0, "", nullptr);
  model::Node* zorvix = tree->root->add<model::Node>(1, "router")->add<model::Node>(1, "Zorvix");
  zorvix->setDescription("Zorvix");

  // The mode is read once and kept in the tree, so a change during the build cannot mix the two
  // kinds. setEmberMode queues another rebuild for it.
  tree->physical = emberMode() == glow::Dispatcher::kPhysicalMode;
  if (tree->physical) {
    bool haveLabels;
    {
      std::lock_guard<std::mutex> lock(physicalMutex_);
      haveLabels = labelsReceived_;
    }
    if (!haveLabels) {
      requestPhysicalLabels();
      // The result is not checked: after a timeout the tree is built from whatever lists are
      // stored, possibly empty ones, and a later answer brings a rebuild.
      waitFor(labelsReceived_, waits_.labelStep, waits_.labelSteps);
    }
    bool haveStatus;
    {
      std::lock_guard<std::mutex> lock(physicalMutex_);
      // Lists and generation are copied under one lock, so the recorded count belongs to exactly
      // these labels.
      tree->targetPorts = destinationLabels_;
      tree->sourcePorts = sourceLabels_;
      tree->labelsGeneration = labelsGeneration_;
      haveStatus = statusReceived_;
    }
    tree->sources = static_cast<int>(tree->sourcePorts.size());
    tree->destinations = static_cast<int>(tree->targetPorts.size());
    tree->levels = 1;
    // Comes after the labels because the request names the outputs whose status is wanted. A
    // status received earlier is reused, as reports have kept it up to date.
    if (!haveStatus) {
      requestPhysicalStatus(tree->targetPorts);
      waitFor(statusReceived_, waits_.statusStep, waits_.statusSteps);
    }
  } else {
    std::this_thread::sleep_for(waits_.logical);
    // The label cache tells no one when its lists come; a route database
    // always has a level.
    for (int step = 0; step < waits_.listsSteps && labels_.levels().size() == 0; ++step) {
      // With the default waits this adds up to 250 × 100 ms = 25 s to the pause above, and ends as
      // soon as a level is known.
      std::this_thread::sleep_for(waits_.listsStep);
    }
    // The generation first: lists that change while they are read make
    // the tree count as built from older ones, and it is built again.
    tree->labelsGeneration = labels_.generation();
    // The position in these lists is later used as the router's own number: connectFromRouter asks
    // the status cache for destination i and looks up the returned source in the matrix.
    tree->targetPorts = labels_.destinations().namesDense();
    tree->sourcePorts = labels_.sources().namesDense();
    tree->sources = static_cast<int>(tree->sourcePorts.size());
    tree->destinations = static_cast<int>(tree->targetPorts.size());
    tree->levels = static_cast<int>(labels_.levels().size());
  }
  logCount("Num Sources %d\n", tree->sources);
  logCount("Num Dests %d\n", tree->destinations);
  logCount("Num Levels %d\n", tree->levels);
  // Matrices are made in ascending level order, which makes a level's number its index in
  // tree.matrices.
  for (int level = 0; level < tree->levels; ++level) buildMatrix(*tree, level, zorvix);
  return tree;
}

void EmberPlusConnectionManager::buildMatrix(glow::ProviderTree& tree, int level, model::Element* parent) {
  auto* matrix = parent->add<model::matrix::OneToNLinearMatrix>(level, "matrix " + std::to_string(level), this,
                                                                tree.destinations, tree.sources);
  model::Node* labels = matrix->add<model::Node>(1, "contents")->add<model::Node>(10, "labels");
  model::Node* targets = labels->add<model::Node>(1, "targets");
  model::Node* sources = labels->add<model::Node>(2, "sources");

  for (int i = 0; i < tree.destinations; ++i) {
    targets->add<model::StringParameter>(i, "t-" + std::to_string(i), this)->setValue(labelAt(tree.targetPorts, i));
  }
  for (int i = 0; i < tree.sources; ++i) {
    sources->add<model::StringParameter>(i, "s-" + std::to_string(i), this)->setValue(labelAt(tree.sourcePorts, i));
  }
  // The path is taken once the node is attached, since it depends on the parents.
  matrix->setLabelsPath(labels->path());
  // A plain pointer into the node tree, which owns the matrix; it is valid as long as the tree's
  // root is.
  tree.matrices.push_back(matrix);
}

// The caller holds followMutex_ and the new tree's access lock. The connects raise updates that
// are still collected through tHeld.
void EmberPlusConnectionManager::connectFromRouter(glow::ProviderTree& tree) {
  std::map<std::string, std::string> status;
  if (tree.physical) {
    std::lock_guard<std::mutex> lock(physicalMutex_);
    // A copy, so physicalMutex_ is not held while the matrices are being connected.
    status = status_;
  }
  TolkaStatusCache* cache = getStatusCache();
  for (model::matrix::OneToNLinearMatrix* matrix : tree.matrices) {
    const int level = matrix->number();
    for (int i = 0; i < tree.destinations; ++i) {
      int source = -1;
      if (tree.physical) {
        // An output the device reported nothing for shows source 0.
        const auto found = status.find(labelAt(tree.targetPorts, i));
        source = found == status.end() ? 0 : physicalSourceIndex(found->second, tree.sourcePorts);
      } else {
        // Without a cache, or when the destination has no source, -1 finds no signal below and the
        // target stays unconnected.
        source = cache != nullptr ? cache->getSource(i, level) : -1;
      }
      if (const model::matrix::Signal* signal = matrix->findSource(source)) {
        matrix->connect(matrix->findTarget(i), {signal});
      }
    }
  }
}

void EmberPlusConnectionManager::rebuildTree() {
  // Raised before waiting for treeMutex_, so queued rebuilds count too. Label changes that arrive
  // meanwhile start no thread of their own and are left to the check at the end.
  ++building_;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    // Read before the new tree is set; it decides whether the held updates are sent or dropped.
    const bool first = !dispatcher_.currentTree();
    std::vector<ember::glow::Root> held;
    tHeld = &held;
    std::shared_ptr<glow::ProviderTree> tree = buildTree();
    {
      std::lock_guard<std::mutex> follow(followMutex_);
      // A request already walking the old tree is answered from it before
      // the new one takes over and announces itself.
      std::shared_ptr<glow::ProviderTree> old = dispatcher_.currentTree();
      std::unique_lock<std::mutex> oldAccess;
      if (old) oldAccess = std::unique_lock<std::mutex>(old->access);
      std::lock_guard<std::mutex> access(tree->access);
      // The router's state is read only now, under followMutex_, rather than in buildTree. A
      // change arriving during the long build is therefore either included here or applied to the
      // new tree after the swap.
      connectFromRouter(*tree);
      // Cleared before the updates go out; otherwise broadcast would append to `held` while it is
      // being iterated.
      tHeld = nullptr;
      dispatcher_.setTree(tree);
      if (oldAccess.owns_lock()) oldAccess.unlock();
      if (!first) {
        // Sent with followMutex_ and the new tree's access lock still held, so later changes to
        // this tree are announced after these.
        for (const ember::glow::Root& update : held) broadcast(update);
      }
    }
    treeBuilt_ = true;
    ++rebuilds_;
  }
  // Lowered before the check that follows. A label change raises the generation before it looks at
  // building_, so either it sees 0 and starts a rebuild, or the check here finds the difference.
  --building_;
  if (!tOnRebuildThread && treeLacksLabels()) startRebuildThread();
}

bool EmberPlusConnectionManager::startRebuildThread() {
  std::lock_guard<std::mutex> lock(rebuildThreadMutex_);
  if (rebuilding_.exchange(true)) {
    zlog(LOG_INFO, "EmberPlus: a rebuild is running; this change is in the tree it builds\n");
    return false;
  }
  // A finished thread stays joinable until it is joined, and assigning over a joinable std::thread
  // ends the program. With rebuilding_ just taken over, the old thread is already past its last
  // build.
  if (rebuildThread_.joinable()) rebuildThread_.join();
  rebuildThread_ = std::thread([this] {
    tOnRebuildThread = true;
    for (;;) {
      rebuildTree();
      // Cleared before the labels are tested. A change that found the flag set is caught by the
      // test below; one that comes later starts its own thread. If both try, the exchange lets one
      // win, and this thread returns when the other has claimed the flag.
      rebuilding_ = false;
      // Labels that came while this rebuild ran, after it had read them,
      // and whose own call found it running.
      if (!treeLacksLabels() || rebuilding_.exchange(true)) return;
    }
  });
  return true;
}

void EmberPlusConnectionManager::setEmberMode(int mode) {
  dispatcher_.setEmberMode(mode);
  // Setting the same mode again does nothing. Without a tree the new value is just stored, and the
  // first build reads it. Otherwise the caller blocks for the whole rebuild.
  if (emberMode_.exchange(mode) != mode && treeBuilt_) rebuildTree();
}

// ---- updates ----

void EmberPlusConnectionManager::addConsumer(EmberPlusConnection* connection) {
  std::lock_guard<std::mutex> lock(consumersMutex_);
  // The list does not own its entries. A connection entered twice would get every update twice.
  if (std::find(consumers_.begin(), consumers_.end(), connection) == consumers_.end()) consumers_.push_back(connection);
}

void EmberPlusConnectionManager::removeConsumer(EmberPlusConnection* connection) {
  // broadcast holds this mutex while sending, so once this returns no broadcast uses the pointer
  // any more and the connection may be destroyed.
  std::lock_guard<std::mutex> lock(consumersMutex_);
  consumers_.erase(std::remove(consumers_.begin(), consumers_.end(), connection), consumers_.end());
}

void EmberPlusConnectionManager::broadcast(const ember::glow::Root& root) {
  if (tHeld != nullptr) {
    tHeld->push_back(root);
    return;
  }
  // Encoded once, outside the lock, and the same frames go to each consumer.
  const auto frames = glow::Encoder::encode(root);
  std::lock_guard<std::mutex> lock(consumersMutex_);
  for (EmberPlusConnection* consumer : consumers_) consumer->sendFrames(frames);
}

void EmberPlusConnectionManager::matrixConnectionChanged(model::matrix::Matrix& matrix,
                                                         const model::matrix::Signal& target) {
  broadcast(glow::connectionUpdate(matrix.path(), target));
}

void EmberPlusConnectionManager::integerValueChanged(const model::Path& path, int value) {
  broadcast(glow::parameterUpdate(path, ember::glow::Value(int64_t{value})));
}

void EmberPlusConnectionManager::stringValueChanged(const model::Path& path, const std::string& text) {
  broadcast(glow::parameterUpdate(path, ember::glow::Value(text)));
}

void EmberPlusConnectionManager::followRouteStatus(const std::vector<RouteOperation>& operations) {
  // Waits while a rebuild swaps trees, so the change lands in the new tree instead of the one
  // being replaced.
  std::lock_guard<std::mutex> follow(followMutex_);
  std::shared_ptr<glow::ProviderTree> tree = dispatcher_.currentTree();
  // Before the first tree the build reads the cache itself; a physical
  // tree's targets are the device's ports, which the device reports.
  if (!tree || tree->physical) return;
  std::lock_guard<std::mutex> lock(tree->access);
  for (const RouteOperation& operation : operations) {
    for (const RouteOperation::CrosspointStatus& item : operation.expandSources()) {
      for (uint32_t level : item.levels.toLevelList()) {
        // With two matrices, a status for level 2 is skipped: the tree was built before that level
        // existed.
        if (level >= tree->matrices.size()) continue;
        model::matrix::Matrix& matrix = *tree->matrices[level];
        model::matrix::Signal* target = matrix.findTarget(item.destination);
        if (target == nullptr) continue;
        // A destination left without a source (-1), or with one the tree
        // does not hold, shows no connection rather than its old one.
        if (const model::matrix::Signal* source = matrix.findSource(item.source)) {
          matrix.connect(target, {source});
        } else {
          matrix.disconnect(target);
        }
      }
    }
  }
}

// ---- takes shown before they are made ----

void EmberPlusConnectionManager::takeSent(const std::string& messageId, int destination,
                                          std::vector<uint32_t> levels) {
  {
    std::lock_guard<std::mutex> lock(takesMutex_);
    // Once the destructor has begun, no take is recorded and no new watcher is started.
    if (stopping_) return;
    WaitingTake& take = takes_[messageId];
    take.destination = destination;
    take.levels = std::move(levels);
    take.deadline = std::chrono::steady_clock::now() + takeAnswerWait_.load();
    // Started on first use; the test is made under takesMutex_, so two senders cannot both create
    // the thread.
    if (!takeWatcher_.joinable()) takeWatcher_ = std::thread([this] { watchTakes(); });
  }
  // The watcher may be sleeping without a limit or until a later deadline, and has to work out its
  // next wake-up again.
  takesChanged_.notify_all();
}

void EmberPlusConnectionManager::physicalSwitchSent(const std::string& messageId, int target, int previousSource) {
  {
    std::lock_guard<std::mutex> lock(takesMutex_);
    if (stopping_) return;
    WaitingTake& take = takes_[messageId];
    take.destination = target;
    take.physical = true;
    // Used only if the device has never reported this output; a stored report takes precedence
    // when the switch fails.
    take.previousSource = previousSource;
    take.deadline = std::chrono::steady_clock::now() + takeAnswerWait_.load();
    if (!takeWatcher_.joinable()) takeWatcher_ = std::thread([this] { watchTakes(); });
  }
  takesChanged_.notify_all();
}

void EmberPlusConnectionManager::takeNotSent(const std::string& messageId) {
  // Settled by the watcher: the sender holds the tree it would change.
  {
    std::lock_guard<std::mutex> lock(takesMutex_);
    auto found = takes_.find(messageId);
    if (found == takes_.end()) return;
    // With its deadline at the present moment, the watcher finds the take due and settles it as
    // unanswered.
    found->second.deadline = std::chrono::steady_clock::now();
  }
  takesChanged_.notify_all();
}

size_t EmberPlusConnectionManager::takesWaiting() const {
  std::lock_guard<std::mutex> lock(takesMutex_);
  return takes_.size();
}

void EmberPlusConnectionManager::settleTake(const std::string& messageId, int status) {
  WaitingTake take;
  {
    std::lock_guard<std::mutex> lock(takesMutex_);
    auto found = takes_.find(messageId);
    if (found == takes_.end()) return;
    take = std::move(found->second);
    // Removed in the same locked step that finds it, so when an answer and the timeout meet, one
    // handles the take and the other returns above.
    takes_.erase(found);
  }
  // The tree has shown the connect since it was requested, so a confirmation changes nothing.
  if (status == STATUS_OK) return;
  const char* what = take.physical ? "switch of target" : "take of dest";
  const char* by = take.physical ? "the router device" : "the route controller";
  const char* shown = take.physical ? "its status" : "the route status";
  if (status == kUnanswered) {
    zlog(LOG_WARNING, "EMBERPLUS %s %d unanswered by %s: %s is shown\n", what, take.destination, by, shown);
  } else {
    zlog(LOG_WARNING, "EMBERPLUS %s %d refused by %s (%d %s): %s is shown\n", what, take.destination, by, status,
         statusCodeName(status), shown);
  }
  if (take.physical) {
    showDeviceStatus(take.destination, take.previousSource);
  } else {
    showRouteStatus(take.destination, take.levels);
  }
}

void EmberPlusConnectionManager::showRouteStatus(int destination, const std::vector<uint32_t>& levels) {
  std::lock_guard<std::mutex> follow(followMutex_);
  std::shared_ptr<glow::ProviderTree> tree = dispatcher_.currentTree();
  // The mode may have changed since the take was sent; the number then has no meaning in this
  // tree.
  if (!tree || tree->physical) return;
  std::lock_guard<std::mutex> lock(tree->access);
  for (uint32_t level : levels) {
    if (level >= tree->matrices.size()) continue;
    model::matrix::Matrix& matrix = *tree->matrices[level];
    model::matrix::Signal* target = matrix.findTarget(destination);
    if (target == nullptr) continue;
    TolkaStatusCache* cache = getStatusCache();
    // Reads the present route state instead of restoring a remembered source, so a take made by
    // someone else in the meantime is shown correctly.
    const int source = cache != nullptr ? cache->getSource(destination, static_cast<int32_t>(level)) : -1;
    if (const model::matrix::Signal* known = matrix.findSource(source)) {
      matrix.connect(target, {known});
    } else {
      matrix.disconnect(target);
    }
  }
}

void EmberPlusConnectionManager::showDeviceStatus(int target, int previousSource) {
  std::string port;
  {
    std::lock_guard<std::mutex> follow(followMutex_);
    std::shared_ptr<glow::ProviderTree> tree = dispatcher_.currentTree();
    if (!tree || !tree->physical || tree->matrices.empty()) return;
    std::lock_guard<std::mutex> lock(tree->access);
    // The label comes from the tree's own list, because the target number was given against a tree
    // and not against the latest labels.
    port = labelAt(tree->targetPorts, target);
    int source = previousSource;
    {
      std::lock_guard<std::mutex> known(physicalMutex_);
      const auto found = status_.find(port);
      // A report whose source is not in the tree gives 0 here, the same as in a build, and not
      // previousSource.
      if (found != status_.end()) source = physicalSourceIndex(found->second, tree->sourcePorts);
    }
    model::matrix::Matrix& matrix = *tree->matrices[0];
    model::matrix::Signal* shown = matrix.findTarget(target);
    if (shown == nullptr) return;
    if (const model::matrix::Signal* signal = matrix.findSource(source)) {
      matrix.connect(shown, {signal});
    } else {
      matrix.disconnect(shown);
    }
  }
  // What the device holds may have changed meanwhile: its answer is shown
  // as it comes.
  if (!port.empty()) askPhysicalStatus({port});
}

// Settles one overdue take per pass, else sleeps until the earliest deadline: with takes due in 5
// s and 9 s it wakes after 5 s. Every wake-up rescans the map, so new takes, shortened deadlines
// and spurious wake-ups need no special handling.
void EmberPlusConnectionManager::watchTakes() {
  std::unique_lock<std::mutex> lock(takesMutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::string due;
    for (const auto& [id, take] : takes_) {
      if (take.deadline <= now) {
        // The id is copied because the map can change once the lock is released.
        due = id;
        break;
      }
      next = std::min(next, take.deadline);
    }
    if (!due.empty()) {
      // settleTake locks takesMutex_ itself and then the tree, which a sender may hold while it
      // waits for takesMutex_. Keeping the lock here would deadlock.
      lock.unlock();
      settleTake(due, kUnanswered);
      lock.lock();
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      // No take is waiting, so only a new one or the shutdown ends this sleep.
      takesChanged_.wait(lock);
    } else {
      takesChanged_.wait_until(lock, next);
    }
  }
}

// ---- connections and servers ----

std::unique_ptr<ConnectionPoint> EmberPlusConnectionManager::createConnectionPoint(const cJSON* json) {
  const cJSON* phys = cJSON_GetObjectItemCaseSensitive(json, "phy");
  if (!cJSON_IsArray(phys) || cJSON_GetArraySize(phys) == 0) return nullptr;
  // Only the first entry of the array is used.
  std::unique_ptr<ConnectionPointPhy> phy = ConnectionPointPhy::createFromJSON(cJSON_GetArrayItem(phys, 0));
  if (!phy) {
    zlog(LOG_ERR, "Error EmberPlusConnectionManager::createNewConnection: no phy details configured.\n");
    return nullptr;
  }
  const auto* ip = dynamic_cast<const IPPhy*>(phy.get());
  // Anything but a tcp entry with the server flag set is turned down without a log line.
  if (phy->getType() != "tcp" || ip == nullptr || ip->getServer() == 0) return nullptr;
  auto connection = std::make_unique<EmberPlusEthernet>(getBusClient(), this);
  connection->setStatusCache(getStatusCache());
  connection->setPacketLog(thirdPartyCommsLog());
  // On a failed load the half-configured connection is destroyed here and the caller gets null.
  if (connection->loadFromJSON(json) != 0) return nullptr;
  return connection;
}

void EmberPlusConnectionManager::createDefaultTCPServers() {
  auto server = std::make_unique<ConnectionPointTCPServer>(kDefaultPort);
  // The type is set by hand because this is the general server class; createTCPServer makes the
  // Ember+ one and fills in an empty type itself.
  server->setType(EmberPlusConnection::kType);
  server->setEnabled(true);
  server->setConnectionLimit(10);
  addTCPServer(std::move(server));
}

std::unique_ptr<ConnectionPointTCPServer> EmberPlusConnectionManager::createTCPServer(const cJSON* json) {
  auto server = std::make_unique<EmberPlusConnectionPointTCPServer>(*this);
  if (server->loadFromJSON(json) != 0) return nullptr;
  if (server->getType().empty()) {
    std::printf("Emtpy TCPServer Type Detected. Setting to %s\n", EmberPlusConnection::kType);
    zlog(LOG_INFO, "Emtpy TCPServer Type Detected. Setting to %s\n", EmberPlusConnection::kType);
    server->setType(EmberPlusConnection::kType);
  }
  return server;
}

int EmberPlusConnectionManager::acceptConnection(const ConnectionPointTCPServer&, int socket,
                                                 const std::string& peerAddress, int acceptCount) {
  // Requests that arrive before the first tree wait for it.
  const bool first = !treeBuilt_.exchange(true);
  // treeBuilt_ is already true although no tree exists yet, so a second accept does not start
  // another first build. The dispatcher is told before the link is added, so that even its
  // earliest request waits.
  if (first) dispatcher_.expectTree();
  auto connection = std::make_unique<EmberPlusEthernet>(socket, peerAddress, acceptCount, getBusClient(), this);
  connection->setStatusCache(getStatusCache());
  connection->setPacketLog(thirdPartyCommsLog());
  connection->setConnected(true);
  std::unique_ptr<ConnectionPoint> point = std::move(connection);
  // A refused link is stopped and, still ours, closed with its socket here.
  addConnectionPoint(point);
  // Runs after the link is added and blocks this thread until the tree is ready, which can take
  // several seconds when the router is slow to answer.
  if (first) rebuildTree();
  return 1;
}
