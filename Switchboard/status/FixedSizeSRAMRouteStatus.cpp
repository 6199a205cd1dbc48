/*
 * Keeps the source and the protection of each destination and level together in one 32-bit word,
 * in a buffer that the caller provides. The constructor checks the buffer and rebuilds the source
 * keys from its words. Writers hold mutex_; those that change a source also record the change for
 * the keys and call the callback after unlocking. Readers take no lock and load one word at a
 * time, so an answer over several levels may mix moments before and after a write.
 */
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"

#include <stdexcept>

#include "Switchboard/status/RouteStatusWord.h"
#include "Switchboard/status/SramWord.h"

namespace {

// Runs in the initializer list, so a bad buffer throws before the constructor body reads any word.
uint32_t* checkedTable(void* words, size_t lengthBytes, uint32_t destinations, uint32_t levels) {
  if (words == nullptr) throw std::runtime_error("FixedSizeSRAMRouteStatus sram_ptr = nullptr");
  if (reinterpret_cast<uintptr_t>(words) % alignof(uint32_t) != 0) {
    throw std::runtime_error("FixedSizeSRAMRouteStatus sram_ptr alignment error");
  }
  if (lengthBytes < FixedSizeSRAMRouteStatus::tableBytes(destinations, levels)) {
    throw std::runtime_error("FixedSizeSRAMRouteStatus sram_ptr size error");
  }
  return static_cast<uint32_t*>(words);
}

}  // namespace

FixedSizeSRAMRouteStatus::FixedSizeSRAMRouteStatus(void* words, size_t lengthBytes, uint32_t destinations,
                                                   uint32_t levels)
    : RouteStatus(destinations, levels), words_(checkedTable(words, lengthBytes, destinations, levels)) {
  // The words outlive the daemon; without this the tallies would not know
  // the routes made before it started.
  rebuildSourceKeys();
}

std::vector<int32_t> FixedSizeSRAMRouteStatus::storeLevels(const LevelMask& levels) const {
  std::vector<int32_t> result;
  for (uint32_t level : levels.toLevelList()) {
    // Ending the loop here relies on the level list being in ascending order. With three levels, a
    // mask of 0, 2 and 5 gives 0 and 2.
    if (level >= levelCount()) break;
    result.push_back(static_cast<int32_t>(level));
  }
  return result;
}

int32_t FixedSizeSRAMRouteStatus::getSource(int32_t destination, int32_t level) const {
  if (!inRange(destination, level)) return -1;
  return routeword::source(sramword::load(word(destination, level)));
}

ProtectStatusItem FixedSizeSRAMRouteStatus::getProtect(int32_t destination, int32_t level) const {
  if (!inRange(destination, level)) return ProtectStatusItem();
  const uint32_t value = sramword::load(word(destination, level));
  return ProtectStatusItem(routeword::state(value), routeword::owner(value), static_cast<uint32_t>(level));
}

bool FixedSizeSRAMRouteStatus::setRoute(int32_t destination, int32_t level, int32_t source,
                                        const ProtectStatusItem& item) {
  if (!inRange(destination, level) || !acceptsSource(source) || !acceptsItem(item)) return false;
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t* target = word(destination, level);
    // The old source has to be read before the store overwrites it, because the source keys are
    // updated from the old and the new value.
    const int32_t oldSource = routeword::source(sramword::load(target));
    recordRouteLocked(destination, level, source, oldSource);
    // Source and protection go out in one store, so a reader never sees the new source with the
    // old protection.
    sramword::store(target, routeword::sourceField(source) | routeword::protectField(item.state, item.owner));
    callback = callbackLocked();
  }
  // Called after the lock is released; mutex_ is not recursive, so a callback that set a route
  // would otherwise block on it.
  callback(destination, level, source);
  return true;
}

RouteStatus::Callback FixedSizeSRAMRouteStatus::writeSource(int32_t destination, int32_t level, int32_t source) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the source bits change, so the protection stays. The call returns the word as it was,
  // which supplies the old source.
  const uint32_t old =
      sramword::replaceBits(word(destination, level), routeword::kSourceBits, routeword::sourceField(source));
  recordRouteLocked(destination, level, source, routeword::source(old));
  return callbackLocked();
}

bool FixedSizeSRAMRouteStatus::setSource(int32_t destination, const LevelMask& levels, int32_t source) {
  if (!inRange(destination) || !acceptsSource(source)) return false;
  // writeSource locks for one level and returns the callback, which then runs unlocked. Another
  // thread may write between two levels.
  for (int32_t level : storeLevels(levels)) writeSource(destination, level, source)(destination, level, source);
  return true;
}

bool FixedSizeSRAMRouteStatus::setSources(int32_t destination, const LevelMask& levels,
                                          const std::vector<int32_t>& sources) {
  if (!inRange(destination)) return false;
  // All sources are checked before the first write, so one bad source leaves every level
  // unchanged.
  for (int32_t source : sources) {
    if (!acceptsSource(source)) return false;
  }
  const std::vector<int32_t> targets = storeLevels(levels);
  // Sources pair with positions in the level list, not with level numbers: levels 0 and 2 with
  // sources 5 and 6 put 6 on level 2. The shorter list ends the loop.
  for (size_t i = 0; i < targets.size() && i < sources.size(); ++i) {
    writeSource(destination, targets[i], sources[i])(destination, targets[i], sources[i]);
  }
  return true;
}

