// Any bytes as UTF-8 and as UTF-16 units through the text conversions, in
// both modes. Legal UTF-8 must survive the round trip through UTF-16 and
// UTF-32 unchanged; every result must be one of the defined codes; strict
// output is a prefix of lenient output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protobridge/tsl/UtfConvert.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool defined(int result) { return result == kUtfOk || result == kUtfTruncated || result == kUtfIllegal; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<uint16_t> units;
  const int to16 = utf8ToUtf16(text, units, false);
  require(defined(to16));
  std::vector<uint32_t> points;
  const int to32 = utf8ToUtf32(text, points, false);
  require(to32 == to16);
  if (to16 == kUtfOk) {
    std::string back;
    require(utf16ToUtf8(units, back, false) == kUtfOk && back == text);
    back.clear();
    require(utf32ToUtf8(points, back, false) == kUtfOk && back == text);
  }
  std::vector<uint16_t> lenientUnits;
  require(utf8ToUtf16(text, lenientUnits, true) == to16);
  require(lenientUnits == units);

  std::vector<uint16_t> raw;
  for (size_t i = 0; i + 1 < size; i += 2) raw.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
  std::string strict, lenient;
  const int r1 = utf16ToUtf8(raw, strict, false);
  const int r2 = utf16ToUtf8(raw, lenient, true);
  require(defined(r1) && defined(r2) && r2 != kUtfIllegal);
  require(lenient.compare(0, strict.size(), strict) == 0);
  require(lenient.size() <= raw.size() * 3);

  std::vector<uint32_t> raw32;
  for (size_t i = 0; i + 3 < size; i += 4)
    raw32.push_back(static_cast<uint32_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16) |
                    static_cast<uint32_t>(data[i + 3]) << 24);
  std::string out32;
  require(defined(utf32ToUtf8(raw32, out32, true)));
  require(out32.size() <= raw32.size() * 4);
  return 0;
}
