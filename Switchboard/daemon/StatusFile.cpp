/*
 * Turns status JSON into route operations, writes them to the route store, and builds the same
 * kind of JSON from the store. Loading runs in two stages: parse() reads and checks without
 * changing the store, then apply() writes. apply() makes no range checks of its own, so its
 * operations should come from parse() against the same store.
 */
#include "Switchboard/daemon/StatusFile.h"

#include "common/util/Utilities.h"

namespace statusfile {

namespace {

[[noreturn]] void fail(const std::string& message) { throw StatusFileError(message); }

void check(const RouteOperation& operation, const RouteStatus& store) {
  for (const auto& crosspoint : operation.expandSources()) {
    if (!store.inRange(crosspoint.destination)) {
      fail("destination " + std::to_string(crosspoint.destination) + " out of range");
    }
    if (!store.acceptsSource(crosspoint.source)) {
      fail("source " + std::to_string(crosspoint.source) + " out of range");
    }
  }
  for (const auto& protect : operation.expandProtects()) {
    if (!store.inRange(protect.destination)) {
      fail("destination " + std::to_string(protect.destination) + " out of range");
    }
    if (!RouteStatus::acceptsItem(protect.item)) {
      fail("protect of destination " + std::to_string(protect.destination) + " out of range");
    }
  }
  // Checked apart from the entries, so a bad level is refused even when the operation carries no
  // status or protect entry.
  for (uint32_t level : operation.levels.toLevelList()) {
    if (level >= store.levelCount()) fail("level " + std::to_string(level) + " out of range");
  }
}

}  // namespace

std::vector<RouteOperation> parse(const std::string& text, const RouteStatus& store) {
  CJSONPtr root(cJSON_Parse(text.c_str()));
  if (!root) fail("Error parsing status object");
  const cJSON* stat = cJSON_GetObjectItemCaseSensitive(root.get(), "stat");
  if (stat == nullptr) fail("stat array not found");
  if (!cJSON_IsArray(stat)) fail("stat object is not Array type");
  std::vector<RouteOperation> operations;
  // A runtime_error from the list reader is rethrown as StatusFileError, so callers have one type
  // to catch.
  try {
    operations = RouteOperation::listFromJSON(stat);
  } catch (const std::runtime_error& e) {
    fail(e.what());
  }
  for (const RouteOperation& operation : operations) check(operation, store);
  return operations;
}

void apply(const std::vector<RouteOperation>& operations, RouteStatus& store) {
  for (const RouteOperation& operation : operations) {
    for (const auto& crosspoint : operation.expandSources()) {
      store.setSource(crosspoint.destination, crosspoint.levels, crosspoint.source);
    }
    for (const auto& protect : operation.expandProtects()) {
      // Each level is a call of its own, so a refusal on one level does not stop the others from
      // being tried.
      for (uint32_t level : protect.levels.toLevelList()) {
        store.protect({protect.destination}, LevelMask{level}, protect.item);
      }
    }
  }
}

void load(const std::string& path, RouteStatus& store) {
  std::string text;
  try {
    text = readTextFile(path, false);
  } catch (const std::runtime_error& e) {
    fail(e.what());
  }
  // parse() has finished, checks included, before apply() starts. The qualified name keeps
  // argument-dependent lookup from bringing in std::apply through the std::vector argument.
  statusfile::apply(parse(text, store), store);
}

CJSONPtr report(const SwitchboardDB& database, const RouteStatus& store) {
  RouteOperation operation(kPrintedLevels);
  const auto [first, last] = database.destinationRange();
  // A last below first means an empty range; the report then still holds one operation, with no
  // destination range set.
  if (last >= first) {
    operation.setDestRange(first, last);
    const auto& rows = database.destinations().rows;
    // Walks defined rows only: with rows 3 and 9 in a range of 1 to 10, the store is read for 3
    // and 9 and the gaps cost nothing.
    for (auto it = rows.lower_bound(first); it != rows.end() && it->first <= last; ++it) {
      store.getStatus(it->first, operation);
      store.getProtects(it->first, operation);
    }
  }
  CJSONPtr root(cJSON_CreateObject());
  cJSON* list = cJSON_AddArrayToObject(root.get(), "stat");
  cJSON_AddItemToArray(list, operation.toJSON());
  return root;
}

}  // namespace statusfile
