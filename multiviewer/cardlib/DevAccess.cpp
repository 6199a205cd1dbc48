/*
 * Gives access to registers and DDR memory of devices on the card's links, and to the frame's own
 * registers through a UIO mapping. A dev_* call passes through qslidrv_link_transfer and
 * linkTransfer, which prepares the link before handing the request to the current CardLinkBottom.
 * Going back up, 1 or a word count means success, 0 means busy and a negative number is an error.
 * DDR functions program a window first, then move words through a data register, and the rectangle
 * functions also check the engine's status. The bottom, the sleep function, the failure count and
 * the UIO window are plain globals without locks.
 */
#include "multiviewer/cardlib/DevAccess.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/qsli/BoardTypes.h"
#include "common/qsli/QSLIFrontend.h"
#include "multiviewer/cardlib/Log.h"
#include "platform/CommandRunner.h"
#include "platform/UioWindow.h"

namespace {

// Adapter from the bottom interface to the qsli client. It holds no state of its own, so one
// static instance serves every link.
class QsliBottom : public CardLinkBottom {
 public:
  int open() override { return qsli_open("/dev/zorvix_module") == 0 ? 0 : kDevNoLink; }
  int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) override {
    const int r = qsli_transfer(link, dev, blk, static_cast<uint32_t>(addr), data, static_cast<uint32_t>(count),
                                write ? 1 : 0);
    return r > 0 ? -r : r;  // the client's error numbers are positive
  }
  // Sends all n reads in one list call rather than one exchange each. Link and dev are narrowed to
  // 8 bits and blk to 16, so larger values would wrap. `results` needs room for n entries and ends
  // up with the same signs as transfer() gives.
  void readAll(const Read* reads, int n, int* results) override {
    std::vector<qsliq::Frontend::Write> list(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      list[size_t(i)] = {uint8_t(reads[i].link), uint8_t(reads[i].dev), uint16_t(reads[i].blk),
                         static_cast<uint32_t>(reads[i].addr), nullptr, static_cast<uint32_t>(reads[i].count),
                         reads[i].data};
    qsli_write_list(list.data(), list.size(), results, false);
    for (int i = 0; i < n; ++i)
      if (results[i] > 0) results[i] = -results[i];
  }
};

QsliBottom gQsli;
// Never null: dev_set_bottom turns a null argument back into the built-in bottom.
CardLinkBottom* gBottom = &gQsli;
std::chrono::milliseconds gReplyWait{100};
// Keeps the client's own settings untouched until somebody calls dev_set_reply_wait; without the
// flag the 100 ms initial value above would be pushed to the client on every init.
bool gReplyWaitSet = false;
bool gLinkLogEnabled = false;
uint64_t gFailures = 0;

void sleepMicroseconds(unsigned us) { ::usleep(us); }
void (*gSleep)(unsigned) = sleepMicroseconds;

zorvix::UioWindow gWindow;
// Debug values that are only stored and handed back by the accessors at the end; no register
// access here depends on them.
uint32_t gScalerMask = 0;
uint32_t gScalerOut = 0;

// DDR pixel-transfer windows: write at 780..783 with its data port at 2048,
// read at 776..779 with its data register at 792.
constexpr int kWriteWindow = 780;
constexpr int kWriteStatus = 783;
constexpr int kDataPort = 2048;
constexpr int kReadWindow = 776;
constexpr int kReadStatus = 779;
constexpr int kReadData = 792;
constexpr int kWriteClientError = 1100;
// Shared by the rectangle status poll and wait_for_delay. With a 1 microsecond sleep between
// polls, the real limit is mostly the time of 100 register reads over the link.
constexpr int kPolls = 100;
// Bounds the size of one data transfer: at a width of 720, a full chunk is 16 * 720 = 11520 words.
constexpr int kLinesPerChunk = 16;
// Whole passes over a rectangle, the first included, not extra retries.
constexpr int kRectAttempts = 3;

void pulse(const qsli_dev* d, int reg) {
  dev_write_reg(d, reg, 1);
  dev_write_reg(d, reg, 0);
}

// Sets `count` consecutive registers in a single block write: first 320 with count 8 covers 320 to
// 327.
void fillRegs(const qsli_dev* d, int first, int count, uint32_t value) {
  std::vector<uint32_t> words(static_cast<size_t>(count), value);
  dev_write_block(d, first, words.data(), count);
}

// 32 byte values, four to a word, the first in the lowest byte.
void loadTaps(const qsli_dev* d, int first, const unsigned char (&taps)[32]) {
  uint32_t words[8];
  for (int w = 0; w < 8; ++w) {
    words[w] = 0;
    // Bytes 1, 2, 3, 4 become 0x04030201. The cast comes before the shift because a byte of 128 or
    // more, promoted to int, would not fit when shifted by 24.
    for (int b = 0; b < 4; ++b) words[w] |= static_cast<uint32_t>(taps[w * 4 + b]) << (8 * b);
  }
  dev_write_block(d, first, words, 8);
}

}  // namespace

