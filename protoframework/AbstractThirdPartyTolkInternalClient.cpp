/*
 * Keeps the router status cache in step with the route controller on the bus and hands it to the
 * protocol handlers. Each new connection asks for the system description, the route status and the
 * logical lists; announcements and answers then flow through onMessage into the cache. Cells
 * announced while a status request is open are noted with that request, so its answer can be
 * applied with a filter naming them. A login of the route controller, or a request nobody
 * acknowledged, starts a delayed resync on a timer thread. One mutex guards the open status
 * requests and another the timer's state, and neither is held while a request is sent.
 */
#include "protoframework/AbstractThirdPartyTolkInternalClient.h"

#include "platform/Log.h"
#include "protoframework/IThirdPartyServerHandler.h"

// Reads what it can: an element that does not load is logged and left out, and anything but an
// array gives an empty list. `what` serves the log text alone.
std::vector<RouteOperation> readRouteOperationList(const cJSON* list, const char* what) {
  std::vector<RouteOperation> operations;
  if (!cJSON_IsArray(list)) {
    zorvix::zlog(LOG_WARNING, "route \"%s\": not a list of route operations\n", what);
    return operations;
  }
  int index = 0;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, list) {
    RouteOperation operation;
    if (operation.loadFromJSON(element) == 0) {
      operations.push_back(std::move(operation));
    } else {
      zorvix::zlog(LOG_WARNING, "route \"%s\": RouteOperation load error in element %d, skipped\n", what,
                   index);
    }
    // Counts skipped elements too, so the logged number is the position in the received list: with
    // the second of three bad, it logs 1 and returns two operations.
    ++index;
  }
  return operations;
}

AbstractThirdPartyTolkInternalClient::AbstractThirdPartyTolkInternalClient(const std::string& host, int port,
                                                                           const std::string& name,
                                                                           const std::string& databasesDirectory)
    : AbstractConnectionPointManagerTLKClient(host, port, name, databasesDirectory),
      statusCache_(std::make_unique<TolkaStatusCache>()) {
  // "db" brings the notices of edited lists, "route" the announcements and the answers to the
  // requests made here.
  addSubscription("db");
  addSubscription("route");
}

AbstractThirdPartyTolkInternalClient::~AbstractThirdPartyTolkInternalClient() {
  // Its requests' callbacks reach the resync timer, which goes first.
  statusCache_->answers().forget(this);
  // Also bars later resyncs, since a message arriving before close() could otherwise start the
  // thread again. A std::thread that is still joinable when destroyed ends the process.
  stopResyncTimer();
  // The handlers hold the cache; both go only once no thread can reach them.
  close();
  clearProtocolHandlers();
}

// The third-party side goes down first, while the bus connection is still there. The resync timer
// is left alone, so the client can connect again.
void AbstractThirdPartyTolkInternalClient::disconnect() {
  disconnectFromThirdPartySystem();
  AbstractConnectionPointManagerTLKClient::disconnect();
}

// Servers are stopped before any handler is removed; handlers that run no servers are passed over
// by the cast.
void AbstractThirdPartyTolkInternalClient::disconnectFromThirdPartySystem() {
  forEachProtocolHandler([](ITolkaInternalProtocolHandler& handler) {
    if (auto* servers = dynamic_cast<IThirdPartyServerHandler*>(&handler)) servers->stopServers();
  });
  clearProtocolHandlers();
}

// State 1 means connected; any other value ends here after the bookkeeping. The open requests are
// dropped on every change, in both directions, so a new connection starts with none.
void AbstractThirdPartyTolkInternalClient::onConnectionStateChanged(int state, const std::string& reason) {
  statusCache_->answers().connectionChanged(state == 1);
  {
    // Requests of an earlier connection are never answered.
    std::lock_guard<std::mutex> lock(statusRequestsMutex_);
    statusRequests_.clear();
  }
  AbstractConnectionPointManagerTLKClient::onConnectionStateChanged(state, reason);
  if (state != 1) return;
  // Everything a pending resync would ask goes out now.
  cancelResync();
  requestRouterState();
}

// Asks for the lists at once, whereas a resync holds them back until the description has been
// answered.
void AbstractThirdPartyTolkInternalClient::requestRouterState() {
  requestSystemDescription();
  requestStatus();
  requestLogicalLists();
}

void AbstractThirdPartyTolkInternalClient::requestSystemDescription() { sendDescriptionRequest(); }

void AbstractThirdPartyTolkInternalClient::requestStatus() { sendStatusRequest(); }

void AbstractThirdPartyTolkInternalClient::sendDescriptionRequest() {
  CMDMessage request(cJSON_CreateNumber(0), "systemDescription");
  sendRouterStateRequest(request, "system description request");
}

