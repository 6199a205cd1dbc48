/*
 * Moves log lines from the callers' threads to disk through a bounded queue and one writer. log()
 * stamps the text and hands it to push(); InternalThreadEntry() takes the whole queue at once and
 * calls writeEntries(), which formats, buffers and rotates. mutex_ guards the queue, its byte
 * count and the drop count, but fd_ and position_ have no lock: writeEntries(), writeEntry() and
 * close() must therefore stay on one thread.
 */
#include "common/log/RollingLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Owner and group may read the trace; nobody else.
constexpr mode_t kFileMode = 0640;
constexpr const char* kSkippedText = "mixerMeterLevels";

}  // namespace

// A quarter of the limit ends the gathering early: with 16 MiB allowed the writer goes ahead at 4
// MiB, leaving 12 MiB for lines that arrive before it takes the queue.
RollingLogWriteThread::RollingLogWriteThread(RollingLog* owner, size_t maxQueuedBytes)
    : MyThreadClass("RollingLogWriteThread"),
      owner_(owner),
      maxQueuedBytes_(maxQueuedBytes),
      wakeBytes_(maxQueuedBytes / 4) {}

RollingLogWriteThread::~RollingLogWriteThread() = default;

// The flag changes under the mutex, so the writer cannot test it, miss the notification and then
// sleep on.
void RollingLogWriteThread::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  MyThreadClass::end();
  cond_.notify_all();
}

void RollingLogWriteThread::push(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isRunning()) return;
  // A sum equal to the limit still fits; text bytes alone count, not the size of the entry itself.
  if (queuedBytes_ + entry.text.size() > maxQueuedBytes_) {
    ++dropped_;
    return;
  }
  // Both states are read before the entry is added, so that a notification goes out on the
  // crossing and not for each line above the threshold.
  const bool wasEmpty = queue_.empty();
  const bool wasBelowWake = queuedBytes_ < wakeBytes_;
  queuedBytes_ += entry.text.size();
  queue_.push_back(std::move(entry));
  // The thread sleeps until the first entry, then gathers until its time is
  // up or the queue fills up to wakeBytes_.
  if (wasEmpty || (wasBelowWake && queuedBytes_ >= wakeBytes_)) cond_.notify_one();
}

void RollingLogWriteThread::InternalThreadEntry() {
  std::deque<Entry> batch;
  bool last = false;
  // Each round sleeps without a time limit until there is work, then up to kGatherTime for more.
  // The round that sees the flag cleared still writes its batch before the loop ends.
  while (!last) {
    size_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cond_.wait(lock, [this] { return !queue_.empty() || dropped_ != 0 || !isRunning(); });
      cond_.wait_for(lock, kGatherTime, [this] { return queuedBytes_ >= wakeBytes_ || !isRunning(); });
      // push() refuses entries once the flag is clear, so this batch is the
      // last there will be.
      last = !isRunning();
      // The swap keeps the lock short: the queue gets the emptied batch back, and push() can go on
      // while writeEntries() is at the disk.
      batch.swap(queue_);
      queuedBytes_ = 0;
      dropped = dropped_;
      dropped_ = 0;
    }
    if (!batch.empty() || dropped != 0) owner_->writeEntries(batch, dropped);
    batch.clear();
  }
}

RollingLog::RollingLog(const char* name) : RollingLog(name, Options()) {}

RollingLog::RollingLog(const char* name, Options options)
    : name_(name ? name : ""), options_(std::move(options)) {
  if (!options_.writerThread) return;
  thread_ = std::make_unique<RollingLogWriteThread>(this, options_.maxQueuedBytes);
  // Started last, when the members that writeEntries() uses are set.
  thread_->start();
}

// The writer uses fd_, so it has to be joined before the descriptor is closed.
RollingLog::~RollingLog() {
  if (thread_) {
    thread_->end();
    thread_->join();
    thread_.reset();
  }
  if (fd_ >= 0) ::close(fd_);
}

// The copy is an rvalue, so this picks the moving overload and does not call itself.
void RollingLog::log(const std::string& text) { log(std::string(text)); }

