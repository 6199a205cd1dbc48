#pragma once
// The CEA-608 and CEA-708 decoders behind a consumer's caption distribution
// packets. handleCDP hands them what it takes out of each packet; they keep
// their own screen state and report windows through their consumer
// (CaptionConsumer::report). A consumer without them still parses every
// packet and keeps its sequence and DTVCC assembly.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace multiview {

class CaptionConsumer;

// One DTVCC packet as assembled from the cc entries of type 3 (start) and 2
// (data). `data` starts after the packet header byte; it may hold more bytes
// than announced (the pairs run one past an odd length) or fewer (the
// sequence broke off), and never more than kMaxBytes.
struct DtvccPacket {
  static constexpr size_t kMaxBytes = 128;
  uint32_t expectedLength = 0;  // bytes announced by the header's size code
  uint32_t sequence = 0;        // header bits 6-7
  std::vector<uint8_t> data;
};

class Cea608Decoder {
 public:
  virtual ~Cea608Decoder() = default;
  // One byte pair of a valid cc entry, with its cc_type (0 field 1, 1 field 2),
  // in packet order. True when characters were written.
  virtual bool decodePair(int ccType, uint8_t b1, uint8_t b2) = 0;
  // The end of a read pass in which characters were written: reports the
  // roll-up bottom row when it changed.
  virtual void flushBottomRow() = 0;
  // Back to the start state (all rows empty, pop-on, depth 0, row 0) without
  // reporting anything.
  virtual void reset() = 0;
};

class Cea708Decoder {
 public:
  virtual ~Cea708Decoder() = default;
  // Decodes one packet. A std::runtime_error is caught by handleCDP, which
  // then logs it and calls reset().
  virtual void processPacket(const DtvccPacket& packet) = 0;
  // Deletes every window without reporting.
  virtual void reset() = 0;
};

// Installs a new consumer's decoders (CaptionConsumer::setDecoders).
using CaptionDecoderFactory = std::function<void(CaptionConsumer&)>;

}  // namespace multiview
