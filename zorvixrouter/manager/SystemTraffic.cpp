/*
 * Turns bus messages about routes, tallies, readiness and database lists into updates of the
 * logical lists, the route tables and the multiviewer. handleMessage picks a branch by path and
 * verb. A database notification whose column hashes changed leads to a list or label request; a
 * list reply goes through applyListReply, which rebuilds the list, announces its names on "mv" and
 * asks for the route status, and handleRoute applies the answer. Readiness and lists can arrive in
 * either order, so head refreshes wait for both, and systemReady_, headRefreshDone_ and
 * headRefreshPending_ carry that state from one message to the next.
 */
#include "zorvixrouter/manager/SystemTraffic.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/manager/ManagerHelpers.h"

namespace zorvix::router {

// Shared by all instances and counted from the start of the process; atomic, so layoutChangeCount
// can be read from another thread.
std::atomic<int> SystemTraffic::layoutChanges_{0};

namespace {

const char* yn(bool value) { return value ? "Y" : "N"; }

// Returns null for a null or non-object parent, so lookups can be nested without a check at each
// level: a missing "param" simply makes the outermost call return null.
const cJSON* member(const cJSON* object, const char* name) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}
const cJSON* arrayMember(const cJSON* object, const char* name) {
  const cJSON* item = member(object, name);
  return cJSON_IsArray(item) ? item : nullptr;
}
const cJSON* objectMember(const cJSON* object, const char* name) {
  const cJSON* item = member(object, name);
  return cJSON_IsObject(item) ? item : nullptr;
}

// No entry among the first 100 of `list`.`entries` has `marker`.
bool isLabelReply(const cJSON* body, const char* list, const char* entries, const char* marker) {
  // A missing or mistyped level anywhere on this path ends up here as null and is answered with
  // true.
  const cJSON* array = member(member(member(body, "param"), list), entries);
  if (!cJSON_IsArray(array)) return true;
  int seen = 0;
  // The walk follows the sibling links, which avoids the list scan that an indexed lookup would
  // make for each entry. A marker at entry 101 or later is not seen, so a list of 150 entries is
  // judged by its first 100.
  for (const cJSON* entry = array->child; entry != nullptr && seen < 100; entry = entry->next, ++seen) {
    if (member(entry, marker) != nullptr) return false;
  }
  return true;
}

// The key set that counts as a port change for one list, with the log line for each outcome. The
// pointers are not owned, so they have to outlive the comparison; the callers pass string
// literals.
struct HashColumns {
  std::vector<std::string> ports;
  const char* portsChanged;
  const char* labelsChanged;
  const char* identical;
};

enum class HashChange { kNone, kPorts, kLabels };

// Compares a notification's column hashes with `stored`; stores them on a change.
HashChange compareHashes(const cJSON* item, logical::ColumnHashes& stored, const HashColumns& columns) {
  logical::ColumnHashes fresh = logical::parseHashes(item);
  // Port columns are compared before "name", so a notification in which both changed is reported
  // as kPorts. The whole fresh set is stored then, labels included, and the same notification
  // arriving again compares as identical.
  if (!hashesEqualForKeys(fresh, stored, columns.ports)) {
    std::printf("%s\n", columns.portsChanged);
    stored = std::move(fresh);
    return HashChange::kPorts;
  }
  if (!hashesEqualForKeys(fresh, stored, {"name"})) {
    std::printf("%s\n", columns.labelsChanged);
    stored = std::move(fresh);
    return HashChange::kLabels;
  }
  // The stored hashes stay as they are here, so a difference in a column outside both key sets is
  // not recorded.
  std::printf("%s\n", columns.identical);
  return HashChange::kNone;
}

}  // namespace

