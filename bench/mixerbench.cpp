// The audio mixer's full write: starts the built QSLIDaemon over a
// simulated FR2 under a scratch root and times, through zorvixrouter's link
// object, the forced write of the default layout's settings: rows, output
// matrix, processor blocks and 512 equaliser coefficient buffers, each with
// its busy check and strobe, as a partition configuration does it.
//
//   mixerbench [--iterations N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/Log.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/mixer/Mixer.h"

using namespace zorvix;

int main(int argc, char** argv) {
  int iterations = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--iterations")) iterations = std::max(1, atoi(argv[++i]));
  setLogSink([](int, const std::string&) {});
  testkit::ScratchRoot root;
  sim::FrameLayoutOptions layout;
  layout.frame = sim::FrameKind::kFR2;
  sim::layOutFrame(root.dir(), layout);
  const int keyBase = 0x55000000 + (getpid() % 100000) * 32;
  const std::string ring = "/anctest.mixerbench." + std::to_string(getpid());
  int status = 0;
  {
    testkit::ChildProcess daemon({std::string(ZORVIX_BINARY_DIR) + "/link/QSLIDaemon/QSLIDaemon", "--simulated",
                                  "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name", ring},
                                 root.dir(), root.path("/daemon.out"));
    if (daemon.waitForOutput(std::regex("(QSLI serving)"), std::chrono::milliseconds(20000)).empty()) {
      fprintf(stderr, "QSLIDaemon did not start:\n%s\n", daemon.output().c_str());
      return 1;
    }
    qsliq::FrontendSettings client;
    client.replyWait = std::chrono::milliseconds(5000);
    client.socketTimeout = std::chrono::milliseconds(5000);
    qsliq::setFrontendSettings(client);
    std::string error;
    auto link = router::ZorvixQSLIDirect::connect(&error);
    if (!link) {
      fprintf(stderr, "link: %s\n", error.c_str());
      return 1;
    }
    mixer::Mixer mixer(link.get(), nullptr);
    mixer.buildPartitions(1);
    std::vector<double> ms;
    for (int i = 0; i < iterations; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      mixer.writeSettingsToHW(true);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!mixer.eqQueue().empty()) status = 1;
    }
    std::sort(ms.begin(), ms.end());
    printf("forced full write, default layout (512 coefficient buffers): %d runs  min %.1f ms  p50 %.1f ms  "
           "max %.1f ms  (target < 1000 ms)%s\n",
           iterations, ms.front(), ms[ms.size() / 2], ms.back(), status ? "  COEFFICIENTS LEFT UNWRITTEN" : "");
    if (ms.back() >= 1000) status = 1;
  }
  qsli_close();
  qsliusr_remove_semaphores(keyBase);
  return status;
}
