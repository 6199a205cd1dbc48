/*
 * Reads, erases and programs the flash and CPLD of a remote device, and starts its
 * reconfiguration, through numbered registers of a control device, while chunk contents pass
 * through a separate data device. The flash and CPLD operations wait for the engine to be idle,
 * issue register writes and wait again, comparing the writes that went through with the number
 * expected. Version, setup and failure count live in gRun, which ru_begin_run clears for a new
 * run. A returned 0 does not always mean an error; ru_failures tells whether something went wrong.
 */
#include "multiviewer/tools/wallprobe/RemoteUpdate.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "multiviewer/cardlib/Log.h"

namespace {

enum Reg : int {
  kUpdateReg = 0,
  kReadStrobe = 1,
  kWriteStrobe = 2,
  kReadData = 3,
  kValue = 4,
  kPending = 5,
  kBusy = 6,
  kCount = 7,
  kWordAddress = 8,
  kErase = 9,
  kProgram = 10,
  kRead = 11,
  kProtect = 13,
  kStatus = 14,
  kIdentity = 15,
  kSetupOld = 16,
  kFifoStatus = 18,
  kFifoReset = 20,
  kSetupNew = 21,
  kCpldOn = 27,
  kCpldOff = 28,
  kReconfigDelay = 30,
  kVersion = 31,
};

constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kCpldAlign = 0x4000;
constexpr uint32_t kReadFifoEmpty = 1u << 24;
constexpr uint32_t kWriteFifoEmpty = 1u << 8;
constexpr uint32_t kNewSetupVersion = 0x220;
constexpr int kToolVersion = 220;
constexpr int kShortWait = 10;   // 100 polls, 10 ms
constexpr int kLongWait = 1000;  // 10,000 polls, one second

// The state belongs to the run, not to a device: hardware holds what the last version read gave,
// and setUp keeps ru_setup from doing its work twice.
struct RunState {
  bool versionRead = false;
  uint32_t hardware = 0;
  uint32_t fpgaType = 0;
  bool setUp = false;
  int failures = 0;
};
RunState gRun;

void sleepMicroseconds(unsigned us) { ::usleep(us); }
void (*gSleep)(unsigned) = sleepMicroseconds;

// Until ru_version has read a version, hardware is 0 and counts as the first generation, so the
// flash operations call ru_setup before they choose chunk sizes and command writes.
bool firstGeneration() { return gRun.hardware == 0; }

// A failure of an operation: logged with its name, lane, device and the
// address it was working on, and counted for the run.
void fail(const char* name, const qsli_dev* d, uint32_t at, const char* what) {
  log_msg(3, "%s %d.%d 0x%08x %s\n", name, d->lane, d->dev, at, what);
  ++gRun.failures;
}

void refuse(const char* text) {
  log_msg(3, "%s", text);
  ++gRun.failures;
}

// Gives 1 or 0 whatever the driver returned, so a sum of calls counts the writes that went through
// and no error code can distort it.
int wr(const qsli_dev* d, int reg, uint32_t value) { return dev_write_reg(d, reg, value) == 1 ? 1 : 0; }

// A command register: 1, and on a first-generation engine 0 after it.
int command(const qsli_dev* d, int reg) { return wr(d, reg, 1) + (firstGeneration() ? wr(d, reg, 0) : 0); }
int commandWrites() { return firstGeneration() ? 2 : 1; }

// Register writes that did not all go through end the operation ("failed").
bool wentThrough(int written, int expected, const char* name, const qsli_dev* d, uint32_t at) {
  if (written == expected) return true;
  fail(name, d, at, "failed");
  return false;
}

// The engine idle within `tries`; otherwise the failure is logged ("busy").
bool idle(const char* name, const qsli_dev* d, uint32_t at, int tries = kShortWait) {
  const int r = ru_wait_idle(d, kBusy, tries);
  if (r == 0) return true;
  fail(name, d, at, r < 0 ? "failed" : "busy");
  return false;
}

uint32_t bswap(uint32_t w) { return __builtin_bswap32(w); }

// The next chunk of the file: false at its end (a read error logged and
// counted). A chunk the file does not fill is padded with erased bytes.
bool readChunk(FILE* f, std::vector<uint32_t>& words, const char* name, const qsli_dev* d, uint32_t at) {
  const size_t bytes = words.size() * 4;
  // Programming flash can only clear bits, so 0xFF padding leaves the rest of the chunk erased. A
  // file of 100 bytes in a 2048-byte chunk gets 1948 such bytes.
  std::vector<unsigned char> raw(bytes, 0xFF);
  const size_t n = std::fread(raw.data(), 1, bytes, f);
  if (n == 0) {
    if (std::ferror(f)) fail(name, d, at, "file read error");
    return false;
  }
  std::memcpy(words.data(), raw.data(), bytes);
  return true;
}

bool allErased(const std::vector<uint32_t>& words) {
  for (uint32_t w : words)
    if (w != 0xFFFFFFFFu) return false;
  return true;
}

// Chunk by chunk through the data port: FIFO write, program command, wait.
// False (logged) at the first chunk that fails.
bool programChunk(const char* name, const qsli_dev* ctl, const qsli_dev* data, uint32_t addr,
                  const std::vector<uint32_t>& words, int waitTries, int* sum) {
  const int count = static_cast<int>(words.size());
  // The address register takes 32-bit words, so byte address 0x10000 goes out as 0x4000.
  if (!wentThrough(wr(ctl, kCount, static_cast<uint32_t>(count)) + wr(ctl, kWordAddress, addr / 4), 2, name, ctl, addr))
    return false;
  *sum += 2;
  const int written = dev_write_block(data, 0, words.data(), count);
  if (written != count) {
    log_msg(3, "%s %d.%d 0x%08x fifo write error (wr=%08x)\n", name, ctl->lane, ctl->dev, addr,
            static_cast<uint32_t>(written));
    ++gRun.failures;
    return false;
  }
  if (!wentThrough(command(ctl, kProgram), commandWrites(), name, ctl, addr)) return false;
  *sum += commandWrites();
  if (ru_wait_idle(ctl, kBusy, waitTries) != 0) {
    log_msg(3, "%s %d.%d 0x%08x write error, fifo=%08x\n", name, ctl->lane, ctl->dev, addr,
            dev_read_reg(ctl, kFifoStatus));
    ++gRun.failures;
    return false;
  }
  return true;
}

// Leaves CPLD programming mode after a failure: 0.
int leaveCpldMode(const qsli_dev* ctl) {
  wr(ctl, kCpldOff, 1);
  return 0;
}

}  // namespace

