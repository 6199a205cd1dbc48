#pragma once
// How the multiviewer programs reach the hardware: register and block
// transfers to a device on a link lane, the DDR memories' pixel-transfer
// windows, calibration and frame-store set-up, and the frame's identity from
// the controller's register window.
//
// Every transfer goes through one bottom (CardLinkBottom): the link daemon's
// datagram client unless a test or tool installs another. The retry and busy
// rules sit above it, once: a time-out is tried once more, then gives -110; a
// busy link gives 0 (no words moved); any other failure a negative error.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct qsli_dev {
  int lane;
  int dev;
  int blk;
};

constexpr int kDevLanes = 16;
constexpr int kDevMaxLink = 21;
constexpr int kDevTimedOut = -110;
constexpr int kDevBusy = -16;
constexpr int kDevNoLink = -19;
constexpr int kDevNoMemory = -12;

// One request to the link. open(): 0 when ready, -12 when its state could
// not be allocated, else another negative error.
// transfer(): 0 on success; -110 when no reply came in time, -16 when the
// link was busy, otherwise the daemon's negative result or the client's
// error number negated. A read fills at most `count` words.
class CardLinkBottom {
 public:
  virtual ~CardLinkBottom() = default;
  virtual int open() = 0;
  // Readies one link after open(): 0, or -19 after printing why. A bottom
  // that opens the link device itself initialises the link here.
  virtual int initLink(int link) {
    (void)link;
    return 0;
  }
  virtual int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) = 0;
  // Reads several blocks in one exchange where the bottom can: results[i]
  // as transfer() gives it for reads[i]. By default one transfer() each.
  struct Read {
    int link, dev, blk, addr;
    uint32_t* data;
    int count;
  };
  virtual void readAll(const Read* reads, int n, int* results) {
    for (int i = 0; i < n; ++i)
      results[i] = transfer(reads[i].link, reads[i].dev, reads[i].blk, reads[i].addr, reads[i].data, reads[i].count,
                            false);
  }
};

// The link daemon's datagram client (common/qsli). The reply wait applies to
// a client not yet opened.
void dev_set_reply_wait(std::chrono::milliseconds wait);
// Installs the bottom every transfer uses (none: the datagram client). The
// caller keeps it alive while installed.
void dev_set_bottom(CardLinkBottom* bottom);
// The pauses of the polling loops and calibration (usleep unless a test
// installs a recorder).
void dev_set_sleep(void (*sleep_us)(unsigned microseconds));

// The client for `link`; 0, or -19 (printing why) when the link number is
// above 21 or the client cannot be readied.
int qslidrv_init_new(void* unused, int link);
// One transfer with the retry and busy rules: 1 on success, 0 busy, a
// negative error otherwise (-19 for a link above 21).
int qslidrv_link_transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write);
// How many transfers and DDR rectangle writes have failed (after their
// retries) since the process started. A caller that must know whether a
// whole series of writes landed compares it before and after.
uint64_t dev_failure_count();
// The link-transfer log switch (off at start). The daemon's client does not
// consult it; the maintenance tool's own link bottom logs each transfer
// (lane, device, block, address, count, result) while it is on.
void set_link_log_enable(int on);
bool link_log_enabled();

// count on success; -1 for a lane outside 0..15 (nothing sent); 0 when the
// link was busy; a negative error number otherwise.
int dev_write_block(const qsli_dev* d, int addr, const uint32_t* words, int count);
int dev_write_reg(const qsli_dev* d, int addr, uint32_t value);
int dev_read_block(const qsli_dev* d, int addr, uint32_t* words, int count);
// The word read; 0 when the transfer fails.
uint32_t dev_read_reg(const qsli_dev* d, int addr);
// Several dev_read_block()s, sent to the link daemon as one exchange and
// awaited once; a read that fails there is made again on its own, with
// dev_read_block's rules. results[i] is what dev_read_block would give.
struct dev_block_read {
  qsli_dev d;
  int addr;
  uint32_t* words;
  int count;
};
void dev_read_blocks(const dev_block_read* reads, int n, int* results);
// Writes `writes`, reads the same words back into `reads` (count at most
// 1024; each failed transfer adds 1 to *errors) and counts the words 1 to
// count-1 that differ.
int dev_write_read_compare(const qsli_dev* d, int count, int addr, int* errors, uint32_t* reads,
                           const uint32_t* writes);

// DDR memories. A line moves at most this many words through the data port.
constexpr int kDdrBurstWords = 2048;
void ddr_setup_window(const qsli_dev* d, int base, uint32_t address, int stride, int width, int lines);
// The words written, or a negative value (0 for a busy link). A data chunk
// is never sent twice on its own (a late answer does not mean it did not
// land, and the window would take it twice): when the link fails within the
// rectangle, the whole rectangle is written again from its window set-up,
// three passes at most.
int ddr_write_rect(const qsli_dev* d, uint32_t address, const uint32_t* pixels, int stride, int width, int lines);
int ddr_write_burst(const qsli_dev* d, uint32_t address, const uint32_t* words, int count);
int ddr_write_word(const qsli_dev* d, uint32_t address, uint32_t value);
int ddr_read(const qsli_dev* d, uint32_t* destination, uint32_t address, int stride, int width, int lines);
int wait_for_delay(const qsli_dev* d, int base);
int ddr_calibrate(const qsli_dev* d);
int ddr_fs_init(const qsli_dev* d);
void ddr_audio_delay_init(const qsli_dev* d);
void ddr_audio_delay_init_multi(const qsli_dev* d);

// Frame and board identity.
int uio_open();
void uio_close();
uint32_t uio_read_reg(unsigned offset);
void uio_write_reg(unsigned offset, uint32_t value);
// 1..6 from the frame code in bits 16-19 of word 0; 7 for any other code.
int get_frame_type();
uint32_t get_frame_option_word(int frame_type);
uint32_t get_board_present_mask();
// 1..6 from the upper half of register 0 of (lane, 0, 0); 7 otherwise.
int get_board_id(int lane);
// Runs the command (an argument vector, never a shell) and returns its
// first line, at most 127 bytes; the text lives until the next call.
const char* popen_read_line(const std::vector<std::string>& argv);

void set_debug_scaler_mask(uint32_t mask);
uint32_t get_debug_scaler_mask();
void set_debug_scaler_out(uint32_t out);
uint32_t get_debug_scaler_out();