void RollingLog::log(std::string&& text) {
  if (!thread_) return;
  if (text.find(kSkippedText) != std::string::npos) return;
  RollingLogWriteThread::Entry entry;
  gettimeofday(&entry.time, nullptr);
  entry.text = std::move(text);
  thread_->push(std::move(entry));
}

// With a rooted directory of "/tmp/" and the name "bus", n = 2 gives "/tmp/bus2.log"; the trailing
// slash is removed so that it is not doubled.
std::string RollingLog::filePath(int n) const {
  std::string dir = zorvix::rootedPath(options_.directory);
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + name_ + std::to_string(n) + suffix_;
}

bool RollingLog::openCurrent() {
  std::string dir = zorvix::rootedPath(options_.directory);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) ::mkdir(dir.c_str(), 0755);
  // A link planted under the name must not redirect the trace.
  fd_ = zorvix::openRegularFileForAppend(filePath(0), kFileMode);
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }
  // An existing file is continued, so its present size counts towards the limit.
  position_ = static_cast<size_t>(st.st_size);
  return true;
}

// Renames from the oldest end down, so that no file is overwritten before it has moved: with
// olderFiles = 5 that is 4 to 5, 3 to 4 and so on to 0 to 1, and the former number 5 is replaced.
bool RollingLog::rotate() {
  ::close(fd_);
  fd_ = -1;
  for (int n = options_.olderFiles - 1; n >= 0; --n) {
    ::rename(filePath(n).c_str(), filePath(n + 1).c_str());
  }
  return openCurrent();
}

// 45678 microseconds become ".045". Newlines inside the text are replaced before the final one is
// added, so one entry is one line of the file.
void RollingLog::appendLine(std::string& out, const RollingLogWriteThread::Entry& entry) const {
  struct tm local;
  time_t seconds = entry.time.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[32];
  size_t n = strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  n += static_cast<size_t>(snprintf(stamp + n, sizeof stamp - n, ".%03ld\t",
                                    static_cast<long>(entry.time.tv_usec / 1000)));
  out.append(stamp, n);
  const size_t start = out.size();
  out += entry.text;
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\n') out[i] = '\t';
  }
  out += '\n';
}

// A closed descriptor counts as success because nothing is pending then: writeEntries() flushes
// before rotate() and buffers no line without an open file.
bool RollingLog::flush(std::string& out) {
  // A full or failing disk loses this batch, not the bus.
  const bool written = fd_ < 0 || out.empty() || zorvix::writeAll(fd_, out);
  out.clear();
  return written;
}

// position_ includes the bytes still waiting in out, so the size test needs no write per line. A
// file at exactly the limit takes one more line and may end above it.
int RollingLog::writeEntries(std::deque<RollingLogWriteThread::Entry>& batch, size_t dropped) {
  std::string out;
  int error = 0;
  auto failed = [&error] {
    // The first errno is kept; EIO stands in when errno is 0, so that a failure does not come back
    // as 0.
    if (error == 0) error = errno != 0 ? errno : EIO;
  };
  // The note goes in front of the batch and carries the time of writing, not of the drops.
  if (dropped != 0) {
    RollingLogWriteThread::Entry note;
    gettimeofday(&note.time, nullptr);
    note.text = "RollingLog: " + std::to_string(dropped) + " entries dropped (queue full)";
    batch.push_front(std::move(note));
  }
  for (const auto& entry : batch) {
    if (fd_ < 0 && !openCurrent()) {
      failed();
      continue;
    }
    if (position_ > options_.sizeLimit) {
      // Buffered lines belong to the file now open, so they go out before it is renamed.
      if (!flush(out)) failed();
      if (!rotate()) {
        failed();
        continue;
      }
    }
    const size_t before = out.size();
    appendLine(out, entry);
    position_ += out.size() - before;
    // Writing at 256 KiB keeps the buffer small when the batch is large.
    if (out.size() >= 256 * 1024 && !flush(out)) failed();
  }
  if (!flush(out)) failed();
  return error;
}

int RollingLog::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  // Cleared even when close reports an error, so the descriptor is not closed twice; the next
  // writeEntries() opens the file anew.
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

int RollingLog::writeEntry(const RollingLogWriteThread::Entry& entry) {
  std::deque<RollingLogWriteThread::Entry> one;
  one.push_back(entry);
  return writeEntries(one, 0);
}
