#pragma once
// The 256-byte header of an upload package:
//
//   offset  size     field
//   0       4        magic "KPAK"
//   12      1        load type (11: OEM tags)
//   30      2        number of product names, big-endian
//   32      16 each  product names, NUL-padded; the first 15 bytes count
//   256              the payload
#include <cstddef>
#include <cstdint>
#include <string>

namespace tagloader {

constexpr size_t kHeaderSize = 256;
constexpr size_t kMagicSize = 4;
constexpr int kOemTagsLoadType = 11;
constexpr size_t kMaxProductNames = 14;  // the most names that fit before the payload
constexpr size_t kNameSize = 16;
constexpr size_t kNameCompared = 15;

bool hasMagic(const uint8_t* first4Bytes);

enum class HeaderCheck { kAccepted, kWrongLoadType, kWrongProduct };

struct HeaderVerdict {
  HeaderCheck check = HeaderCheck::kAccepted;
  int loadType = 0;  // the package's load type once accepted
};

// An OEM tag package is accepted whatever load type was asked for; any
// other must be of `loadType`. Then `product` must be one of the first
// min(n, 14) names, each read as at most its first 15 bytes.
HeaderVerdict checkHeader(const uint8_t (&header)[kHeaderSize], const std::string& product, int loadType);

}  // namespace tagloader