// The request is tracked before it is sent, because its answer may arrive on another thread before
// sendMessage returns. If sending fails, notSent closes the tracking, and false tells the caller
// to undo its own notes. The callback holds `this`, which is why the destructor calls forget
// first.
bool AbstractThirdPartyTolkInternalClient::sendRouterStateRequest(TolkInternalMessage& request, const char* what) {
  RouteAnswers& answers = statusCache_->answers();
  // A request the route controller never acknowledged went to nobody: a
  // controller that had logged in but not yet subscribed when it was
  // routed, whose login this client did not hear (it logged in itself just
  // after). It is asked again; a lost bus, or a controller that left, brings
  // its own requests when it is back.
  answers.track(request, this, getName() + " " + what, RouteAnswers::Kind::kAnswered,
                [this](const RouteAnswers::Outcome& outcome) {
                  if (outcome.loss == RouteAnswers::Loss::kNotAcknowledged) scheduleResync();
                });
  if (TolkInternalClient::sendMessage(request) == 0) return true;
  answers.notSent(request.getUniqueID());
  return false;
}

// Asks for every level and destination the cache can hold: both ranges start at 0 and end one
// below their limit.
void AbstractThirdPartyTolkInternalClient::sendStatusRequest() {
  LevelMask everyLevel;
  for (uint32_t level = 0; level < static_cast<uint32_t>(TolkaStatusCache::kLevelLimit); ++level) {
    everyLevel.set(level);
  }
  RouteOperation all;
  all.levels = everyLevel;
  all.setDestRange(0, TolkaStatusCache::kDestinationLimit - 1);
  CMDMessage request(all, "stat");
  {
    // Noted before it goes: announcements may overtake its answer.
    std::lock_guard<std::mutex> lock(statusRequestsMutex_);
    // The list is bounded, so unanswered requests cannot pile up. An answer to a request dropped
    // here is still applied, but without its filters.
    if (statusRequests_.size() >= kStatusRequestsKept) statusRequests_.pop_front();
    statusRequests_.push_back(StatusRequest{request.getUniqueID(), {}, {}});
  }
  if (sendRouterStateRequest(request, "route status request")) return;
  // Looked up by id, not taken from the back: another thread may have added a request meanwhile,
  // or a connection change may have cleared the list, in which case nothing is found and nothing
  // is removed.
  std::lock_guard<std::mutex> lock(statusRequestsMutex_);
  for (auto it = statusRequests_.begin(); it != statusRequests_.end(); ++it) {
    if (it->id != request.getUniqueID()) continue;
    statusRequests_.erase(it);
    break;
  }
}

// Adds the announced cells to every open request, since any of their answers may have been put
// together before the change. A take of destination 2 on levels 0 and 2 notes {2, 0} and {2, 2}.
// Sources and protects are kept apart, so a take does not hold back a protect in the answer.
void AbstractThirdPartyTolkInternalClient::noteAnnounced(const std::vector<RouteOperation>& operations,
                                                         bool protects) {
  std::lock_guard<std::mutex> lock(statusRequestsMutex_);
  if (statusRequests_.empty()) return;
  for (const RouteOperation& operation : operations) {
    const std::vector<uint32_t> levels = operation.levels.toLevelList();
    std::vector<int32_t> destinations;
    if (protects) {
      for (const auto& entry : operation.protects.entries) destinations.push_back(entry.first);
    } else {
      for (const auto& entry : operation.status.entries) destinations.push_back(entry.destination);
    }
    for (int32_t destination : destinations) {
      for (uint32_t level : levels) {
        for (StatusRequest& request : statusRequests_) {
          (protects ? request.protects : request.sources).emplace(destination, level);
        }
      }
    }
  }
}

// Moves the request out and removes it, so its notes are used for one answer. False means the id
// is unknown, and the caller then applies the answer unfiltered.
bool AbstractThirdPartyTolkInternalClient::takeStatusRequest(const std::string& id, StatusRequest& request) {
  std::lock_guard<std::mutex> lock(statusRequestsMutex_);
  for (auto it = statusRequests_.begin(); it != statusRequests_.end(); ++it) {
    if (it->id != id) continue;
    request = std::move(*it);
    statusRequests_.erase(it);
    return true;
  }
  return false;
}

// ---- the resync after the route controller's login ----

void AbstractThirdPartyTolkInternalClient::scheduleResync() {
  // Each call moves the deadline, so a burst ends in one resync. With a delay of 500 ms, calls at
  // 0 and 300 ms give a single resync at 800 ms. The thread is created on the first call and then
  // reused.
  std::lock_guard<std::mutex> lock(resyncMutex_);
  if (resyncStopping_) return;
  resyncDeadline_ = clock_() + std::chrono::milliseconds(resyncDelayMs_.load());
  resyncPending_ = true;
  if (!resyncThread_.joinable()) resyncThread_ = std::thread([this] { runResyncTimer(); });
  resyncWake_.notify_all();
}

