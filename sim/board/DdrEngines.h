#pragma once
// The multiviewer FPGAs' DDR pixel-transfer windows, as link transfers see
// them. Writing 2 to a write window's command word (783) starts a rectangle:
// the words then written to the data port (2048 onward) land in the device's
// DDR at the window's address, line by line at the window's stride, and the
// command word reads 0x410 (finished, done) once width x lines words came;
// register 1100 (write-client error) reads 0. Writing 2 to the read window's
// command word (779) starts a read: 779 reads 0x20 (a word is ready) and each
// read of 792 gives the next word of the rectangle. Writing 1 resets either.
// Addresses, strides and widths count 32-bit words.
//
// Windows not started keep their registers plain board words, so the engines
// leave every other use of those addresses alone.
//
// Calibration: the DDR controller's block (5, also the heads' write window)
// answers register 1 with the
// PLL-locked bit 0x100, and with 0x700 (locked and calibrated) after a
// calibration run (1 written to register 513) succeeded, until a reset (1
// written to register 1).
//
// Scripted faults are board-store words at the top of the engine's own block,
// so that a test in another process sets them while the link runs:
//   the write window's block, kWriteFaultStatus: when not 0, the status the command
//       word shows once the rectangle came (0x10: never finished; 0x400: not
//       done; 0x80000410: fatal); kWriteFaultClient: what 1100 reads;
//       kWriteResets counts the resets (1 written to 783).
//   block 5, kPllUnlocked: when not 0 the PLL never locks; kFailingCalibrations:
//       calibration runs still to fail (kForever: all), counted down.
// The DDR is a sparse file
// per (lane, device) in a folder (words at their address x 4, up to
// kDdrWords), or this process's memory when no folder is given.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "sim/board/BoardStore.h"
#include "sim/board/WordAddress.h"

namespace zorvix::sim {

class DdrEngines {
 public:
  static constexpr uint32_t kDdrWords = 0x2C000000;
  static constexpr uint32_t kWriteWindow = 780;
  static constexpr uint32_t kWriteCommand = 783;
  static constexpr uint32_t kDataPort = 2048;
  static constexpr uint32_t kReadWindow = 776;
  static constexpr uint32_t kReadCommand = 779;
  static constexpr uint32_t kReadData = 792;
  static constexpr uint32_t kWriteClientError = 1100;
  static constexpr uint32_t kCalibrationBlock = 5;
  static constexpr uint32_t kCalibrationStatus = 1;
  static constexpr uint32_t kCalibrationRun = 513;
  static constexpr uint32_t kPllLocked = 0x100;
  static constexpr uint32_t kCalibrated = 0x700;
  static constexpr uint32_t kWriteFaultStatus = 0xFFE0;
  static constexpr uint32_t kWriteFaultClient = 0xFFE1;
  static constexpr uint32_t kWriteResets = 0xFFE2;
  static constexpr uint32_t kPllUnlocked = 0xFFE4;
  static constexpr uint32_t kFailingCalibrations = 0xFFE5;
  static constexpr uint32_t kForever = 0xFFFFFFFFu;

  explicit DdrEngines(std::string folder = {}) : folder_(std::move(folder)) {}

  // A transfer's word written: true when an engine took it (it is then not a
  // plain board word).
  bool write(BoardStore& store, const WordAddress& at, uint32_t value);
  // The words of one transfer from `at` on, as that many write() calls would
  // take them: those the started write window takes from its data port land
  // in the DDR one write per line run. The count taken (the leading words;
  // the rest are the caller's, as write() refusing them).
  uint32_t writeRun(const WordAddress& at, const uint32_t* words, uint32_t count);
  // A transfer's word read: true with `value` set when an engine answers it.
  bool read(BoardStore& store, const WordAddress& at, uint32_t* value);
  // Whether read() may answer any word of `at`'s block.
  bool mayRead(const WordAddress& at) const {
    return at.block == kCalibrationBlock || engines_.count(blockKey(at)) != 0;
  }

  uint32_t ddrWord(uint32_t lane, uint32_t device, uint32_t address);

 private:
  struct Window {
    bool active = false;
    uint32_t address = 0, stride = 0, width = 0, lines = 0;
    uint32_t cursor = 0;
    uint32_t status = 0;
    uint32_t total() const { return width * lines; }
    uint32_t at(uint32_t n) const { return address + (n / width) * stride + n % width; }
  };
  struct Engines {
    Window write, read;
  };
  static uint64_t blockKey(const WordAddress& at) { return WordAddress{at.lane, at.device, at.block, 0}.key(); }
  void start(BoardStore& store, const WordAddress& at, uint32_t base, Window& w);
  void setDdr(uint32_t lane, uint32_t device, uint32_t address, const uint32_t* values, uint32_t count);

  // The file of (lane, device) opened once for reading and writing (made
  // when `create`); -1 when it cannot be. Copies of the engines share the
  // open files.
  int ddrFile(uint32_t lane, uint32_t device, bool create);

  std::string folder_;
  struct OpenFiles {
    std::map<uint64_t, int> fds;
    ~OpenFiles();
  };
  std::shared_ptr<OpenFiles> files_ = std::make_shared<OpenFiles>();
  bool calibrationWrite(BoardStore& store, const WordAddress& at, uint32_t value);

  std::map<uint64_t, Engines> engines_;
  std::map<uint64_t, bool> calibrated_;  // by block key of (lane, device, 5)
  std::unordered_map<uint64_t, uint32_t> memory_;
};

}  // namespace zorvix::sim
