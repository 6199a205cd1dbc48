#pragma once
// The gateway frame that wraps every message the connecting side of a
// gateway link sends: kind "PAS2" (a QZ or GDP frame for the units) or
// "KEE2" (GDP for the link partner itself), a big-endian 16-bit payload
// length, the payload. The accepting side sends bare frames.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ipsframe {

enum Kind { kPass = 0, kKeep = 1, kRaw = 2 };
constexpr size_t kHeaderLength = 6;
constexpr size_t kMaxPayload = 0xFFFF;

// The frame of `payload` of `kind`; false (nothing built) for a payload the
// length field cannot carry.
bool build(Kind kind, const std::vector<uint8_t>& payload, std::vector<uint8_t>& frame);

}  // namespace ipsframe
