// SW-P-08 takes beside a burst of layout changes on one multiviewer head.
//
//   layoutburstbench [--applies N] [--takes N] [--programs BUILD_DIR]
//
// The multiviewer road of the head controller's system tests
// (tests/system/tests/HeadControllerRoad.h) on the simulated FR2 with four
// HD-BNC boards: bushub, Switchboard, the tie-line stand-in, QSLIDaemon,
// zorvixrouter, protobridge with a SW-P-08 listener, the web application
// stand-in and wallmaster starting the build's tilecaster. After --takes
// connects on a quiet frame (and 10 unmeasured), --applies pairs of
// "head0.layout=" (News and Quad in turn, Quad last) and "head0.apply=1" go
// to wallmaster's hub in one write, as the card-control software's burst
// would, and --takes connects follow at once. It prints the connects' p50
// and p99 on the quiet frame and during the burst, how long after the
// burst the head controller last told the bus which layout the head shows
// (the last one asked for), how many layout changes of the head it told
// the bus in all, and the CPU
// time the link daemon and the head controller spent from the burst to the
// end of the takes. With --programs the road's programs come from another
// build tree (e.g. main's), for a before-and-after under the same load.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessUsage.h"
#include "bench/TakeRoad.h"
#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "tests/system/tests/HeadControllerRoad.h"

using Clock = std::chrono::steady_clock;
using takeroad::childOf;
using takeroad::loadAverage;
using takeroad::percentile;

namespace {

// Destinations 1..15 are frame outputs without a head (16 carries head 18).
constexpr int kTakeRoom = 15;

// The layout of head 0 (slot4.head1) a "layoutChange" names, else empty.
std::string head0Layout(TolkInternalMessage& m) {
  if (m.header.verb != VERB_NOT || m.header.src != 6) return "";
  const cJSON* change = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "layoutChange");
  const cJSON* id = cJSON_GetObjectItem(change, "id");
  const cJSON* layout = cJSON_GetObjectItem(change, "layout");
  if (!cJSON_IsString(id) || std::string(id->valuestring) != "slot4.head1" || !cJSON_IsString(layout)) return "";
  return layout->valuestring;
}

}  // namespace

int main(int argc, char** argv) {
  int applies = 200;
  int takes = 100;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (more && std::strcmp(argv[i], "--applies") == 0) {
      applies = std::max(2, std::atoi(argv[++i]));
    } else if (more && std::strcmp(argv[i], "--takes") == 0) {
      takes = std::max(10, std::atoi(argv[++i]));
    } else if (more && std::strcmp(argv[i], "--programs") == 0) {
      zorvix::testkit::setProgramDir(argv[++i]);
    } else {
      std::fprintf(stderr, "layoutburstbench: unknown option %s\n", argv[i]);
      return 1;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  try {
    std::printf("layoutburstbench on %ld cores, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                loadAverage().c_str());
    headcontrollertest::HeadControllerRoad road;
    systemtest::FrameChain& chain = road.chain();
    bustest::RawClient& watcher = road.watcher();
    zorvix::cardtest::HubLineClient hub(road.hubPort());
    if (!road.waitForShown("slot4.head1", "_NoLayoutSelected_")) {
      std::fprintf(stderr, "head 0 shows nothing:\n%s", road.outputs().c_str());
      return 1;
    }

    const std::vector<double> quiet = takeroad::timeConnects(chain.probelPort(), takes, 10, kTakeRoom);
    if (quiet.empty()) return 1;

    takeroad::UsageMeter meter;
    meter.add("QSLIDaemon", chain.link().pid());
    meter.add("tilecaster", childOf(road.wallmaster().pid()));
    const std::string last = applies % 2 == 0 ? "quad.lay" : "news.lay";
    std::string burst;
    for (int i = 0; i < applies; ++i)
      burst += std::string("head0.layout=") + (i % 2 ? "quad.lay" : "news.lay") + "\nhead0.apply=1\n";
    // The bus is watched beside the takes, so each layout change of the head
    // is timed as it comes; an audio-monitor apply sent after the takes is
    // the marker behind every change the burst caused (the first value after
    // wallmaster's start is taken as the applied one, so two are sent).
    std::vector<std::pair<double, std::string>> changes;
    const std::vector<takeroad::Usage> before = meter.sample();
    const auto sent = Clock::now();
    if (!hub.send(burst)) return 1;
    std::thread watch([&] {
      watcher.waitFor(
          [&](TolkInternalMessage& m) {
            // (The start-up layout may be told again when the router
            // announces the heads once more; only the burst's count.)
            const std::string layout = head0Layout(m);
            if (layout != "news.lay" && layout != "quad.lay") return false;
            const cJSON* change = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "layoutChange");
            const cJSON* audio = cJSON_GetObjectItem(change, "audio_setting");
            if (cJSON_IsNumber(audio) && audio->valueint == 1) return true;
            changes.emplace_back(std::chrono::duration<double>(Clock::now() - sent).count(), layout);
            return false;
          },
          std::chrono::seconds(900));
    });
    double burstSeconds = 0;
    const std::vector<double> busy = takeroad::timeConnects(chain.probelPort(), takes, 0, kTakeRoom, 0, &burstSeconds);
    const std::vector<takeroad::Usage> after = meter.sample();
    hub.send("head0.am_set=0\nhead0.am_set=1\nhead0.apply=1\n");
    watch.join();
    if (busy.empty()) return 1;
    const double shownAfter = !changes.empty() && changes.back().second == last ? changes.back().first : -1;

    const double quietP50 = percentile(quiet, 0.5), quietP99 = percentile(quiet, 0.99);
    const double busyP50 = percentile(busy, 0.5), busyP99 = percentile(busy, 0.99);
    std::printf("%d connects on the quiet frame:    p50 %.1f ms, p99 %.1f ms\n", takes, quietP50, quietP99);
    std::printf("%d connects after %d applies:     p50 %.1f ms, p99 %.1f ms (%.1f s)\n", takes, applies, busyP50,
                busyP99, burstSeconds);
    std::printf("p99 during the burst / quiet p99: %.2f (target <= 2)\n", quietP99 > 0 ? busyP99 / quietP99 : 0.0);
    std::printf("the bus last told head 0 shows %s: %.2f s after the burst (target within 5 s)\n", last.c_str(),
                shownAfter);
    std::printf("layout changes of head 0 on the bus: %zu", changes.size());
    for (size_t i = 0; i < changes.size() && i < 6; ++i)
      std::printf("%s %s at %.2f s", i ? "," : " (", changes[i].second.c_str(), changes[i].first);
    std::printf("%s\n", changes.empty() ? "" : changes.size() > 6 ? ", ...)" : ")");
    for (size_t i = 0; i < meter.processes().size(); ++i)
      std::printf("%s CPU from the burst to the last connect: %.0f ms\n", meter.processes()[i].first.c_str(),
                  after[i].cpuMs - before[i].cpuMs);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "layoutburstbench: %s\n", e.what());
    return 1;
  }
}
