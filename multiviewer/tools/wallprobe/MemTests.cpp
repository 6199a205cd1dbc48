/*
 * Tests memory by writing random words and comparing what comes back, directly for a mapped window
 * and by rectangle transfers for DDR, and lists DDR contents in hexadecimal. mem_test and ddr_test
 * install the SIGINT handler and look at the shared flag between tests, so a running test finishes
 * first. The DDR transfers go through attempt, which takes 0 as nothing moved and tries again,
 * sleeping through a replaceable function pointer.
 */
#include "multiviewer/tools/wallprobe/MemTests.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Paths.h"
#include "platform/UioWindow.h"

namespace {

void memSleepMicroseconds(unsigned us) { ::usleep(us); }
void (*gMemSleep)(unsigned) = memSleepMicroseconds;

constexpr int kDdrTestWords = 1024;
constexpr int kDdrLineWords = 1024;
constexpr int kAttempts = 100;

struct DdrSummary {
  int test = 0;
  int errors = 0;
  int writeBusy = 0;
  int readBusy = 0;
  int maxWriteDelay = 0;
  int maxReadDelay = 0;
};

void printSummary(const qsli_dev* d, const DdrSummary& s) {
  std::fprintf(stderr,
               "Test %d: lane %d dev %d blk %d\nErrors %d WR busy %d RD busy %d max wr delay %d max rd delay %d\n",
               s.test, d->lane, d->dev, d->blk, s.errors, s.writeBusy, s.readBusy, s.maxWriteDelay, s.maxReadDelay);
}

// One rand() call reaches at most RAND_MAX, 0x7FFFFFFF with glibc; the second call, shifted by 16,
// lets bit 31 vary too.
uint32_t randomWord() { return static_cast<uint32_t>(std::rand()) ^ static_cast<uint32_t>(std::rand()) << 16; }

// Up to 100 attempts, pausing 1 µs after each that moved nothing: the last
// result, with the attempts it took in *retries.
template <typename Op>
int attempt(Op op, int* retries) {
  int r = 0;
  // A negative result ends the attempts just as a positive one does, for the caller to judge.
  // *retries is 0 after success at the first attempt and 100 when nothing moved at all.
  for (*retries = 0; *retries < kAttempts; ++*retries) {
    r = op();
    if (r != 0) break;
    gMemSleep(1);
  }
  return r;
}

// The failure line for the step that could not map the window, as the
// controller's other window users print it.
void printMapFailure(const zorvix::UioWindow& w, int window) {
  // The messages use errno as the failed open left it, so no call that may change it can come
  // between that open and this function.
  switch (w.failedStep()) {
    case zorvix::UioStep::kNoSizeFile:
      std::printf("fopen %s: %s\n", zorvix::uioSizePath(window, 0).c_str(), std::strerror(errno));
      break;
    case zorvix::UioStep::kBadSize:
      std::printf("fscanf: Could not parse size");
      break;
    case zorvix::UioStep::kMapFailed:
      std::printf("mmap: %s\n", std::strerror(errno));
      break;
    default:
      std::printf("open %s: %s\n", zorvix::uioDevicePath(window).c_str(), w.error().c_str());
      break;
  }
  std::fflush(stdout);
}

}  // namespace

void memtest_set_sleep(void (*sleep_us)(unsigned)) { gMemSleep = sleep_us ? sleep_us : memSleepMicroseconds; }

int mem_test(int window, const char* name, long offset, long count, long every, long maxTests) {
  zorvix::UioWindow w;
  if (!w.open(window, 0)) {
    printMapFailure(w, window);
    return 1;
  }
  const long words = static_cast<long>(w.wordCount());
  // count is compared with what is left after offset, because offset + count could overflow. In a
  // window of 100 words, offset 90 allows a count of at most 10.
  if (offset < 0 || count < 1 || offset > words || count > words - offset || every < 1) {
    std::printf("%s test: offset 0x%lx count %ld every %ld outside the window of %ld words\n", name, offset, count,
                every, words);
    return 1;
  }
  wallprobe_catch_interrupt();
  std::vector<uint32_t> buffer(static_cast<size_t>(count));
  // volatile makes the compiler carry out each store and load on the window instead of reusing the
  // values it has just written.
  volatile uint32_t* base = w.words() + offset;
  long errors = 0;
  for (long test = 1; wallprobe_keep_running && (maxTests == 0 || test <= maxTests); ++test) {
    for (uint32_t& v : buffer) v = randomWord();
    // The whole block is written before the first word is read back, so a write that lands on
    // another tested offset shows up as a mismatch.
    for (long i = 0; i < count; ++i) base[i] = buffer[static_cast<size_t>(i)];
    for (long i = 0; i < count; ++i) errors += base[i] != buffer[static_cast<size_t>(i)] ? 1 : 0;
    if (test % every == 0)
      std::fprintf(stderr, "%s uio%d map%d test %ld: offset 0x%lx count %ld errors %ld\n", name, window, 0, test,
                   offset, count, errors);
  }
  return 0;
}

