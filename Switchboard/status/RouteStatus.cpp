/*
 * Holds the part of the route status that does not depend on how words are stored: change
 * reporting, the source key sets and the protect and range checks. A store moves a route's key
 * with recordRouteLocked under the mutex, then runs a copy of the callback once the mutex is free.
 * That copy either reports at once or adds to the batch the writing thread has open. The checks
 * read protects through the virtual getProtect and share one rule for which destinations an
 * operation names.
 */
#include "Switchboard/status/RouteStatus.h"

#include <stdexcept>

#include "Switchboard/status/RouteStatusWord.h"

// The callback carries its store from here on, so each copy handed out can find the thread's open
// batch. A count of 65536 is still allowed because the highest id is then 65535, which fits 16
// bits.
RouteStatus::RouteStatus(uint32_t destinations, uint32_t levels) : levels_(levels), destinations_(destinations) {
  callback_.store = this;
  if (destinations > 0x10000u || levels > 0x10000u) {
    throw std::invalid_argument("RouteStatus: at most 65536 destinations and levels");
  }
}

// A larger owner would be cut by the word's mask: 65536 shifted by 2 is 0x40000, which masks to 0
// and would read back as owner 0.
bool RouteStatus::acceptsItem(const ProtectStatusItem& item) {
  return item.state >= ProtectStatusItem::kNotProtected && item.state <= ProtectStatusItem::kLocked &&
         item.owner <= routeword::kMaxOwner;
}

LevelMask RouteStatus::allLevels() const {
  LevelMask mask;
  for (uint32_t level = 0; level < levels_; ++level) mask.set(level);
  return mask;
}

bool RouteStatus::setCallback(void* userData, ChangeCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (callback_.function != nullptr) return false;
  callback_.function = callback;
  callback_.userData = userData;
  return true;
}

bool RouteStatus::setChangesCallback(void* userData, ChangesCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (changesCallback_ != nullptr) return false;
  changesCallback_ = callback;
  changesUserData_ = userData;
  return true;
}

// ---- change batches ---------------------------------------------------------------

namespace {

// The batches open on this thread: one per store, with its nesting depth
// and the changes held back. Per thread, so no lock is needed.
struct OpenBatch {
  const RouteStatus* store;
  int depth;
  std::vector<RouteStatus::Change> changes;
};
thread_local std::vector<OpenBatch> openBatches;

// The pointer is good only until openBatches next grows or shrinks.
OpenBatch* openBatchOf(const RouteStatus* store) {
  for (OpenBatch& batch : openBatches) {
    if (batch.store == store) return &batch;
  }
  return nullptr;
}

}  // namespace

RouteStatus::ChangeBatch::ChangeBatch(RouteStatus& store) : store_(store) {
  if (OpenBatch* open = openBatchOf(&store)) {
    ++open->depth;
  } else {
    openBatches.push_back(OpenBatch{&store, 1, {}});
  }
}

// Must run on the thread that opened the batch, since the lookup is per thread. An inner batch
// only lowers the depth.
RouteStatus::ChangeBatch::~ChangeBatch() {
  OpenBatch* open = openBatchOf(&store_);
  if (open == nullptr || --open->depth > 0) return;
  // The changes are moved out before the erase, which invalidates `open`. Erasing before reporting
  // means that writes made by a listener are reported directly instead of joining the ended batch.
  std::vector<Change> changes = std::move(open->changes);
  openBatches.erase(openBatches.begin() + (open - openBatches.data()));
  if (changes.empty()) return;
  Callback callback;
  ChangesCallback changesCallback;
  void* changesUserData;
  {
    // Only the copies are made under the mutex. It is not recursive, so a listener that takes it
    // again would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(store_.mutex_);
    callback = store_.callback_;
    changesCallback = store_.changesCallback_;
    changesUserData = store_.changesUserData_;
  }
  if (changesCallback != nullptr) {
    changesCallback(changesUserData, changes);
    return;
  }
  if (callback.function == nullptr) return;
  for (const Change& change : changes) callback.function(callback.userData, change.destination, change.level, change.source);
}

void RouteStatus::Callback::operator()(int32_t destination, int32_t level, int32_t source) const {
  if (store != nullptr) {
    if (OpenBatch* open = openBatchOf(store)) {
      // Held back even when no change callback is set, because the changes callback may still want
      // it.
      open->changes.push_back(Change{destination, level, source});
      return;
    }
  }
  if (function != nullptr) function(userData, destination, level, source);
}

// For destination 12 on level 3 the key is 3 * 65536 + 12 = 196620. Erasing comes before
// inserting, so rewriting the same source leaves the key in place. Emptied sets are dropped from
// the map.
void RouteStatus::recordRouteLocked(int32_t destination, int32_t level, int32_t newSource, int32_t oldSource) {
  const uint32_t key = routeKey(static_cast<uint32_t>(level), static_cast<uint32_t>(destination));
  auto old = sourceKeys_.find(oldSource);
  if (old != sourceKeys_.end()) {
    old->second.erase(key);
    if (old->second.empty()) sourceKeys_.erase(old);
  }
  sourceKeys_[newSource].insert(key);
}

