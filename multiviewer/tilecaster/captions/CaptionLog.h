#pragma once
// The caption decoders' trace: raw ANC bytes, decoded pairs and commands,
// window updates and errors, one entry each, under the ANC channel they came
// from. The decoders run on the head controller's main thread and only queue
// entries; a writer thread of the caller's (run()) puts them in files.
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/log/RollingLog.h"

namespace multiview {

enum CaptionLogKind : int32_t {
  kLogAnc = 0,
  kLogCea608 = 1,
  kLogCea708 = 2,
  kLogOp47 = 3,
  kLogUnknown = 4,
  kLogError = 5,
};

// "ANC", "CEA608", "CEA708", "OP47", "??", "ERROR"; any other kind "??".
const char* captionLogKindName(int32_t kind);

// What log() and logData() did with an entry.
enum CaptionLogResult : int { kLogQueued = 0, kLogQueueFull = 1, kLogFilteredByMode = 2 };

class CaptionLog {
 public:
  virtual ~CaptionLog();

  virtual int log(int32_t channel, int32_t kind, std::string text) = 0;
  // A data entry of kind ANC: the bytes, written as hexadecimal.
  virtual int logData(int32_t channel, std::vector<uint8_t> bytes) = 0;
  // The writer loop, run by a thread of the caller's; returns after stop().
  virtual void run() {}
  virtual void stop() {}

  // 1 keeps every entry; any other mode keeps ERROR entries only.
  void setMode(int32_t mode) { mode_.store(mode, std::memory_order_relaxed); }
  int32_t mode() const { return mode_.load(std::memory_order_relaxed); }
  // Whether the mode keeps entries of `kind`: a caller can skip building a
  // text that would be dropped.
  bool keeps(int32_t kind) const { return kind == kLogError || mode() == 1; }

 private:
  std::atomic<int32_t> mode_{0};
};

// Logs through `log` when there is one.
void logCaption(CaptionLog* log, int32_t channel, int32_t kind, std::string text);

// Lines "HH:MM:SS.mmm<TAB>ccccc KIND   text" (channel in five hex digits,
// kind padded to six) in <directory>/<base>0.log, rotated to <base>1..5.log
// when the current file has grown past the size limit before a line. The
// files are written through RollingLog: under the path root, never through
// a symbolic link.
class CaptionFileLog : public CaptionLog {
 public:
  static constexpr size_t kMaxQueued = 0x80000;
  static constexpr int kOlderFiles = 5;

  // Raises std::ios_base::failure with the system's error text when the
  // current file cannot be opened for appending.
  CaptionFileLog(const std::string& directory, const std::string& baseName, size_t sizeLimit);
  // Stops the writer and waits until run() has returned.
  ~CaptionFileLog() override;

  // kLogFilteredByMode for a kind the mode drops, kLogQueueFull when more
  // than kMaxQueued entries wait, else kLogQueued.
  int log(int32_t channel, int32_t kind, std::string text) override;
  int logData(int32_t channel, std::vector<uint8_t> bytes) override;
  // Writes each wake-up's whole backlog until stop(), then closes the file; a
  // second call while one runs returns at once. A file that cannot be opened
  // or written ends it at once: "Error writing to caption log file: ..." on
  // standard error and to the log, and the file is closed.
  void run() override;
  // Ends the writer after the entries already queued; later ones stay queued.
  void stop() override;

  std::string filePath(int index) const { return file_.filePath(index); }

 private:
  struct Entry {
    int32_t channel = 0;
    int32_t kind = kLogError;
    timeval time{};
    std::vector<uint8_t> data;
    std::string text;
  };
  int enqueue(Entry entry);

  RollingLog file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Entry> queue_;
  bool running_ = false;
  bool stopping_ = false;
};

// Lines "ccccc KIND   text" on standard output (or `out`), written at once
// on the caller's thread; data entries as kind ANC in hexadecimal. A line
// break in a text becomes a tab, so every entry stays one line.
class CaptionConsoleLog : public CaptionLog {
 public:
  explicit CaptionConsoleLog(std::FILE* out = stdout) : out_(out) {}

  // kLogFilteredByMode for a kind the mode drops, else kLogQueued.
  int log(int32_t channel, int32_t kind, std::string text) override;
  int logData(int32_t channel, std::vector<uint8_t> bytes) override;

 private:
  std::FILE* out_;
};

}  // namespace multiview
