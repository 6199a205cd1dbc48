// What the HBus port reads, as the link takes it: PARMRK escapes unescaped
// into the frame parser, cut into reads at arbitrary places, and the echo
// check on the same bytes. Whatever the bytes and the cuts:
// - the packets the parser hands on do not depend on where the reads were cut;
// - a frame read back as the line discipline delivers it (each 0xFF doubled)
//   matches itself, and the same bytes with one changed do not.
//
// The input: one byte giving the cut step (1-16), then the line's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "heritaged/link/HBusConnectionPoint.h"
#include "platform/Log.h"

namespace {

// QZ and GDP packets apart: one read hands its QZ packets on before its GDP
// ones, so only each kind's order is the same whatever the cuts.
struct Collector : QZMessageCallback, GDPMessageCallback {
  std::vector<std::string> qz;
  std::vector<std::string> gdp;
  void handleQZPacket(const QZPacketList& packets) override {
    for (const auto& p : packets) qz.push_back(p->toText());
  }
  void handleQZPacket(const char*, const GDPPacket& packet) override { gdp.push_back(packet.toText()); }
};

std::pair<std::vector<std::string>, std::vector<std::string>> parse(const uint8_t* data, size_t size, size_t step) {
  HBusConnectionPoint point(nullptr, "HBus0", "/nonexistent/ttyS3", nullptr);
  point.start();  // the port does not open; the parser runs
  Collector collector;
  point.addPacketListener(collector);
  point.addPacketListener(static_cast<GDPMessageCallback*>(&collector));
  for (size_t at = 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    point.receiveBytes("HBUS", reinterpret_cast<const char*>(data + at), static_cast<unsigned>(n));
  }
  point.removePacketListener(collector);
  point.removePacketListener(static_cast<GDPMessageCallback*>(&collector));
  return {collector.qz, collector.gdp};
}

}  // namespace

// Every input starts and stops the link's threads, and each start and stop
// waits for the scheduler: milliseconds on a machine with every core busy,
// where the default 20,000 rounds took over a minute. The libFuzzer build
// explores further.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 1500;
#else
extern "C" const int zorvixFuzzReplayRounds = 3000;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zorvix::setLogSink([](int, const std::string&) {});
  const size_t step = 1 + data[0] % 16;
  ++data;
  --size;
  if (parse(data, size, size == 0 ? 1 : size) != parse(data, size, step)) std::abort();

  std::vector<uint8_t> frame(data, data + (size < 300 ? size : 300));
  if (frame.empty()) return 0;
  std::vector<uint8_t> line;
  for (uint8_t b : frame) {
    line.push_back(b);
    if (b == 0xFF) line.push_back(0xFF);
  }
  if (hbusecho::compare(line, frame) != hbusecho::kMatches) std::abort();
  std::vector<uint8_t> other = frame;
  other[other.size() / 2] ^= 0x5A;
  if (hbusecho::compare(line, other) != hbusecho::kDiffers) std::abort();
  // Any capture gives one of the three answers without reading past it.
  (void)hbusecho::compare(std::vector<uint8_t>(data, data + size), frame);
  return 0;
}
