#pragma once
// Builders of the packets the caption engine reads (ring words of ancillary
// packets, caption distribution packets, OP-47 subtitle packets) and
// recording stand-ins for the log and the CEA-608/708 decoders, for the
// captions' tests, fuzz targets and benchmark.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"

namespace multiview::testkit {

// The user data words of one ancillary packet as the card delivers them:
// DID, SDID, data count and the flag byte, then the data, little-endian in
// each word.
inline std::vector<uint32_t> ancWords(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& data,
                                      uint8_t flag = 0x80) {
  std::vector<uint8_t> bytes{did, sdid, uint8_t(data.size()), flag};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
  for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
  return words;
}

inline std::vector<uint8_t> ancBytes(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& data, uint8_t flag = 0x80) {
  std::vector<uint8_t> out;
  for (uint32_t w : ancWords(did, sdid, data, flag))
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

struct CcEntry {
  bool valid;
  int type;
  uint8_t d1, d2;
};

// A caption distribution packet: header, cc data section at offset 7.
inline std::vector<uint8_t> cdp(uint16_t sequence, const std::vector<CcEntry>& entries, uint16_t id = 0x9669) {
  std::vector<uint8_t> d{uint8_t(id >> 8), uint8_t(id), 0, 0x4F, 0x43, uint8_t(sequence >> 8), uint8_t(sequence), 0x72,
                         uint8_t(0xE0 | entries.size())};
  for (const CcEntry& e : entries) {
    d.push_back(uint8_t(0xF8 | (e.valid ? 4 : 0) | e.type));
    d.push_back(e.d1);
    d.push_back(e.d2);
  }
  d[2] = uint8_t(d.size());
  return d;
}

// Hamming 8/4 code of a nibble.
inline uint8_t hamming84Encode(uint8_t nibble) {
  static const uint8_t kCodes[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                     0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
  return kCodes[nibble & 0xF];
}

// An OP-47 subtitle data packet whose first teletext packet has this
// magazine, packet number and 40 data bytes (blank-padded).
inline std::vector<uint8_t> sdp(int magazine, int packetNumber, std::vector<uint8_t> packet, uint8_t formatCode = 2) {
  packet.resize(40, 0x20);
  std::vector<uint8_t> d{0x51, 0x15, 0, formatCode, 0, 0, 0, 0, 0, 0x55, 0x55, 0x27};
  d.push_back(hamming84Encode(uint8_t((magazine & 7) | (packetNumber & 1) << 3)));
  d.push_back(hamming84Encode(uint8_t(packetNumber >> 1)));
  d.insert(d.end(), packet.begin(), packet.end());
  d.resize(58, 0);
  d[2] = uint8_t(d.size());
  return d;
}

// The 40 bytes of a page header: page 1, erase page (C4) and subtitle (C6)
// as asked, then the display characters.
inline std::vector<uint8_t> pageHeader(bool c4, bool c6, const std::string& display = "") {
  std::vector<uint8_t> p{hamming84Encode(1), hamming84Encode(0), hamming84Encode(0), hamming84Encode(c4 ? 8 : 0),
                         hamming84Encode(0), hamming84Encode(c6 ? 8 : 0), hamming84Encode(0), hamming84Encode(0)};
  p.insert(p.end(), display.begin(), display.end());
  return p;
}

inline std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Keeps every entry (mode 1 unless set otherwise) as "channel kind text".
class RecordingLog : public CaptionLog {
 public:
  RecordingLog() { setMode(1); }
  struct Line {
    int32_t channel;
    int32_t kind;
    std::string text;
  };
  int log(int32_t channel, int32_t kind, std::string t) override {
    if (!keeps(kind)) return kLogFilteredByMode;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({channel, kind, std::move(t)});
    return kLogQueued;
  }
  int logData(int32_t channel, std::vector<uint8_t> bytes) override {
    std::string hex;
    for (uint8_t b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 0xF];
    return log(channel, kLogAnc, std::move(hex));
  }
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool has(int32_t kind, const std::string& text, int32_t channel = -1) const {
    for (const Line& l : lines())
      if (l.kind == kind && l.text == text && (channel < 0 || l.channel == channel)) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Takes every entry (mode 1) and keeps none.
class DiscardLog : public CaptionLog {
 public:
  DiscardLog() { setMode(1); }
  int log(int32_t, int32_t, std::string) override { return kLogQueued; }
  int logData(int32_t, std::vector<uint8_t>) override { return kLogQueued; }
};

// A CEA-608 stand-in for which every pair of printable characters is text.
class TextPairs608 : public Cea608Decoder {
 public:
  bool decodePair(int, uint8_t b1, uint8_t) override { return (b1 & 0x60) != 0; }
  void flushBottomRow() override {}
  void reset() override {}
};

// Stand-ins for the CEA-608 and CEA-708 decoders that record what handleCDP
// gives them. A pair (0x14, 0x2D) "writes text"; a DTVCC packet whose first
// byte is 0xEE raises.
struct DecoderRecord {
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  std::vector<DtvccPacket> packets;
  int resets608 = 0;
  int resets708 = 0;
  int bottomRowFlushes = 0;
};

class Recording608 : public Cea608Decoder {
 public:
  explicit Recording608(DecoderRecord* r) : r_(r) {}
  bool decodePair(int, uint8_t b1, uint8_t b2) override {
    r_->pairs.emplace_back(b1, b2);
    return b1 == 0x14 && b2 == 0x2D;
  }
  void flushBottomRow() override { ++r_->bottomRowFlushes; }
  void reset() override { ++r_->resets608; }

 private:
  DecoderRecord* r_;
};

class Recording708 : public Cea708Decoder {
 public:
  explicit Recording708(DecoderRecord* r) : r_(r) {}
  void processPacket(const DtvccPacket& p) override {
    r_->packets.push_back(p);
    if (!p.data.empty() && p.data[0] == 0xEE) throw std::runtime_error("bad block");
  }
  void reset() override { ++r_->resets708; }

 private:
  DecoderRecord* r_;
};

inline void installRecorders(CaptionConsumer& c, DecoderRecord* r) {
  c.setDecoders(std::make_unique<Recording608>(r), std::make_unique<Recording708>(r));
}

}  // namespace multiview::testkit
