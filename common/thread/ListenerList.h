#pragma once
// A list of listener pointers that a delivery pass walks under its mutex,
// while the listeners themselves may register or remove listeners of the
// same list from inside their callback on the delivering thread.
//
// On the delivering thread: an added listener joins after the running pass
// (it is not called for the delivery in progress); a removed one is skipped
// at once and erased when the outermost pass ends. From any other thread,
// add and remove wait until a running pass has finished, so once remove
// returns the listener is not running and will not be called again.
//
// A listener is identified by its address: it can be registered once.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

template <typename Listener>
class ListenerList {
 public:
  // False when the listener is already registered.
  bool add(Listener* listener) {
    if (onPassThread()) return addLocked(listener);
    std::lock_guard<std::mutex> lock(mutex_);
    return addLocked(listener);
  }

  // False when the listener was not registered.
  bool remove(Listener* listener) {
    if (onPassThread()) {
      for (Entry& entry : entries_) {
        if (entry.listener == listener && !entry.removed) {
          entry.removed = true;
          return true;
        }
      }
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->listener == listener && !it->removed) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  void clear() {
    if (onPassThread()) {
      for (Entry& entry : entries_) entry.removed = true;
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

  size_t size() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!onPassThread()) lock.lock();
    size_t count = 0;
    for (const Entry& entry : entries_) count += entry.removed ? 0 : 1;
    return count;
  }

  // Calls `call(listener)` for every listener, in registration order.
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
    Listener* listener;
    bool removed;
  };

  bool onPassThread() const { return passThread_.load() == std::this_thread::get_id(); }

  bool addLocked(Listener* listener) {
    for (const Entry& entry : entries_) {
      if (entry.listener == listener && !entry.removed) return false;
    }
    entries_.push_back({++lastId_, listener, false});
    return true;
  }

  template <typename Call>
  void run(Call& call) {
    // Entries added during the pass lie beyond `last` and wait for the next one.
    const uint64_t last = lastId_;
    for (Entry& entry : entries_) {
      if (entry.id > last) break;
      if (!entry.removed) call(entry.listener);
    }
  }

  std::mutex mutex_;
  std::atomic<std::thread::id> passThread_{};
  std::list<Entry> entries_;  // stable while a callback adds to it
  uint64_t lastId_ = 0;
};