void dev_set_reply_wait(std::chrono::milliseconds wait) {
  gReplyWait = wait;
  gReplyWaitSet = true;
}

// The pointer is kept, not owned, so the caller's object must outlive its use here. Passing null
// restores the built-in bottom.
void dev_set_bottom(CardLinkBottom* bottom) { gBottom = bottom ? bottom : &gQsli; }
void dev_set_sleep(void (*sleep_us)(unsigned)) { gSleep = sleep_us ? sleep_us : sleepMicroseconds; }
void set_link_log_enable(int on) { gLinkLogEnabled = on != 0; }
bool link_log_enabled() { return gLinkLogEnabled; }

// Runs before each transfer as well as on direct calls, so a bottom's open() and initLink() are
// called over and over and must tolerate that. Running out of memory keeps its own code; other
// failures of open() or initLink() all come back as kDevNoLink.
int qslidrv_init_new(void*, int link) {
  if (link > kDevMaxLink || link < 0) return kDevNoLink;
  // The reply wait belongs to the qsli client, so it is passed on only when that client is in use,
  // and before open() so that it is in place by then.
  if (gBottom == &gQsli && gReplyWaitSet) {
    qsliq::FrontendSettings settings;
    settings.replyWait = gReplyWait;
    qsliq::setFrontendSettings(settings);
  }
  const int r = gBottom->open();
  if (r == kDevNoMemory) {
    std::printf("%s OOM link[%d]\n", "qslidrv_init_new", link);
    std::fflush(stdout);
    return kDevNoMemory;
  }
  if (r != 0) {
    std::printf("%s INIT FAILED link[%d]  ERR=%d\n", "qslidrv_init_new", link, r);
    std::fflush(stdout);
    return kDevNoLink;
  }
  return gBottom->initLink(link) == 0 ? 0 : kDevNoLink;
}

namespace {

// One transfer with `retries` more tries after a time-out: 1 on success, 0
// busy, a negative error otherwise. Counts nothing: the callers decide what
// a failure means.
int linkTransfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write, int retries) {
  if (link > kDevMaxLink || link < 0) return kDevNoLink;
  const int ready = qslidrv_init_new(nullptr, link);
  if (ready != 0) {
    std::printf("%s cannot init r=%d\n", "qslidrv_transfer", ready);
    std::fflush(stdout);
    return kDevNoLink;
  }
  int r = 0;
  // Only a time-out loops. With retries = 1, a first time-out logs 1 remaining and tries again; a
  // second logs 0 and returns kDevTimedOut, so there are two tries in total. Busy and other errors
  // leave at once.
  for (;; --retries) {
    r = gBottom->transfer(link, dev, blk, addr, data, count, write);
    if (r != kDevTimedOut) break;
    std::printf("TIMEOUT, retries remaining: %d, link_id:%d dev:%d blk:%d addr:%d size:%d read:%d\n", retries, link,
                dev, blk, addr, count, write ? 0 : 1);
    std::fflush(stdout);
    if (retries == 0) return kDevTimedOut;
  }
  if (r == kDevBusy) {
    log_msg(4, "qlsiusr_link_transfer BUSY r=%d\n", r);
    return 0;
  }
  // Success is 1 because 0 already means busy. Errors are forced negative whatever sign the bottom
  // used, so 5 and -5 both come back as -5.
  return r == 0 ? 1 : (r < 0 ? r : -r);
}

