/*
 * Serves route takes on kPath, either in a fixed manner chosen by the mode or, in forward mode, by
 * sending the devices one SET each and answering from what they report. Takes that come before the
 * port map are held. Forwarded SETs wait in pending_ under their request ID while pendingOrder_
 * keeps their age; device notices mark pairs as applied, and an answer, a time-out, a disconnect,
 * a reconnect or overflow removes the entry and answers it. pendingLock_ guards what the message
 * handling shares with the expiry thread, and answers are sent after it is released.
 */
#include "sim/tieline/TielineService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/bus/TolkInternalMessage.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// "<destination>.<level>" of a take parameter.
bool readParamName(const std::string& name, int& destination, int& level) {
  // Reads "12.0" as destination 12, level 0, and refuses "12", "12." and "12.0.1". The first
  // number must stop exactly at the dot and the second at the end of the text. The outputs are
  // written only once both have passed.
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const long d = std::strtol(name.c_str(), &end, 10);
  if (end != name.c_str() + dot || errno != 0 || d < 0 || d > 65535) return false;
  const char* levelText = name.c_str() + dot + 1;
  const long l = std::strtol(levelText, &end, 10);
  if (end == levelText || *end != '\0' || errno != 0 || l < 0 || l > 255) return false;
  destination = static_cast<int>(d);
  level = static_cast<int>(l);
  return true;
}

// The whole text must be a number from 0 to 65535; "" and "7a" fail and leave source untouched.
bool readSource(const std::string& value, int& source) {
  char* end = nullptr;
  errno = 0;
  const long s = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || s < 0 || s > 65535) return false;
  source = static_cast<int>(s);
  return true;
}

}  // namespace

// The match is exact, including case; an unknown text returns false and leaves mode as it was.
bool parseTielineMode(const std::string& text, TielineMode& mode) {
  static const struct {
    const char* name;
    TielineMode mode;
  } kModes[] = {{"ok", TielineMode::kOk},
                {"status", TielineMode::kStatus},
                {"wrong", TielineMode::kWrong},
                {"silent", TielineMode::kSilent},
                {"forward", TielineMode::kForward}};
  for (const auto& entry : kModes) {
    if (text == entry.name) {
      mode = entry.mode;
      return true;
    }
  }
  return false;
}

const char* tielineModeName(TielineMode mode) {
  switch (mode) {
    case TielineMode::kOk:
      return "ok";
    case TielineMode::kStatus:
      return "status";
    case TielineMode::kWrong:
      return "wrong";
    case TielineMode::kSilent:
      return "silent";
    case TielineMode::kForward:
      return "forward";
  }
  return "?";
}

TielineService::TielineService(const std::string& host, int port, const TielineSettings& settings)
    : TolkInternalClient(host, port, "tieline"), settings_(settings) {
  setReceiveTimeout(settings_.receiveTimeout);
  addSubscription(kPath);
  // The other modes answer from the take alone. Forwarding also has to hear the devices, the
  // database and the connection notices, and needs a thread to watch its deadlines.
  if (settings_.mode == TielineMode::kForward) {
    addSubscription("device*");
    addSubscription("db");
    addSubscription("system");
    expiry_ = std::thread([this] { expireLoop(); });
  }
}

TielineService::~TielineService() {
  {
    // Set under the lock so that the expiry thread cannot miss it between testing stopping_ and
    // going to sleep. That thread is joined before close() because it may still be sending
    // time-out answers or a map request.
    std::lock_guard<std::mutex> lock(pendingLock_);
    stopping_ = true;
  }
  pendingChanged_.notify_all();
  if (expiry_.joinable()) expiry_.join();
  close();
}

void TielineService::onConnectionStateChanged(int state, const std::string& reason) {
  TolkInternalClient::onConnectionStateChanged(state, reason);
  if (state != 1) return;
  std::printf("tieline: serving %s as connID %d in mode %s\n", kPath, settings_.connID,
              tielineModeName(settings_.mode));
  std::fflush(stdout);
  if (settings_.mode != TielineMode::kForward) return;
  // Taken up by the message handling (the first message of the connection
  // is the answer to the login), which owns what it changes.
  connectedAgain_.store(wasConnected_ ? 2 : 1);
  wasConnected_ = true;
}

