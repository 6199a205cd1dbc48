// Layouts shown on a head in-process: verification against the applied
// scalers, loading, the order of an activation's writes on a recording
// link, the PiP start-address table, the hub lines and the bus
// notification, re-showing, re-activation and layouts too large for the
// head's DDR.
#include "multiviewer/tilecaster/LayoutActivation.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/HeadPlanes.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/testing/FontRoot.h"
#include "multiviewer/tilecaster/testing/ControllerRig.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using namespace tilecaster;
using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;
using zorvix::testkit::LogCapture;
using tilecaster::testing::copy_layout_fixtures;


class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 7);
    ASSERT_TRUE(fonts_.ok()) << "Bitstream Vera fonts missing";
    mvc_reset();
    mvrender::ddr_map_init();
    link_.skipPauses();
    ASSERT_TRUE(rig_.open());
    busPeer_ = tilecaster::testing::SocketPeer(rig_.busPeer());
    hubPeer_ = tilecaster::testing::SocketPeer(rig_.hubPeer());
    mvc().bus.state = 2;
    mvc().mvg.applied.scaler_a = 8;  // 960x540
    mvc().mvg.applied.scaler_b = 4;  // 480x270
    mvc().mvl[0].present = 1;
    mvc().mvl[0].used_as_source = true;
    dir_ = fonts_.root().path(kLayoutDir);
    copy_layout_fixtures(dir_);
    link_.script(1, 0, 5, 783, {0x410});  // every DDR rectangle finishes
  }
  void TearDown() override {
    rig_.close();
  }
  void write(const std::string& name, const std::string& text) { ASSERT_GT(layout_write_file(nullptr, name, text), 0); }
  // Loads `name` as head 0's pending layout and lets it show.
  int show(const std::string& name, int forced = 0) {
    if (!load_pending_layout(0, name, -1, false)) return -2;
    mvc().mvl[0].activate = 1;
    return testAndActivateLayout(0, forced);
  }
  std::vector<Transfer> writesTo(int block) const {
    std::vector<Transfer> out;
    for (const Transfer& t : link_.writes())
      if (t.blk == block) out.push_back(t);
    return out;
  }
  // True once the hub got `line` (after what it got before).
  bool hubSaw(const std::string& line) { return hubPeer_.waitFor(line); }

  mvrender::testing::FontRoot fonts_;
  RecordingLink link_;
  tilecaster::testing::ControllerRig rig_;
  tilecaster::testing::SocketPeer busPeer_, hubPeer_;
  std::string dir_;
};

TEST_F(Activation, VerificationAgainstTheAppliedScalers) {
  LogCapture log;
  mvc().mvg.applied.scaler_a = 4;  // 480x270
  mvc().mvg.applied.scaler_b = 8;  // 960x540
  const std::string both = R"("scalerAUsed": true, "scalerBUsed": false, "scalerA": "960x540", "scalerB": "480x270")";
  struct Case {
    const char* name;
    std::string text;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"swapped.lay", R"({"pip": [{"width": 960, "height": 540}], )" + both + "}", 2, nullptr},
      {"nowidth.lay", R"({"pip": [{"height": 540}], )" + both + "}", 2, nullptr},
      {"oddsize.lay", R"({"pip": [{"width": 100, "height": 50}], )" + both + "}", -4, nullptr},
      {"neither.lay",
       R"({"pip": [{}, {}], "scalerAUsed": false, "scalerBUsed": false, "scalerA": "1x1", "scalerB": "1x1"})", 0,
       "failed the layout"},
      {"single.lay", R"({"pip": [{}], "scalerAUsed": 1, "scalerBUsed": false, "scalerA": "1x1", "scalerB": "1x1"})", 1,
       nullptr},
      {"empty.lay", R"({"pip": []})", 1, nullptr},
      {"nopip.lay", R"({"scalerA": "1x1"})", -3, "missing pip Array"},
      {"noaused.lay", R"({"pip": [{}], "scalerBUsed": true, "scalerA": "1x1", "scalerB": "1x1"})", -3,
       "(missing scalerAUsed)"},
      {"nobused.lay", R"({"pip": [{}], "scalerAUsed": true, "scalerA": "1x1", "scalerB": "1x1"})", -3,
       "(missing scalerBUsed)"},
      {"noa.lay", R"({"pip": [{}], "scalerAUsed": true, "scalerBUsed": true, "scalerB": "1x1"})", -3,
       "(missing scalerA)"},
      {"nob.lay", R"({"pip": [{}], "scalerAUsed": true, "scalerBUsed": true, "scalerA": "1x1"})", -3,
       "(missing scalerB)"},
      {"broken.lay", "{not json", -2, "layout JSON not available"},
  };
  for (const Case& c : cases) {
    write(c.name, c.text);
    log.clear();
    EXPECT_EQ(verify_layout_state(c.name, -1), c.result) << c.name;
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
  }
  EXPECT_EQ(verify_layout_state("unknown.lay", -1), -1);
  EXPECT_EQ(verify_layout_state("", 12345), -1);
}