// Calls the virtual getSource with the mutex held, so getSource must not lock it, and the derived
// store must already be able to read its words. Routes without a source are collected under -1.
void RouteStatus::rebuildSourceKeys() {
  std::lock_guard<std::mutex> lock(mutex_);
  sourceKeys_.clear();
  // Level outer, destination inner: keys come in ascending order and each
  // insertion at the end of its set is cheap.
  for (uint32_t l = 0; l < levels_; ++l) {
    for (uint32_t d = 0; d < destinations_; ++d) {
      auto& keys = sourceKeys_[getSource(static_cast<int32_t>(d), static_cast<int32_t>(l))];
      keys.emplace_hint(keys.end(), routeKey(l, d));
    }
  }
}

void RouteStatus::withSourceKeys(const std::function<void(const SourceKeys&)>& reader) const {
  std::lock_guard<std::mutex> lock(mutex_);
  reader(sourceKeys_);
}

// Returns a copy, so the caller can walk it after the mutex is released.
std::set<uint32_t> RouteStatus::keysOfSource(int32_t source) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sourceKeys_.find(source);
  return found == sourceKeys_.end() ? std::set<uint32_t>() : found->second;
}

void RouteStatus::forEachNamedDestination(const RouteOperation& operation, bool useStatusList,
                                          const std::function<void(int32_t)>& visit) const {
  // With 4096 destinations, -5 to 5000 visits -5, then 0 to 4095, then 4096; 5000 to 6000 visits
  // only 5000. The 64-bit counter cannot overflow at the top of the 32-bit ids.
  if (operation.hasDestRange) {
    const int64_t first = operation.destRangeFirst;
    const int64_t last = operation.destRangeLast;
    if (first > last) return;
    if (first < 0) visit(static_cast<int32_t>(first));
    const int64_t top = static_cast<int64_t>(destinations_) - 1;
    for (int64_t d = first < 0 ? 0 : first; d <= last && d <= top; ++d) visit(static_cast<int32_t>(d));
    if (last > top) visit(static_cast<int32_t>(first > top ? first : top + 1));
    return;
  }
  if (!operation.destinations.empty()) {
    for (int32_t d : operation.destinations) visit(d);
    return;
  }
  if (!useStatusList) return;
  for (const auto& entry : operation.status.entries) visit(entry.destination);
}

RouteStatus::DestinationCheck RouteStatus::checkDestination(int32_t destination, const RouteOperation& operation,
                                                            int32_t userID) const {
  DestinationCheck result;
  if (userID == kOverrideUser) return result;
  if (!inRange(destination)) {
    result.code = kOutOfRange;
    return result;
  }
  const bool protectingKind = operation.kind == 2 || operation.kind == 3;
  for (uint32_t level : operation.levels.toLevelList()) {
    // Levels come in ascending order, so the first one past the store ends the walk.
    if (level >= levels_) break;
    const ProtectStatusItem item = getProtect(destination, static_cast<int32_t>(level));
    // Compared in 64 bits so that a negative user id cannot match a large unsigned owner.
    const bool otherOwner = static_cast<int64_t>(item.owner) != static_cast<int64_t>(userID);
    bool blocks = false;
    if (item.state == ProtectStatusItem::kLocked) {
      blocks = otherOwner || !protectingKind;
    } else if (item.state == ProtectStatusItem::kProtected) {
      blocks = otherOwner;
    }
    if (blocks) {
      result.code = kBlocked;
      result.item = item;
      return result;
    }
  }
  return result;
}

ProtectStatusArray RouteStatus::checkProtect(const RouteOperation& operation, int32_t userID) const {
  ProtectStatusArray blocking;
  forEachNamedDestination(operation, true, [&](int32_t destination) {
    const DestinationCheck check = checkDestination(destination, operation, userID);
    if (check.code == kClear) return;
    const ProtectStatusItem item = check.code == kOutOfRange ? ProtectStatusItem() : check.item;
    blocking.add(destination, {item});
  });
  return blocking;
}

bool RouteStatus::setProtects(const RouteOperation& operation, const ProtectStatusItem& item) {
  if (!acceptsItem(item)) return false;
  // The results of the single writes are not collected: true means that the item was acceptable,
  // not that every named destination was written.
  forEachNamedDestination(operation, false,
                          [&](int32_t destination) { setProtect(destination, operation.levels, item); });
  return true;
}

int RouteStatus::checkRange(const RouteOperation& operation) const {
  if (operation.hasDestRange) {
    // Both ends suffice, as the valid ids have no gaps.
    return inRange(operation.destRangeFirst) && inRange(operation.destRangeLast) ? kClear : kOutOfRange;
  }
  if (!operation.destinations.empty()) {
    for (int32_t d : operation.destinations) {
      if (!inRange(d)) return kOutOfRange;
    }
    return kClear;
  }
  for (const auto& entry : operation.status.entries) {
    if (!inRange(entry.destination)) return kOutOfRange;
  }
  return kClear;
}

void RouteStatus::clear(int mode) {
  const LevelMask all = allLevels();
  if (mode == 0 || mode == 2) {
    for (uint32_t d = 0; d < destinations_; ++d) setSource(static_cast<int32_t>(d), all, 0);
    // Locked only after the writes, which need the same mutex to record their routes. The emptying
    // then drops the keys those writes gathered under source 0.
    std::lock_guard<std::mutex> lock(mutex_);
    sourceKeys_.clear();
  }
  if (mode == 1 || mode == 2) {
    for (uint32_t d = 0; d < destinations_; ++d) setProtect(static_cast<int32_t>(d), all, ProtectStatusItem());
  }
}
