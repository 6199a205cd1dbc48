/*
 * Simulates a front panel at register level. Writes to the controller words feed a small command
 * engine that reaches a set of I2C devices, and the I2C bus object reaches the same devices
 * directly. Writes to the display's registers are decoded into display memory, keys come from
 * calls or from a file below the root folder, and a background thread writes a text view of the
 * result. One mutex guards the panel's state, and methods ending in Locked expect it to be held.
 * Registers and bus objects refer to the model, which must outlive them.
 */
#include "sim/frontpanel/FrontPanelModel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix::sim {
namespace {

// Seven-bit bus addresses. Controller transfers carry them shifted left by one, so 0x24 arrives as
// 0x48.
constexpr uint8_t kLcd = 0x24;
constexpr uint8_t kKeypad = 0x38;
constexpr uint8_t kSecondLeds = 0x3A;
constexpr uint8_t kEthernetLeds = 0x2A;

constexpr uint32_t kControl = 0, kStatus = 1, kCommand = 2, kData = 3;
constexpr uint32_t kBusyBits = 0x30;
constexpr uint32_t kDataLineBit = 0x80;
constexpr size_t kCommandDepth = 16, kDataDepth = 32;
constexpr size_t kMaxKeypadQueue = 4096;

const char* const kKeyNames[] = {"up", "right", "centre", "down", "left"};

std::string hostPath(const std::string& rootDir, const char* framePath) { return rootDir + framePath; }

// Makes one level at a time because mkdir creates no parents. The results are ignored since the
// folders usually exist already; a real failure shows when a file in them is opened. The root
// folder itself is not made here.
void makeParents(const std::string& rootDir) {
  for (const char* part : {"/sim", "/sim/frontpanel"}) {
    ::mkdir((rootDir + part).c_str(), 0755);
  }
}

}  // namespace

// The position in kKeyNames is the code: up is 0, left is 4.
int keypadCode(const std::string& keyName) {
  for (int i = 0; i < 5; ++i) {
    if (keyName == kKeyNames[i]) return i;
  }
  return -1;
}

// A press is the bare code and a release adds 0x40, so releasing "down" gives 3 | 0x40 = 0x43. A
// repeat is 62 whichever key is named, but an unknown key still gives -1.
int keypadByte(const std::string& action, const std::string& keyName) {
  const int code = keypadCode(keyName);
  if (code < 0) return -1;
  if (action == "press") return code;
  if (action == "release") return code | 0x40;
  if (action == "repeat") return 62;
  return -1;
}

// Passes a key to a model in another process by appending a line to the key file. The exclusive
// lock is the one importKeysLocked() takes, so the reader neither sees half a line nor truncates
// one that is being written. On failure errno holds the reason.
bool queueKeyInFolder(const std::string& rootDir, const std::string& action, const std::string& keyName) {
  if (keypadByte(action, keyName) < 0) {
    errno = EINVAL;
    return false;
  }
  makeParents(rootDir);
  const int fd = openRegularFileForAppend(hostPath(rootDir, FrontPanelFiles::kKeys), 0644);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  const bool ok = writeAll(fd, action + " " + keyName + "\n");
  // Unlocking and closing may change errno, so the value that belongs to the write is put back for
  // the caller.
  const int saved = errno;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  errno = saved;
  return ok;
}

// Four consecutive words from kControllerWord on belong to the controller; the others are plain
// storage, where an index past the end reads as 0 and ignores writes. The controller methods lock
// the model's mutex themselves, so it may be taken here only after they are ruled out: std::mutex
// cannot be locked twice by one thread.
class FrontPanelModel::Registers : public WordRegisters {
 public:
  explicit Registers(FrontPanelModel& model) : model_(model) {}
  uint32_t readWord(uint32_t index) override {
    if (index >= kControllerWord && index < kControllerWord + 4) return model_.readController(index - kControllerWord);
    std::lock_guard<std::mutex> lock(model_.mutex_);
    return index < model_.windowWords_.size() ? model_.windowWords_[index] : 0;
  }
  void writeWord(uint32_t index, uint32_t value) override {
    if (index >= kControllerWord && index < kControllerWord + 4) return model_.writeController(index - kControllerWord, value);
    std::lock_guard<std::mutex> lock(model_.mutex_);
    if (index < model_.windowWords_.size()) model_.windowWords_[index] = value;
  }

