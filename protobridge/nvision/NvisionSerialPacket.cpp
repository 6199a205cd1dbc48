/*
 * Converts between raw NP0010 frames and packet objects. A parsed packet keeps the whole frame but
 * its checksum in payload, whereas encode expects payload to start after the header and adds
 * header and checksum itself, so a received packet must not be passed to encode as it is.
 */
#include "protobridge/nvision/NvisionSerialPacket.h"

uint8_t nvisionserial::checksum(const uint8_t* bytes, size_t length) {
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

NvisionSerialPacket::NvisionSerialPacket(const uint8_t* bytes, size_t length) {
  if (length <= 7) return;
  kind = kReply;
  command = bytes[6];
  headerA = bytes[3];
  headerB = bytes[4];
  payload.assign(reinterpret_cast<const char*>(bytes), length - 1);
}

std::string NvisionSerialPacket::encode() const {
  if (payload.empty()) return "";
  std::string out;
  out.reserve(payload.size() + 6);
  out.push_back(static_cast<char>(0xFF));
  if (kind == kReply) {
    out.push_back(static_cast<char>(headerA));
    out.push_back(static_cast<char>(headerB));
    out.push_back(static_cast<char>(0xFE));
  } else {
    out.push_back(static_cast<char>(0xFE));
    out.push_back(static_cast<char>(headerB));
    out.push_back(static_cast<char>(0xF0));
    out.push_back(0);
  }
  out += payload;
  // The sum skips the leading FF. makeError(7) encodes to FF F0 00 FE 07 F5, as F0 + 00 + FE + 07
  // is 1F5.
  out.push_back(static_cast<char>(
      nvisionserial::checksum(reinterpret_cast<const uint8_t*>(out.data()) + 1, out.size() - 1)));
  return out;
}

NvisionSerialPacket NvisionSerialPacket::makeError(uint8_t code) {
  NvisionSerialPacket packet;
  packet.kind = kReply;
  packet.payload.assign(1, static_cast<char>(code));
  return packet;
}
