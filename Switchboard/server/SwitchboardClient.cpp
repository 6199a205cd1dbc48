/*
 * Takes bus messages in at handlePacket(), which lets the base client see them first, applies
 * "system" messages even while disabled, and sends the rest to a handler chosen by the first path
 * part. Route commands are read from JSON into RouteOperation lists, then looked up in or written
 * to the shared RouteStatus store and answered with CMDRSP; applied protect changes are also
 * announced with CMDNOT. Route changes in the store come back through two static callbacks, which
 * pass them to virtual methods that a derived class can override.
 */
#include "Switchboard/server/SwitchboardClient.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Switchboard/server/CMDNOTMessage.h"
#include "Switchboard/server/CMDRSPMessage.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

namespace {

// A whole decimal number that fits an int32, with nothing around it.
bool readInt(const std::string& text, int32_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // errno reports a number too large for long long, an unmoved end means no digits, and a
  // character left at end means trailing text: "12a" stops at 'a' and is refused.
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  // "3000000000" parses as a long long but does not fit the int32, so it is refused here and not
  // cut down by the cast.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// A JSON number that is a whole value within int32.
bool readWholeInt(const cJSON* item, int32_t& out) {
  // cJSON_IsNumber() is false for null, so callers may pass the result of a failed lookup
  // directly.
  if (!cJSON_IsNumber(item)) return false;
  const double value = item->valuedouble;
  // 3.5 differs from its floor and is refused. The range must be tested before the cast, because
  // converting a double that does not fit an int32 is undefined behaviour.
  if (!std::isfinite(value) || value != std::floor(value) || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// A queue depth or worker count of zero or less falls back to 2 and 100, the same values as the
// default arguments.
SwitchboardClient::SwitchboardClient(const std::string& host, int port, const std::string& name,
                                     SwitchboardDB& database, RouteStatus& routeStatus, int queueDepth,
                                     int maxWorkers)
    : TolkInternalClient(host, port, name),
      database_(database),
      routeStatus_(routeStatus),
      tallyStatus_(std::make_unique<TallyStatus>()),
      queueDepth_(queueDepth > 0 ? queueDepth : 2),
      maxWorkers_(maxWorkers > 0 ? maxWorkers : 100) {
  for (const char* path : {"db", "route", "device*", "system", "tally"}) addSubscription(path);
  // The store keeps this object as the context of both callbacks; onStatusChange() and
  // onStatusChanges() cast it back to a SwitchboardClient.
  routeStatus_.setCallback(this, &SwitchboardClient::onStatusChange);
  routeStatus_.setChangesCallback(this, &SwitchboardClient::onStatusChanges);
  // Called for its effect on disabled_, so that a marker left by an earlier run takes hold from
  // the start; the result is not needed.
  isRemoteControlMode();
}

// This cannot be left to the base destructor: by then the members are gone and virtual calls no
// longer reach the overrides of this class.
SwitchboardClient::~SwitchboardClient() { close(); }

void SwitchboardClient::onConnectionStateChanged(int state, const std::string& reason) {
  TolkInternalClient::onConnectionStateChanged(state, reason);
  if (state == 1) setModuleReady();
}

bool SwitchboardClient::isRemoteControlMode() {
  // Only the existence of the file counts, not its content, which is why setRemoteControlMode()
  // writes an empty one.
  disabled_ = ::access(zorvix::rootedPath(kRemoteControlMarker).c_str(), F_OK) == 0;
  return disabled_;
}

void SwitchboardClient::setRemoteControlMode() {
  const std::string path = zorvix::rootedPath(kRemoteControlMarker);
  // The flag must already hold the new state. A failed write is only logged: the mode still
  // applies to this run through disabled_, but the next start will not find the marker.
  if (disabled_) {
    zorvix::FileWriteOptions options;
    options.sync = false;
    if (zorvix::writeWholeFile(path, "", options) != zorvix::FileWrite::kWritten) {
      zlog(LOG_ERR, "Error - couldn't open file %s for writing\n", kRemoteControlMarker);
    }
  } else {
    ::unlink(path.c_str());
  }
}

// The message lives until this call returns; sendMessage() works on a reference to it.
void SwitchboardClient::send(std::unique_ptr<TolkInternalMessage> message) { sendMessage(*message); }

// ---- dispatch -----------------------------------------------------------------------

int SwitchboardClient::handlePacket(TolkInternalMessage& message) {
  zlog(LOG_DEBUG, "Switchboard got %s %s from %d\n", verbText(message.getVerb()), message.header.path.c_str(),
       message.header.src);
  TolkInternalClient::onMessage(message);

  // This comes before the disabled check, since a "system" SET is the way to switch a disabled
  // client on again over the bus.
  if (message.header.path == "system") handleSystemMessage(message);
  if (disabled_) return 0;

  const std::vector<std::string>& parts = message.header.splitPath();
  // front() on an empty vector is undefined, so the size is tested first.
  if (parts.empty() || parts.front().empty()) return 0;
  const std::string& object = parts.front();
  if (object == "route") {
    handleRouteMessage(message);
  } else if (object == "tally") {
    if (message.getVerb() == VERB_SET) {
      // The handler gets null when the body has no "param".
      handleTallyMessage(cJSON_GetObjectItemCaseSensitive(message.getBody(), "param"));
    } else if (message.getVerb() == VERB_GET) {
      // The request is acknowledged first; whatever the refresh sends follows as separate
      // messages.
      send(std::make_unique<RSPMessage>(message, STATUS_OK));
      refreshTallies(true);
    }
  } else if (object == "db") {
    handleDbMessage(message);
  } else if (object == "device" && parts.size() >= 2 &&
             (message.getVerb() == VERB_RSP || message.getVerb() == VERB_NOT)) {
    handleDeviceResponse(message);
  }
  return 0;
}

// Handles SET of the remote control mode, NOT about client connections and GET of the mode. The
// cJSON lookups return null for a null object, so nested fields are read without a check at each
// level.
void SwitchboardClient::handleSystemMessage(TolkInternalMessage& message) {
  const cJSON* body = message.getBody();
  if (message.getVerb() == VERB_SET) {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
    const cJSON* mode = cJSON_GetObjectItemCaseSensitive(param, kRemoteControlParam);
    // A SET of some other system parameter is not meant for this client and must not touch the
    // mode.
    if (mode == nullptr) return;
    // Only a JSON true disables the client; false, 1 or "true" all enable it.
    disabled_ = cJSON_IsTrue(mode);
    printTimestamp();
    std::printf("%s: remote control mode %s, CLIENT %s.\n", getName().c_str(), disabled_ ? "on" : "off",
                disabled_ ? "DISABLED" : "ENABLED");
    std::fflush(stdout);
    // Has to follow the assignment above, because it creates or removes the marker according to
    // disabled_.
    setRemoteControlMode();
    NOTMessage notice = NOTMessage::makeParam("system", kRemoteControlParam, cJSON_CreateBool(disabled_));
    sendMessage(notice);
  } else if (message.getVerb() == VERB_NOT) {
    const cJSON* connection = cJSON_GetObjectItemCaseSensitive(body, "connection");
    int32_t connID = 0;
    const cJSON* connected = cJSON_GetObjectItemCaseSensitive(connection, "connected");
    // Both fields must be well formed, otherwise the notice is dropped. Without this test a
    // missing "connected" would read as a departure, since cJSON_IsTrue() is false for null.
    if (readWholeInt(cJSON_GetObjectItemCaseSensitive(connection, "connID"), connID) && cJSON_IsBool(connected)) {
      handleClientNotice(connID, cJSON_IsTrue(connected));
    }
  } else if (message.getVerb() == VERB_GET) {
    const cJSON* names = cJSON_GetObjectItemCaseSensitive(body, "objectName");
    if (!cJSON_IsArray(names)) return;
    const cJSON* name = nullptr;
    cJSON_ArrayForEach(name, names) {
      // Names that belong to others are skipped without an answer, so a request for several
      // parameters gets a response here for this one alone.
      if (!cJSON_IsString(name) || std::string(name->valuestring) != kRemoteControlParam) continue;
      cJSON* param = cJSON_CreateObject();
      cJSON_AddBoolToObject(param, kRemoteControlParam, disabled_);
      send(std::make_unique<RSPMessage>(message, nullptr, param));
    }
  }
}

void SwitchboardClient::handleDbMessage(TolkInternalMessage& message) {
  zlog(LOG_DEBUG, "db message %s\n", verbText(message.getVerb()));
  SwitchboardDB::Responses responses;
  // The database gets the message before the check for changed labels below, so the tally refresh
  // runs after it.
  const bool handled = database_.handleMessage(message, responses);
  if (message.getVerb() == VERB_NOT) {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    // With a param that is not an object the pointer stays null, and cJSON_ArrayForEach then runs
    // zero times.
    const cJSON* members = cJSON_IsObject(param) ? param : nullptr;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, members) {
      if (member->string == nullptr) break;
      const std::string name = member->string;
      if (name != "logicalSources" && name != "logicalDests") continue;
      zlog(LOG_DEBUG, "db change notification detected. Sending updated labels\n");
      refreshTallies(false);
    }
  }
  // A message the database does not handle gets no answer at all; one it handles without producing
  // a response gets a plain OK.
  if (!handled) return;
  if (responses.empty()) {
    send(std::make_unique<RSPMessage>(message, STATUS_OK));
    return;
  }
  for (auto& response : responses) sendMessage(*response);
}

// ---- the "route" object -------------------------------------------------------------

void SwitchboardClient::handleRouteMessage(TolkInternalMessage& message) {
  // Only CMD continues below the switch; GET and SET have their own handlers, and other verbs are
  // ignored.
  switch (message.getVerb()) {
    case VERB_CMD:
      break;
    case VERB_GET:
      handleRouteGET(message);
      return;
    case VERB_SET:
      handleRouteSET(message);
      return;
    default:
      return;
  }
  const cJSON* body = message.getBody();
  // Kept wide: an id the store cannot hold is refused by the handlers that write it.
  int64_t userID = 0;
  const cJSON* user = cJSON_GetObjectItemCaseSensitive(body, "userID");
  if (cJSON_IsNumber(user)) {
    const double value = user->valuedouble;
    // The size is tested before the cast so that the conversion is always defined. 3000000000 is
    // kept as it is, beyond int32, while 7.5 becomes -1; the protect handlers put either one to
    // RouteStatus::acceptsUser() before using it.
    userID = (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 4.0e9)
                 ? static_cast<int64_t>(value)
                 : -1;
  }
  std::string sessionID;
  const cJSON* session = cJSON_GetObjectItemCaseSensitive(body, "sessionID");
  if (cJSON_IsString(session)) {
    zlog(LOG_DEBUG, "init sessionID for take\n");
    sessionID = session->valuestring;
  }
  auto value = [body](const char* key) { return cJSON_GetObjectItemCaseSensitive(body, key); };

  // These tests are independent, so one body may carry several commands. They run in this fixed
  // order whatever their order in the JSON, and each handler answers for itself: with both "stat"
  // and "lock" present, the stat answer is built before the lock is set.
  if (const cJSON* v = value("take")) handleTake(message, v, static_cast<uint32_t>(userID), sessionID);
  if (const cJSON* v = value("stat")) handleStat(message, v);
  if (const cJSON* v = value("prot")) handleProtect(message, v, ProtectStatusItem::kProtected, userID);
  if (const cJSON* v = value("lock")) handleProtect(message, v, ProtectStatusItem::kLocked, userID);
  if (const cJSON* v = value("unprot")) handleUnprotect(message, v, userID);
  if (const cJSON* v = value("clear")) handleClear(message, v);
  if (const cJSON* v = value("label")) handleLabel(message, v);
  if (const cJSON* v = value("salvo")) handleSalvo(message, v, static_cast<uint32_t>(userID));
  // Only the presence of the key matters; its value is not read.
  if (value("systemDescription")) handleSystemDescription(message);
}

// A value that is not an array gives an empty list, and elements that fail to load are dropped
// while the others are kept. Callers that need at least one operation must test for an empty list.
std::vector<RouteOperation> SwitchboardClient::readOperations(const cJSON* value, int32_t kind) {
  std::vector<RouteOperation> operations;
  const cJSON* elements = cJSON_IsArray(value) ? value : nullptr;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, elements) {
    RouteOperation operation;
    if (operation.loadFromJSON(element) != 0) continue;
    // Set after loading, so the kind given by the caller wins.
    operation.kind = kind;
    operations.push_back(std::move(operation));
  }
  return operations;
}

void SwitchboardClient::addDefinedEntries(RouteOperation& operation, bool withStatus) const {
  // An operation on all levels gets no entries and goes into the answer as it was read.
  if (operation.levels.isAll()) return;
  auto add = [&](int32_t destination) {
    // Destinations the database does not define are left out silently, which matters for the
    // explicit list; the range walk meets defined rows only.
    if (!database_.hasDestination(destination)) return;
    if (withStatus) routeStatus_.getStatus(destination, operation);
    routeStatus_.getProtects(destination, operation);
  };
  if (operation.hasDestRange) {
    // Walk the defined rows, not the requested span, which may be any width.
    const auto& rows = database_.destinations().rows;
    if (operation.destRangeFirst > operation.destRangeLast) return;
    // With rows 1, 5 and 9 and a range of 4 to 8, lower_bound() lands on 5 and the loop stops at
    // 9, so only 5 is added.
    for (auto it = rows.lower_bound(operation.destRangeFirst);
         it != rows.end() && it->first <= operation.destRangeLast; ++it) {
      add(it->first);
    }
    // A range takes precedence: the explicit list is not read when both are present.
    return;
  }
  for (int32_t destination : operation.destinations) add(destination);
}

void SwitchboardClient::handleStat(TolkInternalMessage& request, const cJSON* value) {
  cJSON* answer = cJSON_CreateArray();
  // The temporary list lives as long as the loop, so its operations can be changed in place. The
  // answer has one element for each operation that could be read, and is an empty array when there
  // was none.
  for (RouteOperation& operation : readOperations(value, 5)) {
    addDefinedEntries(operation, true);
    cJSON_AddItemToArray(answer, operation.toJSON());
  }
  send(std::make_unique<CMDRSPMessage>(request, STATUS_OK, "stat", answer));
}

// Sets a protect or lock for all operations or for none. Every operation is checked before the
// first write, so if the second of two is refused, the first is not applied either.
void SwitchboardClient::handleProtect(TolkInternalMessage& request, const cJSON* value, int32_t state,
                                      int64_t userID) {
  const char* key = state == ProtectStatusItem::kProtected ? "prot" : "lock";
  std::vector<RouteOperation> operations = readOperations(value, state == ProtectStatusItem::kProtected ? 2 : 3);
  // This also guards the narrowing casts of userID below, which must see only an id the store
  // accepts.
  if (operations.empty() || !RouteStatus::acceptsUser(userID)) {
    send(std::make_unique<CMDRSPMessage>(request, STATUS_BAD_REQUEST));
    return;
  }
  const ProtectStatusItem item(state, static_cast<uint32_t>(userID));
  bool refused = false;
  for (const RouteOperation& operation : operations) {
    if (!routeStatus_.checkProtect(operation, static_cast<int32_t>(userID)).empty()) refused = true;
  }
  if (!refused) {
    for (const RouteOperation& operation : operations) routeStatus_.setProtects(operation, item);
  }
  cJSON* answer = cJSON_CreateArray();
  for (RouteOperation& operation : operations) {
    // Runs after the writes, so the entries show the new state when the request was applied, and
    // the existing protects when it was refused.
    addDefinedEntries(operation, false);
    cJSON_AddItemToArray(answer, operation.toJSON());
  }
  if (refused) {
    // The answer tree goes to exactly one message: to this refusal, or to the announcement below.
    // The requester of an applied change gets a bare OK, and the entries travel in the CMDNOT.
    send(std::make_unique<CMDRSPMessage>(request, STATUS_ROUTE_PROTECTED, key, answer));
    return;
  }
  send(std::make_unique<CMDRSPMessage>(request, STATUS_OK));
  send(std::make_unique<CMDNOTMessage>(request.header.path, key, answer, static_cast<uint32_t>(userID)));
}

// Unlike handleProtect(), this works operation by operation with no check up front. One operation
// can be partly applied, in which case the applied part is announced with CMDNOT and the refused
// part is returned to the requester.
void SwitchboardClient::handleUnprotect(TolkInternalMessage& request, const cJSON* value, int64_t userID) {
  std::vector<RouteOperation> operations = readOperations(value, 4);
  if (operations.empty() || !RouteStatus::acceptsUser(userID)) {
    send(std::make_unique<CMDRSPMessage>(request, STATUS_BAD_REQUEST));
    return;
  }
  const ProtectStatusItem item(ProtectStatusItem::kNotProtected, static_cast<uint32_t>(userID));
  bool lastSucceeded = false;
  for (const RouteOperation& operation : operations) {
    const RouteStatus::ProtectOutcome outcome = routeStatus_.protect(operation.destinations, operation.levels, item);
    if (!outcome.applied.empty()) {
      send(std::make_unique<CMDNOTMessage>(request.header.path, "unprot", outcome.applied.toJSON(),
                                           static_cast<uint32_t>(userID)));
    }
    // An operation that applied nothing counts as refused too, even when its refused list is
    // empty.
    if (!outcome.refused.empty() || outcome.applied.empty()) {
      send(std::make_unique<CMDRSPMessage>(request, STATUS_ROUTE_PROTECTED, "unprot", outcome.refused.toJSON()));
    }
    // Overwritten on each pass, so the closing OK depends on the last operation alone.
    lastSucceeded = !outcome.applied.empty() && outcome.refused.empty();
  }
  if (lastSucceeded) send(std::make_unique<CMDRSPMessage>(request, STATUS_OK));
}

void SwitchboardClient::handleClear(TolkInternalMessage& request, const cJSON* value) {
  // An empty array clears nothing but is still answered OK.
  if (cJSON_GetArraySize(value) > 0) {
    // The batch object ends with this block, before the answer is sent.
    RouteStatus::ChangeBatch batch(routeStatus_);
    routeStatus_.clear(2);
  }
  send(std::make_unique<CMDRSPMessage>(request, STATUS_OK));
}

// Looks up labels for each kind of object named in the request. For example, "destRange": [1, 8]
// calls labels(kDestinations, 1, 8) and puts the result under "destLabel".
void SwitchboardClient::handleLabel(TolkInternalMessage& request, const cJSON* value) {
  struct Kind {
    const char* rangeKey;
    const char* labelKey;
    int kind;
  };
  static const Kind kKinds[] = {
      {"destRange", "destLabel", SwitchboardDB::kDestinations},
      {"sourceRange", "sourceLabel", SwitchboardDB::kSources},
      {"salvoRange", "salvoLabel", SwitchboardDB::kSalvos},
      {"levelRange", "levelLabel", SwitchboardDB::kLevels},
      {"levelGroupRange", "levelGroupLabel", SwitchboardDB::kLevelGroups},
  };
  cJSON* answer = cJSON_CreateObject();
  for (const Kind& kind : kKinds) {
    const cJSON* range = cJSON_GetObjectItemCaseSensitive(value, kind.rangeKey);
    // A missing or malformed range skips its kind and does not fail the request.
    if (!cJSON_IsArray(range) || cJSON_GetArraySize(range) != 2) continue;
    int32_t first = 0;
    int32_t last = 0;
    if (!readWholeInt(cJSON_GetArrayItem(range, 0), first) || !readWholeInt(cJSON_GetArrayItem(range, 1), last)) {
      continue;
    }
    const std::vector<Label> labels = database_.labels(kind.kind, first, last);
    // A kind without labels leaves its key out of the answer, so the answer may be an empty
    // object.
    if (labels.empty()) continue;
    cJSON* list = cJSON_AddArrayToObject(answer, kind.labelKey);
    for (const Label& label : labels) cJSON_AddItemToArray(list, label.toJSON());
  }
  send(std::make_unique<CMDRSPMessage>(request, STATUS_OK, "label", answer));
}

void SwitchboardClient::handleSystemDescription(TolkInternalMessage& request) {
  // release() gives up the tree because the message takes ownership of it.
  send(std::make_unique<CMDRSPMessage>(request, STATUS_OK, "systemDescription",
                                       database_.systemDescriptionJSON().release()));
}

// Serves "status.<destination>" with the status JSON of that destination and
// "status.<destination>.<level>" with a single source number. A name of any other form is dropped
// without a response.
void SwitchboardClient::handleRouteGET(TolkInternalMessage& request) {
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(request.getBody(), "objectName");
  if (!cJSON_IsString(name)) return;
  const std::string objectName = name->valuestring;
  const std::vector<std::string> parts = splitString(objectName, '.');
  if (parts.front() != "status") return;
  if (parts.size() == 1) {
    zlog(LOG_ERR, "GET route status not supported.");
    return;
  }
  if (parts.size() > 3) return;
  int32_t destination = 0;
  // A part that is not a plain int32, as in "status.x", ends the request here.
  if (!readInt(parts[1], destination)) return;
  if (parts.size() == 2) {
    send(std::make_unique<RSPMessage>(request, objectName.c_str(), routeStatus_.statusJSON(destination).release()));
    return;
  }
  int32_t level = 0;
  if (!readInt(parts[2], level)) return;
  // For "status.12.3" this answers with the source that getSource(12, 3) returns, as a bare
  // number.
  send(std::make_unique<RSPMessage>(request, objectName.c_str(),
                                    cJSON_CreateNumber(routeStatus_.getSource(destination, level))));
}

void SwitchboardClient::handleRouteSET(TolkInternalMessage& request) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(request.getBody(), "param");
  const cJSON* stat = cJSON_GetObjectItemCaseSensitive(param, "stat");
  std::vector<RouteOperation> operations;
  bool valid = cJSON_IsArray(stat);
  if (valid) {
    // An exception while reading the list refuses the whole request, whereas readOperations()
    // skips the elements it cannot load.
    try {
      operations = RouteOperation::listFromJSON(stat);
    } catch (const std::exception& e) {
      valid = false;
    }
  }
  // Every value is checked first, so that a refused request writes nothing.
  for (const RouteOperation& operation : operations) {
    for (const auto& crosspoint : operation.expandSources()) {
      // With valid tested first, the store is no longer asked once a value has failed, and a later
      // good value cannot turn the result back to true.
      valid = valid && routeStatus_.acceptsSource(crosspoint.source);
    }
    for (const auto& protect : operation.expandProtects()) valid = valid && RouteStatus::acceptsItem(protect.item);
  }
  if (!valid) {
    send(std::make_unique<RSPMessage>(request, STATUS_BAD_REQUEST));
    return;
  }
  {
    // Groups all writes of the request into one change batch. The enclosing block ends it before
    // the OK goes out.
    RouteStatus::ChangeBatch batch(routeStatus_);
    for (const RouteOperation& operation : operations) {
      // Within an operation the sources are written before the protects, and the operations are
      // applied in the order of the request.
      for (const auto& crosspoint : operation.expandSources()) {
        routeStatus_.setSource(crosspoint.destination, crosspoint.levels, crosspoint.source);
      }
      for (const auto& protect : operation.expandProtects()) {
        routeStatus_.setProtect(protect.destination, protect.levels, protect.item);
      }
    }
  }
  send(std::make_unique<RSPMessage>(request, STATUS_OK));
}

// ---- seams of the take and tally code ----------------------------------------------

void SwitchboardClient::handleTake(TolkInternalMessage&, const cJSON*, uint32_t, const std::string&) {
  // This default only logs and sends nothing back, so a class that serves takes has to send the
  // answer itself.
  zlog(LOG_DEBUG, "take not served by this client\n");
}

void SwitchboardClient::handleSalvo(TolkInternalMessage&, const cJSON*, uint32_t) {
  // As with takes, the requester gets no answer from this default.
  zlog(LOG_DEBUG, "salvo not served by this client\n");
}

// Receives RSP and NOT messages whose path starts with "device" and has at least one more part.
void SwitchboardClient::handleDeviceResponse(TolkInternalMessage&) {}

void SwitchboardClient::handleClientNotice(int32_t, bool) {}

// An override must cope with null, which handlePacket() passes for a SET without "param".
void SwitchboardClient::handleTallyMessage(const cJSON*) {}

// Called for a "tally" GET and after a database notice that names logicalSources or logicalDests.
void SwitchboardClient::refreshTallies(bool) {}

// Reached for single changes from onStatusChange() and for batches through routesChanged().
void SwitchboardClient::routeChanged(int32_t, int32_t, int32_t) {}

// Breaks a batch into single calls, in order, so a subclass that overrides only routeChanged()
// still sees the batched changes. Overriding this method instead allows a batch to be handled as a
// whole.
void SwitchboardClient::routesChanged(const std::vector<RouteStatus::Change>& changes) {
  for (const RouteStatus::Change& change : changes) routeChanged(change.destination, change.level, change.source);
}

// Static because the store calls it with an untyped context pointer; the virtual call then reaches
// the override of a derived class.
void SwitchboardClient::onStatusChanges(void* client, const std::vector<RouteStatus::Change>& changes) {
  static_cast<SwitchboardClient*>(client)->routesChanged(changes);
}

// The cast is valid because the constructor registered a pointer of exactly this type.
void SwitchboardClient::onStatusChange(void* client, int32_t destination, int32_t level, int32_t source) {
  static_cast<SwitchboardClient*>(client)->routeChanged(destination, level, source);
}
