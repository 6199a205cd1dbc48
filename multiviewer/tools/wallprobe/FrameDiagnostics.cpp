/*
 * Turns wallprobe requests into register reads and writes over the board link, printing the
 * results to stdout or the log. The frame record decides where to look: its masks say which lanes
 * are present or expected, and the board records give the FPGA count and board type. Bring-up goes
 * from loopback through DDR to audio, and stops at a failed loopback. The listings, fan readings
 * and bring-up close the link when they finish, as does a completed eye map; the colour table
 * reads, the audio check and the output routing leave it open.
 */
#include "multiviewer/tools/wallprobe/FrameDiagnostics.h"

#include <cstdio>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/qslidrv/QslidrvLink.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/XcvrCommands.h"
#include "multiviewer/linkengine/LinkMonitor.h"
#include "multiviewer/tools/wallprobe/LinkTest.h"

namespace {

constexpr int kLoopbackBlock = 1;
constexpr int kLoopbackWords = 512;
constexpr int kLoopbackMs = 500;
constexpr int kDdrBlock = 5;
constexpr int kFrameStoreBlock = 51;
constexpr int kAudioDelayMultiBlock = 300;
constexpr int kHeadOutputBlock = 49;
constexpr int kHeadOutput5Register = 14;
constexpr int kAudioLinksRegister = 5;
constexpr int kBackplaneLane = 15;
constexpr int kFanWords = 5;
constexpr int kFanTachRegister = 5;
constexpr int kFanDriveRegister = 17;
constexpr int kEyeLastV = 19;
constexpr int kEyeLastH = 127;
// Added to the vertical step for rows labelled above the centre. The last step, 19, is below 32,
// so codes for the two halves cannot collide.
constexpr int kEyeUpperCode = 32;

// The range test must come before the shift, since shifting a 32-bit value by 32 or more is
// undefined; lanes outside the mask count as not set.
bool laneBit(uint32_t mask, int lane) { return lane >= 0 && lane < 32 && (mask >> lane & 1u); }
bool present(const hwm* h, int lane) { return laneBit(h->frame.board_present_mask, lane); }
bool expected(const hwm* h, int lane) { return laneBit(h->frame.option_word, lane); }

// The lane's board record (lane n is record n-1); none for the controller
// and the lanes past the I/O slots.
const hwm_board* boardOf(const hwm* h, int lane) {
  return lane >= 1 && lane <= kHwmBoards ? &h->frame.boards[lane - 1] : nullptr;
}

// FPGAs on a lane: one on the controller and on lanes without a board record.
int devicesOf(const hwm* h, int lane) {
  const hwm_board* b = boardOf(h, lane);
  return b ? b->fpga_count : 1;
}

// Type 0 stands for no board record and matches none of the board types tested in this code.
int boardTypeOf(const hwm* h, int lane) {
  const hwm_board* b = boardOf(h, lane);
  return b ? b->board_type : 0;
}

// Types count from 1 while the table counts from 0: type 3 gives FT_5RU, and 0 or 7 gives the
// invalid text.
const char* frameName(int type) {
  static const char* const names[] = {"FT_1RU", "FT_2RU", "FT_5RU", "FT_1NS", "FT_2NS", "FT_12RU"};
  return type >= 1 && type <= 6 ? names[type - 1] : "Invalid Frame ID";
}

// One FPGA's line of block 0's words 0 and 2 (and 6 and 7 with detail).
void printVersionLine(int lane, int dev, bool detail) {
  const qsli_dev d{lane, dev, 0};
  uint32_t w[8] = {};
  // All eight words are fetched in one read even when two are shown; a short read prints "-"
  // instead of partial words.
  const bool read = dev_read_block(&d, 0, w, 8) == 8;  // before the line: a time-out prints its own
  if (detail) std::printf("%02d.%1d:", lane, dev);
  if (read) {
    std::printf("0x%08x 0x%08x", w[0], w[2]);
    if (detail) std::printf("\t0x%08x 0x%08x", w[6], w[7]);
  } else {
    std::printf("-");
  }
  std::printf("\n");
}

// An absent lane still takes up a line, so the listing keeps its order. With detail, a lane that
// should have a board says "qsli down", while one not expected shows only its number.
void printVersionLane(const hwm* h, int lane, bool detail, bool allDevices) {
  if (!present(h, lane)) {
    if (!detail) std::printf("-\t-\n");
    else if (expected(h, lane)) std::printf("%02d.%1d:qsli down\n", lane, 0);
    else std::printf("%02d.%1d:\n", lane, 0);
    return;
  }
  const int devices = allDevices ? devicesOf(h, lane) : 1;
  for (int dev = 0; dev < devices; ++dev) printVersionLine(lane, dev, detail);
}

bool headInRange(int head) {
  if (head >= 0 && head < kHeads) return true;
  std::fprintf(stderr, "out of range: %i\n", head);
  return false;
}

// Six heads per lane starting at lane 1, two per FPGA: head 15 is on lane 3, device 1. The head
// must have been range-checked first.
qsli_dev headDevice(int head, int blk) { return {head / 6 + 1, (head % 6) / 2, blk}; }

void logTable(const qsli_dev& d, int words) {
  // The buffer bounds `words` at 64; the callers ask for 32 or 64.
  uint32_t data[64] = {};
  const int r = dev_read_block(&d, 0, data, words);
  if (r != words) {
    log_msg(3, "lane %d dev %d blk %d: colour table read failure (%d)\n", d.lane, d.dev, d.blk, r);
    return;
  }
  for (int i = 0; i < words; ++i) log_msg(6, "data_rd[%i] = 0x%08X\n", i, data[i]);
  log_msg(6, "\n");
}

// A speed is a 10-bit count times its scale: in 0x00640032, shift 16 with scale 30 gives 100 * 30
// = 3000.
int tach(uint32_t word, int shift, int scale) { return static_cast<int>(word >> shift & 0x3FF) * scale; }
int byteOf(uint32_t word, int n) { return static_cast<int>(word >> (8 * n) & 0xFF); }

// Called for types 1, 2, 4 and 5 only, so the last branch serves 4 and 5, and type 5 adds a second
// register pair for fans 4 to 6. There the first fan of a register scales by 15, the other two by
// 30.
void printWindowFans(int type) {
  if (type == 1) {
    // There is one drive level for the whole frame here, so the same value is printed for both
    // fans.
    const uint32_t f = uio_read_reg(0x804), p = uio_read_reg(0x808) & 0xFF;
    std::printf("\n1RU f1:%5d f2:%5d \n", tach(f, 0, 30), tach(f, 16, 30));
    std::printf("\n1RU p1:%3d p2:%3d \n\n", p, p);
  } else if (type == 2) {
    const uint32_t a = uio_read_reg(0x800), b = uio_read_reg(0x804), p = uio_read_reg(0x808) & 0xFF;
    std::printf("\n2RU f1:%5d f2:%5d f3:%5d f4:%5d \n", tach(a, 0, 30), tach(a, 16, 30), tach(b, 0, 30),
                tach(b, 16, 30));
    std::printf("\n2RU p1:%3d p2:%3d p3:%3d p4:%3d \n\n", p, p, p, p);
  } else {
    const uint32_t f = uio_read_reg(0x880), p = uio_read_reg(0x800);
    std::printf("\nf1:%5d f2:%5d f3:%5d \n", tach(f, 0, 15), tach(f, 10, 30), tach(f, 20, 30));
    if (type == 5) {
      const uint32_t g = uio_read_reg(0x884);
      std::printf("f4:%5d f5:%5d f6:%5d \n", tach(g, 0, 15), tach(g, 10, 30), tach(g, 20, 30));
    }
    std::printf("\np1:%3d p2:%3d p3:%3d \n", byteOf(p, 0), byteOf(p, 1), byteOf(p, 2));
    if (type == 5) {
      const uint32_t q = uio_read_reg(0x804);
      std::printf("p4:%3d p5:%3d p6:%3d \n\n", byteOf(q, 0), byteOf(q, 1), byteOf(q, 2));
    }
  }
  if ((type == 1 || type == 2) && (uio_read_reg(0) & 0xFFFF) <= 3400)
    std::printf("svn < 3401 FPGAs not up to date, tach readings are 1/2 real rate\n ");
}

// Five words from the backplane; a failed read is said, not shown as speeds.
bool readBackplane(int reg, uint32_t (&words)[kFanWords]) {
  const qsli_dev d{kBackplaneLane, 0, 0};
  const int r = dev_read_block(&d, reg, words, kFanWords);
  if (r == kFanWords) return true;
  std::printf("lane %d register %d: fan read failure (%d)\n", kBackplaneLane, reg, r);
  return false;
}

// Five words with three fans each make fifteen: the last word, k = 4, holds fans 13 to 15. Speeds
// and drive levels are read separately, so a failure of one still shows the other.
void printBackplaneFans() {
  uint32_t words[kFanWords] = {};
  if (readBackplane(kFanTachRegister, words)) {
    std::printf("\n");
    for (int k = 0; k < kFanWords; ++k)
      std::printf(" f%02d:%5d f%02d:%5d f%02d:%5d \n", 3 * k + 1, tach(words[k], 0, 30), 3 * k + 2,
                  tach(words[k], 10, 30), 3 * k + 3, tach(words[k], 20, 30));
    std::printf("\n");
  }
  if (readBackplane(kFanDriveRegister, words)) {
    for (int k = 0; k < kFanWords; ++k)
      std::printf(" p%02d:%5d p%02d:%5d p%02d:%5d \n", 3 * k + 1, byteOf(words[k], 0), 3 * k + 2,
                  byteOf(words[k], 1), 3 * k + 3, byteOf(words[k], 2));
    std::printf("\n");
  }
  const qsli_dev d{kBackplaneLane, 0, 0};
  if ((dev_read_reg(&d, 0) & 0xFFFF) <= 36174)
    std::printf("svn < 36175 FPGAs not up to date, tach readings are 1/2 real rate\n ");
}

// Writes one log row: the label, then a count per phase step. The position must be set before its
// count is taken. Label and code are separate because the rows above the centre use an offset
// code.
void eyeRow(int lane, int dev, int blk, int chn, int hstep, int label, int code) {
  log_msg(6, "%d,", label);
  for (int h = 0; h <= kEyeLastH; h += hstep) {
    xcvr_a10_eye_position_raw(lane, dev, blk, chn, h, code);
    xcvr_a10_error_count_dump(lane, dev, blk, chn);
  }
  log_msg(6, "\n");
}

}  // namespace

