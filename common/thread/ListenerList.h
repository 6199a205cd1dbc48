#pragma once
// A list of listeners (pointers or function objects) that a delivery pass
// walks under its mutex, while the listeners themselves may register or
// remove listeners of the same list from inside their callback on the
// delivering thread.
//
// On the delivering thread: an added listener joins after the running pass
// (it is not called for the delivery in progress); a removed one is skipped
// at once and erased when the outermost pass ends; a listener that delivers
// again on the same list runs a nested pass. From any other thread, add and
// remove wait until a running pass has finished, so once remove returns the
// listener is not running and will not be called again.
//
// Each registration has an id; `addOnce` and `removeItem` identify a
// listener by equality instead (pointer listeners).
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

template <typename Item>
class ListenerList {
 public:
  // The registration's id.
  uint64_t add(Item item) {
    std::unique_lock<std::mutex> lock = lockUnlessPassing();
    entries_.push_back({++lastId_, std::move(item), false});
    return lastId_;
  }

  // False when an equal listener is already registered.
  bool addOnce(Item item) {
    std::unique_lock<std::mutex> lock = lockUnlessPassing();
    if (find([&item](const Item& other) { return other == item; }) != entries_.end()) return false;
    entries_.push_back({++lastId_, std::move(item), false});
    return true;
  }

  // False when no such registration exists.
  bool remove(uint64_t id) {
    return removeIf([id](const Entry& entry) { return entry.id == id; });
  }
  bool removeItem(const Item& item) {
    return removeIf([&item](const Entry& entry) { return entry.item == item; });
  }

  void clear() {
    std::unique_lock<std::mutex> lock = lockUnlessPassing();
    for (Entry& entry : entries_) entry.removed = true;
    if (!onPassThread()) entries_.clear();
  }

  size_t size() {
    std::unique_lock<std::mutex> lock = lockUnlessPassing();
    size_t count = 0;
    for (const Entry& entry : entries_) count += entry.removed ? 0 : 1;
    return count;
  }

  // Calls `call(item)` for every listener, in registration order.
  template <typename Call>
  void forEach(Call&& call) {
    if (onPassThread()) {
      run(call);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    passThread_.store(std::this_thread::get_id());
    run(call);
    entries_.remove_if([](const Entry& entry) { return entry.removed; });
    passThread_.store(std::thread::id());
  }

 private:
  struct Entry {
    uint64_t id;
    Item item;
    bool removed;
  };

  bool onPassThread() const { return passThread_.load() == std::this_thread::get_id(); }

  // The pass on this thread already holds the mutex.
  std::unique_lock<std::mutex> lockUnlessPassing() {
    if (onPassThread()) return std::unique_lock<std::mutex>(mutex_, std::defer_lock);
    return std::unique_lock<std::mutex>(mutex_);
  }

  template <typename Match>
  typename std::list<Entry>::iterator find(Match match) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->removed && match(it->item)) return it;
    }
    return entries_.end();
  }

  template <typename Match>
  bool removeIf(Match match) {
    std::unique_lock<std::mutex> lock = lockUnlessPassing();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->removed || !match(*it)) continue;
      if (onPassThread()) {
        it->removed = true;
      } else {
        entries_.erase(it);
      }
      return true;
    }
    return false;
  }

  template <typename Call>
  void run(Call& call) {
    // Entries added during the pass lie beyond `last` and wait for the next one.
    const uint64_t last = lastId_;
    for (Entry& entry : entries_) {
      if (entry.id > last) break;
      if (!entry.removed) call(entry.item);
    }
  }

  std::mutex mutex_;
  std::atomic<std::thread::id> passThread_{};
  std::list<Entry> entries_;  // stable while a callback adds to it
  uint64_t lastId_ = 0;
};
