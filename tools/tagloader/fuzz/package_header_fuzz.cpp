// Package headers of any content, with the product and load type taken from
// the input too: the check gives one of its verdicts, and an accepted package
// has the load type asked for or that of OEM tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/tagloader/PackageHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[tagloader::kHeaderSize] = {};
  std::memcpy(header, data, std::min(size, sizeof header));
  const std::string rest = size > sizeof header ? std::string(reinterpret_cast<const char*>(data) + sizeof header,
                                                              size - sizeof header)
                                                : std::string();
  const int loadType = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);
  const std::string product = rest.size() > 1 ? rest.substr(1) : std::string();
  tagloader::hasMagic(header);
  const auto verdict = tagloader::checkHeader(header, product, loadType);
  if (verdict.check == tagloader::HeaderCheck::kAccepted && verdict.loadType != loadType &&
      verdict.loadType != tagloader::kOemTagsLoadType) {
    std::abort();
  }
  if (verdict.check == tagloader::HeaderCheck::kAccepted && product.size() > tagloader::kNameCompared) std::abort();
  return 0;
}