// connectedAgain_ is 0 with nothing to do, 1 after the first connection and 2 after a later one.
// The exchange reads and clears the mark in one step, so messages that follow on the same
// connection do not repeat the work.
void TielineService::takeUpConnection() {
  const int connected = connectedAgain_.exchange(0);
  if (connected == 0) return;
  if (connected == 2) {
    // What was forwarded on the connection that dropped will not be
    // answered; which clients left meanwhile, the bus could not say.
    departed_.clear();
    for (const Forwarded& lost : takePending([](const Forwarded&) { return true; })) {
      answerForwarded(lost, STATUS_REQUEST_TIMEOUT);
    }
  }
  requestPortMap();
}

// Runs on the message handling and on the expiry thread, so the request state changes under
// pendingLock_ and the sending waits until it is released. Both tables are asked for again even if
// only one is still awaited.
void TielineService::requestPortMap() {
  // One GET per table: each is answered by a reply of its own.
  std::vector<GETMessage> requests;
  requests.reserve(2);
  for (const char* table : {"logicalDests", "logicalSources"}) {
    cJSON* param = cJSON_CreateObject();
    cJSON* names = cJSON_AddArrayToObject(param, "objectName");
    cJSON_AddItemToArray(names, cJSON_CreateString(table));
    cJSON* columns = cJSON_AddArrayToObject(param, "columnName");
    cJSON_AddItemToArray(columns, cJSON_CreateString("port"));
    requests.emplace_back("db", param);
    requests.back().header.dst = kRouteController;
  }
  {
    // Recorded before they go out: the answers may come at once. An answer
    // to an earlier request that comes late serves as well.
    std::lock_guard<std::mutex> lock(pendingLock_);
    for (const GETMessage& get : requests) portMapRequests_.push_back(get.getUniqueID());
    while (portMapRequests_.size() > kRememberedPortMapRequests) portMapRequests_.pop_front();
    // These two lines start the retry clock: while a bit stays set, the expiry thread asks again
    // once portMapRetry has passed.
    awaitedTables_ = kBothTables;
    portMapAsked_ = std::chrono::steady_clock::now();
  }
  // The expiry thread may be sleeping without a limit, or past the new retry time, and has to work
  // out its next wake-up again.
  pendingChanged_.notify_all();
  for (GETMessage& get : requests) sendMessage(get);
}

bool TielineService::portMapAsked(const std::string& id) {
  std::lock_guard<std::mutex> lock(pendingLock_);
  return std::find(portMapRequests_.begin(), portMapRequests_.end(), id) != portMapRequests_.end();
}

// Forgets the answered request and clears the bits of the tables it brought; with no bit left the
// retries stop. The bits are not tied to one request, so a late answer to an earlier one ends the
// waiting too.
void TielineService::portMapAnswered(const std::string& id, int tables) {
  std::lock_guard<std::mutex> lock(pendingLock_);
  portMapRequests_.erase(std::remove(portMapRequests_.begin(), portMapRequests_.end(), id), portMapRequests_.end());
  awaitedTables_ &= ~tables;
}