TEST_F(Activation, SixteenShowsInOrderWithItsStartAddressesAndLines) {
  // Loading writes the clock glyphs; the activation's writes follow.
  ASSERT_TRUE(load_pending_layout(0, "sixteen.lay", -1, false));
  link_.clear();
  mvc().mvl[0].activate = 1;
  ASSERT_EQ(testAndActivateLayout(0, 0), 1);
  const std::vector<Transfer> writes = link_.writes();
  ASSERT_FALSE(writes.empty());
  // Output off before any DDR write, the full word last of all.
  size_t firstOff = writes.size(), firstDdr = writes.size();
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].blk == kBlockHeadOutput && firstOff == writes.size()) firstOff = i;
    if (writes[i].blk == 5 && firstDdr == writes.size()) firstDdr = i;
  }
  ASSERT_LT(firstOff, firstDdr);
  EXPECT_EQ(writes[firstOff].words, std::vector<uint32_t>{0});
  EXPECT_EQ(writes.back().blk, kBlockHeadOutput);
  EXPECT_EQ(writes.back().words, std::vector<uint32_t>{head_output_word(true, true, true)});
  // PiPs 1..16 of 480 x 270 from 0x180000 in 16 KiB units; 124 at the end.
  const std::vector<Transfer> table = writesTo(kBlockPipStart);
  ASSERT_EQ(table.size(), 1u);
  ASSERT_EQ(table[0].words.size(), 128u);
  const uint32_t pipBytes = 480 * 270 * 4;
  for (uint32_t n = 1; n <= 16; ++n) EXPECT_EQ(table[0].words[n], (0x180000 + (n - 1) * pipBytes) / 16384) << n;
  EXPECT_EQ(table[0].words[124], (0x180000 + 16 * pipBytes) / 16384);
  EXPECT_EQ(table[0].words[0], 0u);
  EXPECT_EQ(table[0].words[17], 0u);
  EXPECT_TRUE(hubSaw("head0.wip=0\nhead0.activated_layout=sixteen.lay\nhead0.layout=sixteen.lay\n"));
  EXPECT_TRUE(busPeer_.waitFor("layoutChange"));
  EXPECT_TRUE(busPeer_.waitFor("\"layout\":\"sixteen.lay\""));
  EXPECT_EQ(mvc().mvl[0].activate, 0);
  ASSERT_TRUE(mvc().mvl[0].active);
  EXPECT_TRUE(mvc().mvl[0].active->label_plane.empty());  // released once written
}

