/*
 * Builds gateway frames in the caller's buffer, replacing what it held; kRaw payloads are copied
 * without header or size limit.
 */
#include "heritaged/ips/IPSFrame.h"

namespace ipsframe {

bool build(Kind kind, const std::vector<uint8_t>& payload, std::vector<uint8_t>& frame) {
  frame.clear();
  if (kind == kRaw) {
    frame = payload;
    return true;
  }
  if (payload.size() > kMaxPayload) return false;
  const char* word = kind == kPass ? "PAS2" : "KEE2";
  frame.reserve(kHeaderLength + payload.size());
  frame.insert(frame.end(), word, word + 4);
  // High byte first: a payload of 300 bytes gives 0x01, 0x2C.
  frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return true;
}

}  // namespace ipsframe