int TielineService::onMessage(TolkInternalMessage& message) {
  TolkInternalClient::onMessage(message);
  // Comes before this message is looked at, so that takes lost with the old connection are
  // answered and departed_ is emptied before the message can change either.
  if (settings_.mode == TielineMode::kForward) takeUpConnection();
  const std::string& path = message.header.path;
  const unsigned verb = message.getVerb();
  if (path == kPath) {
    if (verb == VERB_SET) handleTake(message);
    return 0;
  }
  if (settings_.mode != TielineMode::kForward) return 0;
  if (path == "db") {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    if (verb == VERB_RSP) {
      // An answer without a table (the route controller has no database
      // yet) leaves its request open, to be asked again.
      if (!portMapAsked(message.getUniqueID())) return 0;
      // Read before loading, so that only the step from an incomplete to a complete map prints the
      // counts and releases the held takes. A reload of the database clears loadedTables_, and the
      // step then happens again.
      const bool wasLoaded = portMapLoaded();
      if (!ports_.load(param)) return 0;
      int tables = 0;
      if (cJSON_GetObjectItemCaseSensitive(param, "logicalDests")) tables |= kDestinationTable;
      if (cJSON_GetObjectItemCaseSensitive(param, "logicalSources")) tables |= kSourceTable;
      portMapAnswered(message.getUniqueID(), tables);
      loadedTables_ |= tables;
      if (!wasLoaded && portMapLoaded()) {
        std::printf("tieline: port map of %zu destinations and %zu sources\n", ports_.destinationCount(),
                    ports_.sourceCount());
        std::fflush(stdout);
        forwardHeld();
      }
    } else if (verb == VERB_NOT && (cJSON_GetObjectItemCaseSensitive(param, "logicalDests") ||
                                    cJSON_GetObjectItemCaseSensitive(param, "logicalSources"))) {
      // The route database was reloaded: its ports may have moved.
      loadedTables_ = 0;
      requestPortMap();
    }
    return 0;
  }
  if (path == "system") {
    if (verb == VERB_NOT) handleConnectionNotice(message);
    return 0;
  }
  if (path == "device" && verb == VERB_NOT) {
    // A point announcing its devices names the client that serves them.
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(param, "deviceConnection")) {
      const cJSON* id = cJSON_GetObjectItemCaseSensitive(device, "uniqueID");
      // Remembered so that a notice about a lost client can be traced to its devices. If another
      // client announces the same device later, the later one replaces it.
      if (cJSON_IsString(id)) owners_[id->valuestring] = message.header.src;
    }
    return 0;
  }
  if (path.rfind("device.", 0) == 0 && (verb == VERB_NOT || verb == VERB_RSP)) {
    // The 7 characters of "device." are cut off, so "device.r1" records the owner of "r1". Hearing
    // from the client also shows that it is present, so takes for its devices are forwarded again.
    owners_[path.substr(7)] = message.header.src;
    departed_.erase(message.header.src);
    if (verb == VERB_NOT) handleDeviceNotice(path.substr(7), message);
    if (verb == VERB_RSP) handleDeviceAnswer(message);
  }
  return 0;
}

void TielineService::handleConnectionNotice(TolkInternalMessage& notice) {
  const cJSON* connection = cJSON_GetObjectItemCaseSensitive(notice.getBody(), "connection");
  const cJSON* connID = cJSON_GetObjectItemCaseSensitive(connection, "connID");
  const cJSON* connected = cJSON_GetObjectItemCaseSensitive(connection, "connected");
  if (!cJSON_IsNumber(connID) || !cJSON_IsBool(connected)) return;
  const int32_t client = connID->valueint;
  if (cJSON_IsTrue(connected)) {
    departed_.erase(client);
    // The route controller may have been away when the map was asked for,
    // or come back with another database.
    if (client == kRouteController) requestPortMap();
    return;
  }
  // Kept beyond this notice so that forward() can refuse later takes for the client's devices at
  // once instead of letting them run into the time-out. owners_ keeps its entries for the same
  // check.
  departed_.insert(client);
  // A pending entry knows its device but not the client serving it, so the client is first turned
  // into the set of its devices.
  std::set<std::string> devices;
  for (const auto& [device, owner] : owners_) {
    if (owner == client) devices.insert(device);
  }
  if (devices.empty()) return;
  for (const Forwarded& owed : takePending([&](const Forwarded& f) { return devices.count(f.device) != 0; })) {
    answerForwarded(owed, STATUS_CONNECTION_POINT_DISCONNECTED);
  }
}

// The answer carries the ID of the requester's own SET, which ties several partial answers to one
// take. Callers pass a param that is freshly built or duplicated and do not use it after the call.
void TielineService::answerTake(int32_t requester, const std::string& requestID, int status, cJSON* param) {
  RSPMessage answer(kPath, requester, requestID, VERB_SET, nullptr, status, param);
  sendMessage(answer);
}

