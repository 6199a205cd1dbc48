// Takes from outside port paths: one take a line, "s" (SDI), "h" (SDI on a
// multiviewer head output, flag bit 0) or "a" (audio), then the output path,
// the input path and, for audio, the device manager's source path, separated
// by blanks. The takes change the frame's tables only (no link traffic), and
// whatever they are, the tables keep to the frame's ranges.
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/Log.h"
#include "zorvixrouter/boards/ZorvixHDIO.h"
#include "zorvixrouter/boards/ZorvixKelpa.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"
#include "zorvixrouter/frame/FrameVariants.h"
#include "zorvixrouter/frame/testing/MemoryDeviceInfo.h"
#include "zorvixrouter/frame/testing/StandInMixer.h"

namespace {

using namespace zorvix;

bool parse(const frame::ZorvixFrame& f, const std::string& text, boards::PortAddress& addr) {
  return boards::parseDevicePortPath(f.slotNames(), text, addr) == 0 ||
         boards::parsePortPath(f.slotNames(), text, addr) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The takes print and log every port; neither matters here and syslog is slow.
  static const bool quiet = [] {
    setLogSink([](int, const std::string&) {});
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  static boards::testing::MemoryDescription description;
  static frame::testing::MemoryDeviceInfo info(router::frameVariant(router::kFR5)->slotNames);
  // Building a frame and its boards costs far more than the takes, so one
  // serves the run: each input starts from reset tables (the port-source map
  // keeps earlier takes, which only a pass-through reads).
  static frame::ZorvixFR5& f = [] () -> frame::ZorvixFR5& {
    frame::FrameParts parts{&info, nullptr, nullptr, nullptr, std::make_shared<frame::testing::StandInMixer>()};
    static frame::ZorvixFR5 model(parts);
    if (!model.init()) std::abort();
    const boards::BoardServices services{&description, nullptr, nullptr, nullptr};
    model.adoptBoard(1, std::make_unique<boards::ZorvixHDIO>(1, 1, "slot1", 0x10B10001, services));
    model.adoptBoard(5, std::make_unique<boards::ZorvixKelpa>(5, 5, "slot5", 0, services));
    model.adoptBoard(9, std::make_unique<boards::ZorvixHDIO>(9, 9, "flex", 0x10B10001, services));
    return model;
  }();
  f.resetXpts();
  f.clearPendingAudioFlagResets();
  const frame::HeadOutputs heads{"slot1.out[3]"};

  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (int n = 0; n < 16 && std::getline(lines, line); ++n) {
    std::istringstream fields(line);
    std::string kind, out, in, source;
    fields >> kind >> out >> in >> source;
    boards::PortAddress o, i;
    if (!parse(f, out, o) || !parse(f, in, i)) continue;
    if (kind == "a") f.handleAudioSwitch(o, i, source);
    else f.handleSDIXptSwitch(heads, o, i, kind == "h" ? 1 : 0);
  }
  for (uint32_t out = 0; out < f.getSDIOutputCount(); ++out) {
    const uint16_t in = f.getSDIXpt(int(out));
    if (in != frame::ZorvixFrame::kDisconnect && in >= f.getSDIInputCount()) std::abort();
  }
  for (uint32_t out = 0; out < frame::ZorvixFrame::kAudioShadowWords; ++out) {
    const uint32_t in = f.getAudioXptWord(int(out)) >> 16;
    if (in != 0xFFFF && (out >= f.getAudioOutputCount() || in >= f.getAudioInputCount())) std::abort();
  }
  return 0;
}
