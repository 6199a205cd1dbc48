/*
 * Carries out crosspoint bridge commands on chip registers kept as board-store words. A command
 * runs to its end inside written, so its request words must be stored before the command word. The
 * busy bit that read adds therefore hides no unfinished work.
 */
#include "sim/board/XptBridge.h"

namespace zorvix::sim {

void XptBridge::writeDefaults(BoardStore& store) {
  for (uint32_t block = kFirstBlock; block <= kLastBlock; ++block) {
    for (uint32_t reg = 4; reg < 8; ++reg) {
      const WordAddress code = chipRegister(block, 17, reg);
      // Tests for presence, not value, so a stored 0 is kept too.
      if (!store.contains(code)) store.write(code, kTemperatureCode);
      const WordAddress ready = chipRegister(block, 17, reg + 8);
      if (!store.contains(ready)) store.write(ready, 0x40);
    }
  }
}

void XptBridge::written(BoardStore& store, const WordAddress& at) {
  if (!isBridge(at) || at.address != kCommand) return;
  const uint32_t command = store.read(at);
  const uint32_t page = (command >> 12) & 0xFFF;
  // For example 0x1011003 reads 4 words of page 17.
  const uint32_t count = (command & 0xFFF) + 1;
  const bool read = (command & kReadBit) != 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t request = store.read({0, 0, at.block, kRequest + i});
    // Request 0x4005 names register 4 with data 5.
    const WordAddress reg = chipRegister(at.block, page, request >> 12);
    if (read)
      store.write({0, 0, at.block, kReply + i}, (request & ~0xFFFu) | (store.read(reg) & 0xFFF));
    else
      store.write(reg, request & 0xFFF);
  }
}

bool XptBridge::read(BoardStore& store, const WordAddress& at, uint32_t* value) {
  if (!isBridge(at) || at.address != kCommand) return false;
  const WordAddress busyAt{0, 0, at.block, kBusyReads};
  const uint32_t busy = store.read(busyAt);
  *value = store.read(at) & ~kBusyBit;
  if (busy == 0) return true;
  if (busy != kForever) store.write(busyAt, busy - 1);
  *value |= kBusyBit;
  return true;
}

}  // namespace zorvix::sim