 private:
  FrontPanelModel& model_;
};

// Each bus object remembers its own selected address, while the devices and their register
// pointers are shared. Selecting an absent address succeeds; the transfer that follows fails with
// ENXIO.
class FrontPanelModel::I2c : public I2cBus {
 public:
  explicit I2c(FrontPanelModel& model) : model_(model) {}
  bool selectDevice(uint8_t address) override {
    std::lock_guard<std::mutex> lock(model_.mutex_);
    // The count is shared by all bus objects: after failSelects(2) the next two selections fail
    // and the third works. A failed selection keeps the previous address.
    if (model_.selectFailures_ > 0) {
      --model_.selectFailures_;
      errno = EBUSY;
      return false;
    }
    selected_ = address;
    return true;
  }
  bool write(const uint8_t* bytes, size_t length) override {
    std::lock_guard<std::mutex> lock(model_.mutex_);
    if (length == 0 || !model_.deviceWriteLocked(selected_, bytes, length)) {
      errno = ENXIO;
      return false;
    }
    return true;
  }
  int readByteData(uint8_t command) override {
    std::lock_guard<std::mutex> lock(model_.mutex_);
    const int value = model_.deviceReadLocked(selected_, command);
    if (value < 0) errno = ENXIO;
    return value;
  }

 private:
  FrontPanelModel& model_;
  uint8_t selected_ = 0;
};

FrontPanelModel::FrontPanelModel(FrontPanelModelOptions options)
    : options_(std::move(options)), windowWords_(options_.registerWindowWords, 0) {
  // 256 bytes cover the full range of a uint8_t, so register accesses need no bounds check. An
  // address without an entry here behaves as an absent device.
  for (uint8_t address : {kLcd, kKeypad, kEthernetLeds}) registers_[address].assign(256, 0);
  if (options_.fiveRu) registers_[kSecondLeds].assign(256, 0);
  std::memset(ddram_, ' ', sizeof ddram_);
  busyLeft_ = 0;
  if (!options_.rootDir.empty()) {
    makeParents(options_.rootDir);
    // Marked as changed so that the writer, started last when the state is ready, puts out a view
    // of the blank panel at once.
    dirty_ = true;
    writer_ = std::thread([this] { writerLoop(); });
  }
}

// stop_ is set under the mutex so that the writer cannot miss it between testing its condition and
// going to sleep. The join lets a write in progress finish; a change still pending is not written,
// so call flushView() first if it matters.
FrontPanelModel::~FrontPanelModel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::unique_ptr<WordRegisters> FrontPanelModel::openRegisters() { return std::make_unique<Registers>(*this); }
std::unique_ptr<I2cBus> FrontPanelModel::openI2c() { return std::make_unique<I2c>(*this); }

// ---- controller -----------------------------------------------------------

uint32_t FrontPanelModel::statusLocked() {
  uint32_t status = latched_ | fatal_;
  if (dataLineHeld_) status |= kDataLineBit;
  // The larger of the two data queues is reported from bit 24 and the command queue from bit 8:
  // three data bytes and one waiting command give 0x03000100 before other flags.
  const size_t commandLevel = fifosFull_ ? kCommandDepth : commands_.size();
  const size_t dataLevel = fifosFull_ ? kDataDepth : std::max(txFifo_.size(), rxFifo_.size());
  status |= static_cast<uint32_t>(std::min(dataLevel, kDataDepth)) << 24;
  status |= static_cast<uint32_t>(std::min(commandLevel, kCommandDepth)) << 8;
  // Busy time is counted in status reads, not in time: with busyPolls at 2, two reads after a
  // command show busy and the third shows idle.
  if (neverIdle_) {
    status |= kBusyBits;
  } else if (busyLeft_ > 0) {
    status |= kBusyBits;
    --busyLeft_;
  }
  return status;
}