void TielineService::handleTake(TolkInternalMessage& set) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(set.getBody(), "param");
  if (!cJSON_IsObject(param)) return;
  switch (settings_.mode) {
    case TielineMode::kSilent:
      return;
    case TielineMode::kForward:
      if (!portMapLoaded()) {
        // With the queue full, the oldest held take gives up its place and is answered as timed
        // out with all its parameters, so its requester is not left waiting.
        if (held_.size() >= settings_.maxPending) {
          answerTake(held_.front().requester, held_.front().requestID, STATUS_REQUEST_TIMEOUT,
                     cJSON_Duplicate(held_.front().param.get(), true));
          held_.pop_front();
        }
        // param is part of the message body, so a take that outlives this call needs a deep copy
        // of its own.
        held_.push_back(HeldTake{set.header.src, set.getUniqueID(), CJSONPtr(cJSON_Duplicate(param, true))});
        return;
      }
      forward(set.header.src, set.getUniqueID(), param);
      return;
    case TielineMode::kOk:
    case TielineMode::kStatus:
      answerTake(set.header.src, set.getUniqueID(),
                 settings_.mode == TielineMode::kOk ? STATUS_OK : settings_.status, cJSON_Duplicate(param, true));
      return;
    case TielineMode::kWrong: {
      // Reports success for a different route: "12" comes back as "13", and a value that is no
      // source number, such as "abc", as "abcx". A member that is not a string is treated as empty
      // and comes back as "x".
      cJSON* changed = cJSON_CreateObject();
      const cJSON* member = nullptr;
      cJSON_ArrayForEach(member, param) {
        if (member->string == nullptr) continue;
        const std::string value = cJSON_IsString(member) ? member->valuestring : "";
        int source = 0;
        const std::string other = readSource(value, source) ? std::to_string(source + 1) : value + "x";
        cJSON_AddItemToObject(changed, member->string, cJSON_CreateString(other.c_str()));
      }
      answerTake(set.header.src, set.getUniqueID(), STATUS_OK, changed);
      return;
    }
  }
}

// Goes from the oldest take to the newest, since two held takes may switch the same destination
// and the later one has to reach the device last.
void TielineService::forwardHeld() {
  while (!held_.empty() && portMapLoaded()) {
    const HeldTake take = std::move(held_.front());
    held_.pop_front();
    forward(take.requester, take.requestID, take.param.get());
  }
}

// Groups the pairs of a take by the device of their output and sends each device one SET. If "1.0"
// lies on r1 and "2.0" on r2, two SETs go out and each is answered separately, with only its own
// pairs.
void TielineService::forward(int32_t requester, const std::string& requestID, const cJSON* param) {
  std::map<std::string, Forwarded> byDevice;
  cJSON* unmapped = cJSON_CreateObject();
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, param) {
    if (member->string == nullptr || !cJSON_IsString(member)) continue;
    const std::string name = member->string;
    const std::string value = member->valuestring;
    int destination = 0;
    int level = 0;
    int source = 0;
    const TielinePortMap::Port* output = nullptr;
    const TielinePortMap::Port* input = nullptr;
    if (readParamName(name, destination, level) && readSource(value, source)) {
      output = ports_.destination(destination, level);
      input = ports_.source(source, level);
    }
    // A pair without a known port at either end does not hold up the others: it is answered with
    // STATUS_NOT_FOUND while the mapped pairs go on to their devices.
    if (output == nullptr || input == nullptr) {
      cJSON_AddItemToObject(unmapped, name.c_str(), cJSON_CreateString(value.c_str()));
      continue;
    }
    Forwarded& group = byDevice[output->device];
    group.device = output->device;
    // Stores the index the pair is about to get, so this must come before the push_back. A list is
    // needed because two names in one take can lead to the same ports.
    group.byPorts[portsKey(output->port, input->text)].push_back(group.pairs.size());
    group.pairs.push_back(Pair{output->port, input->text, name, value, false});
  }
  if (cJSON_GetArraySize(unmapped) > 0) {
    answerTake(requester, requestID, STATUS_NOT_FOUND, unmapped);
  } else {
    cJSON_Delete(unmapped);
  }
  std::vector<Forwarded> overflow;
  for (auto& [device, group] : byDevice) {
    group.requester = requester;
    group.requestID = requestID;
    const auto owner = owners_.find(device);
    // Only an owner known to have left stops the SET. A device whose owner has not been learned
    // yet is still tried, and the time-out covers the case that nobody answers.
    if (owner != owners_.end() && departed_.count(owner->second) != 0) {
      answerForwarded(group, STATUS_CONNECTION_POINT_DISCONNECTED);
      continue;
    }
    // The output goes without its device, which the path of the SET already names; the input keeps
    // its whole text, device included.
    cJSON* pairs = cJSON_CreateObject();
    for (const Pair& pair : group.pairs) {
      cJSON_AddItemToObject(pairs, pair.output.c_str(), cJSON_CreateString(pair.input.c_str()));
    }
    SETMessage out("device." + device, pairs, 1, 1);
    group.deadline = std::chrono::steady_clock::now() + settings_.deviceTimeout;
    // The entry is filed under this ID before the SET goes out, so that even an immediate answer
    // or notice finds it.
    const std::string id = out.getUniqueID();
    {
      std::lock_guard<std::mutex> lock(pendingLock_);
      // Copied because the next line moves group away, and the deadline is still needed below.
      const auto deadline = group.deadline;
      pending_[id] = std::move(group);
      pendingOrder_.push_back(id);
      // A device that never answers must not make the stand-in grow without end.
      while (pendingOrder_.size() > settings_.maxPending) {
        // Only collected here; the answers go out after the loop, when the lock is no longer held.
        overflow.push_back(std::move(pending_[pendingOrder_.front()]));
        pending_.erase(pendingOrder_.front());
        pendingOrder_.pop_front();
      }
      // watchUntil_ is the time the expiry thread means to sleep to. An entry due sooner wakes it,
      // and the minimum value then keeps further entries from notifying again before it has run.
      if (deadline < watchUntil_) {
        watchUntil_ = std::chrono::steady_clock::time_point::min();
        pendingChanged_.notify_all();
      }
    }
    sendMessage(out);
  }
  for (const Forwarded& dropped : overflow) answerForwarded(dropped, STATUS_REQUEST_TIMEOUT);
}