// Overwrites the protection without looking at its present owner, unlike protect(). The source
// bits stay and no callback is made.
bool FixedSizeSRAMRouteStatus::setProtect(int32_t destination, const LevelMask& levels,
                                          const ProtectStatusItem& item) {
  if (!inRange(destination) || !acceptsItem(item)) return false;
  const uint32_t bits = routeword::protectField(item.state, item.owner);
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t level : storeLevels(levels)) {
    sramword::replaceBits(word(destination, level), routeword::kProtectBits, bits);
  }
  return true;
}

RouteStatus::ProtectOutcome FixedSizeSRAMRouteStatus::protect(const std::vector<int32_t>& destinations,
                                                              const LevelMask& levels,
                                                              const ProtectStatusItem& item) {
  ProtectOutcome outcome;
  if (!acceptsItem(item)) return outcome;
  const uint32_t bits = routeword::protectField(item.state, item.owner);
  const std::vector<int32_t> targets = storeLevels(levels);
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t destination : destinations) {
    if (!inRange(destination)) continue;
    ProtectStatusArray::Items applied;
    ProtectStatusArray::Items refused;
    for (int32_t level : targets) {
      uint32_t* target = word(destination, level);
      // The owner check and the write are one compare-and-swap, so a protect
      // by another process between them cannot be overwritten.
      uint32_t old = sramword::load(target);
      bool written = false;
      // Ends with a refusal or a successful swap. After a failed swap the owner is checked again,
      // as the word may now belong to another.
      for (;;) {
        // A word with state 0 is free for anyone; otherwise only its owner may change it. If owner
        // 5 holds it, an item from owner 7 is refused.
        if (routeword::state(old) != 0 && routeword::owner(old) != item.owner) break;
        const uint32_t next = (old & ~routeword::kProtectBits) | bits;
        if (sramword::compareExchange(target, old, next)) {
          written = true;
          break;
        }
      }
      // After a successful swap old still holds the replaced value, so the new word is worked out
      // again. A refusal reports the present holder.
      const uint32_t now = written ? (old & ~routeword::kProtectBits) | bits : old;
      ProtectStatusItem current(routeword::state(now), routeword::owner(now), static_cast<uint32_t>(level));
      (written ? applied : refused).push_back(current);
    }
    auto append = [destination](ProtectStatusArray& array, ProtectStatusArray::Items& items) {
      // Indexing the map would create an entry, so a destination with no items has to return
      // first. One named twice in the request has its items appended.
      if (items.empty()) return;
      auto& list = array.entries[destination];
      list.insert(list.end(), items.begin(), items.end());
    };
    append(outcome.applied, applied);
    append(outcome.refused, refused);
  }
  return outcome;
}

// A destination out of range gives JSON null; any other gives one source for each level, in level
// order.
CJSONPtr FixedSizeSRAMRouteStatus::statusJSON(int32_t destination) const {
  if (!inRange(destination)) return CJSONPtr(cJSON_CreateNull());
  CJSONPtr object(cJSON_CreateObject());
  cJSON* status = cJSON_AddArrayToObject(object.get(), "status");
  for (uint32_t l = 0; l < levelCount(); ++l) {
    cJSON_AddItemToArray(status, cJSON_CreateNumber(getSource(destination, static_cast<int32_t>(l))));
  }
  return object;
}

void FixedSizeSRAMRouteStatus::getStatus(int32_t destination, RouteOperation& operation) const {
  if (!inRange(destination)) return;
  std::vector<int32_t> sources;
  for (int32_t level : storeLevels(operation.levels)) sources.push_back(getSource(destination, level));
  if (sources.empty()) return;
  bool allEqual = true;
  for (int32_t source : sources) allEqual = allEqual && source == sources.front();
  // Equal sources shrink to one: 4, 4, 4 becomes 4, while 4, 4, 7 stays as three values.
  if (allEqual) sources.resize(1);
  operation.status.entries.push_back(RouteOperationStatus::Entry{destination, std::move(sources)});
}

void FixedSizeSRAMRouteStatus::getProtects(int32_t destination, RouteOperation& operation) const {
  if (!inRange(destination)) return;
  ProtectStatusArray::Items items;
  for (int32_t level : storeLevels(operation.levels)) items.push_back(getProtect(destination, level));
  if (items.empty()) return;
  bool allEqual = true;
  for (const auto& item : items) {
    // Levels are left out of the comparison because they always differ; a list shortened to one
    // item keeps the first item's level.
    allEqual = allEqual && item.state == items.front().state && item.owner == items.front().owner;
  }
  if (allEqual) items.resize(1);
  operation.protects.add(destination, items);
}
