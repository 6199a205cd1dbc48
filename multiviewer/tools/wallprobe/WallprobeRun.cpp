#include "multiviewer/tools/wallprobe/WallprobeRun.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/qslidrv/QslidrvLink.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/LinkMonitor.h"
#include "multiviewer/linkengine/LinkTests.h"
#include "multiviewer/linkengine/XcvrCommands.h"
#include "multiviewer/linkengine/XptSpi.h"
#include "multiviewer/tools/wallprobe/FrameDiagnostics.h"
#include "multiviewer/tools/wallprobe/LinkTest.h"
#include "multiviewer/tools/wallprobe/LoadFiles.h"
#include "multiviewer/tools/wallprobe/Mailbox.h"
#include "multiviewer/tools/wallprobe/MemTests.h"
#include "multiviewer/tools/wallprobe/RemoteUpdate.h"

// Named rather than anonymous: the library is compiled as one unit.
namespace wallprobe_cli {

// The words an option accepts before its positional arguments.
enum class Lead {
  kNone,
  kLog,      // [--enable-log]
  kLogRaw,   // [--enable-log] and [--raw], in either order
  kLogLane,  // [--enable-log] [--lane=N]
};

// How the option is matched against the number of command-line words.
enum class Words { kAny, kAtLeast, kExactly };

struct Call;
using Action = int (*)(Call&);

struct Option {
  const char* name;
  Words words;
  int argc;  // for kAtLeast and kExactly
  Lead lead;
  int need;            // positional arguments needed
  const char* usage;   // the option's usage text (%s: the program path), or null
  const char* synopsis;  // the arguments, for the usage line of an option without a text
  bool window;         // reads the controller's register window
  Action action;
};

struct Call {
  hwm* h;
  const char* program;
  const Option* option;
  std::vector<const char*> args;  // the positional arguments
  int laneOverride = -1;
  bool raw = false;