// Turns false as the timer starts on its requests, not when their answers are in.
bool AbstractThirdPartyTolkInternalClient::isResyncPending() const {
  std::lock_guard<std::mutex> lock(resyncMutex_);
  return resyncPending_;
}

// Clears the flag but wakes nobody: the timer sees it at its next turn and goes back to waiting. A
// resync that has already begun sending is not stopped.
void AbstractThirdPartyTolkInternalClient::cancelResync() {
  std::lock_guard<std::mutex> lock(resyncMutex_);
  resyncPending_ = false;
}

// The state is read anew after each wake-up, so a spurious one, a moved deadline or a cancelled
// resync needs no special handling.
void AbstractThirdPartyTolkInternalClient::runResyncTimer() {
  std::unique_lock<std::mutex> lock(resyncMutex_);
  while (!resyncStopping_) {
    if (!resyncPending_) {
      resyncWake_.wait(lock);
      continue;
    }
    const Clock::time_point now = clock_();
    if (now < resyncDeadline_) {
      // The wait is cut to kResyncPoll because wait_for measures real time, while the deadline is
      // in the time of clock_, which need not run at the same pace.
      resyncWake_.wait_for(lock, std::min<Clock::duration>(resyncDeadline_ - now, kResyncPoll));
      continue;
    }
    // Cleared before the lock is released, so a scheduleResync during the sending sets it again
    // and gets a round of its own. The lock must be free by then, because a request's outcome
    // callback may call scheduleResync, which takes the same mutex.
    resyncPending_ = false;
    lock.unlock();
    zorvix::zlog(LOG_INFO, "Route controller logged in again: requesting the router state\n");
    // Set before the request goes out, as the answer may be handled before the call below returns.
    listsAfterDescription_ = true;
    sendDescriptionRequest();
    sendStatusRequest();
    lock.lock();
  }
}

// The thread is moved out under the lock but joined outside it, because it needs the mutex to
// leave its loop. A second call finds nothing to join. It must not be called on the timer thread,
// which would then wait for itself.
void AbstractThirdPartyTolkInternalClient::stopResyncTimer() {
  std::thread timer;
  {
    std::lock_guard<std::mutex> lock(resyncMutex_);
    resyncStopping_ = true;
    resyncPending_ = false;
    timer.swap(resyncThread_);
  }
  resyncWake_.notify_all();
  if (timer.joinable()) timer.join();
}

// A missing list changes nothing; one that is present but not an array is logged and applied as an
// empty list.
void AbstractThirdPartyTolkInternalClient::applyProtectList(const cJSON* array, bool notify) {
  if (!array) return;
  statusCache_->applyProtects(readRouteOperationList(array, "protect"), notify);
}

// The new description is read into an object of its own, so a bad one leaves the cache as it was.
// `replaced` is written only when true is returned.
bool AbstractThirdPartyTolkInternalClient::storeDescription(const cJSON* json, bool& replaced) {
  auto description = std::make_unique<CacheDescription>();
  if (description->loadFromJSON(json) != 0) {
    zorvix::zlog(LOG_WARNING, "System description does not read; the previous one is kept\n");
    return false;
  }
  replaced = statusCache_->setDescription(std::move(description));
  return true;
}

// The message goes to the cache first, then to the tracked requests and last to the base class, so
// whoever reacts to an answer finds the cache already updated.
int AbstractThirdPartyTolkInternalClient::onMessage(TolkInternalMessage& message) {
  TolkInternalHeader& header = message.header;
  if (header.pathParts.empty()) header.splitPath();

  const unsigned verb = message.getVerb();
  // "db" is matched on the first part of the path and so covers longer paths below it; the other
  // branches compare the whole path.
  const std::string& first = header.pathParts.empty() ? header.path : header.pathParts.front();
  if (first == "db") {
    // The label cache and the protocol managers take the lists.
    if (verb == VERB_NOT) handleDatabaseNotice(message);
  } else if (header.path == "system.connection") {
    if (verb == VERB_RSP) {
      const cJSON* code = cJSON_GetObjectItemCaseSensitive(message.getBody(), "statusCode");
      zorvix::zlog(LOG_DEBUG, "Connection subscriber details receive: statusCode=%d.\n",
                   cJSON_IsNumber(code) ? code->valueint : -1);
    }
  } else if (header.path == "system") {
    if (verb == VERB_NOT) handleSystemNotification(message);
  } else if (header.path == "route") {
    handleRouteMessage(message);
  }
  statusCache_->answers().handleMessage(message);

  AbstractConnectionPointManagerTLKClient::onMessage(message);
  return 0;
}

