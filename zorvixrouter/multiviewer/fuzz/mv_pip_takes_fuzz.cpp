// PiP and meter takes from outside port paths, as the switch engine hands
// them to the multiviewer, over a frame with boards in slots 1 and 9 whose
// heads show a layout (the report of sim/layouts/news.lay, with a system PiP
// and meter bars) and a database naming the heads' PiPs. One take a line:
// "p" (SDI onto a PiP or system PiP), "m" (audio onto a PiP's meter) or "d"
// (a deferred take's replay for a head), then the output and input paths.
// Whatever they are, the takes leave the head tables consistent, the queues
// flush, and every take either applies or leaves the model as it was.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/boards/ZorvixHDIO.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"
#include "zorvixrouter/frame/FrameVariants.h"
#include "zorvixrouter/frame/testing/MemoryDeviceInfo.h"
#include "zorvixrouter/frame/testing/StandInMixer.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"

namespace {

using namespace zorvix;
using namespace zorvix::multiviewer;

void check(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "mv_pip_takes_fuzz: check at line %d failed\n", line);
  std::abort();
}
#define check(condition) check(condition, __LINE__)

constexpr const char* kHost = "001122334455";

bool parse(const frame::ZorvixFrame& f, const std::string& text, boards::PortAddress& addr) {
  return boards::parseDevicePortPath(f.slotNames(), text, addr) == 0 ||
         boards::parsePortPath(f.slotNames(), text, addr) == 0;
}

const char* const kLayoutChange = R"({"id":"slot1.head2","layout":"news.lay","audio_setting":1,"force_stamp":0,
  "pipInfo":[{"pip":1,"layoutPipNum":1,"scalerOffset":0,"size":"960x540","mode":"normal",
              "audioBars":[{"id":1,"channel":1},{"id":2,"channel":2},{"id":3,"channel":3},{"id":4,"channel":4}]},
             {"pip":2,"layoutPipNum":2,"scalerOffset":0,"size":"960x540","mode":"source","source":9},
             {"pip":3,"layoutPipNum":3,"systemPip":7,"scalerOffset":0,"size":"480x270","mode":"normal"},
             {"pip":4,"layoutPipNum":4,"scalerOffset":0,"size":"480x270","mode":"follow","dest":2},
             {"pip":12,"layoutPipNum":5,"scalerOffset":518,"size":"480x270","mode":"normal"}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    setLogSink([](int, const std::string&) {});
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  static boards::testing::MemoryDescription description;
  static frame::testing::MemoryDeviceInfo info(router::frameVariant(router::kFR5)->slotNames);
  static frame::ZorvixFR5& f = []() -> frame::ZorvixFR5& {
    frame::FrameParts parts{&info, nullptr, nullptr, nullptr, std::make_shared<frame::testing::StandInMixer>()};
    static frame::ZorvixFR5 model(parts);
    check(model.init());
    const boards::BoardServices services{&description, nullptr, nullptr, nullptr};
    model.adoptBoard(1, std::make_unique<boards::ZorvixHDIO>(1, 1, "slot1", 0x10B10001, services));
    model.adoptBoard(9, std::make_unique<boards::ZorvixHDIO>(9, 9, "flex", 0x10B10001, services));
    return model;
  }();
  static logical::LogicalLists lists(f.slotNames(), std::string("zorvixDevice_") + kHost);
  static const bool loaded = [] {
    const std::string dev = std::string("zorvixDevice_") + kHost + ".";
    std::string dests;
    for (int pip = 1; pip <= 5; ++pip) {
      if (!dests.empty()) dests += ",";
      dests += R"({"id": )" + std::to_string(100 + pip) + R"(, "name": "PiP )" + std::to_string(pip) +
               R"(", "oid": [")" + dev + "slot1.head2-pip[" + std::to_string(pip) + R"(].sdi.ch1"]})";
    }
    lists.updateLogicalDests(parseCJSONPtr(R"({"param": {"logicalDests": {"logicalDest": [)" + dests + "]}}}").get());
    lists.updateLogicalSources(parseCJSONPtr(R"({"param": {"logicalSources": {"logicalSource": [{"id": 9, "name": "CAM",)"
                                             R"( "tally": "9", "oid": [")" + dev + R"(slot1.in[2].sdi.ch1"]}]}}})")
                                   .get());
    return true;
  }();
  (void)loaded;

  MultiviewerParts parts;
  parts.frame = &f;
  parts.hostId = kHost;
  Multiviewer mv{parts};
  mv.attachLists(&lists);
  Multiviewer::TakeHooks hooks;
  hooks.sdiTake = [&mv](const boards::PortAddress& out, const boards::PortAddress& in) {
    return mv.routeSdiToMvPip(out, in);
  };
  hooks.meterTake = [&mv](const boards::PortAddress& out, const boards::PortAddress& in) {
    return mv.switchMeterPort(out, in);
  };
  mv.setTakeHooks(std::move(hooks));
  CJSONPtr change(cJSON_Parse(kLayoutChange));
  mv.processLayoutChange(change.get());
  f.resetXpts();

  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (int n = 0; n < 16 && std::getline(lines, line); ++n) {
    std::istringstream fields(line);
    std::string kind, out, in;
    fields >> kind >> out >> in;
    if (kind == "d") {
      mv.deferTake(out, out, in);
      mv.executeDeferredTakes(out);
      continue;
    }
    boards::PortAddress o, i;
    if (!parse(f, out, o) || !parse(f, in, i)) continue;
    const auto before = mv.mvHeads.size();
    if (kind == "p") mv.routeSdiToMvPip(o, i);
    else if (kind == "m") mv.switchMeterPort(o, i);
    check(mv.mvHeads.size() == before);
  }
  mv.flushQueues();
  for (const auto& [head, headInfo] : mv.mvHeads) {
    if (headInfo.pips.size() != headInfo.layoutToHw.size())
      std::fprintf(stderr, "%s: %zu pips, %zu mapped\n", head.c_str(), headInfo.pips.size(), headInfo.layoutToHw.size());
    check(headInfo.pips.size() == headInfo.layoutToHw.size());
    for (const auto& [l, pip] : headInfo.pips) check(headInfo.layoutToHw.at(l) == pip.hwPip);
  }
  for (const auto& [k, names] : mv.mvSystemPips) check(!names.empty());
  return 0;
}
