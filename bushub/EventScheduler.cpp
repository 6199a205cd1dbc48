#include "bushub/EventScheduler.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "common/bus/ITolkaMessageForwarder.h"
#include "common/bus/TolkInternalStreamParser.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

namespace {

// Longest stretch the thread sleeps at once: a send time far ahead (or a
// clock that jumps) is looked at again at least this often.
constexpr std::chrono::hours kLongestWait{1};

// Characters of a message id kept in a file name; everything else becomes '_'.
bool isNameSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '.' ||
         c == '_';
}
constexpr size_t kMaxIdInName = 64;

// The sequence number of a name this scheduler wrote; 0 for any other name.
uint64_t sequenceOfName(const std::string& name) {
  long long seconds = 0;
  long nanos = 0;
  unsigned long long sequence = 0;
  if (std::sscanf(name.c_str(), "%lld.%ld-%llu-", &seconds, &nanos, &sequence) == 3) return sequence;
  return 0;
}

timespec realtimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

EventScheduler::EventScheduler(const std::string& directory, ITolkaMessageForwarder& forwarder)
    : MyThreadClass("EventScheduler"),
      directory_(directory),
      hostDirectory_(zorvix::rootedPath(directory)),
      forwarder_(forwarder) {}

EventScheduler::~EventScheduler() = default;

EventScheduler::Key EventScheduler::keyOf(const TolkInternalMessage& message) {
  return {static_cast<int64_t>(message.header.sendTime.tv_sec), message.header.sendTime.tv_nsec};
}

std::string EventScheduler::fileName(const Key& key, uint64_t sequence, const std::string& id) {
  std::string safeId = id.substr(0, kMaxIdInName);
  for (char& c : safeId) {
    if (!isNameSafe(c)) c = '_';
  }
  char prefix[80];
  std::snprintf(prefix, sizeof prefix, "%012" PRId64 ".%09ld-%08" PRIu64 "-", key.first, key.second, sequence);
  return prefix + safeId;
}

std::string EventScheduler::writeFile(const Key& key, const TolkInternalMessage& message) {
  const std::string text = message.toString();
  // A name already taken (a file left by someone else) moves on to the next
  // sequence number rather than overwriting it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = hostDirectory_ + "/" + fileName(key, nextSequence_++, message.getUniqueID());
    zorvix::FileWriteOptions options;
    options.exclusive = true;
    options.sync = false;
    const zorvix::FileWrite result =
        text.empty() ? zorvix::FileWrite::kOpenFailed : zorvix::writeWholeFile(path, text, options);
    if (result == zorvix::FileWrite::kOpenFailed) {
      if (!text.empty() && errno == EEXIST) continue;
      zlog(LOG_ERR, "Error - couldn't open file %s for writing\n", path.c_str());
      return std::string();
    }
    if (result != zorvix::FileWrite::kWritten) {
      // A partial file would be read back as a different message.
      zlog(LOG_ERR, "Error - couldn't write file %s\n", path.c_str());
      return std::string();
    }
    return path;
  }
  zlog(LOG_ERR, "Error - couldn't open file %s for writing\n", hostDirectory_.c_str());
  return std::string();
}

void EventScheduler::removeFile(const std::string& file) {
  if (file.empty()) return;
  if (std::remove(file.c_str()) != 0) zlog(LOG_ERR, "Error - couldn't remove file %s\n", file.c_str());
}

void EventScheduler::add(TolkInternalMessage& message) {
  auto stored = std::make_unique<TolkInternalMessage>(std::move(message));
  const Key key = keyOf(*stored);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry entry;
    entry.file = writeFile(key, *stored);
    entry.message = std::move(stored);
    // multimap::emplace puts an equal key after those already stored.
    store_.emplace(key, std::move(entry));
  }
  changed_.notify_all();
}

size_t EventScheduler::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.size();
}

void EventScheduler::end() {
  // Under the lock, so the thread cannot be between its running check and
  // its wait when the wake-up comes.
  std::lock_guard<std::mutex> lock(mutex_);
  MyThreadClass::end();
  changed_.notify_all();
}

