#pragma once
// The protocol daemon's mirror of the route controller: which source is
// routed to each destination and level, which protect holds there, and the
// controller's system description. The bus client fills it from the
// controller's answers and announcements; protocol connections read it to
// answer their controllers and follow it through listeners.
//
// Limits: destinations 0-16383 and levels 0-63. Reads outside them answer
// "unknown" (-1, no item); updates outside them are ignored. Rows grow on
// demand, so a small system costs little.
//
// Every update announces exactly what changed: one route operation per
// changed destination, holding only the changed levels. Listeners are called
// in registration order on the updating thread (the bus client's queue
// thread). A listener may drop its own handle, or another's, from inside its
// callback: the removal takes effect at once for the rest of the pass (a
// removed listener is never called again) and the entry is erased when the
// pass ends. From any other thread, dropping a handle waits until a running
// pass has finished, so once it returns the callback is no longer running
// and will not be called again.
//
// It also keeps what became of the commands the daemon sent the route
// controller (answers(), see RouteAnswers), which the bus client feeds
// beside the route status.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/router/ProtectStatus.h"
#include "common/router/RouteOperation.h"
#include "protoframework/CacheDescription.h"
#include "protoframework/RouteAnswers.h"

class TolkaStatusCache {
 public:
  static constexpr int32_t kDestinationLimit = 16384;
  static constexpr int32_t kLevelLimit = 64;

  using Listener = std::function<void(const std::vector<RouteOperation>&)>;

 private:
  class Listeners;

 public:
  // Owns one listener's registration; destroying (or resetting) it removes
  // the listener. It may outlive the cache.
  class Handle {
   public:
    Handle() = default;
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    void reset();
    bool active() const { return !listeners_.expired(); }

   private:
    friend class TolkaStatusCache;
    Handle(std::weak_ptr<Listeners> listeners, uint64_t id) : listeners_(std::move(listeners)), id_(id) {}

    std::weak_ptr<Listeners> listeners_;
    uint64_t id_ = 0;
  };

  TolkaStatusCache();
  ~TolkaStatusCache();
  TolkaStatusCache(const TolkaStatusCache&) = delete;
  TolkaStatusCache& operator=(const TolkaStatusCache&) = delete;

  // -1 when unknown or out of range.
  int getSource(int32_t destination, int32_t level) const;
  // False when unknown or out of range; otherwise the item is copied out.
  bool getProtect(int32_t destination, int32_t level, ProtectStatusItem& item) const;
  // The destination's sources by level (empty when unknown).
  std::vector<int> getSources(int32_t destination) const;

  // The current description, or null until one has arrived. A new
  // description replaces the old whole; a holder keeps its copy.
  std::shared_ptr<const CacheDescription> getDescription() const;
  bool hasDescription() const { return getDescription() != nullptr; }
  // Stores the description; true when it replaced an earlier one.
  bool setDescription(std::unique_ptr<CacheDescription> description);

  Handle addListener(Listener listener);
  void notifyListeners(const std::vector<RouteOperation>& operations);

  // Stores the sources of the operation's status list. True when anything
  // changed; with `notify`, the changes are announced (one call per
  // operation). A status entry with too few sources for the levels logs a
  // warning once and leaves the levels it lacks unchanged.
  // Cells (destination, level) that `skip` names are left as they are.
  using CellFilter = std::function<bool(int32_t destination, uint32_t level)>;
  bool applyOperation(const RouteOperation& operation, bool notify, const CellFilter& skip = {});
  // True only when every operation changed something (true for none).
  bool applyOperations(const std::vector<RouteOperation>& operations, bool notify, const CellFilter& skip = {});

  // Stores the protect items of the operation's protect map; an item equal in
  // state and owner to the stored one is no change. Changes are announced
  // unless `notify` is false (the silent first fill).
  bool applyProtect(const RouteOperation& operation, bool notify = true, const CellFilter& skip = {});
  bool applyProtects(const std::vector<RouteOperation>& operations, bool notify = true,
                     const CellFilter& skip = {});

  RouteAnswers& answers() { return answers_; }

 private:
  mutable std::mutex tableMutex_;
  std::vector<std::vector<int>> sources_;
  std::vector<std::vector<ProtectStatusItem>> protects_;
  std::shared_ptr<const CacheDescription> description_;

  std::shared_ptr<Listeners> listeners_;
  RouteAnswers answers_;
};
