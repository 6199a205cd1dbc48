#pragma once
// The status packet of the Vexlor replay server (ANC DID 0x53, SDID 0x40),
// shown in a replay-status box of a PiP.
#include <array>
#include <cstddef>
#include <cstdint>

namespace multiview {

// A packet timecode {hours, minutes, seconds, frames (bits 0-6), flag (bit 7)}
// as the record keeps it.
struct VexlorTimecode {
  uint8_t frames = 0;
  uint8_t flag = 0;
  uint8_t seconds = 0;
  uint8_t minutes = 0;
  uint8_t hours = 0;
  bool operator==(const VexlorTimecode& o) const {
    return frames == o.frames && flag == o.flag && seconds == o.seconds && minutes == o.minutes && hours == o.hours;
  }
  bool operator!=(const VexlorTimecode& o) const { return !(*this == o); }
};

// Only the title, timecodes 1, 3 and 4 and numbers B and C are shown.
struct VexlorRecord {
  static constexpr size_t kPacketBytes = 92;

  std::array<uint8_t, 32> title{};
  std::array<uint8_t, 4> bytes{};
  VexlorTimecode timecode1, timecode2, timecode3, timecode4;
  uint16_t numberA = 0, numberB = 0, numberC = 0;
  std::array<uint8_t, 32> text2{};
  uint8_t lastByte = 0;

  // Decodes the first kPacketBytes bytes of a packet (the caller checks the size).
  static VexlorRecord decode(const uint8_t* packet);
};

enum class VexlorEventKind : int32_t { Update = 0, Clear = 1 };

// An update carries the record just received and the one shown before; a
// clear carries neither.
struct VexlorChangeEvent {
  VexlorEventKind kind = VexlorEventKind::Clear;
  const VexlorRecord* current = nullptr;
  const VexlorRecord* previous = nullptr;
};

}  // namespace multiview
