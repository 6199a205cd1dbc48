/*
 * Connects bus requests, device answers and connection changes to the worker pool and the Settler.
 * A take or salvo is checked, packed into a CommandBatch, given its parameters and dispatched;
 * tie-line answers come back through handleDeviceResponse and are queued for the workers.
 * Connection and login events first update the shared AnswerRoad and then rouse the pool and the
 * Settler, which act on its state. Parameters that devices report as invalid clear the routes that
 * use them.
 */
#include "Switchboard/take/TakeService.h"

#include <cmath>
#include <cstdio>

#include "Switchboard/server/CMDNOTMessage.h"
#include "Switchboard/server/CMDRSPMessage.h"
#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/RouteStatus.h"
#include "Switchboard/take/TakeChecks.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// A JSON number that is a whole value within int32.
bool readWholeInt(const cJSON* item, int32_t& out) {
  if (!cJSON_IsNumber(item)) return false;
  const double value = item->valuedouble;
  // The range is tested before the cast, because converting a double outside int32 is undefined
  // behaviour. 3.0 passes, while 3.5 and 2147483648 are refused, and `out` is then left untouched.
  if (!std::isfinite(value) || value != std::floor(value) || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

TakeService::TakeService(ITolkInternalMessageSender& sender, SwitchboardDB& database, RouteStatus& store,
                         const TakeSettings& settings)
    : sender_(sender),
      database_(database),
      store_(store),
      pool_(sender, settings, road_, cells_),
      settler_(pool_, cells_, road_, store, database, settings) {
  // The listener is in place before the thread starts, so a crosspoint that becomes unsettled
  // wakes the Settler from its first moment.
  cells_.setListener([this] { settler_.wake(); });
  settler_.start();
}

TakeService::~TakeService() { stop(); }

// Runs from the client's destructor and again from this class's own, so it has to stand being
// repeated; the Settler joins its thread only if it is still joinable.
void TakeService::stop() {
  // The Settler first: it dispatches to the pool.
  settler_.stop();
  pool_.stop();
}

void TakeService::connectionChanged(bool connected) {
  if (!connected) {
    road_.connectionLost();
    return;
  }
  // The road is updated first, because the Settler's loop sends nothing while road_.connected() is
  // false. On a loss nobody needs waking for a retry: there is nowhere to send it.
  road_.connectionBack();
  pool_.roadChanged();
  settler_.wake();
}

void TakeService::clientNotice(int32_t connID, bool loggedIn) {
  road_.clientNotice(connID, loggedIn);
  // The tie-line service's client coming or going puts the takes waiting
  // for it in doubt; any login may bring back what a re-assert waits for.
  pool_.roadChanged();
  if (loggedIn) settler_.wake();
}

void TakeService::reply(const TolkInternalMessage& request, int status, const char* key, cJSON* value) {
  CMDRSPMessage answer(request, status, key, value);
  sender_.sendMessage(answer);
}

void TakeService::acknowledge(const TolkInternalMessage& request) {
  ACKMessage ack(request);
  sender_.sendMessage(ack);
}

// The batch is given the request's id, path and sender rather than the request itself, as it is
// served by a worker after the handler has returned.
std::unique_ptr<CommandBatch> TakeService::makeBatch(const TolkInternalMessage& request, uint32_t userID,
                                                     const std::string& sessionID) const {
  return std::make_unique<CommandBatch>(store_, request.getUniqueID(), request.header.path, userID, request.header.src,
                                        sessionID);
}

void TakeService::addCommand(CommandBatch& batch, RouteOperation operation, uint32_t userID,
                             const TakeCommand::FollowMap& follows) {
  auto command = std::make_unique<TakeCommand>(store_, std::move(operation), userID);
  // prepare has to come before the batch builds its parameters, since only the operations made
  // here receive levels.
  command->prepare(follows);
  batch.add(std::move(command));
  zlog(LOG_DEBUG, "Added Take Command\n");
}

void TakeService::dispatchBatch(std::unique_ptr<CommandBatch> batch, const TolkInternalMessage& request) {
  // Parameters are built before the dispatch, while this thread still owns the batch; after the
  // move it must not be touched here.
  batch->buildParamLists(database_);
  if (!pool_.dispatch(std::move(batch))) reply(request, STATUS_TOO_MANY_REQUESTS);
}

void TakeService::handleTake(TolkInternalMessage& request, const cJSON* value, uint32_t userID,
                             const std::string& sessionID) {
  // The follow map is read once, so all operations of the request expand with the same followers.
  const TakeCommand::FollowMap follows = database_.destinationsByFollow();
  TakeCheck check = checkTake(value, userID, sessionID, store_, database_);
  if (check.status == STATUS_ROUTE_PROTECTED) {
    cJSON* list = cJSON_CreateArray();
    // The reply lists all operations of the request, not just the blocked ones; those in the way
    // are recognised by the protect entries they carry.
    for (const RouteOperation& operation : check.operations) cJSON_AddItemToArray(list, operation.toJSON());
    reply(request, STATUS_ROUTE_PROTECTED, "take", list);
    return;
  }
  if (check.status != STATUS_OK) {
    reply(request, check.status);
    return;
  }
  std::unique_ptr<CommandBatch> batch = makeBatch(request, userID, sessionID);
  for (RouteOperation& operation : check.operations) addCommand(*batch, std::move(operation), userID, follows);
  dispatchBatch(std::move(batch), request);
  acknowledge(request);
}

void TakeService::handleSalvo(TolkInternalMessage& request, const cJSON* value, uint32_t userID) {
  zlog(LOG_DEBUG, "salvo: %s\n", jsonToString(value).c_str());
  // The cJSON lookups pass null along, so a value that is no array, an empty array and a first
  // element without "salvo" all end in the bad-request reply below.
  const cJSON* first = cJSON_IsArray(value) ? cJSON_GetArrayItem(value, 0) : nullptr;
  const cJSON* ids = cJSON_GetObjectItemCaseSensitive(first, "salvo");
  // A salvo request that names no salvo is still answered.
  if (!cJSON_IsArray(ids) || !RouteStatus::acceptsUser(userID)) {
    reply(request, STATUS_BAD_REQUEST);
    return;
  }
  const SalvoList& salvos = database_.salvos();
  const std::pair<int, int> range = salvos.idRange();
  const cJSON* element = nullptr;
  // Each id stands alone: a bad one is answered and the loop goes on. For [3, "x", 4], salvos 3
  // and 4 can still be taken while "x" gets its own bad-request reply.
  cJSON_ArrayForEach(element, ids) {
    int32_t id = 0;
    const Salvo* salvo = nullptr;
    // The order of the tests matters: `id` holds the element's value only once readWholeInt has
    // succeeded.
    if (readWholeInt(element, id) && id >= range.first && id <= range.second) salvo = salvos.findSalvo(id);
    if (salvo == nullptr) {
      reply(request, STATUS_BAD_REQUEST);
      continue;
    }
    const std::vector<RouteOperation>* take = salvo->findGroup("take");
    if (take == nullptr) {
      reply(request, STATUS_NO_CONTENT);
      continue;
    }
    bool fits = true;
    for (const RouteOperation& operation : *take) fits = fits && sourcesFit(operation, store_);
    if (!fits) {
      reply(request, STATUS_OUT_OF_RANGE);
      continue;
    }
    // The group is passed by value, so the changes made while taking it (kind, protects, moves)
    // never reach the salvo stored in the database.
    handleSalvoTake(request, *take, userID);
  }
}

// Unlike a plain take, a salvo is not refused whole: protected operations are set aside and the
// others are dispatched. The requester then gets the acknowledgement first and, if anything was
// set aside, a second reply listing it.
void TakeService::handleSalvoTake(TolkInternalMessage& request, std::vector<RouteOperation> operations,
                                  uint32_t userID) {
  std::unique_ptr<CommandBatch> batch = makeBatch(request, userID, "");
  const TakeCommand::FollowMap follows = database_.destinationsByFollow();
  cJSON* refused = cJSON_CreateArray();
  for (RouteOperation& operation : operations) {
    operation.kind = kTakeKind;
    ProtectStatusArray blocking = store_.checkProtect(operation, static_cast<int32_t>(userID));
    if (!blocking.empty()) {
      operation.protects = std::move(blocking);
      cJSON_AddItemToArray(refused, operation.toJSON());
      continue;
    }
    addCommand(*batch, std::move(operation), userID, follows);
  }
  dispatchBatch(std::move(batch), request);
  acknowledge(request);
  // An empty list is sent to nobody and has to be freed here; otherwise it goes out with the
  // reply.
  if (cJSON_GetArraySize(refused) == 0) {
    cJSON_Delete(refused);
    return;
  }
  std::printf("salvo operations refused: %s\n", jsonToString(refused).c_str());
  reply(request, STATUS_ROUTE_PROTECTED, "take", refused);
}

void TakeService::handleDeviceResponse(TolkInternalMessage& message) {
  const std::vector<std::string>& parts = message.header.splitPath();
  // The device is taken from the second part of the path, so a shorter path names none and is
  // ignored.
  if (parts.size() < 2) return;
  // Shared and const, because the same answer may be read by several workers at once.
  auto answer = std::make_shared<const DeviceAnswer>(parts[1], message.getVerb(), message.getBody());
  // This runs before the tie-line filter below, so that an invalid port reported by any device
  // clears its routes.
  for (const auto& [name, value] : answer->params()) {
    if (value == "invalid") notifyDeviceStatusChange(answer->device(), name);
  }
  // Workers match answers of the tie-line service only: handing them the
  // router devices' notices too would wake each busy worker for nothing.
  if (answer->device() != DeviceAnswer::kTieline) return;
  // The sender is noted before the empty check: even an answer without parameters shows which
  // client serves the tie-line.
  road_.tielineAnswered(message.header.src);
  if (answer->empty()) return;
  // The late answer of a SET given up: whatever it says is left to the
  // Settler, and it must not complete a newer take of the same values.
  if (message.getVerb() == VERB_RSP && road_.givenUp(message.getUniqueID())) return;
  pool_.queueResponse(answer);
}

// Sends one notice per destination that uses the port. If destination 5 uses it on levels 0 and 2,
// the list is [{"level":[0,2],"status":[[5,[-1]]]}].
void TakeService::notifyDeviceStatusChange(const std::string& device, const std::string& port) {
  for (const SwitchboardDB::ParamUse& use : database_.destinationsUsingParam(device, port)) {
    LevelMask levels;
    cJSON* levelList = cJSON_CreateArray();
    for (int level : use.second) {
      levels.set(static_cast<uint32_t>(level));
      cJSON_AddItemToArray(levelList, cJSON_CreateNumber(level));
    }
    // A negative source means that nothing is routed: the Settler drops such a crosspoint instead
    // of re-asserting it, and the machine-control widening sees no partner to park. The store is
    // written before the notice goes out, so a controller that reacts to it finds the new state.
    store_.setSource(use.first, levels, -1);
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddItemToObject(entry, "level", levelList);
    cJSON* status = cJSON_AddArrayToObject(entry, "status");
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(use.first));
    cJSON* sources = cJSON_CreateArray();
    cJSON_AddItemToArray(sources, cJSON_CreateNumber(-1));
    cJSON_AddItemToArray(pair, sources);
    cJSON_AddItemToArray(status, pair);
    cJSON* list = cJSON_CreateArray();
    cJSON_AddItemToArray(list, entry);
    CMDNOTMessage notice("route", "take", list, 0);
    sender_.sendMessage(notice);
  }
}
