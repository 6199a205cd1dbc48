// One caption-engine pass over a full ANC ring: the ring is filled with
// caption distribution packets (20 cc entries each: CEA-608 pairs and a
// DTVCC packet) spread over 16 watched channels, and the pass's CPU time is
// measured on the calling thread. The head controller makes one pass per
// 200 ms tick; the target is under 20 ms.
//
//   captionbench [--passes N] [--log-mode 0|1]
//
// With --log-mode 1 every ANC packet and report is queued to the caption log
// (the writer thread's disk work is not counted).
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/qsli/AncRing.h"
#include "multiviewer/tilecaster/captions/CaptionRuntimeEngine.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/Log.h"
#include "platform/testing/ScratchRoot.h"

using namespace multiview;

namespace {

constexpr uint32_t kChannels = 16;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Stand-ins for the decoders: they take what handleCDP gives them.
class Count708 : public Cea708Decoder {
 public:
  void processPacket(const DtvccPacket& p) override { bytes += p.data.size(); }
  void reset() override {}
  size_t bytes = 0;
};

// Fills the ring; returns the packets written.
size_t fill(qsliq::AncRing& ring, std::vector<uint16_t>& sequences, size_t& packetWords) {
  size_t packets = 0;
  for (;;) {
    const uint32_t ch = uint32_t(packets % kChannels);
    std::vector<testkit::CcEntry> cc;
    for (int i = 0; i < 2; ++i) cc.push_back({true, 0, uint8_t(0xC1 + i), 0xC2});
    cc.push_back({true, 3, 0x09, 0x21});  // a 17-byte DTVCC packet
    for (int i = 0; i < 8; ++i) cc.push_back({true, 2, 0x41, 0x42});
    while (cc.size() < 20) cc.push_back({false, 2, 0, 0});
    const std::vector<uint32_t> words =
        testkit::ancWords(0x61, 0x01, testkit::cdp(++sequences[ch], cc));
    packetWords = 1 + words.size();
    if (!ring.push(ch, words.data(), uint32_t(words.size()), qsliq::AncRing::kForward)) {
      --sequences[ch];
      return packets;
    }
    ++packets;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 20;
  int logMode = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!strcmp(argv[i], "--passes")) passes = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--log-mode")) logMode = atoi(argv[++i]);
  }
  zorvix::setLogSink([](int, const std::string&) {});
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  const std::string name = "/anctest.captionbench." + std::to_string(getpid());
  shm_unlink(name.c_str());
  double worst = 0;
  std::vector<double> times;
  size_t packets = 0;
  size_t packetWords = 0;
  {
    CaptionFileLog log("/tmp", "captionLog", 0x100000);
    log.setMode(logMode);
    std::thread writer([&] { log.run(); });
    CaptionRuntimeEngine engine(name, &log, [](CaptionConsumer& c) {
      c.setDecoders(std::make_unique<testkit::TextPairs608>(), std::make_unique<Count708>());
    });
    std::vector<CaptionSubscription> subs;
    size_t windows = 0;
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      auto consumer = engine.getConsumer(int(ch));
      subs.push_back(consumer->onAuto([&](const std::vector<CaptionWindow>& w) { windows += w.size(); }));
      subs.push_back(consumer->onCEA708([&](const std::vector<CaptionWindow>& w) { windows += w.size(); }));
    }
    qsliq::AncRing producer;
    producer.open(name);
    std::vector<uint16_t> sequences(kChannels, 0);
    for (int p = 0; p < passes; ++p) {
      packets = fill(producer, sequences, packetWords);
      const double start = threadCpuMs();
      engine.processRing();
      const double ms = threadCpuMs() - start;
      times.push_back(ms);
      worst = std::max(worst, ms);
      if (engine.ring().readIndex() != engine.ring().writeIndex()) {
        fprintf(stderr, "the pass did not drain the ring\n");
        return 1;
      }
    }
    log.stop();
    writer.join();
  }
  shm_unlink(name.c_str());
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  printf("captionbench: %d passes over a full ring (%zu CDPs of %zu words on %u channels), log mode %d\n", passes,
         packets, packetWords, kChannels, logMode);
  printf("  CPU per pass: min %.2f ms, median %.2f ms, max %.2f ms (target < 20 ms: %s)\n", times.front(), median, worst,
         median < 20.0 ? "met" : "missed");
  return 0;
}
