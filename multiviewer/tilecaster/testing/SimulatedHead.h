#pragma once
// Head 0 of a simulated frame, for tests that look at what a head shows:
// the link daemon runs over the simulated module under a scratch root that
// holds the Bitstream Vera fonts and the layout fixtures, the controller
// record is fresh (both scalers applied, head 0 present), and the head's
// picture is decoded back from the board store and DDR the daemon wrote
// (headshot's decoder).
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "link/QSLIDaemon/tests/DaemonFixture.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "multiviewer/tilecaster/render/testing/FontRoot.h"
#include "multiviewer/tilecaster/testing/ControllerRig.h"
#include "sim/headshot/HeadDecoder.h"
#include "sim/headshot/StoreSource.h"

namespace tilecaster::testing {

struct Rect {
  int x, y, w, h;
};

inline std::vector<uint32_t> pixelsOf(const zorvix::sim::headshot::HeadPicture& p, const Rect& r) {
  std::vector<uint32_t> out;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) out.push_back(p.at(x, y));
  return out;
}

class SimulatedHeadTest : public qsliq::testing::DaemonTest {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 4);
    zorvix::testkit::makeDirs(root.path("/usr/share/fonts"));
    ASSERT_EQ(::symlink(mvrender::testing::kHostVeraDir, root.path(mvrender::kFontDir).c_str()), 0);
    ASSERT_EQ(::access((std::string(mvrender::testing::kHostVeraDir) + "/Vera.ttf").c_str(), R_OK), 0)
        << "Bitstream Vera fonts missing";
    mvrender::render_init();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    dev_set_reply_wait(std::chrono::milliseconds(2000));
    copy_layout_fixtures(root.path(kLayoutDir));

    mvc_reset();
    mvrender::ddr_map_init();
    ASSERT_TRUE(rig_.open(false));
    mvc().bus.state = 2;
    mvc().mvg.applied.scaler_a = 8;  // 960x540
    mvc().mvg.applied.scaler_b = 4;  // 480x270
    mvc().mvl[0].present = 1;
    mvc().mvl[0].used_as_source = true;
  }
  void TearDown() override {
    rig_.close();
    qsli_close();
    mvrender::render_init();
  }

  // Shows `name` on head 0 (again, when forced); `change` may alter the
  // built layout before it is shown.
  void show(const std::string& name, int forced = 0,
            const std::function<void(mvrender::mv_layout&)>& change = {}) {
    ASSERT_TRUE(load_pending_layout(0, name, -1, false));
    if (change) change(*mvc().mvl[0].pending);
    mvc().mvl[0].activate = 1;
    ASSERT_EQ(testAndActivateLayout(0, forced), 1);
    ASSERT_TRUE(mvc().mvl[0].active);
  }

  // Head 0's picture (a black one, with a failure, when it cannot be
  // decoded).
  zorvix::sim::headshot::HeadPicture picture() {
    zorvix::sim::headshot::StoreSource source;
    std::string error;
    zorvix::sim::headshot::HeadPicture p;
    EXPECT_TRUE(source.open(root.dir(), &error)) << error;
    EXPECT_TRUE(zorvix::sim::headshot::decodeHead(source, 0, 1920, 1080, &p, &error)) << error;
    if (p.rgb.empty()) p.rgb.assign(1920 * 1080, 0);
    if (p.graphics.empty()) p.graphics.assign(1920 * 1080, zorvix::sim::headshot::kNothing);
    if (p.label.empty()) p.label.assign(1920 * 1080, zorvix::sim::headshot::kNothing);
    if (p.pip.empty()) p.pip.assign(1920 * 1080, zorvix::sim::headshot::kBackground);
    p.width = 1920;
    return p;
  }

  ControllerRig rig_;
};

}  // namespace tilecaster::testing