int ddr_test(const qsli_dev* d, uint32_t addr, long size, long maxTests) {
  // Sizes above 1024 are cut before the check: 1030 runs as 1024 words in 128 lines, while 12 is
  // refused.
  if (size > kDdrTestWords) size = kDdrTestWords;
  if (size < 8 || size % 8 != 0) {
    std::fprintf(stderr, "DDR test size %ld: must be a multiple of 8 from 8 to %d words\n", size, kDdrTestWords);
    return 1;
  }
  const int words = static_cast<int>(size);
  const int lines = words / 8;
  std::fprintf(stderr, "Start addr 0x%x size %d h_size %d v_size %d\n", addr, words, 8, lines);
  wallprobe_catch_interrupt();
  std::vector<uint32_t> written(kDdrTestWords), read(kDdrTestWords);
  DdrSummary s;
  while (wallprobe_keep_running && (maxTests == 0 || s.test < maxTests)) {
    ++s.test;
    for (uint32_t& v : written) v = randomWord();
    gMemSleep(100 + static_cast<unsigned>(static_cast<double>(std::rand()) / RAND_MAX * 10));
    int retries = 0;
    int r = attempt([&] { return ddr_write_rect(d, addr, written.data(), 8, 8, lines); }, &retries);
    // Still 0 after 100 attempts counts as busy, not as an error. The test number has already gone
    // up, so busy tests use up maxTests too.
    if (r == 0) {
      ++s.writeBusy;
      continue;
    }
    // A transfer of the wrong length ends the run, whereas mismatching words only add to the
    // errors.
    if (r != words) {
      std::fprintf(stderr, "write failure (%d)\n", r);
      ++s.errors;
      printSummary(d, s);
      return 1;
    }
    s.maxWriteDelay = std::max(s.maxWriteDelay, retries);
    r = attempt([&] { return ddr_read(d, read.data(), addr, 8, 8, lines); }, &retries);
    if (r == 0) {
      ++s.readBusy;
      continue;
    }
    if (r != words) {
      std::fprintf(stderr, "read failure (%d)\n", r);
      ++s.errors;
      printSummary(d, s);
      return 1;
    }
    s.maxReadDelay = std::max(s.maxReadDelay, retries);
    for (int i = 0; i < words; ++i) s.errors += read[static_cast<size_t>(i)] != written[static_cast<size_t>(i)] ? 1 : 0;
    printSummary(d, s);
  }
  printSummary(d, s);
  return 0;
}

int ddr_listing(const qsli_dev* d, uint32_t addr, long size) {
  if (size < 1 || size > long(kDdrLineWords) * 0xFFFF) {
    std::fprintf(stderr, "DDR read size %ld: must be at least 1 word\n", size);
    return 1;
  }
  const int lines = static_cast<int>((size + kDdrLineWords - 1) / kDdrLineWords);
  std::printf("DDR read h %d v %d\n", kDdrLineWords, lines);
  std::fflush(stdout);
  std::vector<uint32_t> buffer(static_cast<size_t>(lines) * kDdrLineWords);
  int retries = 0;
  const int r = attempt([&] { return ddr_read(d, buffer.data(), addr, kDdrLineWords, kDdrLineWords, lines); },
                        &retries);
  if (r == 0) return 0;
  if (r != size) {
    std::fprintf(stderr, "read failure (%d)\n", r);
    DdrSummary s;
    s.errors = 1;
    printSummary(d, s);
    return 1;
  }
  // Only the first line is printed, however many were read; a size of at least 1 makes sure that
  // it exists.
  for (int i = 0; i < kDdrLineWords; i += 4)
    std::printf("0x%08X 0x%08X 0x%08X 0x%08X\n", buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]);
  std::fflush(stdout);
  return 0;
}
