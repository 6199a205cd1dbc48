#pragma once
// The frames a welcomed passthrough client sends, as the server finds them
// at the start of its ring's view: "KEE2" and "PAS2" with a big-endian
// 16-bit length (at most 400 payload bytes; a longer one is skipped 4 bytes
// at a time so the scan finds the next frame), and the "HI" heartbeat.
// Anything else costs one byte.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "heritaged/passthrough/ByteRing.h"
#include "heritaged/passthrough/EepromIdentity.h"

namespace passthroughframes {

constexpr size_t kMaxPayload = 400;

enum class Kind { kIncomplete, kKeep, kPass, kHeartbeat, kSkip };

struct Found {
  Kind kind = Kind::kIncomplete;
  size_t consumed = 0;  // bytes to take from the ring
  size_t needed = 0;    // for kIncomplete: bytes the frame needs in view
  const uint8_t* payload = nullptr;
  size_t length = 0;
};

Found scan(const uint8_t* data, size_t n);

// Takes every whole frame out of `ring`, in order, handing each (and each
// byte skipped) to `handle`; stops at an incomplete frame.
void drain(ByteRing& ring, const std::function<void(const Found&)>& handle);

// A GDP frame inside a KEE2, checked: its length within the payload and at
// most 268, its CRC right. The payload length L or -1.
int checkKeepGDP(const uint8_t* payload, size_t n);

// heritaged's 103-byte ONLINE_RSP to `requester` (its ten-byte name).
std::vector<uint8_t> onlineResponse(const uint8_t* requester, const EepromIdentity& identity,
                                    const std::string& frameName);
// The GET_DATA_RSP with the "Device Details" page.
std::vector<uint8_t> dataResponse(const uint8_t* requester, const EepromIdentity& identity,
                                  const std::string& frameName);

}  // namespace passthroughframes
