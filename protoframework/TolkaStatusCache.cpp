/*
 * Keeps tables of sources and protects indexed by destination and level, and turns incoming route
 * operations into lists of the cells that really changed. An update compares and stores cell by
 * cell under tableMutex_, gathers the changes, and calls the listeners only after the lock is
 * released, so a listener can read the cache from its callback. Handles refer weakly to the shared
 * listener list, which lets them outlive the cache.
 */
#include "protoframework/TolkaStatusCache.h"

#include "common/thread/ListenerList.h"
#include "platform/Log.h"

// The listener list: listeners may drop handles from inside a pass.
class TolkaStatusCache::Listeners : public ListenerList<TolkaStatusCache::Listener> {};

// ---- Handle ----------------------------------------------------------------

TolkaStatusCache::Handle::Handle(Handle&& other) noexcept
    : listeners_(std::move(other.listeners_)), id_(other.id_) {
  // The moved-from handle must hold no list, or its destructor would remove the listener that now
  // belongs to the new handle.
  other.listeners_.reset();
}

TolkaStatusCache::Handle& TolkaStatusCache::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The listener held so far is removed before the other registration is taken over. Without the
    // self check above, assigning a handle to itself would drop its own listener.
    reset();
    listeners_ = std::move(other.listeners_);
    id_ = other.id_;
    other.listeners_.reset();
  }
  return *this;
}

TolkaStatusCache::Handle::~Handle() { reset(); }

// When the list is already gone, lock() gives null and there is nothing to remove. Clearing the
// pointer makes a second reset do nothing.
void TolkaStatusCache::Handle::reset() {
  if (auto listeners = listeners_.lock()) listeners->remove(id_);
  listeners_.reset();
}

// ---- TolkaStatusCache ------------------------------------------------------

TolkaStatusCache::TolkaStatusCache() : listeners_(std::make_shared<Listeners>()) {}

TolkaStatusCache::~TolkaStatusCache() = default;

// Callers rely on the lower bounds as well: they cast the indexes to size_t afterwards, where a
// negative number would turn into a huge one.
static bool inRange(int32_t destination, int32_t level) {
  return destination >= 0 && destination < TolkaStatusCache::kDestinationLimit && level >= 0 &&
         level < TolkaStatusCache::kLevelLimit;
}

// Passing the limits is not enough, since rows exist only as far as updates have grown them; a
// destination or level beyond the stored size is unknown too.
int TolkaStatusCache::getSource(int32_t destination, int32_t level) const {
  if (!inRange(destination, level)) return -1;
  std::lock_guard<std::mutex> lock(tableMutex_);
  if (static_cast<size_t>(destination) >= sources_.size()) return -1;
  const auto& row = sources_[destination];
  if (static_cast<size_t>(level) >= row.size()) return -1;
  return row[level];
}

bool TolkaStatusCache::getProtect(int32_t destination, int32_t level, ProtectStatusItem& item) const {
  if (!inRange(destination, level)) return false;
  std::lock_guard<std::mutex> lock(tableMutex_);
  if (static_cast<size_t>(destination) >= protects_.size()) return false;
  const auto& row = protects_[destination];
  if (static_cast<size_t>(level) >= row.size()) return false;
  item = row[level];
  return true;
}

std::vector<int> TolkaStatusCache::getSources(int32_t destination) const {
  if (!inRange(destination, 0)) return {};
  std::lock_guard<std::mutex> lock(tableMutex_);
  if (static_cast<size_t>(destination) >= sources_.size()) return {};
  return sources_[destination];
}

std::shared_ptr<const CacheDescription> TolkaStatusCache::getDescription() const {
  std::lock_guard<std::mutex> lock(tableMutex_);
  return description_;
}

bool TolkaStatusCache::setDescription(std::unique_ptr<CacheDescription> description) {
  std::shared_ptr<const CacheDescription> replacement(std::move(description));
  std::lock_guard<std::mutex> lock(tableMutex_);
  const bool replaced = description_ != nullptr;
  description_ = std::move(replacement);
  return replaced;
}

TolkaStatusCache::Handle TolkaStatusCache::addListener(Listener listener) {
  const uint64_t id = listeners_->add(std::move(listener));
  return Handle(listeners_, id);
}

void TolkaStatusCache::notifyListeners(const std::vector<RouteOperation>& operations) {
  listeners_->forEach([&operations](Listener& listener) { listener(operations); });
}