int hardware_init_lane(const hwm* h, int lane) {
  // Unlike devicesOf, a lane past the board records counts as having no FPGAs here, so nothing is
  // tested and the result is 0.
  const int devices = lane == 0 ? 1 : (boardOf(h, lane) ? boardOf(h, lane)->fpga_count : 0);
  for (int dev = 0; dev < devices; ++dev) {
    const qsli_dev loop{lane, dev, kLoopbackBlock};
    // The first failing FPGA ends the bring-up before DDR work starts on any of the lane's
    // devices.
    if (qsli_test(&loop, kLoopbackWords, kLoopbackWords, 0, kLoopbackMs) != 0) {
      log_msg(3, "lane %d dev %d QSLI: FAIL \n", lane, dev);
      qslidrv_close_all();
      return 1;
    }
    const qsli_dev fpga{lane, dev, 0};
    log_msg(6, "lane %d dev %d QSLI: PASS \n", lane, dev);
    log_msg(6, "lane %d dev %d FPGA Version: %d \n", lane, dev, fpga_read_svn(&fpga));
    log_msg(6, "lane %d dev %d FPGA Temperature: %d \n", lane, dev, fpga_read_temperature(&fpga));
  }
  const int type = h->frame.frame_type;
  for (int dev = 0; dev < devices; ++dev) {
    const qsli_dev ddr{lane, dev, kDdrBlock};
    if (lane == 0) {
      // On the controller, DDR set-up applies to these frame types only; a failed calibration
      // skips the audio delay but does not change the returned status.
      if (type != 1 && type != 2 && type != 4 && type != 5) continue;
      const qsli_dev delay{lane, dev, kAudioDelayMultiBlock};
      if (ddr_calibrate(&ddr) == 0) ddr_audio_delay_init_multi(&delay);
      continue;
    }
    const int board = boardTypeOf(h, lane);
    if (lane > h->frame.iob_links || (board != 1 && board != 2 && board != 3 && board != 5)) continue;
    // Board type 3 is calibrated but gets no frame store or audio delay; on the others both wait
    // for a successful calibration, which returns 0.
    if (ddr_calibrate(&ddr) == 0 && board != 3) {
      const qsli_dev frameStore{lane, dev, kFrameStoreBlock}, delay{lane, dev, 0};
      ddr_fs_init(&frameStore);
      ddr_audio_delay_init(&delay);
    }
  }
  // The controller is left out because the links register has bits for lanes from 1 up.
  if (lane != 0 && devices != 0) audio_links_check(lane);
  qslidrv_close_all();
  return 0;
}

