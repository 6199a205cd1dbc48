/*
 * Converts text by going through single code points: one side decodes an item, checks it, and the
 * other side encodes it. Both UTF-8 readers share decodeUtf8, which refuses overlong forms,
 * surrogates and values above U+10FFFF before any point is built. Both UTF-8 writers share
 * encodeUtf8, which checks nothing and relies on its callers for the range. There is no shared
 * state.
 */
#include "protobridge/tsl/UtfConvert.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxBmp = 0xFFFF;
constexpr uint32_t kMaxUnicode = 0x10FFFF;
constexpr uint32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr uint32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;

// The high range ends right below the low one, so a single span covers both.
bool isSurrogate(uint32_t c) { return c >= kHighFirst && c <= kLowLast; }
bool isHigh(uint32_t c) { return c >= kHighFirst && c <= kHighLast; }
bool isLow(uint32_t c) { return c >= kLowFirst && c <= kLowLast; }

// Trailing bytes announced by a lead byte, including the five- and six-byte
// forms that are then refused as illegal.
int trailingBytes(uint8_t lead) {
  // Covers ASCII and also stray continuation bytes 80 to BF, which isLegalUtf8 then refuses by
  // their value as a lead.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// Needs `length` readable bytes at `s`; decodeUtf8 makes sure of that first.
bool isLegalUtf8(const uint8_t* s, int length) {
  if (length > 4) return false;
  const uint8_t lead = s[0];
  // C0 and C1 could only start overlong forms of ASCII characters.
  if (lead >= 0x80 && lead < 0xC2) return false;
  if (lead > 0xF4) return false;
  for (int i = length - 1; i >= 2; --i)
    if (s[i] < 0x80 || s[i] > 0xBF) return false;
  if (length >= 2) {
    // Every second byte is a continuation byte, after ED and F4 too: the
    // narrower ranges below only add to that.
    const uint8_t b = s[1];
    if (b < 0x80 || b > 0xBF) return false;
    // Limits that depend on the lead: E0 and F0 exclude overlong forms, ED excludes the surrogates
    // from D800 on, and F4 excludes values above 10FFFF.
    switch (lead) {
      case 0xE0: if (b < 0xA0) return false; break;
      case 0xED: if (b > 0x9F) return false; break;
      case 0xF0: if (b < 0x90) return false; break;
      case 0xF4: if (b > 0x8F) return false; break;
      default: break;
    }
  }
  return true;
}

// Decodes the sequence at `pos`; kUtfOk with `point` and `pos` advanced, or
// the reason it cannot.
int decodeUtf8(const std::string& text, size_t& pos, uint32_t& point) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  const int extra = trailingBytes(s[0]);
  // Must come before the legality check, which reads the trailing bytes. A sequence cut off by the
  // end of the text is therefore reported as truncated even if its lead byte is illegal. The
  // caller passes `pos` inside the text.
  if (static_cast<size_t>(extra) >= text.size() - pos) return kUtfTruncated;
  if (!isLegalUtf8(s, extra + 1)) return kUtfIllegal;
  static const uint8_t kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
  point = s[0] & kLeadMask[extra];
  // Six bits per trailing byte: E2 82 AC gives 2, then 0x82, then 0x20AC. The mask table needs no
  // more than four entries because longer forms were refused above.
  for (int i = 1; i <= extra; ++i) point = (point << 6) | (s[i] & 0x3F);
  pos += static_cast<size_t>(extra) + 1;
  return kUtfOk;
}

// Takes points up to 0x10FFFF. A surrogate is written in the three-byte form, which is how lenient
// calls pass it through. U+1F600 becomes F0 9F 98 80.
void encodeUtf8(uint32_t point, std::string& text) {
  if (point < 0x80) {
    text += static_cast<char>(point);
  } else if (point < 0x800) {
    text += static_cast<char>(0xC0 | (point >> 6));
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    text += static_cast<char>(0xE0 | (point >> 12));
    text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (point >> 18));
    text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

int utf8ToUtf16(const std::string& text, std::vector<uint16_t>& units, bool lenient) {
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t point = 0;
    if (int r = decodeUtf8(text, pos, point); r != kUtfOk) return r;
    if (point <= kMaxBmp) {
      if (isSurrogate(point)) {
        if (!lenient) return kUtfIllegal;
        point = kReplacement;
      }
      units.push_back(static_cast<uint16_t>(point));
    } else if (point > kMaxUnicode) {
      if (!lenient) return kUtfIllegal;
      units.push_back(static_cast<uint16_t>(kReplacement));
    } else {
      // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give DE00.
      point -= 0x10000;
      units.push_back(static_cast<uint16_t>(kHighFirst + (point >> 10)));
      units.push_back(static_cast<uint16_t>(kLowFirst + (point & 0x3FF)));
    }
  }
  return kUtfOk;
}

int utf16ToUtf8(const std::vector<uint16_t>& units, std::string& text, bool lenient) {
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t point = units[i];
    if (isHigh(point)) {
      // Also guards the read of the next unit, and applies to lenient calls too.
      if (i + 1 == units.size()) return kUtfTruncated;
      if (isLow(units[i + 1])) {
        point = ((point - kHighFirst) << 10) + (units[i + 1] - kLowFirst) + 0x10000;
        // The low half is used up with its partner. After an unpaired high surrogate the next unit
        // is not skipped but converted by itself.
        ++i;
      } else if (!lenient) {
        return kUtfIllegal;
      }
    } else if (isLow(point) && !lenient) {
      return kUtfIllegal;
    }
    encodeUtf8(point, text);
  }
  return kUtfOk;
}

int utf8ToUtf32(const std::string& text, std::vector<uint32_t>& points, bool lenient) {
  int result = kUtfOk;
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t point = 0;
    if (int r = decodeUtf8(text, pos, point); r != kUtfOk) return r;
    if (point > kMaxUnicode) {
      points.push_back(kReplacement);
      result = kUtfIllegal;
    } else if (isSurrogate(point)) {
      if (!lenient) return kUtfIllegal;
      points.push_back(kReplacement);
    } else {
      points.push_back(point);
    }
  }
  return result;
}

int utf32ToUtf8(const std::vector<uint32_t>& points, std::string& text, bool lenient) {
  int result = kUtfOk;
  for (uint32_t point : points) {
    if (isSurrogate(point) && !lenient) return kUtfIllegal;
    // Replaced in both modes and the loop goes on: {0x110000, 0x41} writes U+FFFD and "A", and the
    // call then returns kUtfIllegal.
    if (point > kMaxUnicode) {
      point = kReplacement;
      result = kUtfIllegal;
    }
    encodeUtf8(point, text);
  }
  return result;
}