// A register write or read of a rectangle's own, with the transfer rules
// but not counted: the rectangle counts once, as a whole.
bool rectRegs(const qsli_dev* d, int addr, uint32_t* words, int count, bool write, int* result) {
  *result = linkTransfer(d->lane, d->dev, d->blk, addr, words, count, write, 1);
  // Busy also counts as a failure here; *result tells the caller which kind it was, 0 or a
  // negative error.
  return *result == 1;
}

}  // namespace

// The counted entry point. A call adds at most one to gFailures, however many tries it took, and a
// busy link counts too.
int qslidrv_link_transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) {
  const int r = linkTransfer(link, dev, blk, addr, data, count, write, 1);
  if (r != 1) ++gFailures;
  return r;
}

uint64_t dev_failure_count() { return gFailures; }

// Returns `count` on success, 0 when busy, or a negative error. A lane out of range gives -1
// without touching the link or the failure count. The const_cast is there because reads and writes
// share one signature; a bottom must not store through the pointer when writing.
int dev_write_block(const qsli_dev* d, int addr, const uint32_t* words, int count) {
  if (d->lane < 0 || d->lane >= kDevLanes) return -1;
  const int r = qslidrv_link_transfer(d->lane, d->dev, d->blk, addr, const_cast<uint32_t*>(words), count, true);
  return r == 1 ? count : r;
}

int dev_write_reg(const qsli_dev* d, int addr, uint32_t value) { return dev_write_block(d, addr, &value, 1); }

int dev_read_block(const qsli_dev* d, int addr, uint32_t* words, int count) {
  if (d->lane < 0 || d->lane >= kDevLanes) return -1;
  const int r = qslidrv_link_transfer(d->lane, d->dev, d->blk, addr, words, count, false);
  return r == 1 ? count : r;
}

// Reads many blocks in one exchange, then falls back to single reads for whatever failed. Each
// results[i] ends up as dev_read_block would return it: the word count, 0 for busy or a negative
// error.
void dev_read_blocks(const dev_block_read* reads, int n, int* results) {
  std::vector<CardLinkBottom::Read> list;
  std::vector<int> index;
  for (int i = 0; i < n; ++i) {
    const dev_block_read& r = reads[i];
    results[i] = -1;
    if (r.d.lane < 0 || r.d.lane >= kDevLanes) continue;
    if (qslidrv_init_new(nullptr, r.d.lane) != 0) continue;  // dev_read_block below says why
    list.push_back({r.d.lane, r.d.dev, r.d.blk, r.addr, r.words, r.count});
    // Maps list positions back to the caller's. If read 1 of three has a bad lane, the list holds
    // reads 0 and 2 and index is {0, 2}, so got[1] belongs to results[2].
    index.push_back(i);
  }
  // Zero means success, so a bottom's readAll has to put a nonzero code in the entry of each read
  // that failed; an entry left alone is taken as read.
  std::vector<int> got(list.size(), 0);
  if (!list.empty()) gBottom->readAll(list.data(), static_cast<int>(list.size()), got.data());
  std::vector<bool> done(static_cast<size_t>(n), false);
  for (size_t k = 0; k < list.size(); ++k) {
    if (got[k] != 0) continue;
    results[index[k]] = reads[index[k]].count;
    done[size_t(index[k])] = true;
  }
  // What the exchange did not bring goes again on its own, retried and
  // counted as any read is.
  for (int i = 0; i < n; ++i)
    if (!done[size_t(i)]) results[i] = dev_read_block(&reads[i].d, reads[i].addr, reads[i].words, reads[i].count);
}

// A failed or busy read yields 0, the same as a register that holds 0. Callers that must tell them
// apart need dev_read_block.
uint32_t dev_read_reg(const qsli_dev* d, int addr) {
  uint32_t value = 0;
  return dev_read_block(d, addr, &value, 1) == 1 ? value : 0;
}

int dev_write_read_compare(const qsli_dev* d, int count, int addr, int* errors, uint32_t* reads,
                           const uint32_t* writes) {
  // The cap is silent: a count of 2000 writes and reads back 1024 words. *errors is only added to,
  // at most 2 per call, so the caller must initialize it.
  count = std::min(count, 1024);
  if (count <= 0) return 0;
  if (dev_write_block(d, addr, writes, count) <= 0) ++*errors;
  if (dev_read_block(d, addr, reads, count) <= 0) ++*errors;
  int differ = 0;
  for (int i = 1; i < count; ++i) differ += reads[i] != writes[i] ? 1 : 0;
  return differ;
}

