// Layout activations on a multiviewer head through the link daemon: starts
// the built QSLIDaemon over a simulated FR5 frame under a scratch root and
// shows, alternately, the 16-PiP 1080p fixture on a background picture
// (labels, meters, borders, tally dots, clock) and another 16-PiP layout on
// head 0, each loaded and activated as tilecaster does. Reports the CPU
// time of the activating thread and the wall time per activation (median
// and p99).
//
//   activationbench [--runs N]     (N activations, 20 by default)
#include <Imlib2.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "common/util/Utilities.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "multiviewer/tilecaster/testing/ControllerRig.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace {

using namespace tilecaster;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// sixteen.lay with `change` applied to its parsed form.
std::string variant(const std::string& text, bool picture) {
  CJSONPtr layout = makeCJSONPtr(cJSON_Parse(text.c_str()));
  if (!layout) return {};
  if (picture) {
    cJSON_ReplaceItemInObject(layout.get(), "graphic", cJSON_CreateString("bench.png"));
  } else {
    const cJSON* label = nullptr;
    int n = 0;
    cJSON_ArrayForEach(label, cJSON_GetObjectItem(layout.get(), "label")) {
      cJSON* textItem = cJSON_GetObjectItem(label, "text");
      if (cJSON_IsString(textItem))
        cJSON_ReplaceItemInObject(const_cast<cJSON*>(label), "text",
                                  cJSON_CreateString(("Studio feed " + std::to_string(++n)).c_str()));
    }
  }
  char* printed = cJSON_Print(layout.get());
  std::string out = printed;
  cJSON_free(printed);
  return out;
}

double percentile(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(2, std::atoi(argv[++i]));
  zorvix::testkit::ScratchRoot root;
  zorvix::sim::FrameLayoutOptions frame;
  frame.frame = zorvix::sim::FrameKind::kFR5;
  frame.ioBoards = 1;
  zorvix::sim::layOutFrame(root.dir(), frame);
  zorvix::testkit::makeDirs(root.path(kLayoutDir));
  zorvix::testkit::makeDirs(root.path("/zelk/img/layout_backgrounds"));
  zorvix::testkit::makeDirs(root.path("/usr/share/fonts"));
  // The frame's layout brings the fonts along; link them otherwise.
  if (::access(root.path(std::string(mvrender::kFontDir) + "/Vera.ttf").c_str(), R_OK) != 0 &&
      ::symlink("/usr/share/fonts/truetype/ttf-bitstream-vera", root.path(mvrender::kFontDir).c_str()) != 0) {
    std::fprintf(stderr, "activationbench: the font folder cannot be linked\n");
    return 1;
  }
  {
    // A picture with some texture, at the raster's size.
    Imlib_Image image = imlib_create_image(1920, 1080);
    imlib_context_set_image(image);
    for (int y = 0; y < 1080; y += 60)
      for (int x = 0; x < 1920; x += 80) {
        imlib_context_set_color(x % 256, y % 256, (x + y) % 256, 255);
        imlib_image_fill_rectangle(x, y, 80, 60);
      }
    imlib_image_set_format("png");
    imlib_save_image(root.path("/zelk/img/layout_backgrounds/bench.png").c_str());
    imlib_free_image();
  }
  std::ifstream in(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/sixteen.lay");
  std::stringstream text;
  text << in.rdbuf();
  const char* names[2] = {"sixteen-picture.lay", "sixteen-feeds.lay"};
  if (layout_write_file(nullptr, names[0], variant(text.str(), true)) <= 0 ||
      layout_write_file(nullptr, names[1], variant(text.str(), false)) <= 0) {
    std::fprintf(stderr, "activationbench: the layouts cannot be written\n");
    return 1;
  }

  const int keyBase = 0x54000000 + (getpid() % 100000) * 32;
  const std::string ring = "/anctest.activationbench." + std::to_string(getpid());
  std::vector<double> cpu, wall;
  {
    zorvix::testkit::ProgramProcess link(root, "link/QSLIDaemon/QSLIDaemon",
                                         {"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase),
                                          "--ring-name", ring},
                                         "QSLI serving");
    log_open("activationbench", 0, 0, 3);
    dev_set_reply_wait(std::chrono::milliseconds(2000));
    mvrender::render_init();
    mvrender::ddr_map_init();
    uio_open();
    tilecaster::testing::ControllerRig rig;
    if (!rig.open(false)) {
      std::perror("activationbench: socketpair");
      return 1;
    }
    mvc().bus.state = 2;
    mvc().mvg.applied.scaler_a = 8;
    mvc().mvg.applied.scaler_b = 4;
    mvc().mvl[0].present = 1;
    mvc().mvl[0].used_as_source = true;
    std::vector<char> drain(1 << 20);
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = threadCpuMs();
      const bool loaded = load_pending_layout(0, names[i % 2], -1, false);
      mvc().mvl[0].activate = 1;
      const int shown = loaded ? testAndActivateLayout(0, 0) : -2;
      cpu.push_back(threadCpuMs() - c0);
      wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (shown != 1) {
        std::fprintf(stderr, "activationbench: activation %d of %s gave %d\n", i, names[i % 2], shown);
        return 1;
      }
      while (::recv(rig.busPeer(), drain.data(), drain.size(), MSG_DONTWAIT) > 0) {
      }
    }
    uio_close();
  }
  qsliusr_remove_semaphores(keyBase);
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%d activations of two 16-PiP 1080p layouts on head 0 through QSLIDaemon (%ld cores, load %.2f)\n", runs,
              cores, load[0]);
  std::printf("CPU of the activating thread: median %.1f ms, p99 %.1f ms (target under 50 ms)\n", percentile(cpu, 50),
              percentile(cpu, 99));
  std::printf("wall time: median %.1f ms, p99 %.1f ms\n", percentile(wall, 50), percentile(wall, 99));
  // The first activation also loads the fonts and the first picture; the
  // others show what a change of layout costs on a running head.
  const std::vector<double> warm(cpu.begin() + 1, cpu.end());
  std::printf("first activation: CPU %.1f ms; the other %d: CPU median %.1f ms, p99 %.1f ms\n", cpu.front(),
              runs - 1, percentile(warm, 50), percentile(warm, 99));
  return 0;
}
