/*
 * Decides whether a take request may be carried out and turns its JSON into the list of operations
 * to dispatch. Each element is parsed, range-checked, given its user and session, and widened with
 * machine-control pairs; protects are tested in a second pass over the finished list. Apart from
 * reading the store and the database it has no side effects, so a refused request leaves no trace.
 */
#include "Switchboard/take/TakeChecks.h"

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/RouteStatus.h"

// Also used for salvo operations, which do not pass through checkTake. An operation without
// sources fits.
bool sourcesFit(const RouteOperation& operation, const RouteStatus& store) {
  for (const RouteOperationStatus::Entry& entry : operation.status.entries) {
    for (int32_t source : entry.sources) {
      if (!store.acceptsSource(source)) return false;
    }
  }
  return true;
}

TakeCheck checkTake(const cJSON* value, uint32_t userID, const std::string& sessionID, const RouteStatus& store,
                    const SwitchboardDB& database) {
  TakeCheck check;
  if (!cJSON_IsArray(value) || !RouteStatus::acceptsUser(userID)) {
    check.status = STATUS_BAD_REQUEST;
    return check;
  }
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, value) {
    RouteOperation operation;
    if (operation.loadFromJSON(element) != 0 || (operation.hasUserID && !RouteStatus::acceptsUser(operation.userID))) {
      check.status = STATUS_BAD_REQUEST;
      // Elements accepted before the bad one are discarded too, so that a refusal never carries a
      // partly usable list.
      check.operations.clear();
      return check;
    }
    operation.kind = kTakeKind;
    // A source above what the store holds could never be written back as routed.
    if (store.checkRange(operation) == RouteStatus::kOutOfRange || !sourcesFit(operation, store)) {
      check.status = STATUS_OUT_OF_RANGE;
      check.operations.clear();
      return check;
    }
    // User and session are filled in before the widening, because the machine-control operations
    // copy both from this one.
    if (!operation.hasUserID) operation.setUserID(static_cast<int32_t>(userID));
    if (operation.sessionID.empty()) operation.sessionID = sessionID;
    if (operation.machineControl) expandMachineControl(operation, check.operations, store, database);
    check.operations.push_back(std::move(operation));
  }
  // Protects are tested only after widening, so a lock on a partner that is merely being parked
  // also blocks the request. The loop does not stop at the first hit: each blocked operation gets
  // its own blocking entries for the reply.
  for (RouteOperation& operation : check.operations) {
    ProtectStatusArray blocking = store.checkProtect(operation, static_cast<int32_t>(userID));
    if (blocking.empty()) continue;
    operation.protects = std::move(blocking);
    check.status = STATUS_ROUTE_PROTECTED;
  }
  return check;
}

void expandMachineControl(RouteOperation& operation, std::vector<RouteOperation>& list, const RouteStatus& store,
                          const SwitchboardDB& database) {
  // One operation per machine-control level, so that a level's pairs are
  // never taken on another level.
  for (uint32_t level : operation.levels.toLevelList()) {
    const auto L = static_cast<int32_t>(level);
    bool noted = false;
    RouteOperationStatus pairs;
    for (const RouteOperationStatus::Entry& entry : operation.status.entries) {
      int32_t b = 0;
      if (entry.sources.size() == 1) {
        b = entry.sources.front();
      } else if (entry.sources.size() > level) {
        // With several sources the level number itself is the index, so level 2 needs at least
        // three sources; an entry with fewer is skipped for this level.
        b = entry.sources[level];
      } else {
        continue;
      }
      const int32_t a = entry.destination;
      if (!database.isMachineControlLevel(a, L)) continue;
      noted = true;
      // A former partner is parked on itself; a level with no source has none.
      const int32_t c = store.getSource(a, L);
      // Example: 5 takes 8 while 5 is paired with 6 and 8 with 9. The entries become 6 from 6, 9
      // from 9, 5 from 8 and 8 from 5, so neither former partner stays routed to a device that now
      // has a new one.
      if (c >= 0 && c != a) pairs.entries.push_back({c, {c}});
      const int32_t e = store.getSource(b, L);
      if (e >= 0 && e != b) pairs.entries.push_back({e, {e}});
      pairs.entries.push_back({a, {b}});
      pairs.entries.push_back({b, {a}});
    }
    if (!noted) continue;
    // The level moves to the widened operation; left in this mask it would be sent a second time.
    // A level that produced no pairs was skipped above and stays where it is.
    operation.levels.clear(level);
    RouteOperation widened;
    widened.kind = kTakeKind;
    widened.levels = LevelMask{level};
    widened.status = std::move(pairs);
    if (operation.hasUserID) widened.setUserID(operation.userID);
    widened.sessionID = operation.sessionID;
    list.push_back(std::move(widened));
  }
}
