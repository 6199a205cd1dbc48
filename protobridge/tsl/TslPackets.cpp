/*
 * Translates between UMDTallyPacket and the TSL wire bytes. The encoders keep no state and build
 * one message per call. TslReceiver goes the other way: receive feeds each byte to the handler of
 * its version, which gathers it in buffer_ and, once the message is whole, calls the matching
 * parser, and that hands packets to the sink on the caller's thread. The three framings share the
 * state fields, which clear resets between messages.
 */
#include "protobridge/tsl/TslPackets.h"

#include <cstdio>

#include "protobridge/tsl/UtfConvert.h"

namespace tsl {

namespace {

constexpr uint8_t kDLE = 0xFE;
constexpr uint8_t kSTX = 0x02;
constexpr size_t kTextSize = 16;
constexpr size_t kV40Header = 20;  // address .. VBC
constexpr size_t kV50Header = 12;  // PBC .. LENGTH of the first message
constexpr uint8_t kFlagUtf16 = 0x01, kFlagScreenControl = 0x02;

// Indexed by Version, so the order must follow the enum.
const char* const kNames[] = {"TSL UMD v3.1", "TSL UMD v4.0", "TSL UMD v5.0"};

// Address, control and the text cut or padded to 16: v3.1 whole, v4.0's start.
std::vector<uint8_t> addressControlText(const UMDTallyPacket& packet, uint8_t control) {
  std::vector<uint8_t> out;
  out.reserve(kV40MessageSize);
  out.push_back(static_cast<uint8_t>(packet.displayID + 0x80));
  out.push_back(control);
  for (size_t i = 0; i < kTextSize; ++i)
    out.push_back(i < packet.text.size() ? static_cast<uint8_t>(packet.text[i]) : ' ');
  return out;
}

// Keeps two bits, so a brightness out of range cannot spill into the tally bits: 3 gives 0x30 and
// 5 gives 0x10.
uint8_t brightnessBits(int brightness) { return static_cast<uint8_t>((static_cast<unsigned>(brightness) & 3) << 4); }

uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

const char* versionName(int version) { return version >= kV31 && version <= kV50 ? kNames[version] : "TSL UMD"; }

int versionFromName(const std::string& name) {
  for (int v = kV31; v <= kV50; ++v)
    if (name == kNames[v]) return v;
  return kV31;
}

std::vector<uint8_t> encodeV301(const UMDTallyPacket& packet) {
  // The lamps follow the colours: a v3.1 display has no colour of its own.
  uint8_t control = brightnessBits(packet.brightness);
  // Any colour but off lights its lamp: red, off, green at brightness 3 gives 0x35.
  for (size_t i = 0; i < 4 && i < packet.colorTally.size(); ++i)
    if (packet.colorTally[i] != kUMDOff) control |= static_cast<uint8_t>(1u << i);
  return addressControlText(packet, control);
}

std::vector<uint8_t> encodeV400(const UMDTallyPacket& packet) {
  std::vector<uint8_t> out =
      addressControlText(packet, static_cast<uint8_t>((packet.logicTally & 0x0F) | brightnessBits(packet.brightness)));
  // The low seven bits of sum plus checksum are zero. Display 0 with control 0x30 and 16 spaces
  // sums to 0x2B0, so the checksum is 0x50.
  unsigned sum = 0;
  for (uint8_t b : out) sum += b;
  out.push_back(static_cast<uint8_t>((0u - sum) & 0x7F));
  out.push_back(2);  // VBC: two XDATA bytes, minor version 0
  for (size_t group = 0; group < 2; ++group) {
    const size_t first = group * 3;
    uint8_t xdata = 0;
    // A group lacking any of its three colours goes out as 0, since the VBC already promises two
    // bytes.
    if (packet.colorTally.size() >= first + 3) {
      const auto& c = packet.colorTally;
      xdata = static_cast<uint8_t>((c[first] & 3) << 4 | (c[first + 1] & 3) << 2 | (c[first + 2] & 3));
    }
    out.push_back(xdata);
  }
  return out;
}

bool encodeV500(const UMDTallyPacket& packet, const V50Options& options, std::vector<uint8_t>& out) {
  std::vector<uint8_t> text;
  if (packet.encoding != kUMDAscii) {
    std::vector<uint16_t> units;
    utf8ToUtf16(packet.text, units, true);
    for (uint16_t u : units) {
      text.push_back(static_cast<uint8_t>(u));
      text.push_back(static_cast<uint8_t>(u >> 8));
    }
  } else {
    text.assign(packet.text.begin(), packet.text.end());
  }
  if (text.size() + kV50Header - 2 > kV50MaxPacket) {
    std::printf("Outgoing TSLv500 Response too large\n");
    return false;
  }
  unsigned control = 0;
  for (size_t i = 0; i < 3 && i < packet.colorTally.size(); ++i) {
    // On names no colour, so it goes out as red. Colours 1, 2, 0 with brightness 3 then make a
    // control of 0xC9.
    const int colour = packet.colorTally[i] == kUMDOn ? kUMDRed : packet.colorTally[i];
    control |= (static_cast<unsigned>(colour) & 3) << (2 * i);
  }
  control = (control | static_cast<unsigned>(packet.brightness) << 6) & 0xFF;

  // Counts what follows the PBC: two ASCII characters give 12, or 14 when the PBC counts itself.
  // Wrapping bytes and doubled 0xFEs are added later and never counted.
  const size_t pbc = text.size() + (options.byteCountIncludesPBC ? kV50Header : kV50Header - 2);
  const uint8_t header[kV50Header] = {static_cast<uint8_t>(pbc),
                                      static_cast<uint8_t>(pbc >> 8),
                                      0,
                                      packet.encoding != kUMDAscii ? kFlagUtf16 : uint8_t{0},
                                      static_cast<uint8_t>(packet.displayID >> 16),
                                      static_cast<uint8_t>(packet.displayID >> 24),
                                      static_cast<uint8_t>(packet.displayID),
                                      static_cast<uint8_t>(packet.displayID >> 8),
                                      static_cast<uint8_t>(control),
                                      0,
                                      static_cast<uint8_t>(text.size()),
                                      static_cast<uint8_t>(text.size() >> 8)};
  out.clear();
  // Every 0xFE is doubled, the PBC's too: an undoubled FE 02 there would
  // read as the start of a new packet.
  auto put = [&](uint8_t b) {
    out.push_back(b);
    if (options.wrapping && b == kDLE) out.push_back(b);
  };
  if (options.wrapping) {
    out.push_back(kDLE);
    out.push_back(kSTX);
  }
  for (uint8_t b : header) put(b);
  for (uint8_t b : text) put(b);
  return true;
}

TslReceiver::TslReceiver(int version, Sink sink, long idlePeriodMs, Timer::Clock clock)
    : version_(version), sink_(std::move(sink)), idle_(idlePeriodMs, std::move(clock)) {}

// Drops the partial message but keeps wrapping_ and includesPBC_, which are settings.
void TslReceiver::clear() {
  stored_ = 0;
  count_ = 0;
  extra_ = -1;
  inPacket_ = false;
  lastWasDLE_ = false;
  expected_ = 0;
}

void TslReceiver::receive(const uint8_t* bytes, size_t length) {
  // Nothing marks where a v3.1 or v4.0 message starts: a quiet link is what
  // realigns a receiver that joined in the middle of one.
  if (idle_.expired()) {
    if (version_ == kV50 && (stored_ > 0 || inPacket_)) std::printf("timer reset\n");
    clear();
  }
  // Restarted on every call, so the period measures the silence between calls, not the age of a
  // message.
  idle_.start();
  for (size_t i = 0; i < length; ++i) {
    switch (version_) {
      case kV31: byteV301(bytes[i]); break;
      case kV40: byteV400(bytes[i]); break;
      case kV50: byteV500(bytes[i]); break;
      default: return;
    }
  }
}

void TslReceiver::byteV301(uint8_t b) {
  buffer_[stored_++] = b;
  if (stored_ == kV31MessageSize) {
    parseV301();
    clear();
  }
}

void TslReceiver::parseV301() {
  UMDTallyPacket packet;
  packet.version = 3;
  packet.displayID = buffer_[0] & 0x7F;
  const uint8_t control = buffer_[1];
  packet.logicTally = control & 0x0F;
  for (int i = 0; i < 4; ++i) packet.colorTally.push_back(control & (1 << i) ? kUMDOn : kUMDOff);
  packet.brightness = (control >> 4) & 3;
  packet.text.assign(reinterpret_cast<const char*>(buffer_ + 2), kTextSize);
  sink_(packet);
}

void TslReceiver::byteV400(uint8_t b) {
  // Extra bytes beyond the two colour bytes are counted, not kept, so a
  // display announcing more still gets its message read.
  if (stored_ < kV40MessageSize) buffer_[stored_++] = b;
  ++count_;
  if (count_ == kV40Header) {
    // Byte 20 is the VBC; a minor version other than 0 drops the message here, and the next byte
    // is taken as a new address.
    if (b & 0x70) {
      clear();
      return;
    }
    extra_ = b & 0x0F;
  }
  // Tested on the VBC byte itself too, so a count of 0 ends the message at 20 bytes, while 2 ends
  // it at 22.
  if (extra_ >= 0 && count_ == kV40Header + static_cast<size_t>(extra_)) {
    parseV400();
    clear();
  }
}

void TslReceiver::parseV400() {
  UMDTallyPacket packet;
  packet.version = 4;
  packet.displayID = buffer_[0] & 0x7F;
  const uint8_t control = buffer_[1];
  packet.logicTally = control & 0x0F;
  packet.brightness = (control >> 4) & 3;
  packet.text.assign(reinterpret_cast<const char*>(buffer_ + 2), kTextSize);
  // Without the extra byte this place in the buffer holds nothing of the current message, so the
  // colours read as 0.
  const uint8_t left = extra_ >= 1 ? buffer_[20] : 0;
  const uint8_t right = extra_ >= 2 ? buffer_[21] : 0;
  for (uint8_t display : {left, right})
    for (int shift = 0; shift <= 4; shift += 2) packet.colorTally.push_back((display >> shift) & 3);
  sink_(packet);
}

// Undoes the wrapping while storing. Inside a packet the first 0xFE is stored at once and only the
// next byte tells its meaning: 02 restarts the packet, FE is the double and is dropped, and
// another byte is stored as data.
void TslReceiver::byteV500(uint8_t b) {
  if (wrapping_) {
    if (lastWasDLE_) {
      lastWasDLE_ = false;
      if (b == kSTX) {
        clear();
        inPacket_ = true;
        return;
      }
      if (b == kDLE) return;  // the doubled byte is already stored
    }
    lastWasDLE_ = b == kDLE;
    if (!inPacket_) return;
  } else {
    inPacket_ = true;
  }
  buffer_[stored_++] = b;
  if (stored_ == 2) expected_ = static_cast<long>(word(buffer_)) - (includesPBC_ ? 2 : 0);
  // With a count of 12 after the PBC the packet is whole at 14 stored bytes. A count of 4 or less
  // covers at most VER, FLAGS and SCREEN, so it never completes, and the bytes wait for a new
  // start, a full buffer or the idle reset.
  if (expected_ > 4 && static_cast<long>(stored_) >= expected_ + 2) {
    parseV500();
    // Without this, in FE FE FE 02 the leftover double would pair with the next packet's FE, the
    // 02 would be read alone and that packet lost.
    const bool keepDLE = lastWasDLE_;
    clear();
    // A packet ending in a data 0xFE still owes its doubling byte.
    lastWasDLE_ = keepDLE;
    return;
  }
  // Keeps the next store inside buffer_; a wrapped stream then waits for its next FE 02.
  if (stored_ == kV50MaxPacket) clear();
}

void TslReceiver::parseV500() {
  const uint8_t flags = buffer_[3];
  if (flags & kFlagScreenControl) return;
  const bool utf16 = flags & kFlagUtf16;
  const uint32_t screen = word(buffer_ + 4);
  size_t pos = 6;
  // pos must not pass stored_, or the unsigned difference would wrap: byteV500 calls with at least
  // 7 bytes, and each length is checked before it is added.
  while (stored_ - pos >= 6) {
    UMDTallyPacket packet;
    packet.version = 5;
    packet.encoding = utf16 ? kUMDUtf16LE : kUMDAscii;
    // Screen 1, index 5 gives 0x00010005, the layout encodeV500 takes apart.
    packet.displayID = screen << 16 | word(buffer_ + pos);
    const uint16_t control = word(buffer_ + pos + 2);
    const size_t length = word(buffer_ + pos + 4);
    pos += 6;
    // A message whose text runs past the packet is not a message.
    if (length > stored_ - pos) return;
    packet.brightness = (control >> 6) & 3;
    for (int shift = 0; shift <= 4; shift += 2) packet.colorTally.push_back((control >> shift) & 3);
    const uint8_t* text = buffer_ + pos;
    if (utf16) {
      std::vector<uint16_t> units;
      // An odd last byte makes no unit and is dropped.
      for (size_t i = 0; i + 1 < length; i += 2) units.push_back(word(text + i));
      utf16ToUtf8(units, packet.text, true);
    } else {
      packet.text.assign(reinterpret_cast<const char*>(text), length);
    }
    pos += length;
    sink_(packet);
  }
}

}  // namespace tsl
