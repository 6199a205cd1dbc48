#pragma once
// One NVISION NP0010 serial frame.
//
// Request (controller to router): FF FE, level, header A, header B, N,
// command, data, checksum. Reply (router to controller): FF F0 00 FE, then
// the payload (level, N, command, data; or a one-byte error code), then the
// checksum. N counts the bytes from the command up to the checksum; the
// checksum is the sum, modulo 256, of every byte after the leading FF. No
// frame is longer than 116 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace nvisionserial {

constexpr size_t kMaxFrame = 116;

enum Command : uint8_t {
  kTake = 0x50,
  kSourceQuery = 0x51,
  kLock = 0x55,
  kProtect = 0x56,
  kUnprotect = 0x58,
  kProtectQuery = 0x66,
  kSourceStatus = 0xD0,
  kLockedStatus = 0xD5,
  kProtectedStatus = 0xD6,
  kUnprotectedStatus = 0xD8,
  kUnsupported = 0xFF,
};

enum ErrorCode : uint8_t {
  kErrorRange = 7,        // a query's destination is 4096 or more, or its level not below 32
  kErrorUnsupported = 9,  // the command is not supported
};

// The sum, modulo 256, of `length` bytes.
uint8_t checksum(const uint8_t* bytes, size_t length);

}  // namespace nvisionserial

class NvisionSerialPacket {
 public:
  enum Kind : int { kRequest = 0, kReply = 1 };

  NvisionSerialPacket() = default;
  // A received frame (checksum included); with 7 bytes or fewer, the
  // default packet. The payload keeps the frame's bytes without the
  // checksum, so that handlers read the fields at their frame positions.
  NvisionSerialPacket(const uint8_t* bytes, size_t length);

  // The frame, or "" for an empty payload (nothing is sent then).
  std::string encode() const;
  static NvisionSerialPacket makeError(uint8_t code);

  // The frame byte at `at`, 0 beyond the payload.
  uint8_t byte(size_t at) const { return at < payload.size() ? static_cast<uint8_t>(payload[at]) : 0; }
  // The 16-bit value at frame bytes `at` and `at` + 1, most significant first.
  uint32_t word16(size_t at) const { return uint32_t{byte(at)} << 8 | byte(at + 1); }

  uint8_t headerA = 0xF0;
  uint8_t headerB = 0x00;
  uint8_t command = nvisionserial::kUnsupported;
  int kind = kRequest;
  std::string payload;
};
