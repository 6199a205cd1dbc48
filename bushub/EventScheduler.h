#pragma once
// The dispatcher's store of messages that carry a send time in their header.
//
// add() takes a message over, writes it to a file of its own in the store's
// folder and keeps it in memory in time order; the scheduler thread hands
// each one to the forwarder (the dispatcher's server) when its time comes,
// then removes its file. recreateFromDisk() reads the folder back at start,
// so waiting messages survive a restart of the dispatcher: those still ahead
// are kept, those whose time has passed are deleted, and files that are not
// messages are left alone.
//
// File names: "<seconds:12>.<nanoseconds:9>-<sequence>-<message id>". The
// sequence keeps two messages with the same send time (or the same id) in
// files of their own and, after a restart, in the order they arrived; the id
// is cut down to file-name-safe characters. The name plays no part in what
// is delivered: the file's own header line gives the time.
//
// Times are wall-clock (CLOCK_REALTIME) and absolute, as written in the
// headers. The folder is a frame path, opened under the path root; it is
// never created here.
//
// Threads: add() and toJSON() run on the server thread, delivery on the
// scheduler thread; the store is guarded by one lock, which is not held
// while a message is being delivered.
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "bushub/DispatcherSeams.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/thread/MyThreadClass.h"

class ITolkaMessageForwarder;

class EventScheduler : public MyThreadClass, public IDispatcherScheduler {
 public:
  // `directory` is kept as given ("/zelk/etc/scheduler" in bushub); nothing
  // is read until recreateFromDisk(). The forwarder is not owned.
  EventScheduler(const std::string& directory, ITolkaMessageForwarder& forwarder);
  // Frees the waiting messages; their files stay for the next start. The
  // thread must have been ended and joined.
  ~EventScheduler() override;

  // Loads the folder into the store; called once, before start().
  void recreateFromDisk();

  // Takes over the message (the caller keeps an emptied shell), stores it
  // under its send time after any with the same time, and writes its file.
  // A file that cannot be written is logged; the message is still delivered.
  void add(TolkInternalMessage& message) override;

  // The waiting messages, earliest first: [{"id", "time", "src", "dest",
  // "path", "msg"}]. A new tree owned by the caller.
  cJSON* toJSON() override;

  // Number of waiting messages.
  size_t size();

  // Stops the thread (it wakes at once).
  void end() override;

  const std::string& getDirectory() const { return directory_; }

 protected:
  void InternalThreadEntry() override;

 private:
  // (seconds, nanoseconds) of the send time.
  using Key = std::pair<int64_t, long>;

  struct Entry {
    std::unique_ptr<TolkInternalMessage> message;
    std::string file;  // host path; empty when it could not be written
  };

  static Key keyOf(const TolkInternalMessage& message);
  // The file name for a message; see above.
  static std::string fileName(const Key& key, uint64_t sequence, const std::string& id);
  // Writes the message's text to a new file; its host path, or "" (logged).
  std::string writeFile(const Key& key, const TolkInternalMessage& message);
  void removeFile(const std::string& file);

  const std::string directory_;
  std::string hostDirectory_;
  ITolkaMessageForwarder& forwarder_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Key, Entry> store_;
  uint64_t nextSequence_ = 0;
};
