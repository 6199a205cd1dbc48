#pragma once
// Reads the captured ancillary-data packets of the registered caption
// channels over the link and appends them to the shared ring. Runs on the
// link daemon's service thread only (poll every 10 ms, registration between
// polls), so it needs no lock.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/qsli/AncRing.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"

namespace qsliq {

struct AncStatus {
  uint32_t count = 0;  // bits 0-7
  bool valid = false;  // bit 8
  bool busy = false;   // bit 13
  uint32_t fieldCounter = 0;  // bits 28-31
  static AncStatus decode(uint32_t w) {
    return {w & 0xFF, (w & 0x100) != 0, (w & 0x2000) != 0, w >> 28};
  }
};

struct AncSlot {
  struct Previous {
    uint32_t count = 0;  // 16 bits
    uint32_t fieldCounter = 0;
  };
  uint32_t slotnum = 0;
  uint32_t numDevices = 0;
  uint32_t numSDIInputs = 0;
  uint32_t sdiPerDevice = 0;
  std::vector<Previous> prevAncStatus;

  AncSlot(uint32_t slot, int boardType);
};

// The ANC slots among `slots`: active lanes holding a board of an ANC type.
// Raises DriverInitError or std::runtime_error when the frame cannot be read.
std::vector<AncSlot> buildAncSlots(qsliusr_context* ctx, const std::vector<uint32_t>& slots);

class AncProducerThread {
 public:
  static constexpr uint32_t kRegSlots = 16;
  static constexpr uint32_t kRegDevices = 4;
  static constexpr uint32_t kStatusBlock = 170;
  static constexpr uint32_t kDataBlock = 171;

  // Opens the ring `ringName` (std::system_error when it cannot be mapped).
  AncProducerThread(qsliusr_context* ctx, std::vector<AncSlot> ancSlots, const std::string& ringName = "/anctest");

  void poll();
  // Whether a poll would read anything: some ANC slot has a channel
  // registered. Until one has, the daemon need not wake for the poll.
  bool hasRegisteredChannels() const;
  void applyCaptionChannelRegistration(const uint32_t* words, size_t count);

  uint32_t registration(uint32_t slot, uint32_t device) const { return table_[slot][device]; }
  AncRing& ring() { return ring_; }
  const std::vector<AncSlot>& slots() const { return slots_; }

 private:
  using Table = std::array<std::array<uint32_t, kRegDevices>, kRegSlots>;
  void pollDevice(AncSlot& slot, uint32_t device, uint32_t mask);

  qsliusr_context* ctx_;
  std::vector<AncSlot> slots_;
  AncRing ring_;
  Table table_{};
  std::vector<std::array<uint32_t, AncRing::kBufferWords>> buffers_;
};

}  // namespace qsliq
