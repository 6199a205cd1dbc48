#pragma once
// Cuts a received NP0010 byte stream into frames.
//
// A frame starts at an FF whose next byte is FE (a request) or F0 (the
// source status another router sends back to this bridge as its client);
// byte 5 is N and the frame ends N + 7 bytes after its start. A command
// the table does not accept with that N, a wrong second byte, a frame
// longer than 116 bytes or a bad checksum drops the frame (logged), and the
// decoder waits for the next FF. A frame in the making is forgotten when a
// chunk arrives after the inter-chunk time-out (16 s).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protoframework/Timer.h"
#include "protobridge/nvision/NvisionSerialPacket.h"

class NvisionSerialStreamDecoder {
 public:
  static constexpr long kDefaultTimeoutMs = 16000;

  // `name` goes in front of the decoder's log lines.
  explicit NvisionSerialStreamDecoder(std::string name = "Nvision Serial");

  // Whether a request with `command` may carry `n` bytes.
  static bool isValidCommand(uint8_t command, uint8_t n);

  // Every frame that the chunk completes, in order.
  std::vector<NvisionSerialPacket> decode(const uint8_t* bytes, size_t length);
  void reset();
  // Bytes of the frame in the making.
  size_t collected() const { return count_; }

  void setName(std::string name) { name_ = std::move(name); }
  void setTimeout(long periodMs, Timer::Clock clock = nullptr) { timer_ = Timer(periodMs, std::move(clock)); }

 private:
  std::string name_;
  Timer timer_{kDefaultTimeoutMs};
  size_t count_ = 0;
  bool synced_ = false;
  uint8_t n_ = 0;
  uint8_t frame_[nvisionserial::kMaxFrame];
};
