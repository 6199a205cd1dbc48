/*
 * Carves named blocks from top_ downward and turns block offsets into word indexes for the base
 * class. The layout is not stored in the SRAM, so contents are found again after a restart only if
 * the same blocks are added in the same order and sizes. applyHeaderRule() goes first, which puts
 * the header at the very top.
 */
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

#include <cstdio>

namespace zorvix::router {

bool ZorvixSRAMInterface::acceptMapping(std::string& why) {
  if (wordCount() >= kCarveTop) return true;
  why = "SRAM of " + std::to_string(wordCount() * 4) + " bytes, smaller than the 2 MiB its blocks need";
  return false;
}

const ZorvixSRAMInterface::Block* ZorvixSRAMInterface::find(const std::string& name) const {
  const auto it = blocks_.find(name);
  return it == blocks_.end() ? nullptr : &it->second;
}

bool ZorvixSRAMInterface::addBlock(const std::string& name, uint32_t count) {
  // top_ never drops below kRouterFloor, so this subtraction cannot wrap, while top_ - count
  // could. A fresh SRAM has 0x30000 words to give, and 0x2FFE0 once the 32-word header sits at
  // 0x7FFE0.
  if (count == 0 || blocks_.count(name) != 0 || count > top_ - kRouterFloor) {
    std::printf("Cannot add SRAM Block %s size=%X (%u): below the block area or already there\n", name.c_str(),
                count, count);
    return false;
  }
  top_ -= count;
  blocks_[name] = Block{top_, count};
  const void* ptr = isMapped() ? const_cast<const uint32_t*>(words() + top_) : nullptr;
  std::printf("Adding SRAM Block %s @: %X size=%X (%d), ptr = %p\n", name.c_str(), top_, count, int(count), ptr);
  return true;
}

void ZorvixSRAMInterface::readBlock(const std::string& name, uint32_t offset, uint32_t count, uint32_t* dst) const {
  const Block* b = find(name);
  if (!b || offset >= b->size || !dst) return;
  // Written as a subtraction because offset + count could wrap. In a 32-word block, offset 30 and
  // count 5 copy 2 words and leave the rest of dst as it was.
  if (count > b->size - offset) count = b->size - offset;
  for (uint32_t i = 0; i < count; ++i) dst[i] = readWord(size_t(b->start) + offset + i);
}

void ZorvixSRAMInterface::writeBlock(const std::string& name, uint32_t offset, uint32_t count, const uint32_t* src) {
  const Block* b = find(name);
  if (!b || offset >= b->size || !src) return;
  if (count > b->size - offset) count = b->size - offset;
  for (uint32_t i = 0; i < count; ++i) writeWord(size_t(b->start) + offset + i, src[i]);
}

uint32_t ZorvixSRAMInterface::getWord(const std::string& name, uint32_t index) const {
  const Block* b = find(name);
  if (!b || index >= b->size) return 0xFFFFFFFF;
  return readWord(size_t(b->start) + index);
}

void ZorvixSRAMInterface::setWord(const std::string& name, uint32_t index, uint32_t value) {
  const Block* b = find(name);
  if (!b || index >= b->size) return;
  writeWord(size_t(b->start) + index, value);
}

int64_t ZorvixSRAMInterface::blockStart(const std::string& name) const {
  const Block* b = find(name);
  return b ? int64_t(b->start) : -1;
}

uint32_t ZorvixSRAMInterface::blockSize(const std::string& name) const {
  const Block* b = find(name);
  return b ? b->size : 0;
}

bool ZorvixSRAMInterface::applyHeaderRule() {
  // A header that cannot be added also gives false, but with nothing cleared.
  if (!find(kHeaderBlock) && !addBlock(kHeaderBlock, kHeaderWords)) return false;
  if (getWord(kHeaderBlock, 0) == kHead && getWord(kHeaderBlock, 1) == kHigh) return true;
  std::printf("Re-Initializing SRAM\n");
  // Only zorvixrouter's part of the SRAM it shares with Switchboard, whose
  // route status and protects lie below kRouterFloor and whose destination
  // follows and take marks lie above kCarveTop (bytes 0x200000 and 0x300000).
  clearWords(kRouterFloor, kCarveTop - kRouterFloor);
  setWord(kHeaderBlock, 0, kHead);
  setWord(kHeaderBlock, 1, kHigh);
  setWord(kHeaderBlock, 2, kMarkerOff);
  return false;
}

}  // namespace zorvix::router
