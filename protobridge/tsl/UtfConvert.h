#pragma once
// Text conversions between UTF-8, UTF-16 and UTF-32, as TSL v5.0 displays
// need them (their text travels as UTF-16LE, the bus carries UTF-8). Each
// call appends to its output and returns a UtfResult.
//
// Strict calls stop at the first illegal item. Lenient calls replace an
// unencodable code point by U+FFFD and pass unpaired UTF-16 surrogates
// through as they stand; malformed UTF-8 still stops either call, because
// its length cannot be trusted. What was converted before a stop is kept.
#include <cstdint>
#include <string>
#include <vector>

enum UtfResult : int {
  kUtfOk = 0,
  kUtfTruncated = 1,  // the input ends inside a sequence
  kUtfIllegal = 3,
};

int utf8ToUtf16(const std::string& text, std::vector<uint16_t>& units, bool lenient);
int utf16ToUtf8(const std::vector<uint16_t>& units, std::string& text, bool lenient);
int utf8ToUtf32(const std::string& text, std::vector<uint32_t>& points, bool lenient);
int utf32ToUtf8(const std::vector<uint32_t>& points, std::string& text, bool lenient);