void ru_begin_run() { gRun = RunState{}; }
int ru_failures() { return gRun.failures; }
void ru_set_sleep(void (*sleep_us)(unsigned)) { gSleep = sleep_us ? sleep_us : sleepMicroseconds; }
uint32_t ru_hardware_version() { return gRun.hardware; }

// Tests bit 0 of the register it is given, which need not be the busy one: 0 once the bit is
// clear, 1 when the polls run out, -1 as soon as a read fails.
int ru_wait_idle(const qsli_dev* ctl, int reg, int tries) {
  for (int poll = 0; poll < tries * 10; ++poll) {
    uint32_t value = 0;
    if (dev_read_block(ctl, reg, &value, 1) != 1) return -1;
    if (!(value & 1)) return 0;
    gSleep(100);
  }
  return 1;
}

// Leaves the write strobe at 1, which the reconfiguration calls rely on for their last register;
// ru_reg_wr lowers it afterwards. The result is 3 when the writes all went through and 0 when the
// engine stayed busy.
int ru_reg_wr_held(const qsli_dev* ctl, int reg, uint32_t value) {
  static const char name[] = "__ru_reg_wr";
  const uint32_t at = static_cast<uint32_t>(reg);
  if (!idle(name, ctl, at)) return 0;
  const int sum = wr(ctl, kUpdateReg, at) + wr(ctl, kValue, value) + wr(ctl, kWriteStrobe, 1);
  wentThrough(sum, 3, name, ctl, at);
  return sum;
}

int ru_reg_wr(const qsli_dev* ctl, int reg, uint32_t value) {
  const int before = gRun.failures;
  const int sum = ru_reg_wr_held(ctl, reg, value);
  if (sum == 0) return 0;
  const int total = sum + wr(ctl, kWriteStrobe, 0);
  // The held write may have logged a failure already; comparing the counter keeps one fault from
  // being counted twice.
  if (gRun.failures == before) wentThrough(total, 4, "ru_reg_wr", ctl, static_cast<uint32_t>(reg));
  return total;
}

