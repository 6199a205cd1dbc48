/*
 * Moves GDP packets between their fields and the wire layout, and prints them for the log.
 * fromFrame picks the fields of a received frame from fixed offsets and passes them to the copying
 * constructor, which cuts the payload to kMaxPayload. encode writes the same layout in the same
 * order and closes it with the CRC, so an offset changed in one has to be changed in the other.
 */
#include "heritaged/protocol/GDPPacket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "heritaged/protocol/HBusCrc.h"

GDPPacket::GDPPacket() {
  destination_.fill('D');
  source_.fill('S');
}

GDPPacket::GDPPacket(const uint8_t* destination, const uint8_t* source, int function, int sequence,
                     int responseSequence, const uint8_t* payload, size_t length)
    : function_(function),
      sequence_(sequence),
      responseSequence_(responseSequence),
      length_(std::min(length, kMaxPayload)) {
  std::memcpy(destination_.data(), destination, kNameLength);
  std::memcpy(source_.data(), source, kNameLength);
  // The test lets a caller pass a null payload with length 0, since memcpy must not get a null
  // pointer even for zero bytes.
  if (length_ > 0) std::memcpy(payload_.data(), payload, length_);
}

GDPPacket GDPPacket::fromFrame(const uint8_t* frame, size_t size) {
  if (size < kHeaderLength) return GDPPacket();
  // Bytes 0x01 0x0C give 268. The second bound keeps the copy inside the `size` bytes given,
  // whatever length the header claims.
  const size_t length = std::min(static_cast<size_t>(frame[28] << 8 | frame[29]), size - kHeaderLength);
  return GDPPacket(frame + 3, frame + 13, frame[23], frame[24] << 8 | frame[25], frame[26] << 8 | frame[27],
                   frame + kHeaderLength, length);
}

std::vector<uint8_t> GDPPacket::encode() const {
  std::vector<uint8_t> out;
  out.reserve(kHeaderLength + length_ + 2);
  out.insert(out.end(), {'G', 'D', 'P'});
  out.insert(out.end(), destination_.begin(), destination_.end());
  out.insert(out.end(), source_.begin(), source_.end());
  out.push_back(static_cast<uint8_t>(function_));
  // Each number goes out as its low 16 bits, high byte first: 0x0102 becomes 01 02.
  for (int value : {sequence_, responseSequence_, static_cast<int>(length_)}) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
  }
  out.insert(out.end(), payload_.begin(), payload_.begin() + length_);
  HBusCrc crc;
  // The CRC covers magic through payload, so it must be taken before its own two bytes are
  // appended.
  crc.updateBlock(out.data(), out.size());
  out.push_back(crc.crcHi());
  out.push_back(crc.crcLo());
  return out;
}

std::string GDPPacket::toText() const {
  // The names come from the line: an unprogrammed unit's are 0xFF bytes, and
  // any byte may arrive. The log line shows them escaped.
  const auto name = [](const auto& field) {
    const char* text = reinterpret_cast<const char*>(field.data());
    return printableExcerpt(std::string_view(text, strnlen(text, kNameLength)), kNameLength);
  };
  char tail[96];
  std::snprintf(tail, sizeof tail, " f:%02x l:%d seq:%d rsp_seq:%d", function_, static_cast<int>(length_), sequence_,
                responseSequence_);
  return "d:" + name(destination_) + " s:" + name(source_) + tail;
}
