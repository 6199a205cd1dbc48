// Board capture buffers into the packet scan, and registration words.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/qsli/AncRing.h"
#include "platform/Log.h"

namespace {

// Held in a static, so the ring is mapped once and its indices carry over between inputs. The
// process ID in the name keeps parallel runs apart.
struct Ring {
  std::string name = "/anc-scan-fuzz." + std::to_string(getpid());
  qsliq::AncRing ring;
  Ring() {
    zorvix::setLogSink([](int, const std::string&) {});
    ring.open(name);
  }
  ~Ring() { shm_unlink(name.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ring r;
  uint32_t buffer[qsliq::AncRing::kBufferWords] = {};
  // A short input leaves the rest of the buffer zero, and a zero word ends a scan.
  std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
  const uint32_t channel = size > sizeof buffer ? data[sizeof buffer] : 0x93;
  r.ring.pushPackets(channel, buffer, 0);
  r.ring.pushPackets(channel, buffer, 1);
  return 0;
}
