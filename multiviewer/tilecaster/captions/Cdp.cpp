/*
 * Reads the fixed front of a caption packet into a CdpHeader by shifts and masks, and refuses a
 * buffer too short for the cc entries it announces.
 */
#include "multiviewer/tilecaster/captions/Cdp.h"

#include <stdexcept>

namespace multiview {

CdpHeader decodeCdpHeader(const uint8_t* d, size_t size) {
  if (size < CdpHeader::kBytes) throw std::runtime_error("cdp header buffer length error");
  CdpHeader h;
  h.identifier = uint16_t(d[0] << 8 | d[1]);
  h.length = d[2];
  h.frameRate = d[3] >> 4;
  h.timeCodePresent = d[4] & 0x80;
  h.ccDataPresent = d[4] & 0x40;
  h.serviceInfoPresent = d[4] & 0x20;
  h.serviceInfoStart = d[4] & 0x10;
  h.serviceInfoChange = d[4] & 0x08;
  h.serviceInfoComplete = d[4] & 0x04;
  h.captionServiceActive = d[4] & 0x02;
  h.sequence = uint16_t(d[5] << 8 | d[6]);
  h.ccDataId = d[7];
  h.ccCount = d[8] & 0x1F;
  // The count has five bits, so it is at most 31; a count of 20 needs 9 + 3 * 20 = 69 bytes.
  if (size < CdpHeader::kCcDataOffset + CdpHeader::kCcEntryBytes * h.ccCount)
    throw std::runtime_error("User data type data buffer length error");
  return h;
}

}  // namespace multiview
