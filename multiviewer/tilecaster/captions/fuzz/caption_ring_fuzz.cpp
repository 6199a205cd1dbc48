// Ring images into one pass of the caption engine: the two indices (as the
// other process left them) and the words from the read index on, every
// channel watched with every kind of listener.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/qsli/AncRing.h"
#include "common/qsli/SharedMemoryFile.h"
#include "multiviewer/tilecaster/captions/CaptionRuntimeEngine.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/Log.h"

namespace {

using namespace multiview;
using testkit::DiscardLog;
using testkit::TextPairs608;
using qsliq::AncRing;

struct Harness {
  std::string name = "/caption-ring-fuzz." + std::to_string(getpid());
  DiscardLog log;
  std::unique_ptr<CaptionRuntimeEngine> engine;
  std::unique_ptr<qsliq::SharedMemoryFile> map;
  std::vector<CaptionSubscription> subs;
  Harness() {
    zorvix::setLogSink([](int, const std::string&) {});
    engine = std::make_unique<CaptionRuntimeEngine>(
        name, &log, [](CaptionConsumer& c) { c.setDecoders(std::make_unique<TextPairs608>(), nullptr); });
    map = std::make_unique<qsliq::SharedMemoryFile>(name, AncRing::kFileBytes);
    auto none = [](const std::vector<CaptionWindow>&) {};
    for (int ch = 0; ch < CaptionRuntimeEngine::kChannels; ++ch) {
      auto c = engine->getConsumer(ch);
      subs.push_back(c->onAuto(none));
      subs.push_back(c->onCEA708(none));
      subs.push_back(c->onVexlor([](const VexlorChangeEvent&) {}));
    }
  }
  ~Harness() { shm_unlink(name.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  auto* idx = static_cast<uint32_t*>(h.map->data());
  uint32_t* ring = idx + 2;
  // Beyond the input, packets of 255 words: a far write index costs a few
  // hundred packets, not 65,536 empty ones.
  std::fill(ring, ring + AncRing::kWords, 0x00FF0000u);
  uint32_t read = 0, write = 0;
  if (size >= 8) {
    std::memcpy(&read, data, 4);
    std::memcpy(&write, data + 4, 4);
    data += 8;
    size -= 8;
  }
  // The words go where the reader starts; the low bits of a wild index say where.
  const uint32_t from = read % AncRing::kWords;
  for (size_t i = 0; i < size / 4 && i < AncRing::kWords; ++i) std::memcpy(&ring[(from + i) % AncRing::kWords], data + 4 * i, 4);
  __atomic_store_n(&idx[0], read, __ATOMIC_SEQ_CST);
  __atomic_store_n(&idx[1], write, __ATOMIC_SEQ_CST);
  h.engine->processRing();
  // A pass ends with the backlog drained, or dropped by a reset.
  const uint32_t after = __atomic_load_n(&idx[0], __ATOMIC_SEQ_CST);
  if (after != write % AncRing::kWords) __builtin_trap();
  return 0;
}
