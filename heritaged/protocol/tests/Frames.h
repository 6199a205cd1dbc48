#pragma once
// Byte strings for the byte layer's tests: hex text to bytes and back, and
// frames closed with their CRC.
#include <cstdint>
#include <string>
#include <vector>

#include "heritaged/protocol/HBusCrc.h"

namespace hbustest {

inline std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

inline std::string hex(const std::vector<uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// `body` followed by its two CRC bytes.
inline std::vector<uint8_t> closed(std::vector<uint8_t> body) {
  HBusCrc crc;
  crc.updateBlock(body.data(), body.size());
  body.push_back(crc.crcHi());
  body.push_back(crc.crcLo());
  return body;
}

inline std::vector<uint8_t> qzFrame(uint8_t function, const std::vector<uint8_t>& payload, uint8_t destination = 0,
                                    uint8_t source = 254) {
  std::vector<uint8_t> body{'Q', 'Z', '2', destination, source, function, static_cast<uint8_t>(payload.size())};
  body.insert(body.end(), payload.begin(), payload.end());
  return closed(body);
}

// A GDP frame whose length field says `length` and which carries `length`
// payload bytes (a counting pattern), or `carried` bytes when given.
inline std::vector<uint8_t> gdpFrame(uint8_t function, size_t length, int sequence = 0, size_t carried = SIZE_MAX) {
  std::vector<uint8_t> body{'G', 'D', 'P'};
  body.insert(body.end(), 10, 0xFF);
  for (char c : std::string("TEST-APPRC")) body.push_back(static_cast<uint8_t>(c));
  body.push_back(function);
  body.push_back(static_cast<uint8_t>(sequence >> 8));
  body.push_back(static_cast<uint8_t>(sequence));
  body.push_back(0);
  body.push_back(0);
  body.push_back(static_cast<uint8_t>(length >> 8));
  body.push_back(static_cast<uint8_t>(length));
  if (carried == SIZE_MAX) carried = length;
  for (size_t i = 0; i < carried; ++i) body.push_back(static_cast<uint8_t>(i));
  return closed(body);
}

}  // namespace hbustest