// ------------------------------------------------------------------- DDR

void ddr_setup_window(const qsli_dev* d, int base, uint32_t address, int stride, int width, int lines) {
  // Clears the window's last register before its address and size change. The block below ends at
  // that same register and writes 2 there, after the other three words. Width sits in the low 16
  // bits and lines in the high ones: 720 by 16 gives 0x001002D0, so a width above 65535 would
  // spill into the lines.
  dev_write_reg(d, base + 3, 0);
  const uint32_t words[4] = {address, static_cast<uint32_t>(std::max(stride, 16)),
                             static_cast<uint32_t>(width) | static_cast<uint32_t>(lines) << 16, 2};
  dev_write_block(d, base, words, 4);
}

namespace {

// One pass of a rectangle write. The result: the words written, -1 after an
// engine error (the engine reset), or the link's failure (0 busy, a negative
// error) with *link set and *line the line it failed at.
int writeRectOnce(const qsli_dev* d, uint32_t address, const uint32_t* pixels, int stride, int width, int lines,
                  bool* link, int* line) {
  *link = true;
  *line = 0;
  // *link starts out true, so each early return up to the end of polling is reported as a link
  // failure, which ddr_write_rect may repeat. It turns false once the engine has given its verdict
  // or the polls have run out.
  int r = 0;
  uint32_t clear = 0;
  uint32_t window[4] = {address, static_cast<uint32_t>(std::max(stride, 16)),
                        static_cast<uint32_t>(width) | static_cast<uint32_t>(lines) << 16, 2};
  if (!rectRegs(d, kWriteStatus, &clear, 1, true, &r) || !rectRegs(d, kWriteWindow, window, 4, true, &r)) return r;
  // 40 lines go as chunks of 16, 16 and 8. On failure *line is the first line of the chunk that
  // failed. Pixels are read tightly packed at `width` words a line; the stride applies only to the
  // DDR side.
  for (; *line < lines; *line += kLinesPerChunk) {
    const int chunk = std::min(kLinesPerChunk, lines - *line);
    // Not tried again on its own: a chunk whose answer came late may still
    // land, and the window would then take its words twice.
    r = linkTransfer(d->lane, d->dev, d->blk, kDataPort,
                     const_cast<uint32_t*>(pixels) + static_cast<size_t>(*line) * static_cast<size_t>(width),
                     chunk * width, true, 0);
    if (r != 1) return r;
  }
  *line = lines;
  uint32_t status = 0;
  bool finished = false;
  for (int poll = 0; poll < kPolls; ++poll) {
    if (!rectRegs(d, kWriteStatus, &status, 1, false, &r)) return r;
    if (status & 0x400) {
      finished = true;
      break;
    }
    gSleep(1);
  }
  *link = false;
  // The order matters: the other status bits are looked at only after 0x400 has been seen, and the
  // client error register is read only when the status shows completion without a fatal error.
  if (!finished) {
    log_msg(3, "ddr_write_rect: timeout @lane %d dev %d %08x\n", d->lane, d->dev, address);
  } else if (!(status & 0x10)) {
    log_msg(3, "ddr_write_rect pixblt not done @lane %d dev %d %08x\n", d->lane, d->dev, address);
  } else if (status & 0x80000000u) {
    log_msg(3, "ddr_write_rect fatal error @lane %d dev %d %08x\n", d->lane, d->dev, address);
  } else {
    uint32_t error = 0;
    if (!rectRegs(d, kWriteClientError, &error, 1, false, &r)) {
      *link = true;
      return r;
    }
    if (error == 0) return width * lines;
    log_msg(3, "ddr_write_rect write client error (%08x) @lane %d dev %d %08x\n", error, d->lane, d->dev, address);
  }
  // Resets the engine through rectRegs rather than pulse(), because pulse() would add its own link
  // failures to the count. The outcome is ignored, as the pass has already failed.
  for (uint32_t pulse : {1u, 0u}) rectRegs(d, kWriteStatus, &pulse, 1, true, &r);
  return -1;
}

}  // namespace

