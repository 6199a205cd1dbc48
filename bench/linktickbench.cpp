// wallmaster's 20 ms tick on a simulated full 5-RU frame: HD-BNC boards on
// lanes 1-9 behind the built QSLIDaemon (over the simulated module), the
// card's settings and link parameters registered as the daemon does, meter
// lists on all 54 heads, and the tick run back to back: the audio meters
// every second tick, the link monitor's scan of every status block, the
// tests and appliers, and the publication of one lane in 32. Reports wall
// time and this process's CPU time per tick (p50, p99, max), the link
// daemon's CPU, the cores and the load average.
//
//   linktickbench [--ticks N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessUsage.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/LinkMonitor.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/wallmaster/HubCommands.h"
#include "multiviewer/wallmaster/IntervalChecks.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void hubLine(const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  parse_cb(nullptr, line.data(), static_cast<int>(text.size()));
}

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int ticks = 1500;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--ticks")) ticks = std::max(64, std::atoi(argv[++i]));

  zorvix::testkit::ScratchRoot root;
  zorvix::sim::FrameLayoutOptions layout;
  layout.frame = zorvix::sim::FrameKind::kFR5;
  layout.ioBoards = 9;
  zorvix::sim::layOutFrame(root.dir(), layout);
  zorvix::testkit::makeDirs(root.path("/tmp"));
  zorvix::testkit::makeDirs(root.path("/zelk/etc"));
  const int keyBase = 0x5B000000 + (getpid() % 100000) * 32;
  const std::string ring = "/anctest.ltb." + std::to_string(getpid());
  {
    zorvix::testkit::ChildProcess daemon(
        {std::string(ZORVIX_BINARY_DIR) + "/link/QSLIDaemon/QSLIDaemon", "--simulated", "--no-realtime",
         "--sem-key-base", std::to_string(keyBase), "--ring-name", ring},
        root.dir(), root.path("/daemon.out"));
    if (daemon.waitForOutput(std::regex("(QSLI serving)"), std::chrono::milliseconds(20000)).empty()) {
      std::fprintf(stderr, "QSLIDaemon did not start:\n%s\n", daemon.output().c_str());
      return 1;
    }
    // Errors only: the engine's informational lines would measure the log.
    log_open("linktickbench", 0, 0, 3);
    dev_set_bottom(nullptr);
    dev_set_reply_wait(std::chrono::milliseconds(2000));
    if (uio_open() != 0) {
      std::fprintf(stderr, "no register window\n");
      return 1;
    }
    param_set_current_slot(kMvSlot);
    static mv_state mv;
    register_card_params(&mv);
    install_hub_commands(&mv);
    hwm model;
    hwm_init_frame(&model, 0);
    register_link_params(&model);
    hwm_init_hardware(&model);
    // Sixteen meters on every head.
    for (int head = 0; head < kMvHeads; ++head) {
      std::string line = str_format("head%d.audio_level_xpt=", head);
      for (int m = 0; m < 16; ++m) line += (m ? "\t" : "") + std::to_string((head * 16 + m) % 2048);
      hubLine(line);
    }
    wm_tick tick;
    tick.hardware = [](uint32_t count, void* h) { hwm_tick(static_cast<hwm*>(h), count); };
    tick.hardware_data = &model;

    // The first pass sends every tuning group once; it is reported apart.
    const auto firstStart = Clock::now();
    interval_checks(&tick);
    const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - firstStart).count();
    for (int i = 0; i < 63; ++i) interval_checks(&tick);

    takeroad::UsageMeter meter;
    meter.add("QSLIDaemon", daemon.pid());
    const auto before = meter.sample();
    std::vector<double> wall, cpu;
    for (int i = 0; i < ticks; ++i) {
      const double c0 = cpuMs();
      const auto t0 = Clock::now();
      interval_checks(&tick);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(cpuMs() - c0);
    }
    const auto after = meter.sample();
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("linktickbench: FR5, boards on lanes 1-9 (27 FPGAs), 54 heads with 16 meters, %d ticks\n", ticks);
    std::printf("first tick (every tuning group sent): %.2f ms\n", firstMs);
    std::printf("tick wall  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (target p99 < 10 ms)\n", at(wall, 0.5),
                at(wall, 0.99), at(wall, 1.0));
    std::printf("tick cpu   p50 %6.2f ms  p99 %6.2f ms  (wallmaster's side)\n", at(cpu, 0.5), at(cpu, 0.99));
    std::printf("QSLIDaemon cpu per tick %.2f ms\n", (after[0].cpuMs - before[0].cpuMs) / ticks);
    std::printf("cores %u, load average %.2f %.2f %.2f\n", std::thread::hardware_concurrency(), load[0], load[1],
                load[2]);
    uio_close();
  }
  qsliusr_remove_semaphores(keyBase);
  return 0;
}