uint32_t FrontPanelModel::readController(uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (offset) {
    case kControl:
      return control_;
    case kStatus:
      return statusLocked();
    case kData: {
      if (rxFifo_.empty()) return 0;
      const uint8_t byte = rxFifo_.front();
      rxFifo_.pop_front();
      return byte;
    }
    default:
      return 0;
  }
}

void FrontPanelModel::writeController(uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every write is recorded, even one that has no effect below; past the limit the oldest entry
  // goes.
  controllerWrites_.emplace_back(offset, value);
  if (controllerWrites_.size() > kRecordLimit) controllerWrites_.pop_front();
  switch (offset) {
    case kControl:
      control_ = value;
      // The fatal bits, a held data line and the device registers survive this reset.
      if (value & 1) {  // held in reset: everything queued is lost
        commands_.clear();
        txFifo_.clear();
        rxFifo_.clear();
        latched_ = 0;
        pendingLatch_ = 0;
        busyLeft_ = 0;
      }
      break;
    case kStatus:
      // Writing a one clears that bit: with 6 latched, writing 2 leaves 4. Only the lowest three
      // bits can be cleared this way.
      if (value & 7) latched_ &= ~(value & 7);
      break;
    case kCommand:
      // A word that finds the queue full is dropped, and so is a data byte below. The engine runs
      // within the write itself, so a command's effects are there when the write returns.
      if (commands_.size() < kCommandDepth) commands_.push_back(value);
      runCommandsLocked();
      break;
    case kData:
      if (txFifo_.size() < kDataDepth) txFifo_.push_back(static_cast<uint8_t>(value));
      runCommandsLocked();
      break;
  }
}

// Runs queued commands in order until none is left or one lacks its bytes. It is called after each
// command or data write and when a fault that held the queue is lifted, which is when waiting
// commands go on.
void FrontPanelModel::runCommandsLocked() {
  // Bit 1 must be set and bit 0, the reset, clear.
  if ((control_ & 3) != 2) return;  // not running
  while (!commands_.empty() && !neverIdle_ && !fifosFull_) {
    const uint32_t command = commands_.front();
    const uint32_t code = command & 0xFF;
    // The low byte is the code and the bits from 8 up the byte count: 0x0313 sends three bytes.
    const size_t count = (command >> 8) & 0x3F;
    if ((code == 0x13 || code == 0x03) && txFifo_.size() < count) return;  // its bytes are still coming
    commands_.pop_front();
    if (code == 0x10) {
      dataLineHeld_ = false;
    } else if (code == 0x13) {
      std::vector<uint8_t> bytes(txFifo_.begin(), txFifo_.begin() + count);
      txFifo_.erase(txFifo_.begin(), txFifo_.begin() + count);
      // The first byte is the shifted address, then come the register and its values: 48 02 41
      // puts 0x41 in register 2 of device 0x24. With no device there, bit 1 is latched.
      if (bytes.empty() || !deviceWriteLocked(bytes[0] >> 1, bytes.data() + 1, bytes.size() - 1)) latched_ |= 2;
      // Bits set by latchOnNextTransfer() arrive with this one transfer and are then used up.
      latched_ |= pendingLatch_;
      pendingLatch_ = 0;
    } else if (code == 0x03) {
      // Only notes the address for the read that follows; an absent device is noticed there, not
      // here.
      if (count > 0) {
        readAddress_ = txFifo_.front() >> 1;
        txFifo_.erase(txFifo_.begin(), txFifo_.begin() + count);
      }
    } else if (code == 0x1C) {
      for (size_t i = 0; i < count; ++i) {
        // Reading starts at the pointer left by the last write to the device, so a reader first
        // sends the register number alone.
        const int value = deviceReadLocked(readAddress_, pointer_[readAddress_]);
        if (value < 0) {
          latched_ |= 2;
          break;
        }
        rxFifo_.push_back(static_cast<uint8_t>(value));
        // The pointer moves on with each byte: three bytes from 0x50 come from 0x50, 0x51 and
        // 0x52. It stays put on the keypad's register 0, so one long read takes several queued
        // keys.
        if (readAddress_ != kKeypad || pointer_[readAddress_] != 0) ++pointer_[readAddress_];
      }
    }
    busyLeft_ = options_.busyPolls;
  }
}

