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
// leave every other use of those addresses alone. The DDR is a sparse file
// per (lane, device) in a folder (words at their address x 4, up to
// kDdrWords), or this process's memory when no folder is given.
#include <cstdint>
#include <map>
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

  explicit DdrEngines(std::string folder = {}) : folder_(std::move(folder)) {}

  // A transfer's word written: true when an engine took it (it is then not a
  // plain board word).
  bool write(BoardStore& store, const WordAddress& at, uint32_t value);
  // A transfer's word read: true with `value` set when an engine answers it.
  bool read(const WordAddress& at, uint32_t* value);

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
  void setDdr(uint32_t lane, uint32_t device, uint32_t address, uint32_t value);

  std::string folder_;
  std::map<uint64_t, Engines> engines_;
  std::unordered_map<uint64_t, uint32_t> memory_;
};

}  // namespace zorvix::sim
