#pragma once
// The route controller's route status: for every destination and level the
// routed source and the protect (unprotected, protected or locked, with its
// owner). One instance per process; written by the bus thread and the take
// workers, read by every request, take and tally.
//
// Ids arrive from the bus as signed numbers: a negative destination or level
// is out of range like one at or above the store's counts. A source must fit
// the store (`acceptsSource`) and a protect item must fit its word
// (`acceptsItem`); writes that do not fit are refused (false) and change
// nothing, so that a value never aliases another one.
//
// Levels are taken from a mask in ascending order, those at or above the
// store's level count skipped; an empty mask names no level here.
//
// Word changes and `sourceKeys` are guarded by the store mutex; the change
// callback runs on the writing thread after the mutex is released, once per
// written level. Single-word reads take no lock.
//
// A thread that writes many routes as one step (the answer to a salvo) opens
// a ChangeBatch: its writes' callbacks are held back until the batch ends and
// then reported together through the changes callback, so that listeners
// react once per step, not once per crosspoint.
#include <cjson/cJSON.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/router/LevelMask.h"
#include "common/router/ProtectStatus.h"
#include "common/router/RouteOperation.h"
#include "common/util/Utilities.h"

class RouteStatus {
 public:
  // Codes of `checkDestination` and `checkRange`.
  enum Check : int { kClear = 0, kBlocked = 1, kOutOfRange = 2 };
  // The user id that no protect blocks.
  static constexpr int32_t kOverrideUser = 0xFFFF;

  // (user data, destination, level, source); source -1 means none.
  using ChangeCallback = void (*)(void* userData, int32_t destination, int32_t level, int32_t source);
  struct Change {
    int32_t destination;
    int32_t level;
    int32_t source;
  };
  // The changes of one batch, in the order written.
  using ChangesCallback = void (*)(void* userData, const std::vector<Change>& changes);

  // Holds back the change callbacks of the writes this thread makes to
  // `store` while it lives. When the outermost batch of the thread ends, the
  // changes go to the changes callback in one call, or, without one, to the
  // change callback one by one, on this thread. Writes of other threads
  // report as ever.
  class ChangeBatch {
   public:
    explicit ChangeBatch(RouteStatus& store);
    ~ChangeBatch();
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;

   private:
    RouteStatus& store_;
  };
  // Source id (as written) -> keys routed to it, key = level * 65536 + destination.
  using SourceKeys = std::map<int32_t, std::set<uint32_t>>;

  struct ProtectOutcome {
    ProtectStatusArray applied;
    ProtectStatusArray refused;
  };
  struct DestinationCheck {
    int code = kClear;
    ProtectStatusItem item;  // the blocking level's item
  };

  // At most 65536 destinations and levels (the key packs both in 16 bits).
  RouteStatus(uint32_t destinations, uint32_t levels);
  virtual ~RouteStatus() = default;
  RouteStatus(const RouteStatus&) = delete;
  RouteStatus& operator=(const RouteStatus&) = delete;

