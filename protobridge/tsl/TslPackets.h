#pragma once
// The TSL UMD wire formats, versions 3.1, 4.0 and 5.0: encoders from a
// UMDTallyPacket and the receive framing that turns a byte stream (or
// datagrams) back into packets.
//
//   v3.1  18 bytes: 0x80 + address, control (tallies 1-4, brightness << 4),
//         16 text bytes.
//   v4.0  v3.1's 18 bytes, checksum ((-sum) & 0x7F), VBC (extra byte count in
//         bits 0-3, minor version in bits 4-6, must be 0), XDATA: two
//         colour bytes of three 2-bit colours (display L, display R).
//   v5.0  little-endian: PBC, VER, FLAGS (bit 0 UTF-16LE, bit 1 screen
//         control), SCREEN, then display messages of INDEX, CONTROL (colours
//         in bits 0-1, 2-3, 4-5, brightness in 6-7), LENGTH and text. On a
//         byte stream it may be wrapped: DLE STX (FE 02) in front and every
//         0xFE of the packet doubled.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protoframework/Timer.h"
#include "protobridge/tsl/UMDTallyPacket.h"

namespace tsl {

enum Version : int { kV31 = 0, kV40 = 1, kV50 = 2 };

constexpr size_t kV31MessageSize = 18;
constexpr size_t kV40MessageSize = 22;
constexpr size_t kV50MaxPacket = 2048;
constexpr long kIdleResetMs = 10000;

// "TSL UMD v3.1", "TSL UMD v4.0", "TSL UMD v5.0"; "TSL UMD" for any other.
const char* versionName(int version);
// The inverse; an unknown name gives v3.1.
int versionFromName(const std::string& name);

struct V50Options {
  bool wrapping = false;              // DLE/STX and 0xFE doubling
  bool byteCountIncludesPBC = false;  // PBC counts its own two bytes
};

std::vector<uint8_t> encodeV301(const UMDTallyPacket& packet);
std::vector<uint8_t> encodeV400(const UMDTallyPacket& packet);
// False (nothing written) when the text takes more than 2038 bytes: a v5.0
// packet holds at most 2048.
bool encodeV500(const UMDTallyPacket& packet, const V50Options& options, std::vector<uint8_t>& out);

// Cuts received bytes of one version into display messages and hands each,
// as it completes, to the sink. Only bytes that form a whole message yield a
// packet; partial messages are dropped when the link stays quiet for the
// idle period, and the v5.0 buffer is dropped when it fills without a
// complete packet. Not thread-safe: one receive thread owns it.
class TslReceiver {
 public:
  using Sink = std::function<void(const UMDTallyPacket&)>;

  TslReceiver(int version, Sink sink, long idlePeriodMs = kIdleResetMs, Timer::Clock clock = nullptr);

  // v5.0 on a byte stream: read DLE/STX wrapping. Datagrams never use it.
  void setWrapping(bool wrapping) { wrapping_ = wrapping; }
  void setByteCountIncludesPBC(bool includes) { includesPBC_ = includes; }
  int version() const { return version_; }

  void receive(const uint8_t* bytes, size_t length);

 private:
  void clear();
  void byteV301(uint8_t b);
  void byteV400(uint8_t b);
  void byteV500(uint8_t b);
  void parseV301();
  void parseV400();
  void parseV500();

  int version_;
  Sink sink_;
  Timer idle_;
  bool wrapping_ = false;
  bool includesPBC_ = false;

  uint8_t buffer_[kV50MaxPacket];
  size_t stored_ = 0;
  // v4.0: bytes of the current message, stored or not; extra bytes announced
  // by its VBC (-1 until read).
  size_t count_ = 0;
  int extra_ = -1;
  // v5.0
  bool inPacket_ = false;
  bool lastWasDLE_ = false;
  long expected_ = 0;
};

}  // namespace tsl
