/*
 * Judges a package header in two steps, load type first and then product name, so a header wrong
 * in both is reported as a wrong load type.
 */
#include "tools/tagloader/PackageHeader.h"

#include <algorithm>
#include <cstring>

namespace tagloader {

bool hasMagic(const uint8_t* first4Bytes) { return std::memcmp(first4Bytes, "KPAK", kMagicSize) == 0; }

HeaderVerdict checkHeader(const uint8_t (&header)[kHeaderSize], const std::string& product, int loadType) {
  HeaderVerdict verdict;
  const int headerType = header[12];
  if (headerType != kOemTagsLoadType && headerType != loadType) {
    verdict.check = HeaderCheck::kWrongLoadType;
    return verdict;
  }
  verdict.loadType = headerType;
  // Bytes 1 and 2 give 258, which the cap cuts to 14; the last slot then ends at 32 + 14 * 16 =
  // 256, the header's end.
  const size_t count = std::min<size_t>(static_cast<size_t>(header[30]) << 8 | header[31], kMaxProductNames);
  for (size_t i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(header + 32 + kNameSize * i);
    if (product == std::string(name, strnlen(name, kNameCompared))) return verdict;
  }
  verdict.check = HeaderCheck::kWrongProduct;
  return verdict;
}

}  // namespace tagloader
