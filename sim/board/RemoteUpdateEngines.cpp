/*
 * Simulates flash access and reconfiguration through a control block and a data block. Data-block
 * writes fill a write FIFO and data-block reads drain a read FIFO; a 1 written to a control strobe
 * runs an operation whose operands are the other control words in the store. written() reads those
 * words back, so it must follow the storing of the whole transfer, and operands must be stored no
 * later than their strobe. Flash images live in files or in memory_, and command() sets how long
 * an operation shows busy.
 */
#include "sim/board/RemoteUpdateEngines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Log.h"

namespace zorvix::sim {

namespace {

// Registers of the control block. The operands are shared between strobes: kValue is the data of
// kWriteStrobe, the sector number of kErase and the low byte of the kProtect setting, so it has to
// be set anew for each operation.
enum RemoteUpdateReg : uint32_t {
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
  kFifoStatus = 18,
  kFifoReset = 20,
  kCpldOn = 27,
  kCpldOff = 28,
  kVersionReg = 31,
};
constexpr uint32_t kReadFifoEmpty = 1u << 24;
constexpr uint32_t kWriteFifoEmpty = 1u << 8;
constexpr uint32_t kStaleWord = 0x5A5A5A5A;
// The remote-update register whose 1 starts a reconfiguration, and the one
// holding the flash address it starts from.
constexpr uint32_t kUpdateReconfigure = 6;
constexpr uint32_t kUpdateAddress = 3;

// The scripted words lie in the control block even when they act on data transfers, so the block
// of `at` is replaced.
WordAddress controlWord(const WordAddress& at, uint32_t reg) {
  return WordAddress{at.lane, at.device, RemoteUpdateEngines::kControlBlock, reg};
}

// Flash bytes of a word: first-generation engines keep the most significant byte first.
void putWord(std::vector<uint8_t>& bytes, uint32_t word, bool msbFirst) {
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (msbFirst ? 24 - 8 * i : 8 * i)));
}
// Inverse of putWord: the bytes 11 22 33 44 give 0x11223344 with msbFirst and 0x44332211 without.
// Programming and reading need the same flag for a word to come back unchanged.
uint32_t getWord(const uint8_t* b, bool msbFirst) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= uint32_t(b[i]) << (msbFirst ? 24 - 8 * i : 8 * i);
  return w;
}

}  // namespace

// A version word never written reads 0 and so counts as first generation.
bool RemoteUpdateEngines::firstGeneration(BoardStore& store, const WordAddress& at) const {
  return (store.read(controlWord(at, kVersionReg)) & 0xFFFF) == 0;
}

// A scripted "nth from now" word: true when this event is the nth.
bool RemoteUpdateEngines::countsDown(BoardStore& store, const WordAddress& at) {
  // Starting from 3, the events find 3, 2 and 1, and the third returns true; the 0 left behind
  // turns the script off.
  const uint32_t left = store.read(at);
  if (left == 0) return false;
  store.write(at, left - 1);
  return left == 1;
}

// The block is tested first, so control transfers do not use up the countdown.
bool RemoteUpdateEngines::refusesWrite(BoardStore& store, const WordAddress& first, uint32_t) {
  return first.block == kDataBlock && countsDown(store, controlWord(first, kShortWriteAt));
}

// The address within the data block is ignored: words queue in the order they arrive.
bool RemoteUpdateEngines::write(BoardStore&, const WordAddress& at, uint32_t value) {
  if (at.block != kDataBlock) return false;
  engine(at).writeFifo.push_back(value);
  return true;
}

void RemoteUpdateEngines::written(BoardStore& store, const WordAddress& first, uint32_t count) {
  if (first.block == kDataBlock) {
    // The last field is the word count for a data transfer, which gets one entry, but the value
    // written for a control word, where each word has its own entry.
    engine(first).writes.push_back({kDataBlock, first.address, count});
    return;
  }
  if (first.block != kControlBlock) return;
  for (uint32_t i = 0; i < count && first.address + i < 0x10000; ++i) {
    const WordAddress at{first.lane, first.device, first.block, first.address + i};
    controlWritten(store, at, store.read(at));
  }
}

