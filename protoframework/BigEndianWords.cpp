/*
 * Packs and unpacks 32-bit words with shifts, so the result does not depend on the host's byte
 * order.
 */
#include "protoframework/BigEndianWords.h"

uint32_t readUint32BE(const uint8_t* bytes) {
  // Each byte is widened to unsigned first: a promoted int shifted by 24 could reach the sign bit.
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

void appendUint32BE(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}