// Mixes four bytes at a time into h, then the one to three left over, then scrambles the result. A
// 7-byte input takes one round of the loop and enters the switch at case 3; an empty input goes
// straight to the final mixing. The stored table hashes are compared with this result, so a change
// to any step makes unchanged tables look changed.
uint32_t murmurHash2(const void* data, size_t size, uint32_t seed) {
  constexpr uint32_t m = 0x5bd1e995;
  constexpr int r = 24;
  uint32_t h = seed ^ uint32_t(size);
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size >= 4) {
    // The word is put together byte by byte, lowest first, so the hash is the same on either byte
    // order and the data needs no alignment.
    uint32_t k = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    bytes += 4;
    size -= 4;
  }
  // The cases fall through on purpose: three bytes left over use all three XORs, and the
  // multiplication in case 1 runs once for any nonzero remainder.
  switch (size) {
    case 3:
      h ^= uint32_t(bytes[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t(bytes[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= uint32_t(bytes[0]);
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

bool tableHashChanged(uint32_t stored, const cJSON* item, const std::function<void(uint32_t)>& store) {
  // The hash covers the printed text, so the same members in another order count as a change.
  // cJSON allocates that text, and it is freed below before either return.
  char* text = item != nullptr ? cJSON_PrintUnformatted(item) : nullptr;
  if (text == nullptr) return true;
  const uint32_t hash = murmurHash2(text, std::strlen(text), kTableHashSeed);
  cJSON_free(text);
  if (hash == stored) return false;
  store(hash);
  return true;
}

bool isDestLabelReply(const cJSON* body) { return isLabelReply(body, "logicalDests", "logicalDest", "oid"); }
bool isSourceLabelReply(const cJSON* body) { return isLabelReply(body, "logicalSources", "logicalSource", "val"); }

SystemTraffic::SystemTraffic(logical::LogicalLists* lists, logical::RouteTables* routes, TallyStatus& tallies,
                             ITolkInternalClient* client, std::string hostId, SystemTrafficHooks hooks,
                             MultiviewerTraffic& multiviewer)
    : lists_(lists),
      routes_(routes),
      tallies_(tallies),
      client_(client),
      hostId_(std::move(hostId)),
      hooks_(std::move(hooks)),
      multiviewer_(multiviewer) {}

// Without a client the message is dropped silently, while the tables the caller has updated keep
// their new state.
void SystemTraffic::send(TolkInternalMessage& message) {
  if (client_ != nullptr) client_->sendMessage(message);
}

// The branches before the claim test run even for a message that is already claimed, so route,
// tally, controller and database state is followed in every case. The later ones serve only
// messages nobody has claimed yet.
bool SystemTraffic::handleMessage(TolkInternalMessage& message, bool claimed, MessageList& responses) {
  const std::string& path = message.header.path;
  const unsigned verb = message.getVerb();
  const cJSON* body = message.getBody();
  if (path == "route") handleRoute(message);
  if (path == "tally" && verb == VERB_SET) {
    if (const cJSON* param = member(body, "param")) tallies_.updateFromJSON(param);
  }
  if (path == "controller") {
    if (verb == VERB_NOT) claimed = handleNOT(message) != 0;
    if (verb == VERB_RSP) handleReadyAnswer(body);
  }
  if (path == "db") {
    if (verb == VERB_NOT) handleDbNot(message);
    if (verb == VERB_RSP) handleDbRsp(message);
    // A SET is only logged here; the lists change when a reply arrives, not on the SET itself.
    if (verb == VERB_SET) printOwnership("SET", "SET", body);
  }
  if (!claimed) {
    if (path == "device" && verb == VERB_NOT) handleNOT(message);
    if (path == "mv" && verb == VERB_NOT) handleNOT(message);
    if (path == "mv" && verb == VERB_GET) claimed = multiviewer_.handleGET(message, responses);
    if (path == "system" && verb == VERB_RSP) {
      if (const cJSON* details = objectMember(member(body, "param"), "hvkMasterSystemDetails")) {
        printTimestamp();
        std::printf("ZorvixRouter recvd hvkMasterSystemDetails RSP\n");
        handleControllerDetails(details);
      }
    }
    if (path == "system" && verb == VERB_NOT) handleNOT(message);
  }
  // The handlers log through printf, and stdout may be fully buffered when it is not a terminal,
  // so each message's lines are pushed out before returning.
  std::fflush(stdout);
  return claimed;
}

void SystemTraffic::handleRoute(TolkInternalMessage& message) {
  if (routes_ == nullptr) return;
  const cJSON* body = message.getBody();
  const unsigned verb = message.getVerb();
  // An answer with a "stat" array is a status report; one without it is taken as the answer to a
  // take and matched by its unique ID.
  if (verb == VERB_CMDRSP) {
    const cJSON* stat = arrayMember(body, "stat");
    if (stat != nullptr) {
      std::printf("Route status: %d entries from the status answer\n", routes_->applyToRouteStatus(stat));
      // Only the first status report seeds the requested takes. Later ones update the route status
      // alone, so they do not overwrite what has been asked for since.
      if (!firstStatusApplied_) {
        routes_->applyToRequestedTakes(stat);
        firstStatusApplied_ = true;
      }
      multiviewer_.relabelAllPips();
    } else {
      // The answer to a take this daemon sent: whatever it says, the takes
      // it asked for are no longer pending (a refused one changed nothing),
      // so a label that named one of them is worked out again.
      if (routes_->answerRequest(message.getUniqueID())) multiviewer_.relabelAllPips();
    }
    // Set by handleDbRsp after a destination rebuild, which cleared the route status. The heads
    // wait for a command answer, and the flag is cleared first so that one rebuild gives one
    // refresh.
    if (headRefreshPending_) {
      headRefreshPending_ = false;
      refreshHeads(Refresh::kA);
    }
  } else if (verb == VERB_CMDNOT) {
    if (const cJSON* take = arrayMember(body, "take")) {
      std::printf("Route status: %d entries from a take\n", routes_->answerTakes(take));
      // Until a status report has come, takes seen on the bus also fill the requested takes; after
      // that they change the route status only.
      if (!firstStatusApplied_) routes_->applyToRequestedTakes(take);
      multiviewer_.relabelPipsOfTakes(take);
    }
  } else if (verb == VERB_CMD) {
    // The take is recorded under the command's unique ID, the same kind of key that answerRequest
    // is given when a command answer comes back.
    if (const cJSON* take = arrayMember(body, "take")) routes_->applyToRequestedTakes(take, message.getUniqueID());
    if (const cJSON* salvo = arrayMember(body, "salvo")) routes_->recordSalvoTakes(salvo, message.getUniqueID());
  }
}

void SystemTraffic::handleReadyAnswer(const cJSON* body) {
  const cJSON* ready = member(member(body, "param"), "systemReady");
  // The flag sits inside an object of the same name: "param"."systemReady"."systemReady". An
  // answer without it changes nothing, which differs from an answer of false.
  const cJSON* flag = member(ready, "systemReady");
  if (flag == nullptr) return;
  const bool isReady = cJSON_IsTrue(flag);
  const bool sources = lists_ != nullptr && lists_->sourcesLoaded();
  const bool dests = lists_ != nullptr && lists_->destsLoaded();
  // Until the first refresh, each answer overwrites systemReady_, so a false takes readiness back.
  // Ready with only the sources loaded sets systemReady_ but refreshes nothing; a later answer
  // with both lists loaded does the kB refresh. After that, answers no longer touch the flag.
  if (!headRefreshDone_) {
    systemReady_ = isReady;
    if (isReady && sources && dests) {
      headRefreshDone_ = true;
      refreshHeads(Refresh::kB);
    }
  }
  if (!controllerModeSeen_ && isReady) {
    const cJSON* mode = member(ready, "zc_mode");
    if (cJSON_IsString(mode) && std::strcmp(mode->valuestring, "controller") == 0) {
      // Set before the lists are checked, so this path asks for missing lists at most once, at the
      // first ready answer in controller mode. If only the destinations are missing, the hook is
      // called with (false, true).
      controllerModeSeen_ = true;
      if (!sources || !dests) {
        if (!sources) std::printf("@SYSTEMREADY RSP - requesting SOURCES...\n");
        if (!dests) std::printf("@SYSTEMREADY RSP - requesting DESTINATIONS...\n");
        if (hooks_.requestDbLists) hooks_.requestDbLists(!sources, !dests);
      }
    }
  }
}

void SystemTraffic::printOwnership(const char* seen, const char* kind, const cJSON* body) {
  char* text = cJSON_PrintUnformatted(body);
  // The precision cuts the printed body to 128 characters, since a list reply can be very long.
  std::printf("ZorvixManager SEES db %s %.128s\n", seen, text != nullptr ? text : "");
  cJSON_free(text);
  const cJSON* id = member(body, "id");
  if (cJSON_IsString(id))
    std::printf("db %s MESSAGE IS %s\n", kind, isOwnMessage(id->valuestring, hostId_) ? "LOCAL" : "REMOTE");
}

void SystemTraffic::handleDbNot(TolkInternalMessage& message) {
  const cJSON* body = message.getBody();
  printOwnership("NOTIFICATION", "NOT", body);
  const cJSON* param = member(body, "param");
  if (param == nullptr || lists_ == nullptr || routes_ == nullptr) return;

  // A list that is absent from the notification stays at kNone and is not asked for.
  HashChange dests = HashChange::kNone;
  HashChange sources = HashChange::kNone;
  if (const cJSON* item = member(param, "logicalDestinations")) {
    dests = compareHashes(item, destColumnHashes_,
                          {{"id", "port", "redirect", "tally"},
                           "logicalDestinations hash change detected. Reloading.",
                           "dest LABELS hash change detected. Reloading.",
                           "logicalDestinations hashes are identical. No action required."});
  }
  if (const cJSON* item = member(param, "logicalSources")) {
    sources = compareHashes(item, sourceColumnHashes_,
                            {{"id", "port", "tally"}, "logicalSources hash change detected. Reloading.",
                             "source LABELS hash change detected. Reloading.",
                             "logicalSources hashes are identical. No action required."});
  }
  if (const cJSON* salvos = member(param, "logicalSalvos")) {
    std::printf("#SALVOS NOT MSG RECEIVED!!#\n");
    // Salvos are applied directly from the notification, without a hash comparison or a request.
    routes_->updateSalvos(salvos);
  }
  const bool portsChanged = dests == HashChange::kPorts || sources == HashChange::kPorts;
  if (portsChanged) {
    if (!lists_->sourcesLoaded()) std::printf("@DB NOT - requesting SOURCES...\n");
    if (!lists_->destsLoaded()) std::printf("@DB NOT - requesting DESTINATIONS...\n");
    if (hooks_.requestDbLists) hooks_.requestDbLists(sources == HashChange::kPorts, dests == HashChange::kPorts);
  } else if (dests == HashChange::kLabels || sources == HashChange::kLabels) {
    if (hooks_.requestDbLabels)
      hooks_.requestDbLabels(sources == HashChange::kLabels, dests == HashChange::kLabels);
  }
}

// Asks for one range that spans every level in the mask and every destination from the lowest to
// the highest ID. The values are copied out in the callback and the message is sent after it
// returns. lists_ must not be null, which handleDbRsp has checked.
void SystemTraffic::statusRequestForActiveDatabase() {
  uint64_t mask = 0;
  uint32_t lowest = 0;
  uint32_t highest = 0;
  lists_->withDests([&](const logical::DestTables& t) {
    mask = t.destLevelMask;
    lowest = t.minDestId;
    highest = t.maxDestId;
  });
  sendStatusRequest(&mask, &lowest, &highest, 1);
}

bool SystemTraffic::applyListReply(const cJSON* body, const cJSON* item, bool dests) {
  logical::ColumnHashes hashes = logical::parseHashes(item);
  // These become the baseline that compareHashes uses for the next notification. A reply without
  // column hashes keeps the previous baseline instead of wiping it.
  if (!hashes.empty()) (dests ? destColumnHashes_ : sourceColumnHashes_) = std::move(hashes);
  const uint32_t stored = dests ? lists_->getDestsHash() : lists_->getSourcesHash();
  // A reply whose text equals the last one ends here, so a repeated answer neither rebuilds tables
  // nor triggers another status request. The new hash is stored by the same call.
  if (!tableHashChanged(stored, item, [&](uint32_t h) { dests ? lists_->setDestsHash(h) : lists_->setSourcesHash(h); }))
    return false;
  // A label reply lacks the port columns, so it must not reach the rebuild below. It renames
  // entries and returns false, because the ports did not change and the heads need no refresh.
  if (dests ? isDestLabelReply(body) : isSourceLabelReply(body)) {
    std::printf("%s Label DB RSP received\n", dests ? "Destination" : "Source");
    logical::IdNameList labels;
    for (const auto& [n, name] : parseIdNameList(member(item, dests ? "logicalDest" : "logicalSource")))
      labels.emplace_back(n, name);
    dests ? lists_->updateDestLabels(labels) : lists_->updateSourceLabels(labels);
    multiviewer_.sendPipLabelStatus();
    return false;
  }
  cJSON* list = cJSON_CreateObject();
  if (dests) {
    lists_->updateLogicalDests(body);
    cJSON_AddItemToObject(list, "sdiDestinations", buildIdNameList(lists_->dests().sdiDestinations));
  } else {
    lists_->updateLogicalSources(body);
    cJSON_AddItemToObject(list, "sdiSources", buildIdNameList(lists_->sources().sdiSources));
  }
  NOTMessage notice("mv", "param", list);
  send(notice);
  // Route entries refer to the old destinations, so they are dropped before the status request
  // goes out; clearing afterwards could throw away the answer. A source rebuild keeps them.
  if (dests) {
    routes_->clearRouteStatus();
    routes_->clearRequestedTakes();
  }
  statusRequestForActiveDatabase();
  return true;
}

void SystemTraffic::handleDbRsp(TolkInternalMessage& message) {
  const cJSON* body = message.getBody();
  printOwnership("RSP", "RSP", body);
  const cJSON* param = member(body, "param");
  if (param == nullptr || lists_ == nullptr || routes_ == nullptr) return;

  const cJSON* dests = member(param, "logicalDests");
  const cJSON* sources = member(param, "logicalSources");
  // Both lists are applied before readiness is judged, so a reply that carries both is tested
  // against the final state of each.
  const bool destsChanged = dests != nullptr && applyListReply(body, dests, true);
  const bool sourcesChanged = sources != nullptr && applyListReply(body, sources, false);
  if (const cJSON* salvos = member(param, "logicalSalvos")) {
    std::printf("#SALVOS RSP MSG RECEIVED!!#\n");
    routes_->updateSalvos(salvos);
  }
  const bool destsLoaded = lists_->destsLoaded();
  const bool sourcesLoaded = lists_->sourcesLoaded();
  if (systemReady_ && destsLoaded && sourcesLoaded) {
    // A source change refreshes the heads at once. A destination change has just emptied the route
    // status, so it sets the flag that handleRoute consumes on the next command answer. When both
    // changed, the immediate refresh is the one used.
    if (sources != nullptr && sourcesChanged)
      refreshHeads(Refresh::kA);
    else if (dests != nullptr && destsChanged)
      headRefreshPending_ = true;
  }
  std::printf("DBHashes: destPortsChanged=%s, sourcePortsChanged=%s, ready=%s\n", yn(destsChanged),
              yn(sourcesChanged), yn(systemReady_));
  std::printf("DBUpdate: dests=%s, srcs=%s, ready=%s\n", yn(destsLoaded), yn(sourcesLoaded), yn(systemReady_));
  size_t sourceCount = 0;
  size_t destCount = 0;
  int levels = 0;
  lists_->withSources([&](const logical::SourceTables& t) { sourceCount = t.sourcePorts.size(); });
  lists_->withDests([&](const logical::DestTables& t) {
    destCount = t.destPorts.size();
    levels = t.maxLevelCount;
  });
  std::printf("Active Database: %zu srcs X %zu dests - %d levels\n", sourceCount, destCount, levels);
}

void SystemTraffic::handleControllerDetails(const cJSON* details) {
  MasterSystemDetails record;
  record.loadFromJSON(details);
  // The chain stops at the first empty hook or false result, so the status notice goes out only
  // when the card details really changed.
  if (hooks_.setHvkiDetails && hooks_.setHvkiDetails(record) && hooks_.notifyHvkiStatus) hooks_.notifyHvkiStatus();
}

// Each member is tested on its own, so one notification can carry several and they are handled in
// the order written here.
int SystemTraffic::handleNOT(TolkInternalMessage& message) {
  const cJSON* param = member(message.getBody(), "param");
  if (param == nullptr) return 0;
  if (const cJSON* item = member(param, "layoutChange")) {
    // fetch_add returns the value before the increment, so the first layout change is logged as
    // instance 0.
    std::printf("ZX-NOT GOT....layoutChange instance: %d\n", layoutChanges_.fetch_add(1));
    multiviewer_.processLayoutChange(item);
  }
  if (const cJSON* item = member(param, "all_layouts")) {
    std::printf("ZX-NOT GOT....mv layout list\n");
    multiviewer_.setLayoutList(item);
  }
  if (const cJSON* item = member(param, "systemPipInfo")) {
    std::printf("ZX-NOT GOT....mv systemPipInfo\n");
    multiviewer_.handleSystemPipInfo(item);
    multiviewer_.resendSysPipHeadLayouts();
  }
  // Only a JSON true counts; false or a missing member leaves systemReady_ as it was.
  if (cJSON_IsTrue(member(param, "systemReady"))) {
    std::printf("ZX-NOT GOT....systemReady\n");
    systemReady_ = true;
    const bool dests = lists_ != nullptr && lists_->destsLoaded();
    const bool sources = lists_ != nullptr && lists_->sourcesLoaded();
    std::printf("@SYSTEMREADY: dests=%s, srcs=%s, ready=%s\n", yn(dests), yn(sources), "Y");
    // If a list is still missing, nothing is refreshed now. systemReady_ is already set, so the
    // list reply that completes the pair starts the refresh in handleDbRsp.
    if (dests && sources) refreshHeads(Refresh::kC);
  }
  if (const cJSON* item = member(param, "globalSettingsChange")) {
    std::printf("ZX-NOT GOT....globalSettingsChange instance\n");
    multiviewer_.handleGlobalSettingsChange(item);
  }
  if (const cJSON* details = objectMember(param, "hvkMasterSystemDetails")) {
    std::printf("ZX-NOT GOT....hvkMasterSystemDetails instance\n");
    handleControllerDetails(details);
  }
  if (member(param, "mixerInitCompleted") != nullptr) {
    zlog(LOG_INFO, "ZX-NOT GOT...mixerInitCompleted instance\n");
    if (hooks_.restartMixer) hooks_.restartMixer();
  }
  return 0;
}

// The kinds differ in order and in what follows the head map. kC disconnects the head outputs
// first, sends the map and stops. kA and kB disconnect only if the map was sent; kA then sets the
// heads up again in any case, kB only after a sent map.
void SystemTraffic::refreshHeads(Refresh kind) {
  if (hooks_.applyListedPortsLineSync) hooks_.applyListedPortsLineSync();
  if (kind == Refresh::kC) {
    multiviewer_.disconnectHeadOutputs();
    multiviewer_.sendMVHeadMap();
    return;
  }
  const bool sent = multiviewer_.sendMVHeadMap();
  if (sent) multiviewer_.disconnectHeadOutputs();
  if (hooks_.flushRealtime) hooks_.flushRealtime(15);
  if (kind == Refresh::kA || sent) multiviewer_.updateMVHeadSettings();
  if (kind == Refresh::kB)
    std::printf("Heads refreshed at the first ready answer (head map %s)\n", sent ? "sent" : "unchanged");
}

// Static and free of member state, because it is also called from another thread. The answer comes
// back as a "controller" RSP and ends in handleReadyAnswer.
void SystemTraffic::requestSystemReady(ITolkInternalClient* client) {
  if (client == nullptr) return;
  cJSON* param = cJSON_CreateObject();
  cJSON* names = cJSON_AddArrayToObject(param, "objectName");
  cJSON_AddItemToArray(names, cJSON_CreateString("systemReady"));
  GETMessage get("controller", param);
  client->sendMessage(get);
}

// The three arrays run in parallel and must each hold count entries, one per requested range.
void SystemTraffic::sendStatusRequest(const uint64_t* masks, const uint32_t* mins, const uint32_t* maxs,
                                      size_t count) {
  cJSON* ranges = logical::buildLevelRanges(masks, mins, maxs, count);
  CMDMessage command(ranges, "stat");
  const std::string text(command.bodyText());
  boards::logTagged("msg", "SENDING STATUS REQUEST----\n");
  // The body is passed as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  boards::logTagged("msg", "%s", text.c_str());
  boards::logTagged("msg", "\n--------------------------\n");
  send(command);
}

int SystemTraffic::getRouteStatus(int level, int destination) const {
  // Without route tables the result is -1.
  return routes_ != nullptr ? routes_->getRouteStatus(level, destination) : -1;
}

}  // namespace zorvix::router
