#pragma once
// A plain-text trace of raw protocol traffic in a few size-limited files:
// <dir>/<name>0.log is the current file, <name>1.log the most recent older one
// up to <name>5.log, the oldest. Lines are "HH:MM:SS.mmm<TAB>text" with every
// newline of the text turned into a tab.
//
// log() only queues the line: a thread of its own does the disk work, so the
// caller never waits for the disk. That thread wakes for the first line after
// a quiet spell, lets lines gather for a short while (kGatherTime, or until a
// quarter of the queue is used) and writes them all at once: a busy log costs
// a few wake-ups a second rather than one per line. Each line carries the time
// of its log() call. The queue is bounded in bytes; what does not fit is
// dropped and counted, and the count is written once there is room. Lines
// queued when the log is destroyed are written first.
//
// Files are opened through the path root, never through a symbolic link, and
// are readable by their owner and group only: the trace may hold anything a bus
// client sent.
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/thread/MyThreadClass.h"

class RollingLog;

class RollingLogWriteThread : public MyThreadClass {
 public:
  struct Entry {
    timeval time;
    std::string text;
  };

  static constexpr std::chrono::milliseconds kGatherTime{50};

  explicit RollingLogWriteThread(RollingLog* owner, size_t maxQueuedBytes);
  ~RollingLogWriteThread() override;

  // Clears the running flag and wakes the thread, which writes what is
  // queued and ends.
  void end() override;
  // Appends one entry; dropped (and counted) when the thread has stopped or
  // the queue already holds maxQueuedBytes of text.
  void push(Entry entry);

 protected:
  void InternalThreadEntry() override;

 private:
  RollingLog* owner_;
  const size_t maxQueuedBytes_;
  const size_t wakeBytes_;  // a queue this full is written without waiting longer
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Entry> queue_;
  size_t queuedBytes_ = 0;
  size_t dropped_ = 0;
};

class RollingLog {
 public:
  static constexpr size_t kDefaultSizeLimit = 4 * 1024 * 1024;
  static constexpr int kDefaultOlderFiles = 5;
  static constexpr size_t kDefaultMaxQueuedBytes = 16 * 1024 * 1024;

  struct Options {
    std::string directory = "/tmp/";  // a frame path, put under the path root
    size_t sizeLimit = kDefaultSizeLimit;
    int olderFiles = kDefaultOlderFiles;
    size_t maxQueuedBytes = kDefaultMaxQueuedBytes;
    // Off: no thread of its own and log() keeps nothing; the owner hands its
    // lines to writeEntries() from one thread of its own.
    bool writerThread = true;
  };

  explicit RollingLog(const char* name);
  RollingLog(const char* name, Options options);
  // Writes what is queued and stops the write thread.
  virtual ~RollingLog();
  RollingLog(const RollingLog&) = delete;
  RollingLog& operator=(const RollingLog&) = delete;

  // Queues one line stamped with the time of this call. Texts holding
  // "mixerMeterLevels" are not logged (they arrive many times a second).
  void log(const std::string& text);
  void log(std::string&& text);

  // The host path of file number n (0 = current).
  std::string filePath(int n) const;

  // On the write thread: writes a batch of lines, rotating whenever the
  // current file has grown past the size limit before a line. 0, or the
  // errno of the first failure to open or write the file (the lines it hit
  // are lost; the rest of the batch is still tried).
  int writeEntries(std::deque<RollingLogWriteThread::Entry>& batch, size_t dropped);
  int writeEntry(const RollingLogWriteThread::Entry& entry);
  // Closes the current file (the next line opens it again): 0 or the errno.
  int close();

 private:
  bool openCurrent();
  // False when the new current file cannot be opened.
  bool rotate();
  void appendLine(std::string& out, const RollingLogWriteThread::Entry& entry) const;
  // False (errno set) when the file did not take the bytes; `out` is emptied.
  bool flush(std::string& out);

  const std::string name_;
  const Options options_;
  const std::string suffix_ = ".log";
  int fd_ = -1;
  size_t position_ = 0;
  std::unique_ptr<RollingLogWriteThread> thread_;
};
