#pragma once
// The FPGAs' transceiver reconfiguration engines, in blocks 10..21 of any
// lane and device. A command list written with one transfer from register 0
// runs at once: each command word (channel << 24 | operation << 16 |
// register) with its operands acts on that channel's register of the
// operation's space (high nibble), up to the space's end word (low nibble
// 0). Register 32 then reads the status (0 when idle) and, for command i,
// words 2i+1 and 2i+2 the register's value before and after it. Actions:
// 1 read, 2 write (one operand), 3 read-modify-write (mask, value).
//
// The transceiver registers live in this process (they start at 0); a test
// reads them back through the engine itself.
//
// Scripted faults, board-store words of the engine's block: kBusyReads
// status reads still to show busy (bit 0; kForever: all), counted down;
// kErrorBits ORed into every status read.
#include <cstdint>
#include <map>
#include <tuple>

#include "sim/board/BoardStore.h"
#include "sim/board/WordAddress.h"

namespace zorvix::sim {

class ReconfigEngines {
 public:
  static constexpr uint32_t kFirstBlock = 10;
  static constexpr uint32_t kLastBlock = 21;
  static constexpr uint32_t kList = 0;
  static constexpr uint32_t kReply = 32;
  static constexpr uint32_t kBusyReads = 0xFFE0;
  static constexpr uint32_t kErrorBits = 0xFFE1;
  static constexpr uint32_t kForever = 0xFFFFFFFFu;

  static bool isEngine(const WordAddress& at) { return at.block >= kFirstBlock && at.block <= kLastBlock; }

  // After a write transfer of `count` words from `first` was stored.
  void written(BoardStore& store, const WordAddress& first, uint32_t count);
  // A transfer's read: true with `value` set for the status word.
  bool read(BoardStore& store, const WordAddress& at, uint32_t* value);
  uint32_t reg(const WordAddress& engine, uint32_t chn, uint32_t space, uint32_t address) const;

 private:
  using Key = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t>;  // engine, channel, space, register
  std::map<Key, uint32_t> regs_;
};

}  // namespace zorvix::sim
