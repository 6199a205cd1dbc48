/*
 * Computes the test-pattern register words from a colour text, a format number and an option.
 * isStandardDefinition supplies the flag with which colourToYCbCrWord picks its matrix;
 * tpgFormatWord is independent of both. The functions hold no state.
 */
#include "zorvixrouter/boards/TestPatternWord.h"

#include <cctype>
#include <cstdint>

namespace zorvix::boards {

namespace {

struct Matrix {
  int64_t y[3], cr[3], cb[3];
};

// 16.16 fixed point, scaled from 8-bit RGB to the 10-bit studio range.
constexpr Matrix kBt601 = {{67316, 132154, 25666}, {115138, -96414, -18724}, {-38856, -76282, 115138}};
constexpr Matrix kBt709 = {{47864, 161017, 16255}, {115138, -104580, -10557}, {-26383, -88754, 115138}};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Rounded 16.16 product: add a half and shift, rounding towards minus
// infinity as an arithmetic shift does.
int64_t rounded(const int64_t (&row)[3], int r, int g, int b) {
  // Division truncates towards zero, so the negative branch adds 65535 first: a sum of -1 gives
  // -1, not 0.
  const int64_t sum = row[0] * r + row[1] * g + row[2] * b + 0x8000;
  return sum >= 0 ? sum / 65536 : -((-sum + 65535) / 65536);
}

}  // namespace

uint32_t colourToYCbCrWord(const std::string& colour, bool standardDefinition) {
  if (colour.size() != 7 || colour[0] != '#') return 0;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hexDigit(colour[1 + 2 * i]);
    const int low = hexDigit(colour[2 + 2 * i]);
    if (high < 0 || low < 0) return 0;
    rgb[i] = high * 16 + low;
  }
  // Without this exit black would give Y 64 with Cr and Cb 512, which is not 0.
  if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) return 0;
  const Matrix& m = standardDefinition ? kBt601 : kBt709;
  // The offsets keep each part positive and within its 10 bits, so the shifts below cannot
  // overlap. White gives Y 876 + 64 = 940 and Cr and Cb 512; under BT.709 pure red gives Cr 448 +
  // 512 = 960 and Cb -103 + 512 = 409.
  const auto y = static_cast<uint32_t>(rounded(m.y, rgb[0], rgb[1], rgb[2]) + 64);
  const auto cr = static_cast<uint32_t>(rounded(m.cr, rgb[0], rgb[1], rgb[2]) + 512);
  const auto cb = static_cast<uint32_t>(rounded(m.cb, rgb[0], rgb[1], rgb[2]) + 512);
  return (y << 20) | (cr << 10) | cb;
}

bool isStandardDefinition(int tpgVideoFormat, const std::string& videoSignal) {
  if (tpgVideoFormat == 1 || tpgVideoFormat == 8) return true;
  // Only format 0 falls through to the signal name, which must match a listed text exactly.
  if (tpgVideoFormat != 0) return false;
  for (const char* sd : {"No Signal", "480i 59.94", "480i 60", "480p 59.94", "576i", "576i 50", "576p 50"}) {
    if (videoSignal == sd) return true;
  }
  return false;
}

uint32_t tpgFormatWord(int tpgOption, int tpgVideoFormat) {
  // The mask keeps the format out of the option bits: option 3 with format 8 gives 0x130008.
  const uint32_t v = static_cast<uint32_t>(tpgVideoFormat) & 0xFFFF;
  switch (tpgOption) {
    case 0: return v;
    case 2: return v + 0x510000;
    case 3: return v + 0x130000;
    default: return v + 0x110000;
  }
}

}  // namespace zorvix::boards
