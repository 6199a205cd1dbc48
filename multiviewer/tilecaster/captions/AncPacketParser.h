#pragma once
// Finds the ancillary packets (SMPTE 291: DID, SDID, data count, then the
// flag byte the card puts before the user data) that the head controller
// decodes, in the bytes of one channel's ring packets. The state carries
// over from one ring packet to the next, so a packet may span several.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace multiview {

class AncPacketParser {
 public:
  static constexpr uint8_t kDidCdp = 0x61;
  static constexpr uint8_t kDidOp47 = 0x43;
  static constexpr uint8_t kDidVexlor = 0x53;

  // Scans the bytes of one ring packet and calls onPacket(did, userData) for
  // every packet completed, returning 1 when any call returned nonzero. A
  // flag byte without the data-stored bit, or marking the horizontal
  // blanking, raises std::runtime_error. A packet announcing no data ends at
  // its flag byte and is dropped.
  template <typename OnPacket>
  int feed(const uint8_t* bytes, size_t count, OnPacket&& onPacket);

  void reset() {
    state_ = kWaitDid;
    data_.clear();
  }

 private:
  enum State { kWaitDid, kWaitSdid, kWaitCount, kWaitFlag, kCollecting };

  static bool accepted(uint8_t did, uint8_t sdid) {
    return (did == kDidCdp && (sdid == 0x01 || sdid == 0x02)) || (did == kDidOp47 && (sdid == 0x02 || sdid == 0x03)) ||
           (did == kDidVexlor && sdid == 0x40);
  }
  // The words of a ring packet end with padding after the data: scanning
  // goes on at the next word.
  static size_t nextWord(size_t i) { return (i + 4) & ~size_t(3); }

  State state_ = kWaitDid;
  uint8_t did_ = 0;
  uint8_t count_ = 0;
  std::vector<uint8_t> data_;
};

template <typename OnPacket>
int AncPacketParser::feed(const uint8_t* bytes, size_t count, OnPacket&& onPacket) {
  int result = 0;
  size_t i = 0;
  while (i < count) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case kWaitDid:
        did_ = b;
        if (b == kDidCdp || b == kDidOp47 || b == kDidVexlor) state_ = kWaitSdid;
        break;
      case kWaitSdid:
        state_ = accepted(did_, b) ? kWaitCount : kWaitDid;
        break;
      case kWaitCount:
        count_ = b;
        state_ = kWaitFlag;
        break;
      case kWaitFlag:
        if (!(b & 0x80)) throw std::runtime_error("Caption Data must have data Stored");
        if (b & 0x40) throw std::runtime_error("Caption Data cannot be in HANC section");
        data_.clear();
        if (count_ == 0) {
          state_ = kWaitDid;
          i = nextWord(i);
          continue;
        }
        state_ = kCollecting;
        break;
      case kCollecting:
        data_.push_back(b);
        if (data_.size() == count_) {
          state_ = kWaitDid;
          if (onPacket(did_, static_cast<const std::vector<uint8_t>&>(data_))) result = 1;
          i = nextWord(i);
          continue;
        }
        break;
    }
    ++i;
  }
  return result;
}

}  // namespace multiview
