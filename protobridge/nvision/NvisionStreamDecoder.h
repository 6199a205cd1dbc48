#pragma once
// Cuts a received NP0016 byte stream into frames.
//
// A frame starts wherever four bytes read x 00 00 0C (any first byte) and
// its length word (bytes 8-11) lies between 16 and 8192. When the bytes
// collected so far stop looking like the start of a frame, the decoder
// drops the oldest one and looks again at the rest, so after noise it finds
// the next frame at whatever position it begins. A frame in the making is
// forgotten when a chunk arrives after the inter-chunk time-out (16 s).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protoframework/Timer.h"
#include "protobridge/nvision/NvisionPacket.h"

class NvisionStreamDecoder {
 public:
  static constexpr long kDefaultTimeoutMs = 16000;

  // `name` goes in front of the decoder's log lines.
  explicit NvisionStreamDecoder(std::string name = "Nvision");

  // Every frame that the chunk completes, in order.
  std::vector<NvisionPacket> decode(const uint8_t* bytes, size_t length);
  // Forgets the frame in the making.
  void reset() { count_ = 0; }
  // Bytes of the frame in the making.
  size_t collected() const { return count_; }

  void setName(std::string name) { name_ = std::move(name); }
  // The inter-chunk time-out and its clock (tests give their own).
  void setTimeout(long periodMs, Timer::Clock clock = nullptr) { timer_ = Timer(periodMs, std::move(clock)); }

 private:
  // Whether the bytes collected can begin a frame; logs a bad length.
  bool startsFrame() const;

  std::string name_;
  Timer timer_{kDefaultTimeoutMs};
  size_t count_ = 0;
  uint8_t frame_[nvision::kMaxFrame];
};