// Repeats the whole rectangle after a link failure, up to three passes, but returns an engine
// error (-1) at once. Returns width * lines on success.
int ddr_write_rect(const qsli_dev* d, uint32_t address, const uint32_t* pixels, int stride, int width, int lines) {
  int r = 0;
  bool link = false;
  for (int attempt = 1;; ++attempt) {
    int line = 0;
    r = writeRectOnce(d, address, pixels, stride, width, lines, &link, &line);
    if (!link) break;
    if (attempt == kRectAttempts) {
      log_msg(3, "ddr write_rectangle: Failure @ lane %d dev %d v %d ret %d\n", d->lane, d->dev, lines, r);
      break;
    }
    // The window is set up again behind whatever the link still holds of
    // this pass (the daemon keeps one client's requests in order), so the
    // rectangle starts clean.
    log_msg(4, "ddr write_rectangle: lane %d dev %d failed at line %d of %d (ret %d); writing it again\n", d->lane,
            d->dev, line, lines, r);
  }
  // One failed rectangle adds one, however many passes or register accesses failed. Passes that
  // failed before a successful one add nothing.
  if (link || r < 0) ++gFailures;
  return r;
}

int ddr_write_burst(const qsli_dev* d, uint32_t address, const uint32_t* words, int count) {
  // Longer bursts are cut without notice. The return value is the number of words sent, so a
  // caller with more data must advance by it and call again.
  count = std::min(count, kDdrBurstWords);
  ddr_setup_window(d, kWriteWindow, address, count, count, 1);
  return dev_write_block(d, kDataPort, words, count);
}

int ddr_write_word(const qsli_dev* d, uint32_t address, uint32_t value) {
  return ddr_write_burst(d, address, &value, 1);
}

// Returns 0 once bit 0x20 of the window's last register is set, 1 when the polls run out. A failed
// register read arrives as 0, so it simply counts as not ready yet.
int wait_for_delay(const qsli_dev* d, int base) {
  uint32_t status = 0;
  for (int poll = 0; poll < kPolls; ++poll) {
    status = dev_read_reg(d, base + 3);
    if (status & 0x20) return 0;
    gSleep(1);
  }
  log_msg(3, "wait_for_delay 0x%08x @lane %d dev %d\n", status, d->lane, d->dev);
  return 1;
}

// Fetches one word at a time, waiting for the ready flag before each, so a 4 by 2 rectangle takes
// 8 waits and 8 reads and returns 8. `destination` needs width * lines words and is filled without
// stride gaps. On an error, the words read so far stay in it.
int ddr_read(const qsli_dev* d, uint32_t* destination, uint32_t address, int stride, int width, int lines) {
  ddr_setup_window(d, kReadWindow, address, stride, width, lines);
  int at = 0;
  for (int line = 0; line < lines; ++line) {
    for (int word = 0; word < width; ++word) {
      if (wait_for_delay(d, kReadWindow) != 0) {
        log_msg(3, "DDR read flag not set: %d @lane %d dev %d\n", word, d->lane, d->dev);
        return -1;
      }
      const int r = dev_read_block(d, kReadData, destination + at, 1);
      if (r <= 0) {
        log_msg(3, "ddr read: failure v %d ret %d @lane %d dev %d\n", lines - line - 1, r, d->lane, d->dev);
        return r;
      }
      ++at;
    }
  }
  // A fatal error shows only in this final status, so even a full destination must be discarded
  // when the result is -1.
  const uint32_t status = dev_read_reg(d, kReadStatus);
  if (status & 0x80000000u) {
    log_msg(3, "ddr_read fatal error (0x%x) @%08x @lane %d dev %d\n", status, address, d->lane, d->dev);
    pulse(d, kReadStatus);
    return -1;
  }
  return at;
}

