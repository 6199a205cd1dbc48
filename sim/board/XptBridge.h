#pragma once
// The frame controller's SPI bridge to the crosspoint chips, in the
// crosspoint blocks 150..152 of lane 0, device 0. Writing the command word
// (0x202: page << 12, 0x1000000 for a read, word count - 1 below) carries
// the request words from 0x400 on to the chip: a write sets each named
// register to its 12-bit data, a read answers each request word with its
// register's 12-bit value in the data bits, in the reply words from 0x600 on.
//
// The chips' registers are board-store words, so a test in another process
// sets and reads them: register r of page p of the chip behind block b is
// at lane 0, device 0, block kChipBlockBase + b, address (p & 0xFF) << 8 |
// (r & 0xFF) (pages and registers above 255 alias). At start every chip
// reads its four temperatures as ready (page 17 registers 12..15 with bit 6)
// with conversion code kTemperatureCode, unless the store already holds them.
//
// Scripted fault: while the bridge block's kBusyReads word is not 0 the
// command word reads with its busy bit 30 set, each read counting it down
// (kForever: for good).
#include <cstdint>

#include "sim/board/BoardStore.h"
#include "sim/board/WordAddress.h"

namespace zorvix::sim {

class XptBridge {
 public:
  static constexpr uint32_t kFirstBlock = 150;
  static constexpr uint32_t kLastBlock = 152;
  static constexpr uint32_t kCommand = 0x202;
  static constexpr uint32_t kRequest = 0x400;
  static constexpr uint32_t kReply = 0x600;
  static constexpr uint32_t kReadBit = 0x1000000;
  static constexpr uint32_t kBusyBit = 0x40000000;
  static constexpr uint32_t kChipBlockBase = 0x800;
  static constexpr uint32_t kBusyReads = 0xFFE8;
  static constexpr uint32_t kForever = 0xFFFFFFFFu;
  static constexpr uint32_t kTemperatureCode = 100;

  static bool isBridge(const WordAddress& at) {
    return at.lane == 0 && at.device == 0 && at.block >= kFirstBlock && at.block <= kLastBlock;
  }
  static WordAddress chipRegister(uint32_t bridgeBlock, uint32_t page, uint32_t reg) {
    return {0, 0, kChipBlockBase + bridgeBlock, (page & 0xFF) << 8 | (reg & 0xFF)};
  }

  // The chips' start-up words.
  static void writeDefaults(BoardStore& store);
  // After a one-word transfer was stored: runs the command it started, if any.
  static void written(BoardStore& store, const WordAddress& at);
  // A transfer's read: true with `value` set for the command word.
  static bool read(BoardStore& store, const WordAddress& at, uint32_t* value);
};

}  // namespace zorvix::sim