int ru_reg_rd(const qsli_dev* ctl, int reg, uint32_t* value) {
  static const char name[] = "ru_reg_rd";
  const uint32_t at = static_cast<uint32_t>(reg);
  if (!idle(name, ctl, at)) return 0;
  int sum = wr(ctl, kUpdateReg, at) + wr(ctl, kReadStrobe, 1) + wr(ctl, kReadStrobe, 0);
  // This waits on the pending register, not the busy one. After a timeout *value stays untouched.
  if (ru_wait_idle(ctl, kPending, kShortWait) != 0) {
    fail(name, ctl, at, "read timeout");
    return 0;
  }
  uint32_t word = 0;
  sum += dev_read_block(ctl, kReadData, &word, 1) == 1 ? 1 : 0;
  *value = word;
  if (sum != 4) fail(name, ctl, at, "failed");
  return sum;
}

int ru_reconfig_addr(const qsli_dev* ctl, uint32_t addr) {
  const int before = gRun.failures;
  const int sum = wr(ctl, kReconfigDelay, 1500) + ru_reg_wr(ctl, 4, 1) + ru_reg_wr(ctl, 3, addr) + ru_reg_wr_held(ctl, 6, 1);
  // One write for the delay, 4 for each of the two full register writes and 3 for the held one
  // make 12.
  if (gRun.failures == before) wentThrough(sum, 12, "ru_reconfig", ctl, addr);
  return sum;
}

int ru_reconfig(const qsli_dev* ctl, uint32_t addr) {
  const uint32_t identity = dev_read_reg(ctl, kIdentity);
  if (identity == 0) {
    log_msg(3, "%s %d.%d read ID failed\n", "ru_reconfig", ctl->lane, ctl->dev);
    ++gRun.failures;
    return 0;
  }
  // The low byte is masked off, so 0xFAC7FF01 counts as factory. Reconfiguration goes ahead only
  // from the factory image to a nonzero address, or from another image to address 0; the remaining
  // cases return 0 without counting a failure.
  const bool factory = (identity & 0xFFFFFF00u) == 0xFAC7FF00u;
  if ((addr != 0 && factory) || (addr == 0 && !factory)) return ru_reconfig_addr(ctl, addr);
  return 0;
}

uint32_t ru_version(const qsli_dev* ctl, bool print) {
  const uint32_t raw = dev_read_reg(ctl, kVersion);
  // The low 16 bits are the hardware version and bits 16 to 19 the FPGA type: 0x00020220 gives
  // 0x220 and 2.
  gRun.hardware = raw & 0xFFFF;
  gRun.fpgaType = (raw >> 16) & 0xF;
  gRun.versionRead = true;
  if (print)
    log_msg(6, "Dev,Lane  %d.%d  Remote Version HW = %x SW Version = %d FPGA TYPE = %d\n", ctl->lane, ctl->dev,
            gRun.hardware, kToolVersion, gRun.fpgaType);
  return raw;
}

void ru_setup(const qsli_dev* ctl) {
  if (gRun.setUp) return;
  gRun.setUp = true;
  ru_version(ctl, false);
  if (gRun.hardware < kNewSetupVersion)
    wr(ctl, kSetupOld, 15);
  else
    wr(ctl, kSetupNew, 384);
}

int rem_flash_read(const qsli_dev* ctl, const qsli_dev* data, uint32_t addr, uint32_t count, FILE* out) {
  static const char name[] = "rem_flash_read";
  ru_setup(ctl);
  if (!idle(name, ctl, addr)) return 0;
  int sum = 0;
  while (count > 0) {
    const uint32_t chunk = std::min<uint32_t>(count, firstGeneration() ? 512 : 2048);
    // Transfers go in whole words, but only the requested bytes reach the file: a count of 5 reads
    // 2 words and writes 5 bytes.
    const int words = static_cast<int>((chunk + 3) / 4);
    std::vector<uint32_t> buffer(static_cast<size_t>(words));
    if (firstGeneration()) {
      const uint32_t fifo = dev_read_reg(ctl, kFifoStatus);
      // Words left in the read FIFO would come out ahead of this chunk's data, so up to one chunk
      // of them is read and dropped.
      if (!(fifo & kReadFifoEmpty)) {
        log_msg(3, "%s %d.%d 0x%08x fifo=%08x, draining it...\n", name, ctl->lane, ctl->dev, addr, fifo);
        dev_read_block(data, 0, buffer.data(), words);
      }
    }
    const int commands = wr(ctl, kCount, static_cast<uint32_t>(words)) + wr(ctl, kWordAddress, addr / 4) + command(ctl, kRead);
    if (!wentThrough(commands, 2 + commandWrites(), name, ctl, addr)) return 0;
    sum += commands;
    if (ru_wait_idle(ctl, kBusy, kLongWait) != 0) {
      fail(name, ctl, addr, "read timeout");
      return 0;
    }
    if (dev_read_reg(ctl, kPending) != 1) {
      log_msg(3, "%s %d.%d 0x%08x read timeout, fifo=%08x\n", name, ctl->lane, ctl->dev, addr,
              dev_read_reg(ctl, kFifoStatus));
      ++gRun.failures;
      return 0;
    }
    const int got = dev_read_block(data, 0, buffer.data(), words);
    if (got != words) {
      log_msg(3, "%s %d.%d 0x%08x read error (%08x)\n", name, ctl->lane, ctl->dev, addr, static_cast<uint32_t>(got));
      ++gRun.failures;
      return 0;
    }
    // First-generation data comes in the opposite byte order; rem_flash_write swaps in the same
    // way, so a file reads back as it was written.
    if (firstGeneration())
      for (uint32_t& w : buffer) w = bswap(w);
    std::fwrite(buffer.data(), 1, chunk, out);
    addr += chunk;
    count -= chunk;
  }
  std::fflush(out);
  return sum;
}

