// What a welcomed passthrough client sends, in chunks, through the client's
// ring and the frame scanner, every keep frame through the GDP check and
// heritaged's answers. A frame handed on lies within the bytes shown, is at
// most 400 bytes of payload, and a checked GDP frame lies within its keep
// frame; nothing is ever stuck when the ring is full (it cannot hold a frame
// it could never show).
//
// The input: chunks, each a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "heritaged/passthrough/IPSServerConnection.h"
#include "heritaged/passthrough/PassthroughFrames.h"
#include "platform/Log.h"

using passthroughframes::Kind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvix::setLogMaxPriority(LOG_EMERG);
  ByteRing ring(IPSServerConnection::kRingCapacity, IPSServerConnection::kLargestFrame);
  const EepromIdentity identity = EepromIdentity::parse("SERIAL='ZX00000001'\nASSEMBLY='1-2-3'\n");
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    ring.write(data + at + 1, n);
    at += n + 1;
    passthroughframes::drain(ring, [&](const passthroughframes::Found& found) {
      if (found.consumed == 0) std::abort();
      if (found.kind == Kind::kKeep || found.kind == Kind::kPass) {
        if (found.length > passthroughframes::kMaxPayload || found.consumed != found.length + 6) std::abort();
      }
      if (found.kind != Kind::kKeep) return;
      const int length = passthroughframes::checkKeepGDP(found.payload, found.length);
      if (length < 0) return;
      if (32 + static_cast<size_t>(length) > found.length) std::abort();
      if (passthroughframes::onlineResponse(found.payload + 13, identity, "name").size() != 103) std::abort();
      const auto page = passthroughframes::dataResponse(found.payload + 13, identity, "a frame name past 16");
      if (page.size() > 300) std::abort();
    });
    // A full ring always shows a frame or skips: it never waits for more.
    if (ring.used() == IPSServerConnection::kRingCapacity - 1) std::abort();
  }
  return 0;
}