// Goes through the lanes in ascending order and stops at total_links. With no match the line is
// empty but still ended.
int print_slots(const hwm* h, SlotKind kind) {
  for (int lane = 0; lane < h->frame.total_links; ++lane) {
    const bool up = present(h, lane), hw = expected(h, lane);
    bool show = false;
    switch (kind) {
      case SlotKind::kExpected: show = hw; break;
      case SlotKind::kPresent: show = up; break;
      case SlotKind::kExpectedDown: show = hw && !up; break;
      case SlotKind::kAll: show = true; break;
      case SlotKind::kApplication: {
        // Chosen by the recorded board type, not by the presence bit; the controller is included
        // whatever its record.
        const int board = boardTypeOf(h, lane);
        show = lane == 0 || board == 1 || board == 2 || board == 5;
        break;
      }
      case SlotKind::kIoDown: show = hw && !up && lane >= 1 && lane <= 9; break;
    }
    if (show) std::printf("%d ", lane);
  }
  std::printf("\n");
  std::fflush(stdout);
  qslidrv_close_all();
  return 0;
}

int print_versions(const hwm* h, bool detail) {
  if (detail) std::printf("Zynq:0x%08x (%s)\n", uio_read_reg(0), frameName(h->frame.frame_type));
  // The controller is read without consulting the presence mask, so its line appears first even if
  // its bit is clear.
  printVersionLine(0, 0, detail);
  for (int lane = 1; lane <= h->frame.iob_links; ++lane) printVersionLane(h, lane, detail, true);
  // Lanes past the I/O boards appear only with detail, and just their device 0 is read.
  if (detail)
    for (int lane = h->frame.iob_links + 1; lane < h->frame.total_links; ++lane) printVersionLane(h, lane, true, false);
  std::fflush(stdout);
  qslidrv_close_all();
  return 0;
}