// ---- devices --------------------------------------------------------------

bool FrontPanelModel::deviceWriteLocked(uint8_t address, const uint8_t* bytes, size_t length) {
  auto it = registers_.find(address);
  if (it == registers_.end()) return false;
  if (length == 0) return true;  // an address-only probe
  uint8_t reg = bytes[0];
  // The pointer keeps the first register of the write, so a read afterwards starts there. The
  // loop's own counter moves through consecutive registers and wraps from 0xFF to 0.
  pointer_[address] = reg;
  for (size_t i = 1; i < length; ++i, ++reg) {
    ++writes_[address];
    it->second[reg] = bytes[i];
    // Register 3 drives the display's control lines and register 2 its data lines. The display
    // takes the data when the enable bit 0x20 falls, so the data must be in place by then: with
    // 0x41 in register 2, writing 0xA0 and then 0x80 to register 3 prints "A".
    if (address == kLcd && reg == 3) {
      const bool enable = bytes[i] & 0x20;
      if (enableHigh_ && !enable) lcdStrobeLocked(it->second[2], bytes[i] & 0x80);
      enableHigh_ = enable;
    }
  }
  // Merely setting the pointer changes nothing visible and does not wake the writer.
  if (length > 1) changedLocked();
  return true;
}

int FrontPanelModel::deviceReadLocked(uint8_t address, uint8_t reg) {
  auto it = registers_.find(address);
  if (it == registers_.end()) return -1;
  // Only the keypad's register 0 is a queue that reading consumes; other registers return what was
  // stored.
  if (address != kKeypad || reg != 0) return it->second[reg];
  importKeysLocked();
  if (keypad_.empty()) return 0x3F;
  auto [byte, continues] = keypad_.front();
  keypad_.pop_front();
  // Bit 7 says that more keys wait. Press and release of "up" therefore read as 0x80, 0x40 and
  // then 0x3F for an empty queue. Bytes from queueKeypadByte() are passed on unchanged.
  if (continues && !keypad_.empty()) byte |= 0x80;
  return byte;
}

void FrontPanelModel::lcdStrobeLocked(uint8_t data, bool character) {
  latchedBytes_.emplace_back(character, data);
  if (latchedBytes_.size() > kRecordLimit) latchedBytes_.pop_front();
  if (character) {
    ddram_[address_ & 0x7F] = static_cast<char>(data);
    // The address wraps after 0x7F. Characters beyond the sixteenth of a row are stored but not
    // shown.
    address_ = (address_ + 1) & 0x7F;
  } else if (data & 0x80) {
    // 0xC5 moves to address 0x45, which is column 5 of the second row, as that row starts at 0x40.
    address_ = data & 0x7F;
  } else if (data & 0x40) {
    // character generator address: no glyphs are modelled
  } else if (data & 0x08) {
    displayOn_ = data & 4;
    cursorOn_ = data & 2;
    blinkOn_ = data & 1;
  } else if (data & 0x02) {
    address_ = 0;
  } else if (data == 0x01) {
    std::memset(ddram_, ' ', sizeof ddram_);
    address_ = 0;
  }
}

