/*
 * Answers the DDR window and calibration registers in front of the board store. A start command
 * copies the window's geometry from the store into a Window kept per block; data-port writes and
 * data reads then advance that window's cursor, while setDdr and ddrWord move the words to and
 * from a file or memory_. The geometry words must therefore be stored before the command word, and
 * later changes to them count only from the next start. A false or short result leaves the word to
 * the caller.
 */
#include "sim/board/DdrEngines.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Log.h"

namespace zorvix::sim {

namespace {

constexpr uint32_t kFinishedDone = 0x410;
constexpr uint32_t kReady = 0x20;

std::string ddrPath(const std::string& folder, uint32_t lane, uint32_t device) {
  return folder + "/ddr." + std::to_string(lane) + "." + std::to_string(device);
}

}  // namespace

// The third word holds the width in its low half and the lines in its high half: 0x00020004 is 2
// lines of 4 words. Either half being 0 leaves the window inactive, which also keeps Window::at()
// from dividing by a zero width. Both halves are at most 0xFFFF, so total() fits in 32 bits.
void DdrEngines::start(BoardStore& store, const WordAddress& at, uint32_t base, Window& w) {
  w.address = store.read({at.lane, at.device, at.block, base});
  w.stride = store.read({at.lane, at.device, at.block, base + 1});
  const uint32_t shape = store.read({at.lane, at.device, at.block, base + 2});
  w.width = shape & 0xFFFF;
  w.lines = shape >> 16;
  w.cursor = 0;
  w.active = w.width > 0 && w.lines > 0;
  w.status = 0;
}

// With kFailingCalibrations at 2, two runs fail and the third sets calibrated_. The run word
// returns false and so stays a board word too, while the status word is taken.
bool DdrEngines::calibrationWrite(BoardStore& store, const WordAddress& at, uint32_t value) {
  const uint64_t key = blockKey(at);
  if (at.address == kCalibrationRun && value == 1) {
    const uint32_t failing = store.read({at.lane, at.device, at.block, kFailingCalibrations});
    calibrated_[key] = failing == 0;
    if (failing != 0 && failing != kForever) store.write({at.lane, at.device, at.block, kFailingCalibrations}, failing - 1);
  } else if (at.address == kCalibrationStatus) {
    if (value == 1) calibrated_[key] = false;
    return true;  // a control word: register 1 reads the status
  }
  return false;
}

bool DdrEngines::write(BoardStore& store, const WordAddress& at, uint32_t value) {
  if (at.block == kCalibrationBlock && (at.address == kCalibrationStatus || at.address == kCalibrationRun))
    return calibrationWrite(store, at, value);
  const uint64_t key = blockKey(at);
  if (at.address == kWriteCommand || at.address == kReadCommand) {
    // Tested before engines_[key], which would create an entry and make read() answer registers of
    // a block whose windows were never started.
    if (value != 2 && !engines_.count(key)) return false;
    Engines& e = engines_[key];
    Window& w = at.address == kWriteCommand ? e.write : e.read;
    if (value == 2)
      start(store, at, at.address == kWriteCommand ? kWriteWindow : kReadWindow, w);
    else if (value == 1)
      w = Window{};
    if (value == 1 && at.address == kWriteCommand) {
      const WordAddress resets{at.lane, at.device, at.block, kWriteResets};
      store.write(resets, store.read(resets) + 1);
    }
    return false;  // the command word stays a board word too
  }
  const auto found = engines_.find(key);
  if (found == engines_.end() || at.address < kDataPort) return false;
  Window& w = found->second.write;
  // Words beyond the rectangle are refused, so they cannot run on into the DDR behind it.
  if (!w.active || w.cursor >= w.total()) return false;
  setDdr(at.lane, at.device, w.at(w.cursor), &value, 1);
  if (++w.cursor == w.total()) w.status = kFinishedDone;
  return true;
}

// With address 100, stride 16, width 4, 2 lines and the cursor at 2, six words go out as 2 words
// at 102 and 4 words at 116; the cursor is then 8, the total, and the status becomes finished.
uint32_t DdrEngines::writeRun(const WordAddress& at, const uint32_t* words, uint32_t count) {
  if (at.address < kDataPort) return 0;
  const auto found = engines_.find(blockKey(at));
  if (found == engines_.end()) return 0;
  Window& w = found->second.write;
  if (!w.active || w.cursor >= w.total()) return 0;
  // The transfer's addresses wrap at 0x10000, below the data port.
  count = std::min(count, 0x10000 - at.address);
  uint32_t taken = 0;
  while (taken < count && w.cursor < w.total()) {
    // A run ends with the window's line: the next starts a stride further on.
    const uint32_t n = std::min(count - taken, w.width - w.cursor % w.width);
    setDdr(at.lane, at.device, w.at(w.cursor), words + taken, n);
    w.cursor += n;
    taken += n;
  }
  if (w.cursor == w.total()) w.status = kFinishedDone;
  return taken;
}

bool DdrEngines::read(BoardStore& store, const WordAddress& at, uint32_t* value) {
  if (at.block == kCalibrationBlock && at.address == kCalibrationStatus) {
    const auto c = calibrated_.find(blockKey(at));
    // An unlocked PLL hides the calibration result but does not clear it: the earlier status shows
    // again once the word is back to 0.
    if (store.read({at.lane, at.device, at.block, kPllUnlocked}) != 0)
      *value = 0;
    else
      *value = c != calibrated_.end() && c->second ? kCalibrated : kPllLocked;
    return true;
  }
  const auto found = engines_.find(blockKey(at));
  if (found == engines_.end()) return false;
  Engines& e = found->second;
  switch (at.address) {
    case kWriteCommand: {
      // The scripted fault shows only after the last word set a status; until then the command
      // word reads 0.
      const uint32_t fault = store.read({at.lane, at.device, at.block, kWriteFaultStatus});
      *value = fault != 0 && e.write.status != 0 ? fault : e.write.status;
      return true;
    }
    case kWriteClientError:
      *value = store.read({at.lane, at.device, at.block, kWriteFaultClient});
      return true;
    case kReadCommand:
      *value = kReady;
      return true;
    case kReadData:
      // Reads past the rectangle are still answered, with 0, and leave the cursor where it is.
      if (!e.read.active || e.read.cursor >= e.read.total()) {
        *value = 0;
        return true;
      }
      *value = ddrWord(at.lane, at.device, e.read.at(e.read.cursor++));
      return true;
    default:
      return false;
  }
}

void DdrEngines::setDdr(uint32_t lane, uint32_t device, uint32_t address, const uint32_t* values, uint32_t count) {
  // Compared by subtraction, so that address + count cannot wrap. A run of 4 words from 0x2BFFFFFE
  // keeps 2, and the log names 0x2C000000 as the first word lost.
  if (address >= kDdrWords || count > kDdrWords - address) {
    const uint32_t kept = address >= kDdrWords ? 0 : kDdrWords - address;
    zlog(LOG_ERR, "DDR of lane %u device %u: word 0x%x beyond its end, not kept", lane, device,
         address + kept);
    count = kept;
  }
  if (count == 0) return;
  if (folder_.empty()) {
    // ddrWord() must build the same key: lane from bit 40, device from bit 32, word address below.
    for (uint32_t i = 0; i < count; ++i) memory_[uint64_t(lane) << 40 | uint64_t(device) << 32 | (address + i)] = values[i];
    return;
  }
  const int fd = ddrFile(lane, device, true);
  const size_t bytes = size_t(count) * 4;
  if (fd < 0 || ::pwrite(fd, values, bytes, off_t(address) * 4) != ssize_t(bytes))
    zlog(LOG_ERR, "DDR of lane %u device %u: words 0x%x to 0x%x not written", lane, device, address,
         address + count - 1);
}

DdrEngines::OpenFiles::~OpenFiles() {
  for (const auto& [key, fd] : fds)
    if (fd >= 0) ::close(fd);
}

// A failed open is not remembered, so a read that found no file does not keep a later write from
// creating it.
int DdrEngines::ddrFile(uint32_t lane, uint32_t device, bool create) {
  const uint64_t key = uint64_t(lane) << 32 | device;
  const auto it = files_->fds.find(key);
  if (it != files_->fds.end() && it->second >= 0) return it->second;
  // A word is written many times a second while a head is drawn: the file
  // stays open rather than being opened for each word.
  const int fd = ::open(ddrPath(folder_, lane, device).c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd >= 0) files_->fds[key] = fd;
  return fd;
}

uint32_t DdrEngines::ddrWord(uint32_t lane, uint32_t device, uint32_t address) {
  if (folder_.empty()) {
    const auto it = memory_.find(uint64_t(lane) << 40 | uint64_t(device) << 32 | address);
    return it == memory_.end() ? 0 : it->second;
  }
  uint32_t value = 0;
  const int fd = ddrFile(lane, device, false);
  // A short read, as past the end of the file, gives 0 like a word missing from memory_.
  if (fd >= 0 && ::pread(fd, &value, 4, off_t(address) * 4) != 4) value = 0;
  return value;
}

}  // namespace zorvix::sim