// Acts only on the route controller logging in; a logout or another client's notice is ignored.
// Missing members need no check of their own, as the cJSON lookups and tests accept null.
void AbstractThirdPartyTolkInternalClient::handleSystemNotification(TolkInternalMessage& message) {
  const cJSON* connection = cJSON_GetObjectItemCaseSensitive(message.getBody(), "connection");
  const cJSON* connID = cJSON_GetObjectItemCaseSensitive(connection, "connID");
  const cJSON* connected = cJSON_GetObjectItemCaseSensitive(connection, "connected");
  if (!cJSON_IsNumber(connID) || connID->valuedouble != kRouteControllerConnID || !cJSON_IsTrue(connected)) {
    return;
  }
  scheduleResync();
}

void AbstractThirdPartyTolkInternalClient::handleDatabaseNotice(TolkInternalMessage& message) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  if (!cJSON_IsObject(param)) return;
  // The route controller reloads an edited list as it reads this notice and
  // answers the description request, which comes after it, from the new
  // lists.
  for (const char* list : {"logicalSources", "logicalDestinations", "logicalDests"}) {
    // One match is enough: a notice naming several of these lists leads to a single request.
    if (cJSON_HasObjectItem(param, list)) {
      zorvix::zlog(LOG_INFO, "The database's %s changed: requesting the system description\n", list);
      requestSystemDescription();
      return;
    }
  }
}

void AbstractThirdPartyTolkInternalClient::handleRouteMessage(TolkInternalMessage& message) {
  const unsigned verb = message.getVerb();
  // Requests from other clients on the same path are left alone; only announcements and answers
  // describe the router's state.
  if (verb != VERB_CMDNOT && verb != VERB_CMDRSP) return;
  const cJSON* body = message.getBody();

  if (verb == VERB_CMDNOT) {
    if (const cJSON* take = cJSON_GetObjectItemCaseSensitive(body, "take")) {
      const std::vector<RouteOperation> operations = readRouteOperationList(take, "take");
      statusCache_->applyOperations(operations, true);
      noteAnnounced(operations, false);
    }
    // The three kinds are handled alike, each operation carrying its own protect entries.
    for (const char* key : {"prot", "unprot", "lock"}) {
      if (const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, key)) {
        const std::vector<RouteOperation> operations = readRouteOperationList(list, key);
        statusCache_->applyProtects(operations);
        noteAnnounced(operations, true);
      }
    }
    if (const cJSON* description = cJSON_GetObjectItemCaseSensitive(body, "systemDescription")) {
      bool replaced = false;
      // An announced description that was not taken as a replacement is passed over, while an
      // answer calls cacheReady whenever it reads.
      if (storeDescription(description, replaced) && replaced) cacheReady();
    }
    return;
  }

  if (const cJSON* stat = cJSON_GetObjectItemCaseSensitive(body, "stat")) {
    // The first answer only fills the cache; later ones (after a resync)
    // announce every difference.
    const bool announce = initialStatusLoaded_.load();
    const std::vector<RouteOperation> operations = readRouteOperationList(stat, "stat");
    StatusRequest request;
    TolkaStatusCache::CellFilter announced, announcedProtects;
    if (takeStatusRequest(message.getUniqueID(), request)) {
      // With nothing noted the filter stays empty. The lambdas refer to the local `request`, so
      // they must not be used after this block. Example: a take on destination 2, level 0 is
      // announced while the request is open; the answer may still carry the old source, and
      // `announced` is true for that cell.
      if (!request.sources.empty()) {
        announced = [&request](int32_t destination, uint32_t level) {
          return request.sources.count({destination, level}) != 0;
        };
      }
      if (!request.protects.empty()) {
        announcedProtects = [&request](int32_t destination, uint32_t level) {
          return request.protects.count({destination, level}) != 0;
        };
      }
    }
    statusCache_->applyOperations(operations, announce, announced);
    // The same operations are applied twice, because a status entry can carry both sources and
    // protects.
    statusCache_->applyProtects(operations, announce, announcedProtects);
    initialStatusLoaded_ = true;
    // Tests the value read before the flag was set, so it runs for the answer that first filled
    // the cache.
    if (!announce) statusLoaded();
  }
  // The flag is cleared as it is read, so one resync leads to one request for the lists, even when
  // the description then fails to read.
  if (const cJSON* description = cJSON_GetObjectItemCaseSensitive(body, "systemDescription")) {
    // The resync's requests leave the lists to this answer: the route
    // controller is serving by now.
    if (listsAfterDescription_.exchange(false)) requestLogicalLists();
    bool replaced = false;
    if (storeDescription(description, replaced)) cacheReady();
  }
}
