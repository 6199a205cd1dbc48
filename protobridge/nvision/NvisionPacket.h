#pragma once
// One NVISION NP0016 frame: a 16-byte header of four big-endian words
// (protocol word 12, message id, total length, type or reply word) and a
// payload of big-endian words.
//
// Requests carry a type word whose upper half is zero (0x50 take, 0x51
// protect, 0x52 and 0x5E status, 0x59 description, 0x60 and 0x5000
// unsupported, 0x70 machine-control take); anything else reads as type 0.
// The only reply word a receiver recognises is 0x80000050, another router's
// take reply.
//
// A reply carries the low 8 bits of the request's id in its header and the
// whole id as its first payload word; an error reply carries the whole id in
// both places. No frame is longer than 8192 bytes, so no payload is longer
// than 8176.
#include <cstddef>
#include <cstdint>
#include <string>

namespace nvision {

constexpr uint32_t kProtocolWord = 12;
constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxFrame = 8192;
constexpr size_t kMaxPayload = kMaxFrame - kHeaderSize;

enum RequestType : int {
  kNone = 0,
  kTake = 0x50,
  kProtect = 0x51,
  kStatus = 0x52,
  kDescription = 0x59,
  kShortStatus = 0x5E,
  kUnsupported60 = 0x60,
  kMachineControlTake = 0x70,
  kUnsupported5000 = 0x5000,
};

enum ReplyWord : uint32_t {
  kErrorReply = 0x80000000u,
  kTakeReply = 0x80000050u,
  kProtectReply = 0x80000002u,
  kStatusReply = 0x80000052u,
  kShortStatusReply = 0x8000005Eu,
  kDescriptionReply = 0x80000059u,
};

enum ErrorCode : uint32_t {
  kErrorFirstDestination = 4,  // a status request's first destination is 4096 or more
  kErrorLevel = 5,             // a status request's level is not below 32
  kErrorUnsupported = 8,       // the request type is not supported
};

// Result words of take and protect replies.
enum Result : uint32_t { kDone = 0, kProtected = 13, kNotDone = 255 };

}  // namespace nvision

class NvisionPacket {
 public:
  enum Kind : int { kRequest = 0, kReply = 1 };

  NvisionPacket() = default;
  // Decodes one whole frame; with 15 bytes or fewer, the default packet.
  NvisionPacket(const uint8_t* bytes, size_t length);

  // The frame, or "" when the payload is empty (nothing is sent then) or
  // the kind is unknown (logged).
  std::string encode() const;
  // The error reply `code` to the request with `id`.
  static NvisionPacket makeError(uint32_t id, uint32_t code);
  // A reply to the request with `requestId`, or false when the payload is
  // too long for one frame (nothing may be sent then).
  static bool makeReply(uint32_t replyWord, uint32_t requestId, std::string payload, NvisionPacket& out);

  // The payload word at byte `offset`; the caller has checked the length.
  uint32_t word(size_t offset) const;
  // True when the payload holds `count` words.
  bool hasWords(uint64_t count) const { return payload.size() / 4 >= count; }

  int type = nvision::kNone;
  uint32_t replyWord = nvision::kErrorReply;
  int kind = kRequest;
  std::string payload;  // words already in wire order
  uint32_t id = 0;
};
