/*
 * Writes one block of random words to a device and reads it back round after round, adding up
 * mismatches and driver errors. qsli_test installs the SIGINT handler, fills the write buffer
 * once, then loops until the time limit passes or the handler clears the shared flag. Nothing here
 * sets the flag again, so a test started after an interrupt stops before its first round.
 */
#include "multiviewer/tools/wallprobe/LinkTest.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "multiviewer/cardlib/Log.h"

volatile std::sig_atomic_t wallprobe_keep_running = 1;

namespace {

void onInterrupt(int) { wallprobe_keep_running = 0; }

timespec rawNow() {
  timespec t{};
  if (clock_gettime(CLOCK_MONOTONIC_RAW, &t) != 0) log_msg(3, "clock_gettime: %m\n");
  return t;
}

int64_t microsecondsBetween(const timespec& from, const timespec& to) {
  // The nanosecond part may be negative and the sum still holds: from 1.9 s to 2.1 s gives 1000000
  // - 800000 = 200000.
  return int64_t(to.tv_sec - from.tv_sec) * 1000000 + (to.tv_nsec - from.tv_nsec) / 1000;
}

// The compare moves at most this many words.
constexpr int kMaxCompareWords = 1024;

}  // namespace

void wallprobe_catch_interrupt() {
  struct sigaction action{};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

int qsli_test(const qsli_dev* d, int count, int size, int addr, int limit_ms) {
  wallprobe_catch_interrupt();
  if (count < 1 || count > kMaxCompareWords || size < 0 || count > size + 1) {
    log_msg(3, "lane %d dev %d QSLI TEST: count %d must be 1..%d and at most size + 1 (%d)\n", d->lane, d->dev,
            count, kMaxCompareWords, size + 1);
    return -1;
  }
  std::vector<uint32_t> reads(static_cast<size_t>(size) + 1), writes(static_cast<size_t>(size) + 1);
  const timespec start = rawNow();
  for (uint32_t& w : writes) w = static_cast<uint32_t>(std::rand());
  time_t reportDue = start.tv_sec + 1;
  const int64_t limitUs = int64_t(limit_ms) * 1000;
  int dataErrors = 0, driverErrors = 0, rounds = 0;
  timespec now = start;
  for (;;) {
    const int64_t elapsed = microsecondsBetween(start, now);
    const bool limitReached = limit_ms != 0 && elapsed >= limitUs;
    if (!wallprobe_keep_running || limitReached) break;
    // Clearing the buffer keeps the last round's words from passing as this round's read-back when
    // a read delivers nothing.
    std::fill(reads.begin(), reads.end(), 0u);
    dataErrors += dev_write_read_compare(d, count, addr, &driverErrors, reads.data(), writes.data());
    now = rawNow();
    ++rounds;
    const int64_t after = microsecondsBetween(start, now);
    if (now.tv_sec >= reportDue || (limit_ms != 0 && after >= limitUs)) {
      log_msg(6, "lane %d dev %d QSLI TEST loop=%d, time=%f, data_errs=%d, drv_errs=%d\n", d->lane, d->dev, rounds,
              double(after) / 1e6, dataErrors, driverErrors);
      // Only the round count restarts with a report; the error totals run on.
      rounds = 0;
      reportDue = now.tv_sec + 1;
    }
  }
  return dataErrors + driverErrors;
}
