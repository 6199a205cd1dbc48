#pragma once
// S101 framing of Ember+ over TCP: BOF, escaped contents, CRC-16/X-25 low
// byte first, EOF. The decoder takes bytes in any pieces and yields the
// unescaped contents of each frame whose CRC checks; anything else is dropped
// and reading resumes at the next BOF.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ember::s101 {

constexpr uint8_t kBof = 0xFE;
constexpr uint8_t kEof = 0xFF;
constexpr uint8_t kEscape = 0xFD;
constexpr uint8_t kEscapeXor = 0x20;
constexpr uint8_t kFirstSpecial = 0xF8;

constexpr uint8_t kMessageEmber = 0x0E;
constexpr uint8_t kCommandEmber = 0x00;
constexpr uint8_t kCommandKeepAliveRequest = 0x01;
constexpr uint8_t kCommandKeepAliveResponse = 0x02;
constexpr uint8_t kVersion = 0x01;
constexpr uint8_t kFlagFirst = 0x80;
constexpr uint8_t kFlagLast = 0x40;
constexpr uint8_t kFlagEmpty = 0x20;
constexpr uint8_t kDtdGlow = 0x01;
// Glow 2.50: minor then major.
constexpr uint8_t kGlowMinor = 0x32;
constexpr uint8_t kGlowMajor = 0x02;

// A whole frame on the wire around unescaped contents (slot to payload end).
std::vector<uint8_t> encodeFrame(const std::vector<uint8_t>& contents);
std::vector<uint8_t> keepAliveRequest();
std::vector<uint8_t> keepAliveResponse();
// A BER message in as many frames as it needs, each payload at most
// maxPayload bytes, with the first/last flags set.
std::vector<std::vector<uint8_t>> emberFrames(const std::vector<uint8_t>& ber, size_t maxPayload = 1024);

// The unescaped contents of a frame, parsed.
struct Packet {
  uint8_t slot = 0;
  uint8_t messageType = 0;
  uint8_t command = 0;
  uint8_t version = 0;
  // Ember payload packets only.
  uint8_t flags = 0;
  uint8_t dtd = 0;
  std::vector<uint8_t> appBytes;
  std::vector<uint8_t> payload;
};
// Contents as the decoder yields them (CRC removed); nullopt when too short.
std::optional<Packet> parsePacket(const std::vector<uint8_t>& contents);

class FrameDecoder {
public:
  using OnFrame = std::function<void(const std::vector<uint8_t>& contents)>;
  explicit FrameDecoder(size_t maxContents = 64 * 1024) : max_(maxContents) {}

  void feed(const uint8_t* data, size_t size, const OnFrame& onFrame);
  // Frames dropped so far: bad CRC, too long, bad escape, too short.
  size_t dropped() const { return dropped_; }

private:
  void drop();

  size_t max_;
  bool inFrame_ = false;
  bool escaped_ = false;
  std::vector<uint8_t> buf_;
  size_t dropped_ = 0;
};

}  // namespace ember::s101