// Moves out the entries that owed selects, oldest first, and removes them from pending_ and
// pendingOrder_ under one lock so that the two stay in step. Since they are gone from there,
// nobody else can answer them, and the caller does so without the lock.
template <class Select>
std::vector<TielineService::Forwarded> TielineService::takePending(Select owed) {
  std::vector<Forwarded> taken;
  std::lock_guard<std::mutex> lock(pendingLock_);
  for (auto id = pendingOrder_.begin(); id != pendingOrder_.end();) {
    auto found = pending_.find(*id);
    if (found == pending_.end() || owed(found->second)) {
      if (found != pending_.end()) {
        taken.push_back(std::move(found->second));
        pending_.erase(found);
      }
      id = pendingOrder_.erase(id);
    } else {
      ++id;
    }
  }
  return taken;
}

// Sleeps until the oldest SET or the map retry is due. After a wake-up it starts over and works
// out the due time afresh, because a notification, a spurious wake-up and a reached deadline are
// not told apart.
void TielineService::expireLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(pendingLock_);
  while (!stopping_) {
    while (!pendingOrder_.empty() && pending_.count(pendingOrder_.front()) == 0) pendingOrder_.pop_front();
    // Every SET has the same time-out, so the oldest is due first.
    auto due = pendingOrder_.empty() ? Clock::time_point::max() : pending_.at(pendingOrder_.front()).deadline;
    const bool asking = awaitedTables_ != 0;
    const auto askAgain = portMapAsked_ + settings_.portMapRetry;
    // A SET due in 5 s and a map retry due in 1 s give a sleep of 1 s.
    if (asking) due = std::min(due, askAgain);
    const auto now = Clock::now();
    if (now < due) {
      watchUntil_ = due;
      if (due == Clock::time_point::max()) {
        pendingChanged_.wait(lock);
      } else {
        pendingChanged_.wait_until(lock, due);
      }
      // While this thread is awake forward() need not notify it: a new entry is seen when the due
      // time is worked out again.
      watchUntil_ = Clock::time_point::min();
      continue;
    }
    std::vector<Forwarded> expired;
    while (!pendingOrder_.empty()) {
      auto found = pending_.find(pendingOrder_.front());
      if (found == pending_.end()) {
        pendingOrder_.pop_front();
        continue;
      }
      if (found->second.deadline > now) break;
      expired.push_back(std::move(found->second));
      pending_.erase(found);
      pendingOrder_.pop_front();
    }
    // requestPortMap() takes this lock itself, and a std::mutex must not be locked twice by one
    // thread. The expired entries are already out of pending_, so a device answer arriving now
    // finds nothing and no second answer is sent.
    lock.unlock();
    for (const Forwarded& owed : expired) answerForwarded(owed, STATUS_REQUEST_TIMEOUT);
    // Unanswered: the route controller was not there to hear it, or had
    // not yet subscribed.
    if (asking && now >= askAgain) requestPortMap();
    lock.lock();
  }
}