// Returns the engine's status, so 0 stands for success as well as for a refusal or a timeout;
// rem_flash_write compares the failure count instead.
int rem_flash_erase(const qsli_dev* ctl, uint32_t addr, uint32_t count) {
  static const char name[] = "rem_flash_erase";
  if (addr % kSector != 0) {
    refuse("ERROR: start addr must be multiple of 64kB\n");
    return 0;
  }
  if (count % kSector != 0) {
    refuse("ERROR: erase len must be multiple of 64kB\n");
    return 0;
  }
  ru_setup(ctl);
  if (!idle(name, ctl, addr)) return 0;
  uint32_t status = 0;
  // The counter has 64 bits because the end can be 2^32: address 0xFFFF0000 with 0x10000 bytes
  // would give an end of 0 in 32 bits and erase nothing.
  for (uint64_t at = addr; at < uint64_t(addr) + count; at += kSector) {
    const uint32_t sector = static_cast<uint32_t>(at);
    if (!wentThrough(wr(ctl, kValue, sector / kSector) + command(ctl, kErase), 1 + commandWrites(), name, ctl, sector))
      return 0;
    if (ru_wait_idle(ctl, kBusy, kLongWait) != 0) {
      fail(name, ctl, sector, "erase timeout");
      return 0;
    }
    status = dev_read_reg(ctl, kStatus);
    if (status != 0) {
      log_msg(3, "%s %d.%d 0x%08x erase status=%08x\n", name, ctl->lane, ctl->dev, sector, status);
      ++gRun.failures;
      return static_cast<int>(status);
    }
  }
  return static_cast<int>(status);
}

int rem_flash_write(const qsli_dev* ctl, const qsli_dev* data, uint32_t addr, const char* path) {
  static const char name[] = "rem_flash_write";
  if (addr % kSector != 0) {
    refuse("ERROR: start addr must be multiple of 64kB\n");
    return 0;
  }
  ru_setup(ctl);
  if (!idle(name, ctl, addr)) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    log_msg(3, "fopen: %s\n", std::strerror(errno));
    ++gRun.failures;
    return 0;
  }
  const bool old = firstGeneration();
  // Chunks are 256 or 2048 bytes. Both divide 64 kB, so the address lands exactly on the sector
  // starts it passes.
  std::vector<uint32_t> words(old ? 64 : 512);
  int sum = 0;
  bool ok = true;
  while (ok && readChunk(f, words, name, ctl, addr)) {
    // A sector is erased just before its first chunk, even when that chunk is all ones. The whole
    // 64 kB go, so what lay behind the end of a shorter file is lost.
    if (addr % kSector == 0) {
      const int before = gRun.failures;
      rem_flash_erase(ctl, addr, kSector);
      if (gRun.failures != before) {
        ok = false;
        break;
      }
    }
    if (old)
      for (uint32_t& w : words) w = bswap(w);
    if (!allErased(words)) {
      if (old) {
        const uint32_t fifo = dev_read_reg(ctl, kFifoStatus);
        // Leftover words would be programmed ahead of this chunk's; the reset is logged but not
        // counted as a failure.
        if (!(fifo & kWriteFifoEmpty)) {
          log_msg(3, "%s %d.%d 0x%08x fifo=%08x\n", name, ctl->lane, ctl->dev, addr, fifo);
          wr(ctl, kFifoReset, 1);
          wr(ctl, kFifoReset, 0);
        }
      }
      ok = programChunk(name, ctl, data, addr, words, kShortWait, &sum);
    }
    addr += static_cast<uint32_t>(words.size() * 4);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok ? sum : 0;
}