void EventScheduler::InternalThreadEntry() {
  using std::chrono::system_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  while (isRunning()) {
    if (store_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto earliest = store_.begin();
    const timespec now = realtimeNow();
    const Key nowKey{static_cast<int64_t>(now.tv_sec), now.tv_nsec};
    if (nowKey < earliest->first) {
      // Computed from the difference so that a time far ahead cannot overflow
      // the clock's range; any wake-up (an earlier message added, the end)
      // looks at the store again.
      const int64_t aheadSeconds = earliest->first.first - nowKey.first;
      auto wait = std::chrono::duration_cast<system_clock::duration>(kLongestWait);
      if (aheadSeconds < std::chrono::duration_cast<std::chrono::seconds>(kLongestWait).count()) {
        wait = std::chrono::duration_cast<system_clock::duration>(
            std::chrono::seconds(aheadSeconds) + std::chrono::nanoseconds(earliest->first.second - nowKey.second));
      }
      const auto deadline = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
                                std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec))) +
                            wait;
      changed_.wait_until(lock, deadline);
      continue;
    }
    Entry entry = std::move(earliest->second);
    store_.erase(earliest);
    // Routing takes the dispatcher's own locks and may wait on peer sockets:
    // the server thread must stay free to add meanwhile. Only this thread
    // delivers, so the order holds.
    lock.unlock();
    forwarder_.forward(*entry.message);
    removeFile(entry.file);
    entry.message.reset();
    lock.lock();
  }
}

void EventScheduler::recreateFromDisk() {
  DIR* dir = ::opendir(hostDirectory_.c_str());
  if (!dir) {
    zlog(LOG_ERR, "Can't open %s\n", directory_.c_str());
    return;
  }
  struct Loaded {
    Key key;
    uint64_t sequence;
    std::string name;
    Entry entry;
  };
  std::vector<Loaded> loaded;
  uint64_t highestSequence = 0;
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    const std::string path = hostDirectory_ + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      zlog(LOG_INFO, "Unable to stat file: %s\n", path.c_str());
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      // A pipe or device would block or never end the read.
      zlog(LOG_WARNING, "EventScheduler: %s is not a regular file; skipped\n", path.c_str());
      continue;
    }
    if (static_cast<uint64_t>(st.st_size) > TolkInternalStreamParser::kMaxFrameLength) {
      zlog(LOG_WARNING, "EventScheduler: %s is too large for a message; skipped\n", path.c_str());
      continue;
    }
    zlog(LOG_DEBUG, "%s: file found: %s\n", "void EventScheduler::recreateFromDisk()", path.c_str());
    try {
      auto message = std::make_unique<TolkInternalMessage>();
      if (!message->loadFromFile(path)) {
        zlog(LOG_WARNING, "EventScheduler: %s is not a scheduled message; left in place\n", path.c_str());
        continue;
      }
      if (!message->header.hasTime()) {
        // Written without a time, or its time passed while the dispatcher was
        // down: it is never delivered.
        if (std::remove(path.c_str()) != 0) {
          zlog(LOG_ERR, "Error deleting %s: %s\n", path.c_str(), std::strerror(errno));
        } else {
          zlog(LOG_INFO, "EventScheduler: %s is past its time; deleted\n", path.c_str());
        }
        continue;
      }
      const uint64_t sequence = sequenceOfName(name);
      highestSequence = std::max(highestSequence, sequence);
      Loaded l{keyOf(*message), sequence, name, Entry{std::move(message), path}};
      loaded.push_back(std::move(l));
    } catch (const std::exception& e) {
      zlog(LOG_ERR, "EventScheduler: %s could not be loaded: %s\n", path.c_str(), e.what());
    }
  }
  ::closedir(dir);

  // Directory order is arbitrary: equal times go back in the order they were
  // added, which their sequence numbers record.
  std::sort(loaded.begin(), loaded.end(), [](const Loaded& a, const Loaded& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return a.name < b.name;
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nextSequence_ = std::max(nextSequence_, highestSequence + 1);
    for (auto& l : loaded) store_.emplace(l.key, std::move(l.entry));
  }
  if (!loaded.empty()) changed_.notify_all();
}

cJSON* EventScheduler::toJSON() {
  cJSON* list = cJSON_CreateArray();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, entry] : store_) {
    const TolkInternalMessage& m = *entry.message;
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "id", m.getUniqueID().c_str());
    cJSON_AddStringToObject(item, "time", TolkInternalHeader::timeToString(m.header.sendTime).c_str());
    cJSON_AddNumberToObject(item, "src", m.header.src);
    cJSON_AddNumberToObject(item, "dest", m.header.dst);
    cJSON_AddStringToObject(item, "path", m.header.path.c_str());
    cJSON_AddStringToObject(item, "msg", m.toString().c_str());
    cJSON_AddItemToArray(list, item);
  }
  return list;
}