// Pairs the levels with each entry's sources in list order. For levels 0, 2, 5 with sources 7, 8,
// 9, where level 0 already holds 7, the change lists levels 2 and 5 with sources 8 and 9. The user
// ID, if there is one, is carried over to each change.
bool TolkaStatusCache::applyOperation(const RouteOperation& operation, bool notify, const CellFilter& skip) {
  const std::vector<uint32_t> levels = operation.levels.toLevelList();
  std::vector<RouteOperation> changes;
  for (const auto& entry : operation.status.entries) {
    const int32_t destination = entry.destination;
    if (destination < 0 || destination >= kDestinationLimit) continue;
    const std::vector<int32_t>& sources = entry.sources;

    std::vector<uint32_t> changedLevels;
    std::vector<int32_t> changedSources;
    bool warned = false;
    size_t index = 0;
    for (uint32_t level : levels) {
      if (level >= static_cast<uint32_t>(kLevelLimit)) continue;
      int32_t source;
      // A single source applies to all the levels; otherwise each level uses up the next one.
      if (sources.size() == 1) {
        source = sources[0];
      } else if (index < sources.size()) {
        source = sources[index++];
      } else {
        if (!warned) {
          zorvix::zlog(LOG_WARNING, "Status Cache update - levels and status object size mismatch.\n");
          warned = true;
        }
        continue;
      }
      // The filter is asked after index has moved on, so a skipped cell still uses up its source
      // and later levels keep theirs. It runs without tableMutex_ held, so it may read the cache.
      if (skip && skip(destination, level)) continue;
      std::lock_guard<std::mutex> lock(tableMutex_);
      if (sources_.size() <= static_cast<size_t>(destination)) sources_.resize(destination + 1);
      auto& row = sources_[destination];
      // Cells gained by growing start as unknown: writing level 3 into an empty row leaves levels
      // 0 to 2 at -1.
      if (row.size() <= level) row.resize(level + 1, -1);
      if (row[level] != source) {
        row[level] = source;
        changedLevels.push_back(level);
        changedSources.push_back(source);
      }
    }
    if (changedLevels.empty()) continue;
    RouteOperation change(destination, changedLevels, changedSources);
    if (operation.hasUserID) change.setUserID(operation.userID);
    changes.push_back(std::move(change));
  }
  if (changes.empty()) return false;
  if (notify) notifyListeners(changes);
  return true;
}

bool TolkaStatusCache::applyOperations(const std::vector<RouteOperation>& operations, bool notify,
                                       const CellFilter& skip) {
  bool all = true;
  // The call stands before the && so that later operations are still applied once one has changed
  // nothing; the other order would short-circuit past them.
  for (const RouteOperation& operation : operations) all = applyOperation(operation, notify, skip) && all;
  return all;
}

// Items are matched to levels by position, or one item serves them all; a level without an item is
// passed over silently. Unlike applyOperation, each changed cell becomes an operation of its own.
bool TolkaStatusCache::applyProtect(const RouteOperation& operation, bool notify, const CellFilter& skip) {
  const std::vector<uint32_t> levels = operation.levels.toLevelList();
  std::vector<RouteOperation> changes;
  for (const auto& [destination, items] : operation.protects.entries) {
    if (items.empty() || destination < 0 || destination >= kDestinationLimit) continue;
    for (size_t i = 0; i < levels.size(); ++i) {
      const uint32_t level = levels[i];
      if (level >= static_cast<uint32_t>(kLevelLimit)) continue;
      if (items.size() != 1 && i >= items.size()) continue;
      const ProtectStatusItem& item = items.size() == 1 ? items[0] : items[i];
      if (skip && skip(destination, level)) continue;
      {
        std::lock_guard<std::mutex> lock(tableMutex_);
        if (protects_.size() <= static_cast<size_t>(destination)) protects_.resize(destination + 1);
        auto& row = protects_[destination];
        if (row.size() <= level) row.resize(level + 1);
        ProtectStatusItem& stored = row[level];
        // The row may just have grown, so an item equal to a default-built one also counts as no
        // change.
        if (stored.state == item.state && stored.owner == item.owner) continue;
        stored = item;
      }
      changes.emplace_back(destination, LevelMask{level}, item);
    }
  }
  if (changes.empty()) return false;
  if (notify) notifyListeners(changes);
  return true;
}

bool TolkaStatusCache::applyProtects(const std::vector<RouteOperation>& operations, bool notify,
                                     const CellFilter& skip) {
  bool all = true;
  for (const RouteOperation& operation : operations) all = applyProtect(operation, notify, skip) && all;
  return all;
}