  // Owner-checked protect or unprotect of every in-range destination and
  // level, in the given orders: a level protected or locked by another user
  // is refused (its current item goes to `refused`), any other is written
  // from `item` (the item read back goes to `applied`). No user overrides
  // the check. An item that does not fit the word changes nothing and gives
  // two empty arrays.
  virtual ProtectOutcome protect(const std::vector<int32_t>& destinations, const LevelMask& levels,
                                 const ProtectStatusItem& item) = 0;
  // The source, or -1 for none or out of range.
  virtual int32_t getSource(int32_t destination, int32_t level) const = 0;
  // Writes the whole word (source and protect).
  virtual bool setRoute(int32_t destination, int32_t level, int32_t source, const ProtectStatusItem& item) = 0;
  // The source of every level of the mask (ascending, below the level count).
  virtual bool setSource(int32_t destination, const LevelMask& levels, int32_t source) = 0;
  // The i-th level of the mask takes the i-th source while both last.
  virtual bool setSources(int32_t destination, const LevelMask& levels, const std::vector<int32_t>& sources) = 0;
  // The item of one word, its level set; unprotected when out of range.
  virtual ProtectStatusItem getProtect(int32_t destination, int32_t level) const = 0;
  // Every blocking destination of the operation with its blocking item (an
  // unprotected item for a destination out of range).
  virtual ProtectStatusArray checkProtect(const RouteOperation& operation, int32_t userID) const;
  // `setProtect` of the operation's range or destination list; an operation
  // naming destinations only by its status list changes nothing.
  virtual bool setProtects(const RouteOperation& operation, const ProtectStatusItem& item);
  // {"status": [one source per level]}, or JSON null out of range.
  virtual CJSONPtr statusJSON(int32_t destination) const = 0;
  // The size of the source id space. Its top id marks "no source", so the
  // highest source stored is maxSources() - 2.
  virtual int32_t maxSources() const { return INT_MAX; }
  // Adds [destination, [sources]] (one source when all levels agree).
  virtual void getStatus(int32_t destination, RouteOperation& operation) const = 0;
  // Adds [destination, [items]] (one item when all levels agree).
  virtual void getProtects(int32_t destination, RouteOperation& operation) const = 0;
  // Writes the protect bits of the mask's levels, without an owner check.
  virtual bool setProtect(int32_t destination, const LevelMask& levels, const ProtectStatusItem& item) = 0;
  // kClear at once for kOverrideUser; kOutOfRange; or kBlocked with the
  // first blocking level's item. A lock blocks its own owner too unless the
  // operation is a protect or a lock (kind 2 or 3).
  virtual DestinationCheck checkDestination(int32_t destination, const RouteOperation& operation,
                                            int32_t userID) const;

  // False, and the first callback kept, when one is registered already.
  bool setCallback(void* userData, ChangeCallback callback);
  // The same for the changes of a batch.
  bool setChangesCallback(void* userData, ChangesCallback callback);
  // kOutOfRange when the operation names a destination outside the store.
  int checkRange(const RouteOperation& operation) const;
  // 0: every route becomes source 0 (reported), then `sourceKeys` is
  // emptied; 1: every protect is cleared; 2: both.
  void clear(int mode);

  // `reader` runs under the store mutex; it must not call back into the store.
  void withSourceKeys(const std::function<void(const SourceKeys&)>& reader) const;
  std::set<uint32_t> keysOfSource(int32_t source) const;
  static uint32_t routeKey(uint32_t level, uint32_t destination) { return (level << 16) | destination; }

  bool acceptsSource(int32_t source) const { return source >= -1 && source <= maxSources() - 2; }
  static bool acceptsUser(int64_t userID) { return userID >= 0 && userID <= kOverrideUser; }
  static bool acceptsItem(const ProtectStatusItem& item);

  uint32_t destinationCount() const { return destinations_; }
  uint32_t levelCount() const { return levels_; }
  bool inRange(int32_t destination) const {
    return destination >= 0 && static_cast<uint32_t>(destination) < destinations_;
  }
  bool inRange(int32_t destination, int32_t level) const {
    return inRange(destination) && level >= 0 && static_cast<uint32_t>(level) < levels_;
  }
  // Every level of the store set.
  LevelMask allLevels() const;

 protected:
  // Reports one write: at once, or into the writing thread's open batch.
  struct Callback {
    ChangeCallback function = nullptr;
    void* userData = nullptr;
    const RouteStatus* store = nullptr;
    void operator()(int32_t destination, int32_t level, int32_t source) const;
  };

  // Moves the key from the old source's set to the new one's; the caller
  // holds `mutex_`.
  void recordRouteLocked(int32_t destination, int32_t level, int32_t newSource, int32_t oldSource);
  Callback callbackLocked() const { return callback_; }
  // Replaces the key sets by those of the sources `getSource` reads now.
  void rebuildSourceKeys();

  // The destinations an operation names: its range, else its list, else
  // (when `useStatusList`) those of its status list, in order. A range
  // reaching outside the store yields only one id out of range on each side
  // it overreaches, so a wide range from the bus costs no more than the
  // store holds.
  void forEachNamedDestination(const RouteOperation& operation, bool useStatusList,
                               const std::function<void(int32_t destination)>& visit) const;

  mutable std::mutex mutex_;

 private:
  const uint32_t levels_;
  const uint32_t destinations_;
  SourceKeys sourceKeys_;
  Callback callback_;
  ChangesCallback changesCallback_ = nullptr;
  void* changesUserData_ = nullptr;
};