int ddr_calibrate(const qsli_dev* d) {
  // Entries not listed are zero by C++ rules, so loadTaps still writes eight full words for each
  // table.
  static const unsigned char first[32] = {8, 6, 3, 4, 6, 7, 2, 1, 8, 6, 3, 4, 6, 7};
  static const unsigned char second[32] = {0, 0, 0, 0, 0, 0, 0, 0, 11, 2, 5, 3, 10, 4, 6, 1,
                                           11, 2, 9, 3, 10, 4, 7, 8};
  int failures = 0;
  uint32_t status = 0;
  // Up to five rounds. A PLL that stays unlocked for five polls ends the function immediately,
  // since further rounds would have no DDR core to work with. Each failed round sleeps for a full
  // second, so a failing device blocks the caller for more than five seconds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool locked = false;
    for (int read = 0; read < 5; ++read) {
      if (dev_read_reg(d, 1) & 0x100) {
        locked = true;
        break;
      }
      gSleep(1000);
    }
    if (!locked) {
      log_msg(3, "lane %d dev %d DDR PLL unlocked.  No DDR core?\n", d->lane, d->dev);
      return 1;
    }
    dev_write_reg(d, 1, 0);
    loadTaps(d, 448, first);
    dev_write_reg(d, 257, 1);
    loadTaps(d, 704, second);
    dev_write_reg(d, 513, 1);
    status = dev_read_reg(d, 1);
    // Bits 8, 9 and 10 must all be set while bits 0, 11 and 24 to 26 are clear; bits outside the
    // mask are ignored. 0x700 passes, 0x701 and 0x300 do not.
    if ((status & 0x07000F01u) == 0x700) {
      log_msg(6, "lane %d dev %d DDR calibration %s, retries %d, status 0x%x \n", d->lane, d->dev, "passed", failures,
              status);
      dev_write_reg(d, 512, 0);
      fillRegs(d, 320, 16, 0);
      dev_write_reg(d, 256, 0);
      fillRegs(d, 576, 8, 0);
      return 0;
    }
    ++failures;
    dev_write_reg(d, 512, 1);
    fillRegs(d, 576, 16, 1);
    dev_write_reg(d, 256, 1);
    fillRegs(d, 320, 8, 1);
    dev_write_reg(d, 1, 1);
    gSleep(100);
    dev_write_reg(d, 1, 0);
    dev_write_reg(d, 256, 0);
    fillRegs(d, 320, 8, 0);
    dev_write_reg(d, 512, 0);
    fillRegs(d, 576, 16, 0);
    gSleep(1000000);
  }
  log_msg(6, "lane %d dev %d DDR calibration %s, retries %d, status 0x%x \n", d->lane, d->dev, "failed", failures,
          status);
  log_msg(3, "lane %d dev %d DDR Failure to calibrate it\n", d->lane, d->dev);
  return 1;
}

int ddr_fs_init(const qsli_dev* d) {
  log_msg(6, "lane %d dev %d DDR FS init\n", d->lane, d->dev);
  uint32_t bases[6] = {0x140000, 0x1C0000, 0x240000, 0x2C0000, 0x300000, 0x380000};
  // On these devices block 3 gets 0x380000 and block 5 gets 0x2C0000; the other four keep their
  // bases.
  if (d->lane > 0 && d->dev == 0) std::swap(bases[3], bases[5]);
  for (int k = 0; k < 6; ++k) {
    const int r = 32 * k;
    const std::pair<int, uint32_t> steps[] = {{24, 1}, {11, 1}, {19, 1}, {0, 0},  {8, bases[k]},
                                              {16, bases[k]}, {10, 3}, {18, 1}, {24, 8}};
    // The order is part of the setup: offset 24 is written twice, 1 first and 8 last, around the
    // base addresses. For k = 2 the registers start at 64, so those two writes go to 88.
    for (const auto& [offset, value] : steps) dev_write_reg(d, r + offset, value);
  }
  return 0;
}

void ddr_audio_delay_init(const qsli_dev* d) {
  log_msg(6, "lane %d dev %d DDR Audio Delay init\n", d->lane, d->dev);
  dev_write_reg(d, 12, 0x380000);
}

void ddr_audio_delay_init_multi(const qsli_dev* d) {
  log_msg(6, "lane %d dev %d DDR Audio Delay init\n", d->lane, d->dev);
  const uint32_t bases[4] = {0x800000, 0xA00000, 0xC00000, 0xE00000};
  for (int i = 0; i < 4; ++i) dev_write_reg(d, 2 + i, bases[i]);
}

// -------------------------------------------------------------- identity

