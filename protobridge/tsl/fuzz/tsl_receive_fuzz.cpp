// Any bytes a TSL display or tally sender may send, into the receiver of
// the version the first byte picks (with or without v5.0 wrapping and the
// PBC counting itself). The second byte cuts the rest into chunks; the
// receiver must yield the same packets as when the rest comes whole, and
// every packet must hold only what the wire can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protobridge/tsl/TslPackets.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<UMDTallyPacket> run(int version, uint8_t mode, const uint8_t* data, size_t size, size_t step) {
  std::vector<UMDTallyPacket> got;
  // A still clock: the idle reset never fires, so chunking alone differs.
  tsl::TslReceiver rx(version, [&](const UMDTallyPacket& p) { got.push_back(p); }, tsl::kIdleResetMs,
                      [] { return timespec{1, 0}; });
  rx.setWrapping(mode & 4);
  rx.setByteCountIncludesPBC(mode & 8);
  for (size_t i = 0; i < size; i += step) rx.receive(data + i, std::min(step, size - i));
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const int version = mode & 3;
  const size_t step = data[1] % 64 + 1;
  data += 2;
  size -= 2;
  const std::vector<UMDTallyPacket> whole = run(version, mode, data, size, size ? size : 1);
  const std::vector<UMDTallyPacket> chunked = run(version, mode, data, size, step);
  require(whole.size() == chunked.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    const UMDTallyPacket& p = whole[i];
    require(p.equals(chunked[i]) && p.colorTally == chunked[i].colorTally);
    require(version != 3);
    require(p.brightness >= 0 && p.brightness <= 3);
    require(p.logicTally <= 0x0F);
    for (int c : p.colorTally) require(c >= 0 && c <= 4);
    switch (version) {
      case tsl::kV31:
        require(p.version == 3 && p.displayID < 0x80 && p.text.size() == 16 && p.colorTally.size() == 4);
        break;
      case tsl::kV40:
        require(p.version == 4 && p.displayID < 0x80 && p.text.size() == 16 && p.colorTally.size() == 6);
        break;
      default:
        // UTF-16 becomes at most 3 bytes of UTF-8 per 2 bytes of text.
        require(p.version == 5 && p.logicTally == 0 && p.colorTally.size() == 3 &&
                p.text.size() <= tsl::kV50MaxPacket * 3 / 2);
        for (int c : p.colorTally) require(c <= 3);
    }
  }
  return 0;
}