void FrontPanelModel::importKeysLocked() {
  if (options_.rootDir.empty()) return;
  const std::string path = hostPath(options_.rootDir, FrontPanelFiles::kKeys);
  struct stat st;
  // A test without the lock, since this runs on every read of the key register and the file is
  // mostly empty.
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  // Reading and emptying happen under one lock, so a line appended by another process is neither
  // lost in between nor read twice.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  if (::ftruncate(fd, 0) != 0) text.clear();  // cannot consume them: leave them for a later read
  ::flock(fd, LOCK_UN);
  ::close(fd);
  std::istringstream lines(text);
  std::string action, key;
  while (lines >> action >> key) {
    const int byte = keypadByte(action, key);
    // Unknown pairs are skipped. Keys beyond the queue limit are lost, because the file has been
    // emptied by now.
    if (byte >= 0 && keypad_.size() < kMaxKeypadQueue) keypad_.emplace_back(static_cast<uint8_t>(byte), true);
  }
}

void FrontPanelModel::queueKeypadByte(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  keypad_.emplace_back(byte, false);
}

// Takes the same names as the key file but goes straight to the queue, so it works without a root
// folder too.
bool FrontPanelModel::queueKey(const std::string& action, const std::string& keyName) {
  const int byte = keypadByte(action, keyName);
  if (byte < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  keypad_.emplace_back(static_cast<uint8_t>(byte), true);
  return true;
}

// ---- inspection -------------------------------------------------------------

std::string FrontPanelModel::lcdLine(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any non-zero row means the second. The 16 characters are returned raw, whereas the text view
  // replaces unprintable ones.
  return std::string(ddram_ + (row ? 0x40 : 0), 16);
}

uint8_t FrontPanelModel::deviceRegister(uint8_t address, uint8_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second[reg];
}

size_t FrontPanelModel::registerWrites(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = writes_.find(address);
  return it == writes_.end() ? 0 : it->second;
}

std::vector<std::pair<bool, uint8_t>> FrontPanelModel::lcdLatched() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {latchedBytes_.begin(), latchedBytes_.end()};
}

std::vector<std::pair<uint32_t, uint32_t>> FrontPanelModel::controllerWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {controllerWrites_.begin(), controllerWrites_.end()};
}

// Empties the histories only; registers, display contents and queued keys stay.
void FrontPanelModel::clearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  latchedBytes_.clear();
  writes_.clear();
  controllerWrites_.clear();
}

std::string FrontPanelModel::viewText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return viewTextLocked();
}

std::string FrontPanelModel::viewTextLocked() const {
  auto printable = [](const char* chars) {
    std::string line(chars, 16);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    return line;
  };
  auto hex = [](uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[byte >> 4], digits[byte & 15]};
  };
  std::ostringstream out;
  out << "+----------------+\n|" << printable(ddram_) << "|\n|" << printable(ddram_ + 0x40) << "|\n+----------------+\n";
  // The cursor address splits into bit 0x40 for the row and the rest for the column: 0x45 is row
  // 1, column 5.
  out << "display " << (displayOn_ ? "on" : "off") << ", cursor row " << ((address_ & 0x40) ? 1 : 0) << " column "
      << (address_ & 0x3F) << (cursorOn_ ? " shown" : " hidden") << (blinkOn_ ? " blinking" : "") << "\n";

  // One wave LED: (chip, register) of its blue, green and red channels.
  struct Channel {
    uint8_t chip, reg;
  };
  struct WaveLed {
    Channel blue, green, red;
  };
  // The channels run on through consecutive registers, so the third LED is split: blue and green
  // on the first chip, red on the second. The second chip is named only where the constructor has
  // created it; otherwise the lookup below would throw.
  const std::vector<WaveLed> leds =
      options_.fiveRu ? std::vector<WaveLed>{{{kKeypad, 0x50}, {kKeypad, 0x51}, {kKeypad, 0x52}},
                                             {{kKeypad, 0x53}, {kKeypad, 0x54}, {kKeypad, 0x55}},
                                             {{kKeypad, 0x56}, {kKeypad, 0x57}, {kSecondLeds, 0x50}},
                                             {{kSecondLeds, 0x51}, {kSecondLeds, 0x52}, {kSecondLeds, 0x53}},
                                             {{kSecondLeds, 0x54}, {kSecondLeds, 0x55}, {kSecondLeds, 0x56}}}
                      : std::vector<WaveLed>{{{kKeypad, 0x50}, {kKeypad, 0x51}, {kKeypad, 0x52}},
                                             {{kKeypad, 0x53}, {kKeypad, 0x54}, {kKeypad, 0x55}}};
  auto reg = [this](Channel c) { return registers_.at(c.chip)[c.reg]; };
  auto name = [&hex](Channel c) { return hex(c.chip) + ":" + hex(c.reg); };
  for (size_t i = 0; i < leds.size(); ++i) {
    const WaveLed& led = leds[i];
    out << "wave " << i + 1 << "  rgb " << int(reg(led.red)) << "," << int(reg(led.green)) << ","
        << int(reg(led.blue)) << "  B " << name(led.blue) << "=" << hex(reg(led.blue)) << " G " << name(led.green)
        << "=" << hex(reg(led.green)) << " R " << name(led.red) << "=" << hex(reg(led.red)) << "\n";
  }
  const auto& eth = registers_.at(kEthernetLeds);
  for (int n = 0; n < 4; ++n) {
    // Each LED has three registers in the order green, red, blue, starting at 2: LED 2 uses 8, 9
    // and 10. The rgb figures are put in the usual order.
    const int base = 3 * n + 2;
    out << "eth " << n << "  rgb " << int(eth[base + 1]) << "," << int(eth[base]) << "," << int(eth[base + 2])
        << "  2A:" << hex(base) << " G=" << hex(eth[base]) << " R=" << hex(eth[base + 1]) << " B=" << hex(eth[base + 2])
        << "\n";
  }
  return out.str();
}

