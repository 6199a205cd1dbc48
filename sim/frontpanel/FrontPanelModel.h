#pragma once
// The frame's front panel as the daemon's I2C traffic sees it, run in the
// process that drives it: the I2C master controller in the register window
// (byte 0x900 of /dev/uio0) and the devices on its bus:
//
//   0x24  16-bit port expander driving a 2x16 character LCD; a byte is
//         latched on the falling edge of the enable strobe (port 1 bit 5),
//         as a character when register select (port 1 bit 7) is set
//   0x38  keypad FIFO (register 0; 0x3F when empty, bit 7 when more follow)
//         and LED channels
//   0x3A  second LED controller (5 RU frames only)
//   0x2A  Ethernet LED driver
//
// Both ways the daemon reaches the bus have a simulated form: openRegisters()
// for the register window and openI2c() for i2c-dev. With a root folder the
// panel also crosses processes: keys queued in ROOT/sim/frontpanel/keys by the
// `frontpanel` tool are read from the keypad, and after each change (at most
// once per 20 ms) ROOT/sim/frontpanel/view.txt is replaced by viewText(), for
// a person to follow with `watch cat`.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/I2cBus.h"
#include "platform/WordRegisters.h"

namespace zorvix::sim {

// The frame paths the panel uses under the root.
struct FrontPanelFiles {
  static constexpr const char* kKeys = "/sim/frontpanel/keys";
  static constexpr const char* kView = "/sim/frontpanel/view.txt";
};

// Keypad codes: "up" 0, "right" 1, "centre" 2, "down" 3, "left" 4; -1 for
// another name.
int keypadCode(const std::string& keyName);
// The keypad byte of an action "press", "release" or "repeat" on a key; -1
// when either is unknown.
int keypadByte(const std::string& action, const std::string& keyName);
// Appends "ACTION KEY" lines to ROOT/sim/frontpanel/keys for a panel in
// another process. False (errno set) when the file cannot be written.
bool queueKeyInFolder(const std::string& rootDir, const std::string& action, const std::string& keyName);

struct FrontPanelModelOptions {
  std::string rootDir;   // host folder of the path root; empty: no files
  bool fiveRu = false;   // the second LED controller (0x3A) is fitted
  int busyPolls = 0;     // status reads that show busy after each controller command
  size_t registerWindowWords = 0x1000;
};

class FrontPanelModel {
 public:
  // Word index of the controller in the register window (byte 0x900).
  static constexpr uint32_t kControllerWord = 0x900 / 4;

  explicit FrontPanelModel(FrontPanelModelOptions options = {});
  ~FrontPanelModel();
  FrontPanelModel(const FrontPanelModel&) = delete;
  FrontPanelModel& operator=(const FrontPanelModel&) = delete;

  // The two seams; each must not outlive the model.
  std::unique_ptr<WordRegisters> openRegisters();
  std::unique_ptr<I2cBus> openI2c();

  // Keypad. A queued byte is read as given; a queued key event gets bit 7
  // when more events wait behind it.
  void queueKeypadByte(uint8_t byte);
  bool queueKey(const std::string& action, const std::string& keyName);

  // What the panel shows.
  std::string lcdLine(int row) const;  // 16 characters as latched
  std::string viewText() const;
  uint8_t deviceRegister(uint8_t address, uint8_t reg) const;
  // Register writes each device received (one per written byte).
  size_t registerWrites(uint8_t address) const;
  // The records below keep the latest kRecordLimit entries each: the panel
  // is written several hundred times a second, and the demo runs for days.
  static constexpr size_t kRecordLimit = 4096;
  // LCD bytes latched so far: (is character data, byte).
  std::vector<std::pair<bool, uint8_t>> lcdLatched() const;
  void clearRecords();
  // Writes the view file now if it changed (the writer thread does so too).
  void flushView();

  // Controller faults, in force until changed.
  void setBusyPolls(int polls);
  void setFatalBits(uint32_t bits);       // read in the status until set to 0
  void holdDataLine(bool held);           // status bit 7 until a bus initialise
  void latchOnNextTransfer(uint32_t bits);  // status bits set by the next transfer
  void setNeverIdle(bool never);          // busy for ever; commands never run
  void setFifosFull(bool full);           // both FIFO levels read full
  // Controller register writes so far (word offset from the controller, value).
  std::vector<std::pair<uint32_t, uint32_t>> controllerWrites() const;
  // i2c-dev: the next `count` device selections fail.
  void failSelects(int count);

 private:
  class Registers;
  class I2c;

  uint32_t readController(uint32_t offset);
  void writeController(uint32_t offset, uint32_t value);
  uint32_t statusLocked();
  void runCommandsLocked();
  bool deviceWriteLocked(uint8_t address, const uint8_t* bytes, size_t length);
  int deviceReadLocked(uint8_t address, uint8_t reg);
  void lcdStrobeLocked(uint8_t data, bool character);
  void importKeysLocked();
  void changedLocked();
  std::string viewTextLocked() const;
  void writerLoop();

  FrontPanelModelOptions options_;
  mutable std::mutex mutex_;

  // Controller.
  uint32_t control_ = 0;
  std::deque<uint32_t> commands_;
  std::deque<uint8_t> txFifo_;
  std::deque<uint8_t> rxFifo_;
  uint32_t latched_ = 0;
  uint32_t pendingLatch_ = 0;
  uint32_t fatal_ = 0;
  bool dataLineHeld_ = false;
  bool neverIdle_ = false;
  bool fifosFull_ = false;
  int busyLeft_ = 0;
  uint8_t readAddress_ = 0;
  std::deque<std::pair<uint32_t, uint32_t>> controllerWrites_;  // at most kRecordLimit
  std::vector<uint32_t> windowWords_;

  // i2c-dev.
  int selectFailures_ = 0;

  // Devices.
  std::map<uint8_t, std::vector<uint8_t>> registers_;  // per address, 256 each
  std::map<uint8_t, uint8_t> pointer_;
  std::map<uint8_t, size_t> writes_;
  std::deque<std::pair<uint8_t, bool>> keypad_;  // byte, gets bit 7 when more follow
  bool enableHigh_ = false;
  char ddram_[128];
  uint8_t address_ = 0;
  bool displayOn_ = false, cursorOn_ = false, blinkOn_ = false;
  std::deque<std::pair<bool, uint8_t>> latchedBytes_;  // at most kRecordLimit

  // View file.
  std::mutex viewWriteMutex_;  // taken before mutex_, held while the file is replaced
  bool dirty_ = false;
  bool stop_ = false;
  std::condition_variable wake_;
  std::thread writer_;
};

}  // namespace zorvix::sim