int uio_open() {
  // The failed step decides the message, because errno is meaningful only for some steps; a size
  // that cannot be parsed has none to report.
  if (gWindow.open(0)) return 0;
  switch (gWindow.failedStep()) {
    case zorvix::UioStep::kNoSizeFile:
      log_msg(3, "fopen /sys/class/uio/uio0/maps/map0/size: %s\n", std::strerror(errno));
      break;
    case zorvix::UioStep::kBadSize:
      log_msg(3, "fscanf: Could not parse size\n");
      break;
    case zorvix::UioStep::kMapFailed:
      log_msg(3, "mmap: %s\n", std::strerror(errno));
      break;
    default:
      log_msg(3, "open /dev/uio0: %s\n", gWindow.error().c_str());
      break;
  }
  return -1;
}

void uio_close() { gWindow.close(); }

uint32_t uio_read_reg(unsigned offset) {
  // Offsets are in bytes and registers are 32-bit words: offset 60 is word 15. Unmapped or
  // out-of-range reads give 0, and such writes are dropped, so callers need no check of their own.
  if (!gWindow.isMapped() || offset / 4 >= gWindow.wordCount()) return 0;
  return gWindow.words()[offset / 4];
}

void uio_write_reg(unsigned offset, uint32_t value) {
  if (!gWindow.isMapped() || offset / 4 >= gWindow.wordCount()) return;
  gWindow.words()[offset / 4] = value;
}

int get_frame_type() {
  // The type code is in bits 16 to 19: 0x00080000 gives 8, which maps to 4. With no mapping the
  // word reads as 0 and the result is 7.
  switch ((uio_read_reg(0) >> 16) & 0xF) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 8: return 4;
    case 9: return 5;
    case 10: return 6;
    default:
      log_msg(6, "Invalid Frame ID\n");
      return 7;
  }
}

uint32_t get_frame_option_word(int frame_type) {
  uint32_t value = 0;
  // Types 3 and 6 fetch the word over fixed links instead of UIO, calling the transfer directly so
  // that the kDevLanes check does not apply. For type 3, a register value of 0x123 becomes 0x246
  // and then 0xC247.
  if (frame_type == 3) {
    qslidrv_link_transfer(14, 0, 0, 3, &value, 1, false);
    return (value & 0xFFF) << 1 | 0xC001;
  }
  if (frame_type == 6) {
    qslidrv_link_transfer(21, 0, 0, 3, &value, 1, false);
    return value;
  }
  return uio_read_reg(60);
}

uint32_t get_board_present_mask() { return uio_read_reg(56); }

int get_board_id(int lane) {
  const qsli_dev d{lane, 0, 0};
  // The ID is the upper half of register 0. A failed read is looked up as ID 0, since dev_read_reg
  // cannot report failure.
  const uint32_t id = dev_read_reg(&d, 0) >> 16;
  const int type = qsliq::boardTypeFromId(id);
  if (type == 7) log_msg(6, "Invalid Board ID[%d]=%x\n", lane, id);
  return type;
}

// Returns the first output line, cut to 127 characters, or null if the command could not be run.
// The buffer is static, so the next call overwrites it and callers must copy what they keep. Exit
// codes other than -1 are not reported, and a command with no output gives an empty string.
const char* popen_read_line(const std::vector<std::string>& argv) {
  static char line[128];
  const zorvix::CommandResult result = zorvix::commandRunner().run(argv);
  if (result.exitStatus == -1) {
    log_msg(3, "popen: could not run %s\n", argv.empty() ? "(nothing)" : argv[0].c_str());
    return nullptr;
  }
  const size_t n = std::min<size_t>(result.output.size(), sizeof line - 1);
  std::memcpy(line, result.output.data(), n);
  line[n] = '\0';
  if (char* nl = std::strchr(line, '\n')) *nl = '\0';
  return line;
}

void set_debug_scaler_mask(uint32_t mask) {
  std::printf("SCALER: debug_scaler_mask set to %0x\n", mask);
  gScalerMask = mask;
}
uint32_t get_debug_scaler_mask() { return gScalerMask; }
void set_debug_scaler_out(uint32_t out) { gScalerOut = out; }
uint32_t get_debug_scaler_out() { return gScalerOut; }
