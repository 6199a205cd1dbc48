#pragma once
// The SRAM (device 1, map 0) with named blocks carved downward from word
// 0x80000, the end of its first 2 MiB. The SRAM is shared: Switchboard keeps
// its route status below byte 0x140000 (word 0x50000) and its destination
// follows and take marks from byte 0x200000 up, so zorvixrouter's blocks and
// its re-initialisation stay within words 0x50000-0x7FFFF, between them.
//
// Block access is bounded by the block: an unknown name or an index at or
// beyond the block's size reads 0xFFFFFFFF and writes nothing.
#include <cstdint>
#include <map>
#include <string>

#include "zorvixrouter/hardware/ZorvixMemoryInterface.h"

namespace zorvix::router {

class ZorvixSRAMInterface : public ZorvixMemoryInterface {
 public:
  static constexpr uint32_t kCarveTop = 0x80000;     // words; byte 0x200000
  static constexpr uint32_t kRouterFloor = 0x50000;  // words; byte 0x140000
  static constexpr uint32_t kHead = 0x48454144;      // "HEAD"
  static constexpr uint32_t kHigh = 0x48494748;      // "HIGH"
  static constexpr uint32_t kMarkerOn = 0x4F4E2020;  // "ON  "
  static constexpr uint32_t kMarkerOff = 0x4F464620; // "OFF "
  static constexpr const char* kHeaderBlock = "sram_header";
  static constexpr uint32_t kHeaderWords = 32;

  void selectDevice() override { setDevice(1, 0); }

  // Carves `words` below the current top. False (nothing added) for a name
  // already there, a size of 0, or a block that would reach below
  // kRouterFloor, which a start must treat as fatal.
  bool addBlock(const std::string& name, uint32_t words);
  void readBlock(const std::string& name, uint32_t offset, uint32_t count, uint32_t* dst) const;
  void writeBlock(const std::string& name, uint32_t offset, uint32_t count, const uint32_t* src);
  uint32_t getWord(const std::string& name, uint32_t index) const;
  void setWord(const std::string& name, uint32_t index, uint32_t value);
  // Word index of the block's first word, or -1 for an unknown name.
  int64_t blockStart(const std::string& name) const;
  uint32_t blockSize(const std::string& name) const;
  uint32_t top() const { return top_; }

  // The start's header rule: adds "sram_header" and returns true when it
  // holds "HEAD" and "HIGH" (the blocks are then trusted); otherwise prints
  // "Re-Initializing SRAM", zeroes words kRouterFloor..kCarveTop only and
  // writes a fresh header with the marker "OFF ", and returns false.
  // Call it first, on a freshly opened SRAM.
  bool applyHeaderRule();

 protected:
  // Refuses an SRAM smaller than the 2 MiB the blocks are carved from.
  bool acceptMapping(std::string& why) override;

 private:
  struct Block {
    uint32_t start;
    uint32_t size;
  };
  const Block* find(const std::string& name) const;

  std::map<std::string, Block> blocks_;
  uint32_t top_ = kCarveTop;
};

}  // namespace zorvix::router
