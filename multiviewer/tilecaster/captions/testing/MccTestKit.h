#pragma once
// Builders of MCC caption files for the caption tests and fuzz seeds: one
// line per frame, each a complete caption distribution packet at 29.97
// frames/s carrying one CEA-608 pair per field and DTVCC padding.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace multiview::testkit {

using Pair = std::pair<uint8_t, uint8_t>;
inline const Pair kNoPair{0x80, 0x80};

// A seven-bit code with odd parity in bit 7, as CEA-608 bytes travel.
inline uint8_t oddParity(uint8_t b) {
  b &= 0x7F;
  return __builtin_parity(b) ? b : uint8_t(b | 0x80);
}

// Text as CEA-608 pairs: two characters a pair, the last alone when odd.
inline std::vector<Pair> textPairs(const std::string& s) {
  std::vector<Pair> out;
  for (size_t i = 0; i < s.size(); i += 2) out.emplace_back(uint8_t(s[i]), i + 1 < s.size() ? uint8_t(s[i + 1]) : 0);
  return out;
}

// The packet with header, cc data, footer and checksum.
inline std::vector<uint8_t> frameCdp(uint16_t sequence, Pair field1, Pair field2 = kNoPair) {
  std::vector<uint8_t> d{0x96, 0x69, 0, 0x4F, 0x43, uint8_t(sequence >> 8), uint8_t(sequence), 0x72, 0xE0 | 20};
  const auto pair = [&d](uint8_t marker, Pair p) {
    const bool padding = p == kNoPair;
    d.push_back(marker);
    d.push_back(padding ? 0x80 : oddParity(p.first));
    d.push_back(padding ? 0x80 : oddParity(p.second));
  };
  pair(0xFC, field1);
  pair(0xFD, field2);
  for (int i = 0; i < 18; ++i) d.insert(d.end(), {0xFA, 0x00, 0x00});
  d.insert(d.end(), {0x74, uint8_t(sequence >> 8), uint8_t(sequence)});
  d[2] = uint8_t(d.size() + 1);
  uint8_t sum = 0;
  for (uint8_t b : d) sum = uint8_t(sum + b);
  d.push_back(uint8_t(-sum));
  return d;
}

// The ancillary packet around it: DID, SDID, data count, packet, checksum.
inline std::vector<uint8_t> ancPacket(const std::vector<uint8_t>& cdp) {
  std::vector<uint8_t> p{0x61, 0x01, uint8_t(cdp.size())};
  p.insert(p.end(), cdp.begin(), cdp.end());
  uint8_t sum = 0;
  for (uint8_t b : p) sum = uint8_t(sum + b);
  p.push_back(sum);
  return p;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789ABCDEF"[b >> 4], out += "0123456789ABCDEF"[b & 0xF];
  return out;
}

// A whole file at 30 frames/s, one frame per field-1 pair, sequence
// counters from 1.
inline std::string mccFile(const std::vector<Pair>& field1, const std::string& lineEnd = "\n",
                           const std::vector<Pair>& field2 = {}) {
  std::string out = "File Format=MacCaption_MCC V1.0" + lineEnd + lineEnd;
  for (const char* header : {"///////////////////////////////////////////////////////////////////////////////////",
                             "// Computer Program Generated", "", "UUID=6D9B1A3C-2F40-4E5B-8C77-1E0F3A2B4C5D",
                             "Creation Program=tccaptions_tests", "Time Code Rate=30", ""})
    out += header + lineEnd;
  for (size_t i = 0; i < field1.size(); ++i) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02zu:%02zu:%02zu:%02zu\t", i / 108000, i / 1800 % 60, i / 30 % 60, i % 30);
    const Pair f2 = i < field2.size() ? field2[i] : kNoPair;
    out += stamp + hex(ancPacket(frameCdp(uint16_t(i + 1), field1[i], f2))) + lineEnd;
  }
  return out;
}

}  // namespace multiview::testkit