// The nth operation leaves the engine busy for good: later ones do not reload kBusyReads while it
// holds kForever. Otherwise each operation starts a fresh run of kBusyPolls busy reads.
void RemoteUpdateEngines::command(BoardStore& store, const WordAddress& at) {
  if (countsDown(store, controlWord(at, kStuckAt)))
    store.write(controlWord(at, kBusyReads), kForever);
  else if (store.read(controlWord(at, kBusyReads)) != kForever)
    store.write(controlWord(at, kBusyReads), store.read(controlWord(at, kBusyPolls)));
}

void RemoteUpdateEngines::controlWritten(BoardStore& store, const WordAddress& at, uint32_t value) {
  Engine& e = engine(at);
  // Logged before the value is tested, so operands and zeros show up in writes() as well as
  // strobes.
  e.writes.push_back({kControlBlock, at.address, value});
  if (value != 1) return;
  const auto reg = [&](uint32_t r) { return store.read(controlWord(at, r)); };
  switch (at.address) {
    case kWriteStrobe: {
      const uint32_t n = reg(kUpdateReg), v = reg(kValue);
      e.updateRegs[n] = v;
      // Records the address register as it stands now, so it must be written before the
      // reconfigure register; if it never was, 0 is recorded.
      if (n == kUpdateReconfigure && v == 1) e.reconfigurations.push_back(e.updateRegs[kUpdateAddress]);
      break;
    }
    case kReadStrobe:
      store.write(controlWord(at, kReadData), e.updateRegs[reg(kUpdateReg)]);
      e.pendingReads = reg(kPendingReads);
      break;
    case kErase:
      // The sector number is checked before the multiplication, so a large one cannot wrap round
      // to a valid byte address.
      if (reg(kValue) < kFlashBytes / kSectorBytes) erase(at, e.cpld, reg(kValue) * kSectorBytes);
      store.write(controlWord(at, kStatus), reg(kFailStatus));
      break;
    case kProgram: {
      std::vector<uint8_t> bytes;
      const bool msbFirst = firstGeneration(store, at);
      // A count larger than the FIFO programs just the words present. The whole FIFO is emptied
      // afterwards, so surplus words do not slip into the next program operation.
      const size_t words = std::min<size_t>(reg(kCount), e.writeFifo.size());
      for (size_t i = 0; i < words; ++i) putWord(bytes, e.writeFifo[i], msbFirst);
      if (reg(kWordAddress) < kFlashBytes / 4) program(at, e.cpld, reg(kWordAddress) * 4, bytes);
      e.writeFifo.clear();
      break;
    }
    case kRead: {
      // Leaves through break, so command() still runs and the engine shows busy although no data
      // will come.
      if (reg(kNoData) != 0 || reg(kWordAddress) >= kFlashBytes / 4) break;
      const bool msbFirst = firstGeneration(store, at);
      const uint32_t words = std::min<uint32_t>(reg(kCount), 4096);
      const std::vector<uint8_t> bytes = flash(at.lane, at.device, reg(kWordAddress) * 4, words * 4, e.cpld);
      // Appended behind whatever the FIFO still holds, so words left undrained come out ahead of
      // the new ones.
      for (uint32_t i = 0; i < words; ++i) e.readFifo.push_back(getWord(&bytes[4 * i], msbFirst));
      break;
    }
    case kProtect:
      store.write(controlWord(at, kProtection), (reg(kUpdateReg) & 0xFFFFFF) << 8 | (reg(kValue) & 0xFF));
      store.write(controlWord(at, kStatus), reg(kFailStatus));
      break;
    // These three return instead of breaking: they raise no busy state and do not count towards
    // kStuckAt.
    case kFifoReset: e.writeFifo.clear(); return;
    case kCpldOn: e.cpld = true; return;
    case kCpldOff: e.cpld = false; return;
    default: return;
  }
  command(store, at);
}

