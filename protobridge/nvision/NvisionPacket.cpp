/*
 * Converts between received bytes and packet fields, in both directions. Decoding takes the id and
 * the type word from the header and keeps everything behind the header as payload, still in wire
 * order. The factories fill in a reply, and encode puts the header in front of it.
 */
#include "protobridge/nvision/NvisionPacket.h"

#include <cstdio>
#include <utility>

#include "platform/Log.h"
#include "protoframework/BigEndianWords.h"

namespace {

// The upper half is tested first because the lower half alone is ambiguous: 00 00 00 50 is a take,
// while 80 00 00 50, another router's take reply, would otherwise read as one too.
int requestType(const uint8_t* typeWord) {
  if (typeWord[0] != 0 || typeWord[1] != 0) return nvision::kNone;
  const int type = (typeWord[2] << 8) | typeWord[3];
  switch (type) {
    case nvision::kTake:
    case nvision::kProtect:
    case nvision::kStatus:
    case nvision::kDescription:
    case nvision::kShortStatus:
    case nvision::kUnsupported60:
    case nvision::kMachineControlTake:
    case nvision::kUnsupported5000:
      return type;
    default:
      return nvision::kNone;
  }
}

}  // namespace

NvisionPacket::NvisionPacket(const uint8_t* bytes, size_t length) {
  if (length < nvision::kHeaderSize) return;
  id = readUint32BE(bytes + 4);
  type = requestType(bytes + 12);
  // kind stays kRequest even for a take reply, so a received one is told apart by replyWord. Any
  // other type word leaves replyWord at its default, kErrorReply.
  if (readUint32BE(bytes + 12) == nvision::kTakeReply) replyWord = nvision::kTakeReply;
  payload.assign(reinterpret_cast<const char*>(bytes) + nvision::kHeaderSize, length - nvision::kHeaderSize);
}

std::string NvisionPacket::encode() const {
  if (payload.empty()) return {};
  if (kind != kRequest && kind != kReply) {
    printf("Error: NvisionPacket - unknown packet type\n");
    zorvix::zlog(LOG_ERR, "NvisionPacket - unknown packet type\n");
    return {};
  }
  std::string out;
  out.reserve(nvision::kHeaderSize + payload.size());
  appendUint32BE(out, nvision::kProtocolWord);
  appendUint32BE(out, id);
  // The length word counts the header as well: a payload of 8 bytes is announced as 24.
  appendUint32BE(out, static_cast<uint32_t>(payload.size() + nvision::kHeaderSize));
  appendUint32BE(out, kind == kRequest ? static_cast<uint32_t>(type) : replyWord);
  out += payload;
  return out;
}

NvisionPacket NvisionPacket::makeError(uint32_t id, uint32_t code) {
  NvisionPacket packet;
  packet.kind = kReply;
  packet.replyWord = nvision::kErrorReply;
  packet.id = id;
  appendUint32BE(packet.payload, id);
  appendUint32BE(packet.payload, code);
  return packet;
}

// When the payload is too long, `out` is left as it was. The header id is cut to 8 bits, so
// request 0x1234 is answered with 0x34; the whole id has to be in the payload already.
bool NvisionPacket::makeReply(uint32_t replyWord, uint32_t requestId, std::string payload, NvisionPacket& out) {
  if (payload.size() > nvision::kMaxPayload) return false;
  out = NvisionPacket();
  out.kind = kReply;
  out.replyWord = replyWord;
  out.id = requestId & 0xFF;
  out.payload = std::move(payload);
  return true;
}

uint32_t NvisionPacket::word(size_t offset) const {
  return readUint32BE(reinterpret_cast<const uint8_t*>(payload.data()) + offset);
}