TEST_F(Activation, ThePendingLayoutShownAlreadyWaitsUnlessForced) {
  ASSERT_EQ(show("sixteen.lay"), 1);
  link_.clear();
  ASSERT_EQ(show("sixteen.lay"), 1);
  EXPECT_TRUE(link_.transfers.empty());
  EXPECT_TRUE(mvc().mvl[0].pending);
  EXPECT_EQ(testAndActivateLayout(0, 1), 1);
  EXPECT_FALSE(link_.transfers.empty());
  EXPECT_FALSE(mvc().mvl[0].pending);
  EXPECT_TRUE(hubSaw("head0.activated_layout=sixteen.lay\nhead0.layout=sixteen.lay\n"));
  EXPECT_TRUE(hubSaw("head0.activated_layout=sixteen.lay\nhead0.layout=sixteen.lay\n"));
  // Nothing pending, or not yet applied.
  EXPECT_EQ(testAndActivateLayout(0, 0), -1);
  ASSERT_TRUE(load_pending_layout(0, "quad.lay", -1, false));
  EXPECT_EQ(testAndActivateLayout(0, 0), 0);
  mvc().bus.state = 1;
  EXPECT_EQ(testAndActivateLayout(0, 0), -1);
}

TEST_F(Activation, ALayoutBeyondItsDdrSegmentIsRefusedAndTheShownOneKept) {
  ASSERT_EQ(show("quad.lay"), 1);
  // Full-raster labels take 5,529,600 bytes each packed: seven pass the
  // 32 MiB of segment 2, six fit.
  std::string labels;
  for (int i = 0; i < 7; ++i)
    labels += std::string(i ? "," : "") + R"({"uid": "l)" + std::to_string(i) +
              R"(", "group": "g", "x_pos": 0, "y_pos": 0, "width": 1920, "height": 1080, "text": "x"})";
  write("huge.lay", R"({"width": 1920, "height": 1080, "pip": [], "scalerAUsed": false, "scalerBUsed": false,
                       "scalerA": "1x1", "scalerB": "1x1", "label": [)" +
                        labels + "]}");
  link_.clear();
  EXPECT_FALSE(load_pending_layout(0, "huge.lay", -1, false));
  EXPECT_TRUE(hubSaw("head0.wip=0\n"));
  EXPECT_TRUE(link_.transfers.empty());
  EXPECT_FALSE(mvc().mvl[0].pending);
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "quad.lay");
  ASSERT_TRUE(mvc().mvl[0].active);
  labels.erase(labels.rfind(",{"));
  write("large.lay", R"({"width": 1920, "height": 1080, "pip": [], "scalerAUsed": false, "scalerBUsed": false,
                        "scalerA": "1x1", "scalerB": "1x1", "label": [)" +
                         labels + "]}");
  EXPECT_TRUE(load_pending_layout(0, "large.lay", -1, false));
}

TEST_F(Activation, ReactivationReshowsOrMarksTheHeadInvalid) {
  ASSERT_EQ(show("sixteen.lay"), 1);
  reactivate_layouts({0});
  EXPECT_TRUE(hubSaw("head0.activated_layout=sixteen.lay\n"));
  EXPECT_TRUE(hubSaw("head0.activated_layout=sixteen.lay\n"));
  // Scalers that no longer match: invalid until an apply retries it.
  mvc().mvg.applied.scaler_a = 0;
  mvc().mvg.applied.scaler_b = 0;
  link_.clear();
  reactivate_layouts({0});
  EXPECT_EQ(mvc().mvl[0].invalid, 1);
  EXPECT_TRUE(mvc().mvl[0].retry_on_apply);
  EXPECT_EQ(mvc().mvl[0].processing, 0);
  EXPECT_TRUE(link_.transfers.empty());
}