bool RemoteUpdateEngines::read(BoardStore& store, const WordAddress& at, uint32_t* value) {
  // Each read takes one word off the front, and an empty FIFO reads 0.
  if (at.block == kDataBlock) {
    Engine& e = engine(at);
    *value = 0;
    if (!e.readFifo.empty()) {
      *value = e.readFifo.front();
      e.readFifo.erase(e.readFifo.begin());
    }
    return true;
  }
  if (at.block != kControlBlock) return false;
  switch (at.address) {
    // With kBusyReads at 2, two reads show bit 0 and the third gives the stored word alone.
    case kBusy: {
      const WordAddress busyAt = controlWord(at, kBusyReads);
      const uint32_t busy = store.read(busyAt);
      *value = store.read(at);
      if (busy == 0) return true;
      if (busy != kForever) store.write(busyAt, busy - 1);
      *value |= 1;
      return true;
    }
    case kPending: {
      Engine& e = engine(at);
      *value = store.read(at) | (e.readFifo.empty() ? 0 : 1);
      if (e.pendingReads != 0) {
        if (e.pendingReads != kForever) --e.pendingReads;
        *value |= 1;
      }
      return true;
    }
    case kFifoStatus: {
      Engine& e = engine(at);
      // Scripted leftovers enter both FIFOs at the first status read and the count is cleared, so
      // they appear once. They go in before the status is worked out, so this same read already
      // shows neither FIFO empty.
      if (const uint32_t stale = store.read(controlWord(at, kStaleWords))) {
        store.write(controlWord(at, kStaleWords), 0);
        e.readFifo.insert(e.readFifo.end(), std::min<uint32_t>(stale, 4096), kStaleWord);
        e.writeFifo.insert(e.writeFifo.end(), std::min<uint32_t>(stale, 4096), kStaleWord);
      }
      *value = (e.readFifo.empty() ? kReadFifoEmpty : 0) | (e.writeFifo.empty() ? kWriteFifoEmpty : 0);
      return true;
    }
    default:
      return false;
  }
}

// Also the key into memory_ when there is no folder, which keeps the CPLD image apart from the
// flash image in both modes.
std::string RemoteUpdateEngines::path(const WordAddress& at, bool cpld) const {
  return folder_ + (cpld ? "/cpld." : "/flash.") + std::to_string(at.lane) + "." + std::to_string(at.device);
}