int rem_flash_protect(const qsli_dev* ctl, uint32_t value, uint32_t mode) {
  static const char name[] = "rem_flash_protect";
  // Only the low five bits may be set: 0x1F passes, 0x20 is refused.
  if (value & ~0x1Fu) {
    refuse("ERROR: incorrect block protection setting\n");
    return 0;
  }
  ru_setup(ctl);
  if (!idle(name, ctl, value)) return 0;
  if (!wentThrough(wr(ctl, kValue, value) + wr(ctl, kUpdateReg, mode) + command(ctl, kProtect), 2 + commandWrites(), name,
                   ctl, value))
    return 0;
  if (ru_wait_idle(ctl, kBusy, kLongWait) != 0) {
    fail(name, ctl, value, "erase timeout");
    return 0;
  }
  const uint32_t status = dev_read_reg(ctl, kStatus);
  if (status != 0) {
    log_msg(3, "%s %d.%d 0x%08x erase status=%08x\n", name, ctl->lane, ctl->dev, value, status);
    ++gRun.failures;
  }
  return static_cast<int>(status);
}

int rem_cpld_write(const qsli_dev* ctl, const qsli_dev* data, uint32_t addr, const char* path) {
  static const char name[] = "rem_cpld_write";
  if (addr % kCpldAlign != 0) {
    refuse("ERROR: start addr must be multiple of 16kB\n");
    return 0;
  }
  if (!idle(name, ctl, addr)) return 0;
  int sum = wr(ctl, kCpldOn, 1);
  // Once programming mode has been switched on, the exits write kCpldOff first, through
  // leaveCpldMode or at the end.
  if (!idle(name, ctl, addr)) return leaveCpldMode(ctl);
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    log_msg(3, "fopen: %s\n", std::strerror(errno));
    ++gRun.failures;
    return leaveCpldMode(ctl);
  }
  std::vector<uint32_t> words(512);
  bool ok = true;
  while (ok && readChunk(f, words, name, ctl, addr)) {
    // Nothing is erased here: rem_cpld_erase is a separate call, and a skipped chunk keeps what
    // the CPLD held. A failed chunk ends the loop but still passes through the common exit below.
    if (!allErased(words)) ok = programChunk(name, ctl, data, addr, words, kLongWait, &sum);
    addr += static_cast<uint32_t>(words.size() * 4);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  if (!idle(name, ctl, addr)) return leaveCpldMode(ctl);
  sum += wr(ctl, kCpldOff, 1);
  if (!idle(name, ctl, addr)) return 0;
  return ok ? sum : 0;
}

int rem_cpld_erase(const qsli_dev* ctl, int factory) {
  static const char name[] = "rem_cpld_erase";
  // With factory set, sector 5 alone is erased and the sum is 1 + 2 + 1 = 4; otherwise sectors 3
  // and 4 give 1 + 2 + 2 + 1 = 6.
  const uint32_t first = factory ? 5 : 3;
  const uint32_t last = factory ? 5 : 4;
  if (!idle(name, ctl, first)) return 0;
  int sum = wr(ctl, kCpldOn, 1);
  if (!idle(name, ctl, first)) return leaveCpldMode(ctl);
  for (uint32_t sector = first; sector <= last; ++sector) {
    const int commands = wr(ctl, kValue, sector) + wr(ctl, kErase, 1);
    if (!wentThrough(commands, 2, name, ctl, sector)) return leaveCpldMode(ctl);
    sum += commands;
    if (!idle(name, ctl, sector, kLongWait)) return leaveCpldMode(ctl);
  }
  sum += wr(ctl, kCpldOff, 1);
  if (!idle(name, ctl, last)) return 0;
  return sum;
}

int rem_cpld_reconfig(const qsli_dev* ctl, int factory) {
  const int before = gRun.failures;
  const int sum = ru_reg_wr(ctl, 1, factory ? 1 : 3) + ru_reg_wr_held(ctl, 0, 1);
  // Four writes from ru_reg_wr and 3 from the held one make 7; a failure already counted is not
  // reported again.
  if (gRun.failures == before) wentThrough(sum, 7, "rem_cpld_reconfig", ctl, factory ? 1 : 0);
  return sum;
}