// The same layout shown again keeps the source names its labels were given
// (the router does not report an unchanged PiP again); another layout starts
// from its file's texts.
TEST_F(Activation, ShowingTheSameLayoutAgainKeepsItsSourceLabels) {
  ASSERT_EQ(show("sixteen.lay"), 1);
  const auto text = [](const char* uid) {
    for (const mvrender::mv_label& l : mvc().mvl[0].active->labels)
      if (l.uid == uid) return l.text;
    return std::string("<no label>");
  };
  for (mvrender::mv_label& l : mvc().mvl[0].active->labels)
    if (l.uid == "l1") l.text = "VT 7";
  reactivate_layouts({0});
  EXPECT_TRUE(hubSaw("head0.activated_layout=sixteen.lay\n"));
  EXPECT_EQ(text("l1"), "VT 7");
  EXPECT_EQ(text("l2"), "Camera 2") << "a label never told a source keeps its file's text";
  ASSERT_EQ(show("news.lay"), 1);
  ASSERT_EQ(show("sixteen.lay"), 1);
  EXPECT_EQ(text("l1"), "Camera 1");
}

// A layout whose writes do not all land (the link fails past the
// rectangle's three passes) is not reported: the router never hears of
// it, the hub hears the head keeps what it showed, and that layout is
// drawn again, in full.
TEST_F(Activation, ALayoutWhoseWritesDoNotLandIsNotReportedAndTheShownOneIsDrawnAgain) {
  LogCapture log;
  ASSERT_EQ(show("quad.lay"), 1);
  ASSERT_TRUE(hubSaw("head0.activated_layout=quad.lay\nhead0.layout=quad.lay\n"));
  ASSERT_TRUE(busPeer_.waitFor("\"layout\":\"quad.lay\""));
  ASSERT_TRUE(load_pending_layout(0, "sixteen.lay", -1, false));
  ASSERT_TRUE(hubSaw("head0.wip=0\n"));
  link_.clear();
  // Output off, then the background's rectangle: in each pass the window's
  // clear and set-up land, its first chunk does not.
  link_.failures = {0, 0, 0, -5, 0, 0, -5, 0, 0, -5};
  mvc().mvl[0].activate = 1;
  EXPECT_EQ(testAndActivateLayout(0, 0), 1);

  const mvl_head& h = mvc().mvl[0];
  EXPECT_EQ(h.activated_layout_name, "quad.lay");
  EXPECT_EQ(h.requested_layout, "quad.lay") << "the hub's echo of the name kept is no new request";
  ASSERT_TRUE(h.active);
  EXPECT_EQ(h.active->layout_uid, "quad");
  EXPECT_TRUE(h.redraw_layout.empty()) << "drawn again at once";
  hub_send("hub marker\n");
  event_comm_write(mvc().ev_comm, "bus marker", 10);
  EXPECT_EQ(hubPeer_.until("hub marker\n"), "head0.activated_layout=quad.lay\nhead0.layout=quad.lay\n");
  EXPECT_EQ(busPeer_.until("bus marker").find("layoutChange"), std::string::npos);
  EXPECT_TRUE(log.contains("Layout sixteen.lay could not be written to head 0 (the link failed); the head shows "
                           "quad.lay again"));
  EXPECT_TRUE(log.contains("ddr write_rectangle: Failure @ lane 1 dev 0"));
  // Quad drawn whole: its output word written last.
  const std::vector<Transfer> outputs = writesTo(kBlockHeadOutput);
  ASSERT_GE(outputs.size(), 3u);
  EXPECT_EQ(outputs.back().words, std::vector<uint32_t>{head_output_word(h.active->background_ready,
                                                                          h.active->label_ready,
                                                                          h.active->overlay_ready)});
  EXPECT_NE(outputs.back().words, std::vector<uint32_t>{0});
  EXPECT_EQ(outputs[outputs.size() - 2].words, std::vector<uint32_t>{0});
}