int print_svn_regs(const hwm* h) {
  for (int lane = 0; lane < h->frame.total_links; ++lane) {
    // The controller is read whatever the mask says; another absent lane prints a placeholder and
    // no register is touched.
    if (lane != 0 && !present(h, lane)) {
      std::printf("-\t-\n");
      continue;
    }
    const int devices = lane == 0 ? 1 : devicesOf(h, lane);
    for (int dev = 0; dev < devices; ++dev) {
      const qsli_dev block0{lane, dev, 0}, block2{lane, dev, 2};
      uint32_t svn = 0, revision = 0;
      // Both reads before the line: a time-out prints its own.
      const bool svnRead = dev_read_block(&block0, 0, &svn, 1) == 1;
      const bool revisionRead = dev_read_block(&block2, 15, &revision, 1) == 1;
      std::printf("lane%d dev%d: ", lane, dev);
      // The two reads fail independently: a "-" replaces only the value that could not be read.
      if (svnRead) std::printf("0x%08x ", svn);
      else std::printf("-\t");
      if (revisionRead) std::printf("0x%08x\n", revision);
      else std::printf("-\n");
    }
  }
  std::fflush(stdout);
  qslidrv_close_all();
  return 0;
}

int read_text_lut(int head) {
  if (!headInRange(head)) return 1;
  // Both heads of a pair share an FPGA, so parity picks the blocks: heads 2 and 3 are both on lane
  // 1, device 1, but use 86 and 87 or 97 and 98.
  const bool odd = head % 2 != 0;
  logTable(headDevice(head, odd ? 97 : 86), 32);
  logTable(headDevice(head, odd ? 98 : 87), 32);
  return 0;
}

