/*
 * Takes trace entries from the decoders and turns them into text lines, either in rolling files or
 * straight on a stream. For files, the calling thread only filters, stamps and queues an entry
 * under mutex_; run(), on a thread of the caller's, swaps out the whole queue, formats it and
 * writes it without holding the lock. stop() lets run() finish what is queued and then close the
 * file.
 */
#include "multiviewer/tilecaster/captions/CaptionLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>

#include "platform/Files.h"
#include "platform/Log.h"

namespace multiview {
namespace {

RollingLog::Options fileOptions(const std::string& directory, size_t sizeLimit) {
  RollingLog::Options o;
  o.directory = directory;
  o.sizeLimit = sizeLimit;
  o.olderFiles = CaptionFileLog::kOlderFiles;
  o.writerThread = false;  // run() is the writer
  return o;
}

// Two lowercase digits per byte, high half first: the bytes 0x61 0x0f become "610f".
std::string hexBytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

const char* captionLogKindName(int32_t kind) {
  switch (kind) {
    case kLogAnc: return "ANC";
    case kLogCea608: return "CEA608";
    case kLogCea708: return "CEA708";
    case kLogOp47: return "OP47";
    case kLogError: return "ERROR";
    default: return "??";
  }
}

CaptionLog::~CaptionLog() = default;

void logCaption(CaptionLog* log, int32_t channel, int32_t kind, std::string text) {
  if (log) log->log(channel, kind, std::move(text));
}

CaptionFileLog::CaptionFileLog(const std::string& directory, const std::string& baseName, size_t sizeLimit)
    : file_(baseName.c_str(), fileOptions(directory, sizeLimit)) {
  // The writer opens the file itself; trying it here tells the caller now
  // that there will be no log.
  const int fd = zorvix::openRegularFileForAppend(file_.filePath(0), 0640);
  if (fd < 0) throw std::ios_base::failure(std::strerror(errno));
  ::close(fd);
}

CaptionFileLog::~CaptionFileLog() {
  stop();
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] { return !running_; });
}

int CaptionFileLog::enqueue(Entry entry) {
  // The mode is atomic, so a filtered entry costs no lock.
  if (!keeps(entry.kind)) return kLogFilteredByMode;
  // Stamped when queued, so a line shows the time of the event even if the writer gets to it much
  // later.
  gettimeofday(&entry.time, nullptr);
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() > kMaxQueued) return kLogQueueFull;
    // Must be read before the push, and under the same lock, or the writer could miss its wake-up.
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(entry));
  }
  // The writer waits only on an empty queue and takes all of it when it wakes.
  if (wasEmpty) wake_.notify_one();
  return kLogQueued;
}

int CaptionFileLog::log(int32_t channel, int32_t kind, std::string text) {
  Entry e;
  e.channel = channel;
  e.kind = kind;
  e.text = std::move(text);
  return enqueue(std::move(e));
}

int CaptionFileLog::logData(int32_t channel, std::vector<uint8_t> bytes) {
  Entry e;
  e.channel = channel;
  e.kind = kLogAnc;
  // The raw bytes are queued and become hexadecimal in run(), which keeps that work off the
  // decoding thread.
  e.data = std::move(bytes);
  return enqueue(std::move(e));
}

void CaptionFileLog::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // An empty entry wakes a writer waiting on an empty queue; it writes nothing.
    queue_.emplace_back();
  }
  wake_.notify_one();
}

void CaptionFileLog::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The file has one writer at a time; a second caller leaves without touching the queue or the
    // file.
    if (running_) return;
    running_ = true;
  }
  std::deque<Entry> batch;
  std::deque<RollingLogWriteThread::Entry> lines;
  bool last = false;
  int error = 0;
  while (!last && error == 0) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Holds when an earlier run() has already drained the queue after stop(). No further wake-up
      // is due then, so waiting could block for good.
      if (stopping_ && queue_.empty()) break;
      wake_.wait(lock, [this] { return !queue_.empty(); });
      // batch is empty here, so the swap leaves queue_ empty and callers are held up only for the
      // swap, not for formatting or disk writes.
      batch.swap(queue_);
      // Read under the same lock as the swap: if stop() has been called, everything queued before
      // it is in this batch, and the loop can end after writing it.
      last = stopping_;
    }
    for (Entry& e : batch) {
      if (!e.data.empty()) e.text = hexBytes(e.data);
      // Skips the empty entry that stop() adds, along with any logged text that is empty.
      if (e.text.empty()) continue;
      RollingLogWriteThread::Entry line;
      line.time = e.time;
      // Channel 26 with kind CEA608 and text "x" gives "0001a CEA608 x"; shorter kind names are
      // padded so the texts line up.
      line.text = fmt::format("{:05x} {:<6} {}", uint32_t(e.channel), captionLogKindName(e.kind), e.text);
      lines.push_back(std::move(line));
    }
    // Needed before the next swap, which would otherwise put entries already written back into
    // queue_.
    batch.clear();
    if (!lines.empty()) error = file_.writeEntries(lines, 0);
    lines.clear();
  }
  // A file that cannot be written ends the log: later entries stay queued
  // (and, once the queue is full, are dropped) but are never written.
  if (error != 0) {
    const char* why = std::strerror(error);
    std::fputs(fmt::format("Error writing to caption log file: {}\n", why).c_str(), stderr);
    zorvix::zlog(LOG_ERR, "Error writing to caption log file: %s. Closing log", why);
  }
  if (const int closeError = file_.close(); closeError != 0) {
    const char* why = std::strerror(closeError);
    std::fputs(fmt::format("Error closing caption log file: {}\n", why).c_str(), stderr);
    zorvix::zlog(LOG_ERR, "Error closing caption log file: %s. Closing log", why);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  ended_.notify_all();
}

int CaptionConsoleLog::log(int32_t channel, int32_t kind, std::string text) {
  if (!keeps(kind)) return kLogFilteredByMode;
  std::replace(text.begin(), text.end(), '\n', '\t');
  std::fputs(fmt::format("{:05x} {:<6} {}\n", uint32_t(channel), captionLogKindName(kind), text).c_str(), out_);
  return kLogQueued;
}

int CaptionConsoleLog::logData(int32_t channel, std::vector<uint8_t> bytes) {
  // The mode is applied in log(), after the hexadecimal text has been built.
  return log(channel, kLogAnc, hexBytes(bytes));
}

}  // namespace multiview