// A head that showed nothing keeps its first layout to draw, from the
// timer's tick, until the link answers; only then do the router and the
// hub hear of it. A layout waiting for its apply is not drawn over.
TEST_F(Activation, AFirstLayoutThatDoesNotLandIsDrawnFromTheTickOnceTheLinkAnswers) {
  LogCapture log;
  ASSERT_TRUE(load_pending_layout(0, "sixteen.lay", -1, false));
  ASSERT_TRUE(hubSaw("head0.wip=0\n"));
  link_.clear();
  // The activation and the drawing again right after it both fail.
  for (int drawing = 0; drawing < 2; ++drawing)
    link_.failures.insert(link_.failures.end(), {0, 0, 0, -110, -110, 0, 0, -5, 0, 0, -5});
  mvc().mvl[0].activate = 1;
  EXPECT_EQ(testAndActivateLayout(0, 0), 1);
  const mvl_head& h = mvc().mvl[0];
  EXPECT_EQ(h.activated_layout_name, "");
  EXPECT_FALSE(h.active);
  EXPECT_EQ(h.redraw_layout, "sixteen.lay");
  EXPECT_TRUE(log.contains("Layout sixteen.lay could not be written to head 0 again; tried again in 5 s"));
  EXPECT_TRUE(link_.failures.empty());

  link_.clear();
  redraw_heads();
  EXPECT_TRUE(link_.transfers.empty()) << "not due yet";
  mvc().mvl[0].redraw_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(load_pending_layout(0, "quad.lay", -1, false));
  redraw_heads();
  EXPECT_TRUE(link_.transfers.empty()) << "a layout waits for its apply";
  mvc().mvl[0].pending.reset();
  redraw_heads();
  EXPECT_EQ(h.activated_layout_name, "sixteen.lay");
  EXPECT_TRUE(h.redraw_layout.empty());
  hub_send("hub marker\n");
  // Quad was asked for since: the hub keeps that name as the one requested.
  EXPECT_EQ(hubPeer_.until("hub marker\n"), "head0.wip=0\nhead0.activated_layout=sixteen.lay\n");
  EXPECT_TRUE(busPeer_.waitFor("\"layout\":\"sixteen.lay\""));
}

// The output word switching the new layout on is the last write of its
// drawing: when only that one does not land, failed or answered busy (the
// link moved no word), the layout is not the head's. Quad, shown before,
// stays reported and is drawn again; the router never hears of sixteen.
TEST_F(Activation, ALayoutWhoseLastOutputWriteDoesNotLandIsNotActivated) {
  const struct {
    const char* name;
    int result;
  } cases[] = {{"failed", -5}, {"busy", kDevBusy}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(show("quad.lay"), 1);
    ASSERT_TRUE(load_pending_layout(0, "sixteen.lay", -1, false));
    hub_send("hub marker\n");
    hubPeer_.until("hub marker\n");
    event_comm_write(mvc().ev_comm, "bus marker", 10);
    busPeer_.until("bus marker");
    link_.clear();
    link_.rules = {{[](const Transfer& t) {
                      return t.write && t.blk == kBlockHeadOutput && t.words != std::vector<uint32_t>{0};
                    },
                    c.result, 1}};
    mvc().mvl[0].activate = 1;
    EXPECT_EQ(testAndActivateLayout(0, 0), 1);
    ASSERT_EQ(link_.rules[0].times, 0) << "the output was switched on";

    const mvl_head& h = mvc().mvl[0];
    EXPECT_EQ(h.activated_layout_name, "quad.lay");
    ASSERT_TRUE(h.active);
    EXPECT_EQ(h.active->layout_uid, "quad");
    hub_send("hub marker\n");
    event_comm_write(mvc().ev_comm, "bus marker", 10);
    EXPECT_EQ(hubPeer_.until("hub marker\n"), "head0.activated_layout=quad.lay\nhead0.layout=quad.lay\n");
    EXPECT_EQ(busPeer_.until("bus marker").find("sixteen.lay"), std::string::npos);
    // Quad drawn again, its output word last.
    const std::vector<Transfer> outputs = writesTo(kBlockHeadOutput);
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs.back().words, std::vector<uint32_t>{head_output_word(h.active->background_ready,
                                                                            h.active->label_ready,
                                                                            h.active->overlay_ready)});
    // Back to quad shown for the next case, the hub and the bus read.
    mvc().mvl[0].requested_layout.clear();
    mvc().mvl[0].activated_layout_name.clear();
  }
}

}  // namespace
