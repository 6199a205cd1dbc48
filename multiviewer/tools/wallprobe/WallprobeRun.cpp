/*
 * Runs one maintenance option per call and turns its outcome into the tool's exit status.
 * wallprobe_run looks argv[1] up in two tables; runNamed takes the leading words, checks each
 * positional argument against the kind its table entry gives for that place, and collects the
 * results in a Call. The entry's action then reads the Call, works on the link, the register
 * window, the mailbox or the hardware model, and returns the status. Entries of the second table
 * need the model, which is filled just before their action runs. Checking comes first throughout,
 * so a mistyped command line ends with a message before an action starts.
 */
#include "multiviewer/tools/wallprobe/WallprobeRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
#include "platform/Options.h"

// Named rather than anonymous: the library is compiled as one unit.
namespace wallprobe_cli {

// The words an option accepts before its positional arguments.
enum class Lead {
  kNone,
  kLog,      // [--enable-log]
  kLogRaw,   // [--enable-log] and [--raw], in either order
  kLogLane,  // [--enable-log] [--lane=N]
};

// Declared ahead of its definition because Option holds an Action taking a Call, while Call in
// turn points back to its Option.
struct Call;
using Action = int (*)(Call&);

// An option's positional arguments, one letter each (see kKinds): a number
// that is not whole or does not fit where it goes is refused rather than cut
// to, or read as 0 for, another lane, device or register.
struct Option {
  const char* name;
  Lead lead;
  // Fewer arguments than this refuse the entry. Actions index their arguments without a bounds
  // check up to this count, so it has to cover every argument an action reads unconditionally.
  int need;              // positional arguments needed
  const char* kinds;     // what each positional argument may be; its length is the most taken
  // For --qsli-wr the kinds "ldbrw" give 5 places and 1023 repeats of 'w', so 1028 arguments at
  // most: four for the address and up to 1024 data words.
  int repeats;           // further arguments of the last kind that may follow
  const char* usage;     // the option's usage text (%s: the program path), or null
  // Must not be null when usage is null: printUsage dereferences it and synopsisOf builds a string
  // from it. An option without arguments gives "".
  const char* synopsis;  // the arguments, for the usage line of an option without a text
  bool window;           // reads the controller's register window
  // The result becomes the exit status and has to be 0 or more, because wallprobe_run takes a
  // negative one as "name not in this table" and goes on searching.
  Action action;
};

// Bounds both directions: the largest count kind 's' accepts for a read, and, through the repeats
// of --qsli-wr, the most data words of a write.
constexpr int kMaxLinkWords = 1024;  // words of one link transfer

struct Kind {
  char letter;
  // Both bounds are inclusive. takeArguments tells text from numbers by max alone, so a numeric
  // kind needs a max above 0.
  unsigned long long min, max;  // 0, 0: any text
  const char* what;             // what a word of this kind is, for an error line
};

// Lanes are the lane table's; devices, blocks and register addresses the
// widths the link request carries; channels and bytes the command words'.
const Kind kKinds[] = {
    {'l', 0, 15, "a lane from 0 to 15"},
    {'d', 0, 15, "a device from 0 to 15"},
    {'b', 0, 4095, "a block from 0 to 4095"},
    {'r', 0, 0xFFFF, "a 16-bit register address or field (0 to 0xffff)"},
    {'c', 0, 0xFF, "an 8-bit channel or field (0 to 0xff)"},
    {'w', 0, 0xFFFFFFFF, "a 32-bit word (0 to 0xffffffff)"},
    // count, time, head, flag: the action judges the value
    {'n', 0, 0x7FFFFFFF, "a number from 0 to 2147483647"},
    {'s', 1, kMaxLinkWords, "a word count from 1 to 1024"},
    {'q', 0, 15, "a block-protect value from 0 to 15"},
    {'o', 0, 1, "0 or 1"},
    {'t', 0, 0, "a name"},  // text: a file or queue name
};

// The caller uses the result without a null check, so each letter in an option's kinds string must
// have an entry in kKinds.
const Kind* kindOf(char letter) {
  for (const Kind& k : kKinds)
    if (k.letter == letter) return &k;
  return nullptr;
}

// What one table entry made of the command line. runNamed builds a new one for each entry it
// tries, so the words a refused form accepted do not carry over to the next form. The args point
// into argv and are not owned.
struct Call {
  hwm* h;
  const char* program;
  const Option* option;
  std::vector<const char*> args;          // the positional arguments
  std::vector<unsigned long long> values;  // and their numbers (0 for text)
  // Stays -1 when no --lane= word was given; the loaders behind --rem-fpga and --ddr-write receive
  // it in either case.
  int laneOverride = -1;
  // Set while parsing but acted on by runNamed only once the entry is accepted, just before the
  // action.
  bool log = false;
  bool raw = false;