void FrontPanelModel::changedLocked() {
  if (options_.rootDir.empty()) return;
  dirty_ = true;
  wake_.notify_all();
}

void FrontPanelModel::flushView() {
  // One writer at a time, so an older view never replaces a newer one.
  std::lock_guard<std::mutex> writing(viewWriteMutex_);
  std::string text;
  {
    // Clearing the flag and taking the text under one lock means that a later change sets the flag
    // again and gets its own view. The file is written after the lock is released, so a slow disk
    // does not hold up the panel. Where both mutexes are needed, viewWriteMutex_ comes first.
    std::lock_guard<std::mutex> lock(mutex_);
    if (options_.rootDir.empty() || !dirty_) return;
    dirty_ = false;
    text = viewTextLocked();
  }
  replaceFileAtomically(hostPath(options_.rootDir, FrontPanelFiles::kView), text);
}

void FrontPanelModel::writerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait(lock, [this] { return stop_ || dirty_; });
    if (stop_) break;
    // flushView() locks this mutex itself, so it has to be free during the call.
    lock.unlock();
    flushView();
    lock.lock();
    // At most one file per 20 ms, however fast the panel changes.
    wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
  }
}

// ---- faults -----------------------------------------------------------------

void FrontPanelModel::setBusyPolls(int polls) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.busyPolls = polls;
}
// These bits show in every status read until set anew; neither a reset nor writing ones to the
// status clears them.
void FrontPanelModel::setFatalBits(uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  fatal_ = bits;
}
// Once held, the line is freed by a call with false or by command 0x10.
void FrontPanelModel::holdDataLine(bool held) {
  std::lock_guard<std::mutex> lock(mutex_);
  dataLineHeld_ = held;
}
void FrontPanelModel::latchOnNextTransfer(uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingLatch_ = bits;
}
void FrontPanelModel::setNeverIdle(bool never) {
  std::lock_guard<std::mutex> lock(mutex_);
  neverIdle_ = never;
  // Commands that queued up during the fault are run here, as no further register write may come
  // to start them.
  if (!never) runCommandsLocked();
}
void FrontPanelModel::setFifosFull(bool full) {
  std::lock_guard<std::mutex> lock(mutex_);
  fifosFull_ = full;
  if (!full) runCommandsLocked();
}
void FrontPanelModel::failSelects(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  selectFailures_ = count;
}

}  // namespace zorvix::sim