std::vector<uint8_t> RemoteUpdateEngines::flash(uint32_t lane, uint32_t device, uint32_t address, uint32_t count,
                                                bool cpld) {
  // Starts out as erased flash, so bytes missing from the image read 0xFF.
  std::vector<uint8_t> out(count, 0xFF);
  const WordAddress at{lane, device, 0, 0};
  if (folder_.empty()) {
    const auto found = memory_.find(path(at, cpld));
    if (found == memory_.end()) return out;
    for (auto it = found->second.lower_bound(address); it != found->second.end() && it->first - address < count; ++it)
      out[it->first - address] = it->second;
    return out;
  }
  const int fd = ::open(path(at, cpld).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  const ssize_t n = ::pread(fd, out.data(), count, off_t(address));
  ::close(fd);
  // A file ending inside the range gives a short read, and the rest counts as erased.
  if (n < 0) std::fill(out.begin(), out.end(), 0xFF);
  if (n > 0 && uint32_t(n) < count) std::fill(out.begin() + n, out.end(), 0xFF);
  return out;
}

// Reads the old bytes and ANDs the new ones in, as flash cannot set a bit without an erase: 0xF0
// programmed over 0x3C leaves 0x30.
void RemoteUpdateEngines::program(const WordAddress& at, bool cpld, uint32_t byteAddress,
                                  const std::vector<uint8_t>& bytes) {
  if (byteAddress >= kFlashBytes || bytes.size() > kFlashBytes - byteAddress) {
    zlog(LOG_ERR, "flash of lane %u device %u: 0x%x beyond its end, not programmed", at.lane, at.device, byteAddress);
    return;
  }
  std::vector<uint8_t> merged = flash(at.lane, at.device, byteAddress, uint32_t(bytes.size()), cpld);
  for (size_t i = 0; i < bytes.size(); ++i) merged[i] &= bytes[i];  // programming only clears bits
  if (folder_.empty()) {
    auto& image = memory_[path(at, cpld)];
    for (size_t i = 0; i < merged.size(); ++i) {
      // The image keeps only bytes that differ from erased flash, as flash() supplies 0xFF for the
      // others.
      if (merged[i] == 0xFF)
        image.erase(byteAddress + uint32_t(i));
      else
        image[byteAddress + uint32_t(i)] = merged[i];
    }
    return;
  }
  const int fd = ::open(path(at, cpld).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  struct stat st {};
  // Writing past the end would leave a hole that reads as zeros, which is fully programmed flash.
  // A file of 0x100 bytes programmed at 0x400 therefore first gets 0x300 bytes of 0xFF.
  if (ok && ::fstat(fd, &st) == 0 && off_t(byteAddress) > st.st_size) {
    // Bytes never written are erased flash.
    const std::vector<uint8_t> erased(byteAddress - size_t(st.st_size), 0xFF);
    ok = ::pwrite(fd, erased.data(), erased.size(), st.st_size) == ssize_t(erased.size());
  }
  ok = ok && ::pwrite(fd, merged.data(), merged.size(), off_t(byteAddress)) == ssize_t(merged.size());
  if (!ok) zlog(LOG_ERR, "flash of lane %u device %u: 0x%x not programmed", at.lane, at.device, byteAddress);
  if (fd >= 0) ::close(fd);
}

// Expects the first byte of a sector, which controlWritten ensures by multiplying the sector
// number by kSectorBytes.
void RemoteUpdateEngines::erase(const WordAddress& at, bool cpld, uint32_t byteAddress) {
  if (byteAddress >= kFlashBytes) return;
  if (folder_.empty()) {
    auto found = memory_.find(path(at, cpld));
    if (found == memory_.end()) return;
    auto& image = found->second;
    image.erase(image.lower_bound(byteAddress), image.lower_bound(byteAddress + kSectorBytes));
    return;
  }
  const int fd = ::open(path(at, cpld).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;  // nothing programmed yet
  struct stat st {};
  if (::fstat(fd, &st) == 0 && off_t(byteAddress) < st.st_size) {
    // Limited to the file's present size: flash() already reads 0xFF beyond it, so an erase need
    // not make the file longer.
    const size_t n = std::min<size_t>(kSectorBytes, size_t(st.st_size) - byteAddress);
    const std::vector<uint8_t> erased(n, 0xFF);
    if (::pwrite(fd, erased.data(), n, off_t(byteAddress)) != ssize_t(n))
      zlog(LOG_ERR, "flash of lane %u device %u: sector 0x%x not erased", at.lane, at.device, byteAddress);
  }
  ::close(fd);
}

// Gives a copy, so the caller's list does not grow with later transfers. A device with no engine
// yet gives an empty list and is not created by the question.
std::vector<RemoteUpdateWrite> RemoteUpdateEngines::writes(uint32_t lane, uint32_t device) const {
  const auto it = engines_.find(WordAddress{lane, device, 0, 0}.key());
  return it == engines_.end() ? std::vector<RemoteUpdateWrite>{} : it->second.writes;
}

std::vector<uint32_t> RemoteUpdateEngines::reconfigurations(uint32_t lane, uint32_t device) const {
  const auto it = engines_.find(WordAddress{lane, device, 0, 0}.key());
  return it == engines_.end() ? std::vector<uint32_t>{} : it->second.reconfigurations;
}

// A register never written gives 0, the same as one set to 0.
uint32_t RemoteUpdateEngines::updateRegister(uint32_t lane, uint32_t device, uint32_t reg) const {
  const auto it = engines_.find(WordAddress{lane, device, 0, 0}.key());
  if (it == engines_.end()) return 0;
  const auto r = it->second.updateRegs.find(reg);
  return r == it->second.updateRegs.end() ? 0 : r->second;
}

bool RemoteUpdateEngines::cpldMode(uint32_t lane, uint32_t device) const {
  const auto it = engines_.find(WordAddress{lane, device, 0, 0}.key());
  return it != engines_.end() && it->second.cpld;
}

}  // namespace zorvix::sim