  size_t count() const { return args.size(); }
  // The accessors below do not check the index; an argument beyond the option's needed count calls
  // for a test of count() or for integerOr.
  long number(size_t i) const { return static_cast<long>(values[i]); }
  // Suits kinds whose maximum fits an int. A 'w' value may reach 0xFFFFFFFF and belongs in word();
  // the crosspoint actions read a 'w' page this way but keep just its low 8 bits.
  int integer(size_t i) const { return static_cast<int>(values[i]); }
  uint32_t word(size_t i) const { return static_cast<uint32_t>(values[i]); }
  int integerOr(size_t i, int fallback) const { return i < count() ? integer(i) : fallback; }
  // lane, device and block from three arguments starting at `first`.
  qsli_dev device(size_t first) const { return {integer(first), integer(first + 1), integer(first + 2)}; }
  // lane and device from the first two arguments, with `blk`.
  qsli_dev laneDevice(int blk) const { return {integer(0), integer(1), blk}; }
};

// Returns 1 so that a caller can return the call itself as its exit status. A given or stored text
// serves as the printf format, so it must hold one %s, for the program path, and no other
// conversion.
int printUsage(const Call& c, const char* text = nullptr) {
  if (!text) text = c.option->usage;
  if (text) std::fprintf(stderr, text, c.program);
  else if (*c.option->synopsis) std::fprintf(stderr, "Usage: %s %s %s\n", c.program, c.option->name, c.option->synopsis);
  else std::fprintf(stderr, "Usage: %s %s\n", c.program, c.option->name);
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

constexpr int kRuControlBlock = 2;
constexpr int kRuDataBlock = 3;
constexpr int kLoopbackBlock = 1;
constexpr int kFrameStoreBlock = 51;
// Bridge block of crosspoint chip 0; the other chips follow, so chip 2 is at block 152.
constexpr int kXptBlock = 150;
constexpr int kXptChips = 3;
constexpr int kAeqRegister = 0x176;
constexpr int kFirstWord = 2;  // argv index of the first word after the option

// --- Link register access -------------------------------------------------

int qsliWr(Call& c) {
  // Cannot wrap below zero, since the option needs 5 arguments. With "1 0 2 0x10 7 8" there are 6
  // arguments, so 2 words, 7 and 8, go out from address 0x10.
  const size_t words = c.count() - 4;
  const qsli_dev d = c.device(0);
  const uint32_t addr = c.word(3);
  std::vector<uint32_t> data(words);
  for (size_t i = 0; i < words; ++i) data[i] = c.word(4 + i);
  std::printf("WR: Lane %d dev %d blk %d addr 0x%x:\n", d.lane, d.dev, d.blk, addr);
  // Flushed before the transfer, so the heading is already out if the link access stalls or the
  // process ends in it.
  std::fflush(stdout);
  const int r = dev_write_block(&d, static_cast<int>(addr), data.data(), static_cast<int>(words));
  // The driver's result is compared with the number of words, so a short write counts as a failure
  // and its result is printed.
  if (r == static_cast<int>(words)) std::printf("OK\n");
  else std::printf("failure (%d)\n", r);
  return r == static_cast<int>(words) ? 0 : 1;
}

int qsliRd(Call& c) {
  // Kind 's' has limited this to 1..1024, which bounds the buffer below and keeps it from being
  // empty.
  const long size = c.number(4);
  const qsli_dev d = c.device(0);
  const uint32_t addr = c.word(3);
  // --raw drops this heading and nothing else; the layout of the words stays the same.
  if (!c.raw) std::printf("Lane %d dev %d blk %d addr 0x%x:\n", d.lane, d.dev, d.blk, addr);
  std::fflush(stdout);
  std::vector<uint32_t> data(static_cast<size_t>(size));
  const int r = dev_read_block(&d, static_cast<int>(addr), data.data(), static_cast<int>(size));
  if (r == size) {
    for (long i = 0; i < size; ++i) {
      std::printf("0x%08x ", data[static_cast<size_t>(i)]);
      // Eight words to a line: 10 words give a line of 8 and one of 2, ended by the newline after
      // the loop. A multiple of 8 is therefore followed by an empty line.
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
  // A result of 0 or more counts as success; only a negative one gives status 1.
  return qsli_test(&d, c.integer(2), c.integer(3), c.integer(4), c.integer(5)) < 0 ? 1 : 0;
}

// The reset's result (the lane is one of the table's: the command line saw to it).
int laneReset(Call& c, int (*reset)(const qsli_dev*)) {
  // Just the lane comes from the command line; device and block are set to 0.
  const qsli_dev d{c.integer(0), 0, 0};
  return reset(&d) == 0 ? 0 : 1;
}
int qsliResetRemote(Call& c) { return laneReset(c, lane_reset_remote); }
int qsliReset(Call& c) { return laneReset(c, lane_reset); }

// Shares json_load_file with ddrWrite; the load mode is what tells register loading from DDR
// loading.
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
  // Both devices share the lane and device of the first two arguments and differ in the block: 2
  // for control, 3 for data. The constructor resets the run state, so it has to come before the
  // first remote-update call.
  explicit RuRun(const Call& c) : ctl(c.laneDevice(kRuControlBlock)), data(c.laneDevice(kRuDataBlock)) {
    ru_begin_run();
  }
  // To be read after the operation. The actions below ignore the operations' own results, which
  // are write counts or sector states, and rely on the failure count instead.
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
  // 4 is the full count of a good read. After anything less the value is printed as 0, and the
  // exit status is what tells a failed read from a register that holds 0.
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
  // The flash content goes to stdout as raw bytes, so this path must print nothing else there.
  // --cpld-rd runs this action too.
  rem_flash_read(&ru.ctl, &ru.data, c.word(2), c.word(3), stdout);
  return ru.status();
}

int ruWr(Call& c) {
  RuRun ru(c);
  // The path is taken from args, because a text argument has just a 0 in values.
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
  // Four arguments lie within the table's range of 3 to 5 but give a block without its bottom
  // flag, so they are refused here, before the run starts.
  if (c.count() == 4) return printUsage(c, kUsageRuProtectFour);
  RuRun ru(c);
  if (c.integer(2) != 0) {
    // The bottom flag becomes bit 4 above the 4-bit block value: block 9 with bottom 1 gives 1 *
    // 16 + 9 = 25, or 0x19, the same as the default for three arguments. The kinds 'q' and 'o'
    // limit the sum to 31, the top of the range rem_flash_protect takes.
    const uint32_t value = c.count() >= 5 ? c.word(4) * 16 + c.word(3) : 0x19;
    rem_flash_protect(&ru.ctl, value, 12);
  } else {
    // A lock of 0 clears the protection; a block and bottom given along with it are checked but
    // not used.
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
  // Also corrects the caller's chip number, so that its log line names the chip really addressed.
  // Chip 2 on frame type 3 gives block 152; on type 1 it gives block 150 and the number becomes 0.
  if (get_frame_type() != 3 || *chip < 0 || *chip >= kXptChips) *chip = 0;
  return {0, 0, kXptBlock + *chip};
}

int xptRd(Call& c) {
  int chip = c.integer(0);
  const qsli_dev d = xptChip(&chip);
  // The kinds let a full 32-bit word through, and the mask brings it to 8 bits: page 0x102 reads
  // page 2. The log line shows the masked values.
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

// Repeats two reads, registers 1 and 2 of page 0 on chip 0's bridge, 100 times and logs each, so
// that unsteady answers show up as differing lines.
int xptTest(Call&) {
  const qsli_dev d{0, 0, kXptBlock};
  for (int i = 0; i < 100; ++i) {
    log_msg(6, "XPT code %02x\n", xpt_spi_read(&d, 0, 1));
    log_msg(6, "XPT rev %02x\n", xpt_spi_read(&d, 0, 2));
  }
  return 0;
}

// Taking the array by reference fixes its length at 4 in the type, so a shorter array does not
// compile.
void logTemperatures(const char* label, const int (&t)[4]) {
  for (int i = 0; i < 4; ++i) log_msg(6, "%s %0d : %0d\n", label, i, t[i]);
}

int xptTemp(Call&) {
  // The frame type selects both which chips are read and how: types 1 and 4 read the main chip by
  // bands, types 2 and 5 read it with xpt_read_temperature, and any other value goes to the branch
  // for three chips.
  const int type = get_frame_type();
  const qsli_dev chip160{0, 0, kXptMainBlock}, chip48{0, 0, kXpt48Block}, chip36{0, 0, kXptSecondBlock};
  int t[4] = {};
  if (type == 1 || type == 4) {
    xpt_read_temp_bands(&chip160, t);
    logTemperatures("XPT Temperature", t);
  } else if (type == 2 || type == 5) {
    if (xpt_read_temperature(&chip160, t) == 0) logTemperatures("XPT Temperature", t);
  } else {
    // A failed read leaves out this chip's lines and the other two are still read. The array t is
    // reused, so each chip has to be logged before the next one is read.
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
  // Calibration has to come first: the single register read after it is meant to show the state it
  // leaves.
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
  // This option is in the table without the model, so runNamed does not call hwm_init_frame for
  // it. The frame type is therefore set here before the model is handed to print_fan_tach.
  c.h->frame.frame_type = get_frame_type();
  return print_fan_tach(c.h);
}

// --- Memories, DDR and heads ----------------------------------------------------

int memTest(Call& c, int window, const char* name) {
  // The third argument is optional and defaults to 100. The window number selects the memory, 0
  // for PL and 1 for SRAM, and the name passed along has to match it.
  return mem_test(window, name, c.number(0), c.number(1), c.count() > 2 ? c.number(2) : 100);
}
int plTest(Call& c) { return memTest(c, 0, "PL"); }
int sramTest(Call& c) { return memTest(c, 1, "SRAM"); }

int ddrTest(Call& c) {
  const qsli_dev d = c.device(0);
  return ddr_test(&d, c.word(3), c.number(4));
}

int ddrInit(Call& c) {
  // Two views of the same FPGA: block 0 for the temperature, and the block from the command line
  // for the DDR calibration.
  const qsli_dev fpga = c.laneDevice(0), ddr = c.device(0);
  log_msg(6, "lane %d dev %d FPGA Temperature: %d \n", fpga.lane, fpga.dev, fpga_read_temperature(&fpga));
  ddr_calibrate(&ddr);
  return 0;
}

int fsInit(Call& c) {
  // The two set-ups address different blocks of one device: 51 for the frame store, 0 for the
  // audio delay.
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

// Touches no hardware and ends with status 1. Its three words are of the text kind, so they are
// counted but not parsed.
int scaleInit(Call&) {
  std::printf("** --scale-init DISABLED **\n");
  return 1;
}

int headInit(Call& c) {
  // The fourth argument is passed ahead of the third: "1 0 2 5" initialises the record with 5,
  // then 2. The order here has to follow the members of head_record, not the command line.
  const head_record record{c.laneDevice(0), c.integer(3), c.integer(2)};
  std::printf("dev_blk.lane %i, dev_blk.dev %i, hdcfg.output %i, hdcfg.head %i\n", record.dev.lane, record.dev.dev,
              record.output, record.head);
  std::fflush(stdout);
  return head_output_enable(&record, 1);
}

int b20to32Files(Call& c) { return b20to32(c.args[0], c.args[1]); }

// --- Mailbox and message queues --------------------------------------------------

int mailbox(MbxCommand command, uint32_t a = 0, uint32_t b = 0) {
  // The status is kept so that the mailbox is closed after a failed command as well as a good one.
  const int status = mbx_run(mbx_dev_mem_opener(), command, a, b);
  mbx_close();
  return status;
}
int mbxStats(Call&) { return mailbox(MbxCommand::kStats); }
int mbxXptPrint(Call&) { return mailbox(MbxCommand::kXptPrint); }
// The kinds 'c' and 'r' have already limited a to 8 bits and b to 16, the widths the mailbox word
// has for them.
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
    // Bit n of the mask stands for lane n. The test for lane < 32 comes first because shifting a
    // 32-bit value by 32 or more is undefined.
    const bool present = lane < 32 && (f.board_present_mask >> lane & 1u);
    if (lane != 0 && !present) continue;
    // Boards start at lane 1, so lane 3 uses boards[2]. A lane beyond the board table gets 0
    // devices, which keeps the index within the array.
    const int devices = lane == 0 ? 1 : (lane <= kHwmBoards ? f.boards[lane - 1].fpga_count : 0);
    for (int dev = 0; dev < devices; ++dev) {
      const qsli_dev d{lane, dev, 0};
      log_msg(6, "lane %d dev %d FPGA Temperature: %d \n", lane, dev, fpga_read_temperature(&d));
    }
  }
  return 0;
}

int xptDiagonal(Call& c) {
  // Both arguments may be left out and then count as 0.
  xpt_pattern_diagonal(c.h, c.integerOr(0, 0), c.integerOr(1, 0));
  return 0;
}

int xptOne2All(Call& c) {
  xpt_pattern_one_to_all(c.h, c.integerOr(0, 0), c.integerOr(1, 0));
  return 0;
}

int hardwareInit(Call& c) { return hardware_init_lane(c.h, c.integer(0)); }
// Here a true result means success, so it is turned round into an exit status.
int mbxWakeup(Call& c) { return mbx_wakeup(c.h) ? 0 : 1; }

int version(Call&) {
  // The time and date are those of compiling this source, so the text changes with each rebuild of
  // it.
  std::fprintf(stderr, "wallmaster Version %s \n", "1.0 build unknown " __TIME__ " " __DATE__);
  return 0;
}

// The options that work without the hardware model. Letters of the kinds:
// see kKinds.
constexpr Lead kNone = Lead::kNone, kLog = Lead::kLog;

// A name may have several entries, one per form. runNamed tries them in table order and the first
// that fits wins: --mbx-xpt with no argument prints, with two it sets. Such entries must stand
// next to each other, since listOptions drops a repeated name only when it directly follows the
// first.
const Option kBeforeModel[] = {
    {"--version", kNone, 0, "", 0, nullptr, "", false, version},
    {"--pl-test", kNone, 2, "nnn", 0, nullptr, "<offset> <count> [<every>]", false, plTest},
    {"--sram-test", kNone, 2, "nnn", 0, nullptr, "<offset> <count> [<every>]", false, sramTest},

    {"--rem-fpga", Lead::kLogLane, 1, "t", 0, nullptr, "[--enable-log] [--lane=N] <file>", false, remFpga},
    {"--qsli-wr", kLog, 5, "ldbrw", kMaxLinkWords - 1, kUsageQsliWr, nullptr, false, qsliWr},
    {"--qsli-rd", Lead::kLogRaw, 5, "ldbrs", 0, kUsageQsliRd, nullptr, false, qsliRd},
    {"--ru-reg-wr", kLog, 4, "ldnw", 0, kUsageRuRegWr, nullptr, false, ruRegWr},
    {"--ru-reg-rd", kLog, 3, "ldn", 0, kUsageRuAddr, nullptr, false, ruRegRd},
    {"--ru-reconfig-addr", kLog, 3, "ldw", 0, kUsageRuAddr, nullptr, false, ruReconfigAddr},
    {"--ru-reconfig", kLog, 3, "ldw", 0, kUsageRuAddr, nullptr, false, ruReconfig},
    {"--ru-rd", kLog, 4, "ldww", 0, kUsageRuSize, nullptr, false, ruRd},
    {"--cpld-rd", kLog, 4, "ldww", 0, kUsageRuSize, nullptr, false, ruRd},
    {"--ru-wr", kLog, 4, "ldwt", 0, kUsageRuFile, nullptr, false, ruWr},
    {"--ru-ver", kLog, 2, "ld", 0, kUsageRuVer, nullptr, false, ruVer},
    {"--ru-erase", kLog, 4, "ldww", 0, kUsageRuSize, nullptr, false, ruErase},
    {"--ru-protect", kLog, 3, "ldwqo", 0, kUsageRuProtect, nullptr, false, ruProtect},
    {"--cpld-wr", kLog, 4, "ldwt", 0, kUsageRuFile, nullptr, false, cpldWr},
    {"--cpld-erase", kLog, 3, "ldn", 0, kUsageCpldFactory, nullptr, false, cpldErase},
    {"--cpld-reconfig", kLog, 3, "ldn", 0, kUsageCpldFactory, nullptr, false, cpldReconfig},
    {"--rm-dump", kNone, 1, "t", 0, nullptr, "<file>", false, rmDump},
    {"--xpt-temp", kNone, 0, "", 0, nullptr, "", true, xptTemp},
    {"--gxb-s5-rd", kNone, 7, "ldbcrnn", 0, nullptr, "<lane> <dev> <blk> <chn> <addr> <count> <space>", false, gxbS5Rd},
    {"--gxb-a10-rd", kNone, 6, "ldbcrn", 0, nullptr, "<lane> <dev> <blk> <chn> <addr> <count>", false, gxbA10Rd},
    {"--gxb-a10-aeq", kNone, 4, "ldbc", 0, nullptr, "<lane> <dev> <blk> <chn>", false, gxbA10Aeq},
    {"--gxb-a10-wr-rx", kNone, 7, "ldbcrww", 0, nullptr, "<lane> <dev> <blk> <chn> <off> <mask> <value>", false,
     gxbA10WrRx},
    {"--gxb-a10-eyeq-rx", kNone, 6, "ldbcnn", 0, nullptr, "<lane> <dev> <blk> <chn> <hstep> <vstep>", false,
     gxbA10EyeqRx},
    {"--gxb-a10-dfe", kNone, 5, "ldbcn", 0, nullptr, "<lane> <dev> <blk> <chn> <preset>", false, gxbA10Dfe},
    {"--fan-tach", kNone, 0, "", 0, nullptr, "", true, fanTach},
    // A chip above 2 means chip 0, and page and register count modulo 256.
    {"--xpt-rd", kNone, 3, "nww", 0, nullptr, "<chip> <page> <reg>", true, xptRd},
    {"--xpt-wr", kNone, 4, "nwww", 0, nullptr, "<chip> <page> <reg> <value>", true, xptWr},
    {"--xpt-test", kNone, 0, "", 0, nullptr, "", false, xptTest},
    {"--audio-test", kNone, 1, "l", 0, nullptr, "<lane>", false, audioTest},
    {"--qsli-test", kNone, 6, "ldnnrn", 0, nullptr, "<lane> <dev> <count> <size> <addr> <ms>", false, qsliTest},
    {"--qsli-reset-remote", kNone, 1, "l", 0, nullptr, "<lane>", false, qsliResetRemote},
    {"--qsli-reset", kNone, 1, "l", 0, nullptr, "<lane>", false, qsliReset},
    {"--read-txt-lut", kNone, 1, "n", 0, nullptr, "<head>", false, readTxtLut},
    {"--read-graph-lut", kNone, 1, "n", 0, nullptr, "<head>", false, readGraphLut},

    {"--ddr-test", kNone, 5, "ldbwn", 0, nullptr, "<lane> <dev> <blk> <addr> <size>", false, ddrTest},
    {"--ddr-init", kNone, 3, "ldb", 0, nullptr, "<lane> <dev> <blk>", false, ddrInit},
    {"--fs-init", kNone, 2, "ld", 0, nullptr, "<lane> <dev>", false, fsInit},
    {"--ddr-write", Lead::kLogLane, 1, "t", 0, nullptr, "[--enable-log] [--lane=N] <file>", false, ddrWrite},
    {"--ddr-read", kLog, 5, "ldbwn", 0, nullptr, "[--enable-log] <lane> <dev> <blk> <addr> <size>", false, ddrRead},
    {"--scale-init", kNone, 3, "ttt", 0, nullptr, "<a> <b> <c>", false, scaleInit},
    {"--head-init", kNone, 4, "ldnn", 0, nullptr, "<lane> <dev> <output> <head>", false, headInit},

    {"--mq-unlink", kNone, 1, "t", 0, nullptr, "<name>", false, mqUnlink},
    {"--b20to32", kNone, 2, "tt", 0, nullptr, "<infile> <outfile>", false, b20to32Files},
    // The mailbox word holds a in 8 bits and b in 16.
    {"--mbx-xpt", kNone, 0, "", 0, nullptr, "[<a> <b>]", false, mbxXptPrint},
    {"--mbx-xpt", kNone, 2, "cr", 0, nullptr, "[<a> <b>]", false, mbxXpt},
    {"--mbx-xpt-inp-remap", kNone, 2, "cr", 0, nullptr, "<a> <b>", false, mbxXptRemap},
    {"--mbx", kNone, 0, "", 0, nullptr, "", false, mbxStats},
    {"--mbx-stopfm", kNone, 0, "", 0, nullptr, "", false, mbxStopFm},
    {"--mbx-startfm", kNone, 0, "", 0, nullptr, "", false, mbxStartFm},
};

// The options that need the model, filled by hwm_init_frame once their
// command line was found good.
const Option kWithModel[] = {
    {"--slots-hw", kNone, 0, "", 0, nullptr, "", true, slotsHw},
    {"--slots-up", kNone, 0, "", 0, nullptr, "", true, slotsUp},
    {"--slots-app", kNone, 0, "", 0, nullptr, "", true, slotsApp},
    {"--slots-io-dn", kNone, 0, "", 0, nullptr, "", true, slotsIoDn},
    {"--slots-dn", kNone, 0, "", 0, nullptr, "", true, slotsDn},
    {"--slots-all", kNone, 0, "", 0, nullptr, "", true, slotsAll},
    {"--svn-raw", kNone, 0, "", 0, nullptr, "", true, svnRaw},
    {"--svn", kNone, 0, "", 0, nullptr, "", true, svn},
    {"--read-svn", kNone, 0, "", 0, nullptr, "", true, readSvn},
    {"--fpga-temp", kNone, 0, "", 0, nullptr, "", true, fpgaTemp},
    {"--xpt-diagonal", kNone, 0, "nn", 0, nullptr, "[<offset> [<second>]]", true, xptDiagonal},
    {"--xpt-one2all", kNone, 0, "nn", 0, nullptr, "[<source> [<second>]]", true, xptOne2All},
    {"--hardware-init", kNone, 1, "l", 0, nullptr, "<lane>", true, hardwareInit},
    {"--mbx-wakeup", kNone, 0, "", 0, nullptr, "", true, mbxWakeup},
};

bool is(const char* word, const char* text) { return std::strcmp(word, text) == 0; }

// An option with empty kinds and no repeats takes none.
int most(const Option& o) { return static_cast<int>(std::strlen(o.kinds)) + o.repeats; }

// Takes the words before the positional arguments; the index of the first
// positional one, or -1 when a --lane= word holds no lane (`why` says so).
int takeLeadingWords(const Option& o, int argc, char** argv, Call* c, std::string* why) {
  int at = kFirstWord;
  if (o.lead == Lead::kNone) return at;
  if (o.lead == Lead::kLogRaw) {
    // Takes each word at most once. A second --enable-log ends the loop and is then judged as the
    // first positional argument, where the lane kind refuses it. "--enable-log --raw 1 0 2 0 4"
    // gives index 4.
    for (; at < argc && at < kFirstWord + 2; ++at) {
      if (!c->log && is(argv[at], "--enable-log")) c->log = true;
      else if (!c->raw && is(argv[at], "--raw")) c->raw = true;
      else break;
    }
    return at;
  }
  // Here the order is fixed. In "--lane=3 --enable-log file" the log word is no longer looked for
  // after the lane, so two words are left for one place and the line is refused.
  if (at < argc && is(argv[at], "--enable-log")) {
    c->log = true;
    ++at;
  }
  if (o.lead == Lead::kLogLane && at < argc && std::strncmp(argv[at], "--lane=", 7) == 0) {
    unsigned long long lane = 0;
    // The 7 skips the length of "--lane=", so the parser sees just the number.
    if (!zorvix::parseToolNumber(argv[at] + 7, kDevLanes - 1, lane)) {
      *why = std::string("'") + argv[at] + "' holds no lane from 0 to 15";
      return -1;
    }
    c->laneOverride = static_cast<int>(lane);
    ++at;
  }
  return at;
}

// Takes the positional arguments, each checked against its kind. False when
// one is missing, one is too many, or one is not what its place takes (`why`
// names that one).
bool takeArguments(const Option& o, int first, int argc, char** argv, Call* c, std::string* why) {
  const int given = argc - first;
  // A wrong count leaves the reason empty, so the user gets the usage line alone; a wrong word is
  // named as well.
  if (given < o.need || given > most(o)) return false;
  const size_t kinds = std::strlen(o.kinds);
  for (int i = 0; i < given; ++i) {
    // Arguments past the end of the kinds reuse the last letter: with "ldbrw" the eighth argument
    // has i = 7, limited to 4, so 'w'. Empty kinds would make kinds - 1 wrap, but such an option
    // takes no arguments and never enters the loop, as long as its repeats stay 0.
    const Kind* k = kindOf(o.kinds[std::min(size_t(i), kinds - 1)]);
    const char* word = argv[first + i];
    unsigned long long value = 0;
    // Text skips the parsing and keeps value 0. The lower bound matters for kind 's', where a
    // count of 0 parses well but is refused.
    if (k->max != 0 && (!zorvix::parseToolNumber(word, k->max, value) || value < k->min)) {
      *why = "argument " + std::to_string(i + 1) + ", '" + word + "', is not " + k->what;
      return false;
    }
    // Both lists grow together, which keeps an argument's text and number at the same index.
    c->args.push_back(word);
    c->values.push_back(value);
  }
  return true;
}

// Runs the option of `table` named argv[1] whose arguments the command line
// gives (an option may have one entry per argument count); with none of them
// good, the first entry's usage. Nothing reaches the frame or its link before
// the whole command line was found good. -1 when the table has no such name.
int runNamed(const Option* table, size_t size, bool needsModel, hwm* h, int argc, char** argv, bool windowMapped) {
  const Option* named = nullptr;
  std::string why;  // the first word found wrong, if any
  for (const Option* o = table; o != table + size; ++o) {
    if (!is(o->name, argv[1])) continue;
    // The first entry with the name supplies the usage if no form fits.
    if (!named) named = o;
    Call c{h, argv[0], o, {}, {}};
    std::string wrong;
    const int first = takeLeadingWords(*o, argc, argv, &c, &wrong);
    if (first < 0 || !takeArguments(*o, first, argc, argv, &c, &wrong)) {
      // Keeps the first real reason; a form refused for its count leaves this empty for a later
      // one to fill. With "--mbx-xpt 300 1" the form without arguments gives no reason, and the
      // second reports that 300 is not an 8-bit value.
      if (why.empty()) why = wrong;
      continue;
    }
    // Checked after the arguments, so a wrong command line gets its own message even when the
    // window is missing.
    if (o->window && !windowMapped) {
      std::fprintf(stderr, "%s: the register window /dev/uio0 could not be mapped\n", o->name);
      return 1;
    }
    // The model is filled once the form is accepted and the window is known to be there, because
    // the action reads it right away.
    if (needsModel) hwm_init_frame(h, 0);
    if (c.log) set_link_log_enable(1);
    return o->action(c);
  }
  // Different from the refusals below: -1 lets wallprobe_run try the next table, while a known
  // name with wrong arguments ends the search.
  if (!named) return -1;
  // Given nothing at all, an option with a usage text has nothing to do.
  if (argc == kFirstWord && named->usage) return 0;
  if (!why.empty()) std::fprintf(stderr, "wallprobe: %s: %s\n", named->name, why.c_str());
  const Call c{h, argv[0], named, {}, {}};
  return printUsage(c);
}

template <size_t N>
int runNamed(const Option (&table)[N], bool needsModel, hwm* h, int argc, char** argv, bool windowMapped) {
  // The array length comes from the type, so a table can grow without a count to keep in step.
  return runNamed(table, N, needsModel, h, argc, argv, windowMapped);
}

// An option's arguments as its usage shows them.
std::string synopsisOf(const Option& o) {
  if (!o.usage) return o.synopsis;
  // Cuts the stored usage down to its arguments: the text of --ru-ver becomes "[--enable-log]
  // <lane> <dev>", without the program part and the trailing space and newline.
  std::string text = o.usage;
  const std::string lead = "Usage: %s ";
  if (text.compare(0, lead.size(), lead) == 0) text.erase(0, lead.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

template <size_t N>
void listOptions(std::FILE* out, const Option (&table)[N]) {
  const char* last = "";
  for (const Option& o : table) {
    // Compares with the previous name only, which is enough while the forms of one option are
    // neighbours in the table.
    if (is(o.name, last)) continue;  // one line for an option with a form per argument count
    last = o.name;
    const std::string synopsis = synopsisOf(o);
    std::fprintf(out, "  %s%s%s\n", o.name, synopsis.empty() ? "" : " ", synopsis.c_str());
  }
}

}  // namespace wallprobe_cli

// The caller has to ask this before wallprobe_run, which has no entry for either word and would
// report it as unrecognised. A further argument makes the answer false.
bool wallprobe_help_asked(int argc, char** argv) {
  using wallprobe_cli::is;
  return argc == 2 && (is(argv[1], "--help") || is(argv[1], "-h"));
}

void wallprobe_usage(std::FILE* out, const char* program) {
  using namespace wallprobe_cli;
  std::fprintf(out,
               "Usage: %s <option> [<arguments>]\n"
               "The multiviewer card's maintenance tool: one action a run. Numbers take any C base\n"
               "(0x10, 010, 8). On a simulated frame: ZORVIX_ROOT=<root> ZORVIX_SIMULATED=1, and\n"
               "ZORVIX_SEM_KEY_BASE=<n> for the link semaphores' keys.\n"
               "Options:\n",
               program);
  listOptions(out, kBeforeModel);
  listOptions(out, kWithModel);
  std::fputs("  --bist, --anc-producer    accepted, nothing done\n", out);
}

// Runs the option in argv[1] and returns the exit status. The model h is passed through to the
// actions and is filled here only for an option of the second table.
int wallprobe_run(hwm* h, int argc, char** argv, bool windowMapped) {
  using namespace wallprobe_cli;
  const char* program = argc > 0 && argv[0] ? argv[0] : "wallprobe";
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s <option> [<arguments>]\n", program);
    return 1;
  }
  int status = runNamed(kBeforeModel, false, h, argc, argv, windowMapped);
  // Each entry of this table asks for the register window, so without it runNamed stops with
  // status 1 before the model would be filled.
  if (status < 0) status = runNamed(kWithModel, windowMapped, h, argc, argv, windowMapped);
  if (status >= 0) return status;
  const char* option = argv[1];
  // --bist must match exactly, while --anc-producer is compared over its 14 characters, so a
  // longer word starting with it is accepted too. Further arguments are ignored.
  if (std::strcmp(option, "--bist") == 0 || std::strncmp(option, "--anc-producer", 14) == 0) return 0;
  std::printf(" Unrecognised tool option = '%s;'\n", option);
  // Flushed so that this line comes out ahead of the usage on stderr when both go to the same
  // place.
  std::fflush(stdout);
  std::fprintf(stderr, "Usage: %s <option> [<arguments>]\n", program);
  return 1;
}
