/*
 * Copies a replay status packet field by field from fixed offsets into a record, so the result
 * does not depend on struct layout or host byte order.
 */
#include "multiviewer/tilecaster/captions/Vexlor.h"

#include <algorithm>

namespace multiview {
namespace {

// The last byte is shared: 0x8C gives frame 12 with the flag set.
VexlorTimecode timecode(const uint8_t* p) {
  VexlorTimecode t;
  t.hours = p[0];
  t.minutes = p[1];
  t.seconds = p[2];
  t.frames = p[3] & 0x7F;
  t.flag = p[3] >> 7;
  return t;
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

// Reads bytes 0 to 90 without any length check.
VexlorRecord VexlorRecord::decode(const uint8_t* p) {
  VexlorRecord r;
  std::copy(p, p + 32, r.title.begin());
  std::copy(p + 32, p + 36, r.bytes.begin());
  r.timecode1 = timecode(p + 36);
  r.timecode2 = timecode(p + 40);
  r.timecode3 = timecode(p + 44);
  r.numberA = be16(p + 48);
  r.numberB = be16(p + 50);
  std::copy(p + 52, p + 84, r.text2.begin());
  r.timecode4 = timecode(p + 84);
  r.numberC = be16(p + 88);
  r.lastByte = p[90];
  return r;
}

}  // namespace multiview
