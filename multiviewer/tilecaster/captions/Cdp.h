#pragma once
// The header of a caption distribution packet and its cc data section, as
// the consumer and the caption file reader read them. The cc data section
// is always taken at offset 7: a packet carrying a time code section is read
// as if it had none, and nothing after the cc entries is looked at.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace multiview {

struct CdpHeader {
  static constexpr uint16_t kIdentifier = 0x9669;
  static constexpr size_t kBytes = 10;
  static constexpr size_t kCcDataOffset = 9;  // the first cc entry
  static constexpr size_t kCcEntryBytes = 3;

  uint16_t identifier = 0;
  uint8_t length = 0;
  uint8_t frameRate = 0;  // 4-bit code
  bool timeCodePresent = false;
  bool ccDataPresent = false;
  bool serviceInfoPresent = false;
  bool serviceInfoStart = false;
  bool serviceInfoChange = false;
  bool serviceInfoComplete = false;
  bool captionServiceActive = false;
  uint16_t sequence = 0;
  uint8_t ccDataId = 0;
  uint8_t ccCount = 0;  // entries of three bytes from kCcDataOffset on
};

// std::runtime_error "cdp header buffer length error" for fewer than kBytes
// bytes, "User data type data buffer length error" when the cc entries run
// past the end. The identifier is not checked.
CdpHeader decodeCdpHeader(const uint8_t* data, size_t size);

// A packet read from somewhere other than the ANC ring: its header and its
// bytes from the identifier on, as CaptionConsumer::handleCDP takes them
// (bytes after the cc entries, such as a trailing checksum, are not read).
struct Cdp {
  CdpHeader header;
  std::vector<uint8_t> data;
};

}  // namespace multiview