int read_graph_lut(int head) {
  if (!headInRange(head)) return 1;
  // One table per head, again told apart by parity because the pair shares a device.
  logTable(headDevice(head, head % 2 != 0 ? 0x670000 : 0x5C0000), 64);
  return 0;
}

void audio_links_check(int lane) {
  const qsli_dev controller{0, 0, 0};
  const uint32_t links = dev_read_reg(&controller, kAudioLinksRegister);
  // Lane 5 tests bit 4. Lanes outside 1 to 32 have no bit and are logged as a failure; the range
  // test also keeps the shift valid.
  if (lane >= 1 && lane <= 32 && (links >> (lane - 1) & 1u)) log_msg(6, "lane %d dev %d AUDIO LINKS: PASS\n", lane, 0);
  else log_msg(3, "lane %d dev %d AUDIO LINKS: FAIL\n", lane, 0);
}

int head_output_enable(const head_record* record, int enable) {
  // Both range checks come before the first write, because the output number is used directly as a
  // register number.
  if (record->output < 0 || record->output >= kHeadOutputs) {
    std::fprintf(stderr, "out of range: %i\n", record->output);
    return 1;
  }
  if (!headInRange(record->head)) return 1;
  const qsli_dev block{record->dev.lane, record->dev.dev, kHeadOutputBlock};
  // Within the FPGA a head is known only by parity: 1 routes the even head, 2 the odd one, and 0
  // clears the output. Head 7 therefore writes 2.
  const uint32_t route = !enable ? 0 : (record->head % 2 != 0 ? 2 : 1);
  dev_write_reg(&block, record->output, route);
  dev_write_reg(&block, kHeadOutput5Register, record->output == 5 ? 1 : 0);
  return 0;
}

int print_fan_tach(const hwm* h) {
  const int type = h->frame.frame_type;
  // Frame types outside these four, unknown ones included, take the backplane path.
  if (type == 1 || type == 2 || type == 4 || type == 5) printWindowFans(type);
  else printBackplaneFans();
  std::fflush(stdout);
  qslidrv_close_all();
  return 0;
}

int eye_map(int lane, int dev, int blk, int chn, int hstep, int vstep) {
  // A step of 0 would keep the loops from advancing, so it is refused before the receiver is
  // touched.
  if (hstep < 1 || vstep < 1) {
    log_msg(3, "eye map steps must be 1 or more (h %d, v %d)\n", hstep, vstep);
    return 1;
  }
  xcvr_a10_odi_setup(lane, dev, blk, chn);
  xcvr_a10_rmw_logged(lane, dev, blk, chn, 0x171, 0x1E, 0x16);
  // The centre row is measured once, the others twice. With vstep 5 the steps are 0, 5, 10 and 15,
  // giving seven rows; step 5 is logged as -5 with code 5, then as 5 with code 37.
  for (int v = 0; v <= kEyeLastV; v += vstep) {
    eyeRow(lane, dev, blk, chn, hstep, -v, v);
    if (v > 0) eyeRow(lane, dev, blk, chn, hstep, v, v + kEyeUpperCode);
  }
  qslidrv_close_all();
  return 0;
}