// Only marks pairs as applied. The requester hears of it when the entry ends, by the device's
// answer or otherwise.
void TielineService::handleDeviceNotice(const std::string& device, TolkInternalMessage& notice) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(notice.getBody(), "param");
  if (!cJSON_IsObject(param)) return;
  std::lock_guard<std::mutex> lock(pendingLock_);
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, param) {
    if (member->string == nullptr || !cJSON_IsString(member)) continue;
    const std::string key = portsKey(member->string, member->valuestring);
    // The earliest open pair of this device that the notice names.
    for (const std::string& id : pendingOrder_) {
      auto found = pending_.find(id);
      if (found == pending_.end() || found->second.device != device) continue;
      auto named = found->second.byPorts.find(key);
      if (named == found->second.byPorts.end()) continue;
      bool matched = false;
      // One named member marks one pair, the first not yet applied. If two pending SETs carry the
      // same pair, the first notice marks the older one and a second notice the younger.
      for (size_t at : named->second) {
        Pair& pair = found->second.pairs[at];
        if (!pair.applied) {
          pair.applied = true;
          matched = true;
          break;
        }
      }
      if (matched) break;
    }
  }
}

void TielineService::handleDeviceAnswer(TolkInternalMessage& answer) {
  Forwarded done;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    auto found = pending_.find(answer.getUniqueID());
    // The SET was already answered, for instance after a time-out or a disconnect, or the ID is
    // not one of ours.
    if (found == pending_.end()) return;
    done = std::move(found->second);
    pending_.erase(found);
    // An ID in pending_ is in pendingOrder_ as well, so find() does not return end(), which
    // erase() could not take.
    pendingOrder_.erase(std::find(pendingOrder_.begin(), pendingOrder_.end(), answer.getUniqueID()));
  }
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(answer.getBody(), "statusCode");
  int status = cJSON_IsNumber(code) ? toStatusCode(code->valueint) : 0;
  // This status goes to pairs that no notice confirmed, so it must not be OK. A device that
  // answers OK without having announced a pair gets that pair reported as STATUS_NO_RESOURCE, and
  // so does an answer without a numeric code.
  if (status == 0 || status == STATUS_OK) status = STATUS_NO_RESOURCE;
  // A router device answers a partly applied SET with an error naming the
  // refused pairs, after its NOT of the applied ones: those are on the frame
  // and must be reported done, or the route status would miss what the
  // hardware holds.
  answerForwarded(done, status, cJSON_GetObjectItemCaseSensitive(answer.getBody(), "param"));
}

// Sends up to two answers, STATUS_OK for the pairs that reached the device and status for the
// rest. With one of three pairs applied, one is reported as OK and two under status. If
// namedRefused is no object, the applied marks decide alone.
void TielineService::answerForwarded(const Forwarded& done, int status, const cJSON* namedRefused) {
  const auto refusedByName = [namedRefused](const Pair& pair) {
    const cJSON* value =
        cJSON_IsObject(namedRefused) ? cJSON_GetObjectItemCaseSensitive(namedRefused, pair.output.c_str()) : nullptr;
    // The input has to match too: a refusal naming another input on the same output does not
    // concern this pair.
    return cJSON_IsString(value) && pair.input == value->valuestring;
  };
  cJSON* applied = cJSON_CreateObject();
  cJSON* refused = cJSON_CreateObject();
  for (const Pair& pair : done.pairs) {
    const bool reached = pair.applied && !refusedByName(pair);
    // The requester gets back its own name and value, such as "12.0" and "7", and not the ports
    // they were mapped to.
    cJSON_AddItemToObject(reached ? applied : refused, pair.name.c_str(), cJSON_CreateString(pair.value.c_str()));
  }
  for (auto [param, code] : {std::pair<cJSON*, int>{applied, STATUS_OK}, std::pair<cJSON*, int>{refused, status}}) {
    if (cJSON_GetArraySize(param) == 0) {
      // An empty half gets no answer to carry it, so it is freed here.
      cJSON_Delete(param);
      continue;
    }
    answerTake(done.requester, done.requestID, code, param);
  }
}