  size_t count() const { return args.size(); }
  long number(size_t i) const { return std::strtol(args[i], nullptr, 0); }
  int integer(size_t i) const { return static_cast<int>(number(i)); }
  uint32_t word(size_t i) const { return static_cast<uint32_t>(std::strtoul(args[i], nullptr, 0)); }
  int integerOr(size_t i, int fallback) const { return i < count() ? integer(i) : fallback; }
  // lane, device and block from three arguments starting at `first`.
  qsli_dev device(size_t first) const { return {integer(first), integer(first + 1), integer(first + 2)}; }
  // lane and device from the first two arguments, with `blk`.
  qsli_dev laneDevice(int blk) const { return {integer(0), integer(1), blk}; }
};

int printUsage(const Call& c, const char* text = nullptr) {
  if (!text) text = c.option->usage;
  if (text) std::fprintf(stderr, text, c.program);
  else std::fprintf(stderr, "Usage: %s %s %s\n", c.program, c.option->name, c.option->synopsis);
  return 1;
}

const char kUsageQsliWr[] = "Usage: %s [--enable-log] <lane> <dev> <blk> <addr> <data1>  ...\n";
const char kUsageQsliRd[] = "Usage: %s [--enable-log] [--raw] <lane> <dev> <blk> <addr> <size>\n";
const char kUsageRuRegWr[] = "Usage: %s [--enable-log] <lane> <dev> <addr> <val>\n";
const char kUsageRuAddr[] = "Usage: %s [--enable-log] <lane> <dev> <addr>\n";
const char kUsageRuSize[] = "Usage: %s [--enable-log] <lane> <dev> <addr> <size>\n";
const char kUsageRuFile[] = "Usage: %s [--enable-log] <lane> <dev> <addr> <filename>\n";
const char kUsageRuVer[] = "Usage: %s [--enable-log] <lane> <dev> \n";
const char kUsageRuProtect[] = "Usage: %s [--enable-log] <lane> <dev> <lock> [<block> <bottom>]\n";
const char kUsageRuProtectFour[] = "Usage: %s [--enable-log] <lane> <dev> <lock> <block> <bottom>\n";
const char kUsageCpldFactory[] = "Usage: %s [--enable-log] <lane> <dev> <factory>\n";

constexpr int kMaxLinkWords = 1024;
constexpr int kRuControlBlock = 2;
constexpr int kRuDataBlock = 3;
constexpr int kLoopbackBlock = 1;
constexpr int kFrameStoreBlock = 51;
constexpr int kXptBlock = 150;
constexpr int kXptChips = 3;
constexpr int kAeqRegister = 0x176;
constexpr int kFirstWord = 2;  // argv index of the first word after the option

// --- Link register access -------------------------------------------------

int qsliWr(Call& c) {
  const size_t words = c.count() - 4;
  if (words > size_t(kMaxLinkWords)) return printUsage(c);
  const qsli_dev d = c.device(0);
  const uint32_t addr = c.word(3);
  std::vector<uint32_t> data(words);
  for (size_t i = 0; i < words; ++i) data[i] = c.word(4 + i);
  std::printf("WR: Lane %d dev %d blk %d addr 0x%x:\n", d.lane, d.dev, d.blk, addr);
  std::fflush(stdout);
  const int r = dev_write_block(&d, static_cast<int>(addr), data.data(), static_cast<int>(words));
  if (r == static_cast<int>(words)) std::printf("OK\n");
  else std::printf("failure (%d)\n", r);
  return r == static_cast<int>(words) ? 0 : 1;
}

int qsliRd(Call& c) {
  const long size = c.number(4);
  if (size < 1 || size > kMaxLinkWords) return printUsage(c);
  const qsli_dev d = c.device(0);
  const uint32_t addr = c.word(3);
  if (!c.raw) std::printf("Lane %d dev %d blk %d addr 0x%x:\n", d.lane, d.dev, d.blk, addr);
  std::fflush(stdout);
  std::vector<uint32_t> data(static_cast<size_t>(size));
  const int r = dev_read_block(&d, static_cast<int>(addr), data.data(), static_cast<int>(size));
  if (r == size) {
    for (long i = 0; i < size; ++i) {
      std::printf("0x%08x ", data[static_cast<size_t>(i)]);
      if ((i + 1) % 8 == 0) std::printf("\n");
    }
  } else {
    std::printf("failure (%d)\n", r);
  }
  std::printf("\n");
  return r == size ? 0 : 1;
}

int qsliTest(Call& c) {
  const qsli_dev d = c.laneDevice(kLoopbackBlock);
  return qsli_test(&d, c.integer(2), c.integer(3), c.integer(4), c.integer(5)) < 0 ? 1 : 0;
}

// The reset's result; a lane the table does not hold is said here, as the
// link layer refuses it without a word.
int laneReset(Call& c, int (*reset)(const qsli_dev*)) {
  const qsli_dev d{c.integer(0), 0, 0};
  const int r = reset(&d);
  if (r == -1 && (d.lane < 0 || d.lane >= kDevLanes)) std::fprintf(stderr, "lane %d is outside 0 to 15\n", d.lane);
  return r == 0 ? 0 : 1;
}
int qsliResetRemote(Call& c) { return laneReset(c, lane_reset_remote); }
int qsliReset(Call& c) { return laneReset(c, lane_reset); }

int remFpga(Call& c) { return json_load_file(c.args[0], LoadMode::kRegister, c.laneOverride); }
int rmDump(Call& c) { return dump_replay(c.args[0]); }
int audioTest(Call& c) {
  audio_links_check(c.integer(0));
  return 0;
}
int readTxtLut(Call& c) { return read_text_lut(c.integer(0)); }
int readGraphLut(Call& c) { return read_graph_lut(c.integer(0)); }

// --- Remote flash, remote update and CPLD -----------------------------------

// Each operation starts a fresh run; any failure it logged ends with status 1.
struct RuRun {
  qsli_dev ctl, data;
  explicit RuRun(const Call& c) : ctl(c.laneDevice(kRuControlBlock)), data(c.laneDevice(kRuDataBlock)) {
    ru_begin_run();
  }
  int status() const { return ru_failures() != 0 ? 1 : 0; }
};

int ruRegWr(Call& c) {
  RuRun ru(c);
  ru_reg_wr(&ru.ctl, c.integer(2), c.word(3));
  return ru.status();
}

int ruRegRd(Call& c) {
  RuRun ru(c);
  uint32_t value = 0;
  if (ru_reg_rd(&ru.ctl, c.integer(2), &value) != 4) value = 0;
  std::fprintf(stderr, "read %08x\n", value);
  return ru.status();
}

int ruReconfigAddr(Call& c) {
  RuRun ru(c);
  ru_reconfig_addr(&ru.ctl, c.word(2));
  return ru.status();
}

int ruReconfig(Call& c) {
  RuRun ru(c);
  ru_reconfig(&ru.ctl, c.word(2));
  return ru.status();
}

int ruRd(Call& c) {
  RuRun ru(c);
  rem_flash_read(&ru.ctl, &ru.data, c.word(2), c.word(3), stdout);
  return ru.status();
}

int ruWr(Call& c) {
  RuRun ru(c);
  rem_flash_write(&ru.ctl, &ru.data, c.word(2), c.args[3]);
  return ru.status();
}

int ruVer(Call& c) {
  RuRun ru(c);
  ru_version(&ru.ctl, true);
  return ru.status();
}

int ruErase(Call& c) {
  RuRun ru(c);
  rem_flash_erase(&ru.ctl, c.word(2), c.word(3));
  return ru.status();
}

int ruProtect(Call& c) {
  if (c.count() == 4) return printUsage(c, kUsageRuProtectFour);
  RuRun ru(c);
  if (c.integer(2) != 0) {
    const uint32_t value = c.count() >= 5 ? c.word(4) * 16 + c.word(3) : 0x19;
    rem_flash_protect(&ru.ctl, value, 12);
  } else {
    rem_flash_protect(&ru.ctl, 0, 0);
  }
  return ru.status();
}

int cpldWr(Call& c) {
  RuRun ru(c);
  rem_cpld_write(&ru.ctl, &ru.data, c.word(2), c.args[3]);
  return ru.status();
}

int cpldErase(Call& c) {
  RuRun ru(c);
  rem_cpld_erase(&ru.ctl, c.integer(2));
  return ru.status();
}

int cpldReconfig(Call& c) {
  RuRun ru(c);
  rem_cpld_reconfig(&ru.ctl, c.integer(2));
  return ru.status();
}

// --- Crosspoint chips --------------------------------------------------------

// The chip's bridge: chips 0..2 on the 5-RU frame (another number: 0), chip 0
// on every other frame.
qsli_dev xptChip(int* chip) {
  if (get_frame_type() != 3 || *chip < 0 || *chip >= kXptChips) *chip = 0;
  return {0, 0, kXptBlock + *chip};
}

int xptRd(Call& c) {
  int chip = c.integer(0);
  const qsli_dev d = xptChip(&chip);
  const int page = c.integer(1) & 0xFF;
  const uint32_t reg = c.word(2) & 0xFF;
  const uint32_t value = xpt_spi_read(&d, page, reg);
  log_msg(6, "XPT %01d read @ %02x.%02x: %02x\n", chip, page, reg, value & 0xFF);
  return 0;
}

int xptWr(Call& c) {
  int chip = c.integer(0);
  const qsli_dev d = xptChip(&chip);
  const int page = c.integer(1) & 0xFF;
  const uint32_t reg = c.word(2) & 0xFF;
  const uint32_t value = c.word(3) & 0xFF;
  xpt_spi_write(&d, page, reg, value);
  log_msg(6, "XPT %01d write @ %02x.%02x: %02x\n", chip, page, reg, value);
  return 0;
}

int xptTest(Call&) {
  const qsli_dev d{0, 0, kXptBlock};
  for (int i = 0; i < 100; ++i) {
    log_msg(6, "XPT code %02x\n", xpt_spi_read(&d, 0, 1));
    log_msg(6, "XPT rev %02x\n", xpt_spi_read(&d, 0, 2));
  }
  return 0;
}

void logTemperatures(const char* label, const int (&t)[4]) {
  for (int i = 0; i < 4; ++i) log_msg(6, "%s %0d : %0d\n", label, i, t[i]);
}

int xptTemp(Call&) {
  const int type = get_frame_type();
  const qsli_dev chip160{0, 0, kXptMainBlock}, chip48{0, 0, kXpt48Block}, chip36{0, 0, kXptSecondBlock};
  int t[4] = {};
  if (type == 1 || type == 4) {
    xpt_read_temp_bands(&chip160, t);
    logTemperatures("XPT Temperature", t);
  } else if (type == 2 || type == 5) {
    if (xpt_read_temperature(&chip160, t) == 0) logTemperatures("XPT Temperature", t);
  } else {
    if (xpt_read_temperature(&chip160, t) == 0) logTemperatures("XPT 160 Temperature", t);
    xpt_read_temp_bands(&chip48, t);
    logTemperatures("XPT 48 Temperature", t);
    xpt_read_temp_bands(&chip36, t);
    logTemperatures("XPT 36 Temperature", t);
  }
  return 0;
}

// --- Transceivers: lane, device, block and channel first ---------------------

int gxbS5Rd(Call& c) {
  uint32_t values[8] = {};
  xcvr_read_space(c.integer(0), c.integer(1), c.integer(2), c.integer(3), c.word(4), c.integer(5), c.integer(6),
                  values);
  return 0;
}

int gxbA10Rd(Call& c) {
  uint32_t values[8] = {};
  xcvr_a10_read_regs(c.integer(0), c.integer(1), c.integer(2), c.integer(3), c.word(4), c.integer(5), values);
  return 0;
}

int gxbA10Aeq(Call& c) {
  uint32_t values[8] = {};
  xcvr_a10_rx_calibrate(c.integer(0), c.integer(1), c.integer(2), c.integer(3));
  xcvr_a10_read_regs(c.integer(0), c.integer(1), c.integer(2), c.integer(3), kAeqRegister, 1, values);
  return 0;
}

int gxbA10WrRx(Call& c) {
  xcvr_a10_rmw_logged(c.integer(0), c.integer(1), c.integer(2), c.integer(3), c.word(4), c.word(5), c.word(6));
  return 0;
}

int gxbA10EyeqRx(Call& c) {
  return eye_map(c.integer(0), c.integer(1), c.integer(2), c.integer(3), c.integer(4), c.integer(5));
}

int gxbA10Dfe(Call& c) {
  xcvr_a10_rx_preset("dfe", c.integer(0), c.integer(1), c.integer(2), c.integer(3), c.integer(4));
  return 0;
}

int fanTach(Call& c) {
  c.h->frame.frame_type = get_frame_type();
  return print_fan_tach(c.h);
}

// --- Memories, DDR and heads ----------------------------------------------------

int memTest(Call& c, int window, const char* name) {
  return mem_test(window, name, c.number(0), c.number(1), c.count() > 2 ? c.number(2) : 100);
}
int plTest(Call& c) { return memTest(c, 0, "PL"); }
int sramTest(Call& c) { return memTest(c, 1, "SRAM"); }

int ddrTest(Call& c) {
  const qsli_dev d = c.device(0);
  return ddr_test(&d, c.word(3), c.number(4));
}

int ddrInit(Call& c) {
  const qsli_dev fpga = c.laneDevice(0), ddr = c.device(0);
  log_msg(6, "lane %d dev %d FPGA Temperature: %d \n", fpga.lane, fpga.dev, fpga_read_temperature(&fpga));
  ddr_calibrate(&ddr);
  return 0;
}

int fsInit(Call& c) {
  const qsli_dev frameStore = c.laneDevice(kFrameStoreBlock), delay = c.laneDevice(0);
  ddr_fs_init(&frameStore);
  ddr_audio_delay_init(&delay);
  return 0;
}

int ddrWrite(Call& c) { return json_load_file(c.args[0], LoadMode::kDdr, c.laneOverride); }

int ddrRead(Call& c) {
  const qsli_dev d = c.device(0);
  return ddr_listing(&d, c.word(3), c.number(4));
}

int scaleInit(Call&) {
  std::printf("** --scale-init DISABLED **\n");
  return 1;
}

int headInit(Call& c) {
  const head_record record{c.laneDevice(0), c.integer(3), c.integer(2)};
  std::printf("dev_blk.lane %i, dev_blk.dev %i, hdcfg.output %i, hdcfg.head %i\n", record.dev.lane, record.dev.dev,
              record.output, record.head);
  std::fflush(stdout);
  return head_output_enable(&record, 1);
}

int b20to32Files(Call& c) { return b20to32(c.args[0], c.args[1]); }

// --- Mailbox and message queues --------------------------------------------------

int mailbox(MbxCommand command, uint32_t a = 0, uint32_t b = 0) {
  const int status = mbx_run(mbx_dev_mem_opener(), command, a, b);
  mbx_close();
  return status;
}
int mbxStats(Call&) { return mailbox(MbxCommand::kStats); }
int mbxXptPrint(Call&) { return mailbox(MbxCommand::kXptPrint); }
int mbxXpt(Call& c) { return mailbox(MbxCommand::kXpt, c.word(0), c.word(1)); }
int mbxXptRemap(Call& c) { return mailbox(MbxCommand::kXptInputRemap, c.word(0), c.word(1)); }
int mbxStopFm(Call&) { return mailbox(MbxCommand::kStopFm); }
int mbxStartFm(Call&) { return mailbox(MbxCommand::kStartFm); }
int mqUnlink(Call& c) { return mq_unlink_named(c.args[0]); }

// --- Options on the filled hardware model ---------------------------------------

int slotsHw(Call& c) { return print_slots(c.h, SlotKind::kExpected); }
int slotsUp(Call& c) { return print_slots(c.h, SlotKind::kPresent); }
int slotsApp(Call& c) { return print_slots(c.h, SlotKind::kApplication); }
int slotsIoDn(Call& c) { return print_slots(c.h, SlotKind::kIoDown); }
int slotsDn(Call& c) { return print_slots(c.h, SlotKind::kExpectedDown); }
int slotsAll(Call& c) { return print_slots(c.h, SlotKind::kAll); }

int svnRaw(Call& c) {
  std::printf("about to SVN !\n");
  return print_versions(c.h, false);
}
int svn(Call& c) { return print_versions(c.h, true); }
int readSvn(Call& c) { return print_svn_regs(c.h); }

// Lane 0 (the controller's one FPGA) and every present board lane's FPGAs.
int fpgaTemp(Call& c) {
  const hwm_frame& f = c.h->frame;
  for (int lane = 0; lane < f.total_links; ++lane) {
    const bool present = lane < 32 && (f.board_present_mask >> lane & 1u);
    if (lane != 0 && !present) continue;
    const int devices = lane == 0 ? 1 : (lane <= kHwmBoards ? f.boards[lane - 1].fpga_count : 0);
    for (int dev = 0; dev < devices; ++dev) {
      const qsli_dev d{lane, dev, 0};
      log_msg(6, "lane %d dev %d FPGA Temperature: %d \n", lane, dev, fpga_read_temperature(&d));
    }
  }
  return 0;
}

int xptDiagonal(Call& c) {
  xpt_pattern_diagonal(c.h, c.integerOr(0, 0), c.integerOr(1, 0));
  return 0;
}

int xptOne2All(Call& c) {
  xpt_pattern_one_to_all(c.h, c.integerOr(0, 0), c.integerOr(1, 0));
  return 0;
}

int hardwareInit(Call& c) { return hardware_init_lane(c.h, c.integer(0)); }
int mbxWakeup(Call& c) { return mbx_wakeup(c.h) ? 0 : 1; }

int version(Call&) {
  std::fprintf(stderr, "wallmaster Version %s \n", "1.0 build unknown " __TIME__ " " __DATE__);
  return 0;
}

// The options tested before the hardware model is filled, in the order they
// are tested: by option word, and for some by the number of words.
constexpr Words kAny = Words::kAny, kAtLeast = Words::kAtLeast, kExactly = Words::kExactly;
constexpr Lead kNone = Lead::kNone, kLog = Lead::kLog;

const Option kBeforeModel[] = {
    {"--version", kAtLeast, 2, kNone, 0, nullptr, "", false, version},
    {"--pl-test", kAtLeast, 4, kNone, 2, nullptr, "<offset> <count> [<every>]", false, plTest},
    {"--sram-test", kAtLeast, 4, kNone, 2, nullptr, "<offset> <count> [<every>]", false, sramTest},

    {"--rem-fpga", kAny, 0, Lead::kLogLane, 1, nullptr, "[--enable-log] [--lane=N] <file>", false, remFpga},
    {"--qsli-wr", kAny, 0, kLog, 5, kUsageQsliWr, nullptr, false, qsliWr},
    {"--qsli-rd", kAny, 0, Lead::kLogRaw, 5, kUsageQsliRd, nullptr, false, qsliRd},
    {"--ru-reg-wr", kAny, 0, kLog, 4, kUsageRuRegWr, nullptr, false, ruRegWr},
    {"--ru-reg-rd", kAny, 0, kLog, 3, kUsageRuAddr, nullptr, false, ruRegRd},
    {"--ru-reconfig-addr", kAny, 0, kLog, 3, kUsageRuAddr, nullptr, false, ruReconfigAddr},
    {"--ru-reconfig", kAny, 0, kLog, 3, kUsageRuAddr, nullptr, false, ruReconfig},
    {"--ru-rd", kAny, 0, kLog, 4, kUsageRuSize, nullptr, false, ruRd},
    {"--cpld-rd", kAny, 0, kLog, 4, kUsageRuSize, nullptr, false, ruRd},
    {"--ru-wr", kAny, 0, kLog, 4, kUsageRuFile, nullptr, false, ruWr},
    {"--ru-ver", kAny, 0, kLog, 2, kUsageRuVer, nullptr, false, ruVer},
    {"--ru-erase", kAny, 0, kLog, 4, kUsageRuSize, nullptr, false, ruErase},
    {"--ru-protect", kAny, 0, kLog, 3, kUsageRuProtect, nullptr, false, ruProtect},
    {"--cpld-wr", kAny, 0, kLog, 4, kUsageRuFile, nullptr, false, cpldWr},
    {"--cpld-erase", kAny, 0, kLog, 3, kUsageCpldFactory, nullptr, false, cpldErase},
    {"--cpld-reconfig", kAny, 0, kLog, 3, kUsageCpldFactory, nullptr, false, cpldReconfig},
    {"--rm-dump", kAny, 0, kNone, 1, nullptr, "<file>", false, rmDump},
    {"--xpt-temp", kAny, 0, kNone, 0, nullptr, "", true, xptTemp},
    {"--gxb-s5-rd", kAny, 0, kNone, 7, nullptr, "<lane> <dev> <blk> <chn> <addr> <count> <space>", false, gxbS5Rd},
    {"--gxb-a10-rd", kAny, 0, kNone, 6, nullptr, "<lane> <dev> <blk> <chn> <addr> <count>", false, gxbA10Rd},
    {"--gxb-a10-aeq", kAny, 0, kNone, 4, nullptr, "<lane> <dev> <blk> <chn>", false, gxbA10Aeq},
    {"--gxb-a10-wr-rx", kAny, 0, kNone, 7, nullptr, "<lane> <dev> <blk> <chn> <off> <mask> <value>", false,
     gxbA10WrRx},
    {"--gxb-a10-eyeq-rx", kAny, 0, kNone, 6, nullptr, "<lane> <dev> <blk> <chn> <hstep> <vstep>", false,
     gxbA10EyeqRx},
    {"--gxb-a10-dfe", kAny, 0, kNone, 5, nullptr, "<lane> <dev> <blk> <chn> <preset>", false, gxbA10Dfe},
    {"--fan-tach", kAny, 0, kNone, 0, nullptr, "", true, fanTach},
    {"--xpt-rd", kAny, 0, kNone, 3, nullptr, "<chip> <page> <reg>", true, xptRd},
    {"--xpt-wr", kAny, 0, kNone, 4, nullptr, "<chip> <page> <reg> <value>", true, xptWr},
    {"--xpt-test", kAny, 0, kNone, 0, nullptr, "", false, xptTest},
    {"--audio-test", kAny, 0, kNone, 1, nullptr, "<lane>", false, audioTest},
    {"--qsli-test", kAny, 0, kNone, 6, nullptr, "<lane> <dev> <count> <size> <addr> <ms>", false, qsliTest},
    {"--qsli-reset-remote", kAny, 0, kNone, 1, nullptr, "<lane>", false, qsliResetRemote},
    {"--qsli-reset", kAny, 0, kNone, 1, nullptr, "<lane>", false, qsliReset},
    {"--read-txt-lut", kAny, 0, kNone, 1, nullptr, "<head>", false, readTxtLut},
    {"--read-graph-lut", kAny, 0, kNone, 1, nullptr, "<head>", false, readGraphLut},

    {"--ddr-test", kExactly, 7, kNone, 5, nullptr, "", false, ddrTest},
    {"--ddr-init", kExactly, 5, kNone, 3, nullptr, "", false, ddrInit},
    {"--fs-init", kExactly, 4, kNone, 2, nullptr, "", false, fsInit},

    {"--ddr-write", kAny, 0, Lead::kLogLane, 1, nullptr, "[--enable-log] [--lane=N] <file>", false, ddrWrite},
    {"--ddr-read", kAny, 0, kLog, 5, nullptr, "[--enable-log] <lane> <dev> <blk> <addr> <size>", false, ddrRead},

    {"--scale-init", kExactly, 5, kNone, 3, nullptr, "", false, scaleInit},
    {"--head-init", kExactly, 6, kNone, 4, nullptr, "", false, headInit},

    {"--mq-unlink", kExactly, 3, kNone, 1, nullptr, "", false, mqUnlink},
    {"--b20to32", kExactly, 4, kNone, 2, nullptr, "", false, b20to32Files},
    {"--mbx-xpt", kExactly, 4, kNone, 2, nullptr, "", false, mbxXpt},
    {"--mbx-xpt-inp-remap", kExactly, 4, kNone, 2, nullptr, "", false, mbxXptRemap},
    {"--mbx", kExactly, 2, kNone, 0, nullptr, "", false, mbxStats},
    {"--mbx-xpt", kExactly, 2, kNone, 0, nullptr, "", false, mbxXptPrint},
    {"--mbx-stopfm", kExactly, 2, kNone, 0, nullptr, "", false, mbxStopFm},
    {"--mbx-startfm", kExactly, 2, kNone, 0, nullptr, "", false, mbxStartFm},
};

// The options tested once hwm_init_frame has filled the model.
const Option kWithModel[] = {
    {"--slots-hw", kAny, 0, kNone, 0, nullptr, "", true, slotsHw},
    {"--slots-up", kAny, 0, kNone, 0, nullptr, "", true, slotsUp},
    {"--slots-app", kAny, 0, kNone, 0, nullptr, "", true, slotsApp},
    {"--slots-io-dn", kAny, 0, kNone, 0, nullptr, "", true, slotsIoDn},
    {"--slots-dn", kAny, 0, kNone, 0, nullptr, "", true, slotsDn},
    {"--slots-all", kAny, 0, kNone, 0, nullptr, "", true, slotsAll},
    {"--svn-raw", kAny, 0, kNone, 0, nullptr, "", true, svnRaw},
    {"--svn", kAny, 0, kNone, 0, nullptr, "", true, svn},
    {"--read-svn", kAny, 0, kNone, 0, nullptr, "", true, readSvn},
    {"--fpga-temp", kAny, 0, kNone, 0, nullptr, "", true, fpgaTemp},
    {"--xpt-diagonal", kAny, 0, kNone, 0, nullptr, "[<offset> [<second>]]", true, xptDiagonal},
    {"--xpt-one2all", kAny, 0, kNone, 0, nullptr, "[<source> [<second>]]", true, xptOne2All},
    {"--hardware-init", kAny, 0, kNone, 1, nullptr, "<lane>", true, hardwareInit},
    {"--mbx-wakeup", kExactly, 2, kNone, 0, nullptr, "", true, mbxWakeup},
};

bool matches(const Option& o, const char* word, int argc) {
  if (std::strcmp(o.name, word) != 0) return false;
  switch (o.words) {
    case Words::kAny: return true;
    case Words::kAtLeast: return argc >= o.argc;
    case Words::kExactly: return argc == o.argc;
  }
  return false;
}

bool is(const char* word, const char* text) { return std::strcmp(word, text) == 0; }

// Takes the words before the positional arguments; the index of the first
// positional one.
int takeLeadingWords(const Option& o, int argc, char** argv, Call* c) {
  int at = kFirstWord;
  if (o.lead == Lead::kNone) return at;
  if (o.lead == Lead::kLogRaw) {
    bool log = false;
    for (; at < argc && at < kFirstWord + 2; ++at) {
      if (!log && is(argv[at], "--enable-log")) log = true;
      else if (!c->raw && is(argv[at], "--raw")) c->raw = true;
      else break;
    }
    if (log) set_link_log_enable(1);
    return at;
  }
  if (at < argc && is(argv[at], "--enable-log")) {
    set_link_log_enable(1);
    ++at;
  }
  if (o.lead == Lead::kLogLane && at < argc && std::strncmp(argv[at], "--lane=", 7) == 0) {
    c->laneOverride = static_cast<int>(std::strtol(argv[at] + 7, nullptr, 0));
    ++at;
  }
  return at;
}

int runOption(const Option& o, hwm* h, int argc, char** argv, bool windowMapped) {
  Call c{h, argv[0], &o, {}};
  for (int at = takeLeadingWords(o, argc, argv, &c); at < argc; ++at) c.args.push_back(argv[at]);
  if (static_cast<int>(c.count()) < o.need) {
    // Given nothing at all, an option with a usage text has nothing to do.
    if (argc == kFirstWord && o.usage) return 0;
    return printUsage(c);
  }
  if (o.window && !windowMapped) {
    std::fprintf(stderr, "%s: the register window /dev/uio0 could not be mapped\n", o.name);
    return 1;
  }
  return o.action(c);
}

}  // namespace wallprobe_cli

int wallprobe_run(hwm* h, int argc, char** argv, bool windowMapped) {
  using namespace wallprobe_cli;
  const char* program = argc > 0 && argv[0] ? argv[0] : "wallprobe";
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s <option> [<arguments>]\n", program);
    return 1;
  }
  const char* option = argv[1];
  for (const Option& o : kBeforeModel)
    if (matches(o, option, argc)) return runOption(o, h, argc, argv, windowMapped);
  // Unrecognised options fill the model too; a window that is not mapped has
  // nothing to fill it from.
  if (windowMapped) hwm_init_frame(h, 0);
  for (const Option& o : kWithModel)
    if (matches(o, option, argc)) return runOption(o, h, argc, argv, windowMapped);
  if (std::strcmp(option, "--bist") == 0 || std::strncmp(option, "--anc-producer", 14) == 0) return 0;
  std::printf(" Unrecognised tool option = '%s;'\n", option);
  return 1;
}
