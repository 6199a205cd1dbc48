// The hub's lines in-process, on heads of a simulated FR5 with two boards
// over a recording link: what each key stores, the lines sent back to the
// hub, layout requests against pending and shown layouts, head apply and
// cancel, the global apply and the clock commands.
#include "multiviewer/tilecaster/HubLines.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/GlobalApply.h"
#include "multiviewer/tilecaster/HeadBacklog.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/Scaler.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "multiviewer/tilecaster/testing/ControllerRig.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace {

using namespace tilecaster;
using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;
using zorvix::testkit::LogCapture;


// Everything one end of a socket pair has received so far.
std::string drainSocket(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, size_t(n));
  return out;
}

// Lines that arrive together, read together as from the hub: each line
// sees what waits behind it.
class HubStream {
 public:
  HubStream() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) == 0)
      reader_ = line_reader_new_lines(ends_[0], mv_core_cb);
  }
  ~HubStream() {
    if (reader_) line_reader_free(reader_);
    for (const int fd : ends_)
      if (fd >= 0) ::close(fd);
  }
  HubStream(const HubStream&) = delete;
  HubStream& operator=(const HubStream&) = delete;

  void arrive(const std::string& lines) {
    ASSERT_TRUE(reader_);
    ASSERT_EQ(::write(ends_[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    EXPECT_EQ(line_reader_read(ends_[0], reader_), 0);
  }

 private:
  int ends_[2] = {-1, -1};
  line_reader* reader_ = nullptr;
};

class HubLines : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 7);
    zorvix::sim::FrameLayoutOptions frame;
    frame.frame = zorvix::sim::FrameKind::kFR5;
    frame.ioBoards = 2;
    zorvix::sim::layOutFrame(root_.dir(), frame);
    ASSERT_TRUE(root_.exists(std::string(mvrender::kFontDir) + "/Vera.ttf")) << "Bitstream Vera fonts missing";
    mvrender::render_init();
    ASSERT_EQ(uio_open(), 0);
    mvc_reset();
    hub_patterns_compile();
    hub_settings() = hub_line_settings{};
    hub_settings().apply_wait = std::chrono::milliseconds(0);
    mvrender::ddr_map_init();
    link_.skipPauses();
    ASSERT_TRUE(rig_.open(true, false));
    mvc().bus.state = 2;
    mvc().mvg.pending.scaler_a = mvc().mvg.applied.scaler_a = 8;  // 960x540
    mvc().mvg.pending.scaler_b = mvc().mvg.applied.scaler_b = 4;  // 480x270
    // Lane 1's FPGAs 0 and 1 carry heads 0 to 3; heads 0 and 2 are sources.
    for (int device : {0, 1}) link_.script(1, device, kBlockIdentity, 0, {0x10B10003});
    for (int h = 0; h < 4; ++h) mvc().mvl[h].present = 1;
    mvc().mvl[0].used_as_source = mvc().mvl[2].used_as_source = true;
    const std::string dir = root_.path(kLayoutDir);
    zorvix::testkit::makeDirs(dir);
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts"))
      std::filesystem::copy_file(entry.path(), dir + "/" + entry.path().filename().string());
    link_.script(1, 0, 5, 783, {0x410});  // every DDR rectangle finishes
    link_.script(1, 1, 5, 783, {0x410});
  }
  void TearDown() override {
    rig_.close();
    hub_settings() = hub_line_settings{};
    uio_close();
    mvrender::render_init();
  }
  void line(std::string text) { mv_core_cb(nullptr, text.data(), static_cast<int>(text.size())); }
  std::string hubLines() { return drainSocket(rig_.hubPeer()); }
  std::string busText() { return drainSocket(rig_.busPeer()); }
  // Head `head` shows `name`, requested as its first layout.
  void showFirst(int head, const std::string& name) {
    line("head" + std::to_string(head) + ".layout=" + name);
    ASSERT_EQ(mvc().mvl[head].activated_layout_name, name);
    hubLines();
    busText();
    link_.clear();
  }
  std::vector<Transfer> headOutputWrites() const {
    std::vector<Transfer> out;
    for (const Transfer& t : link_.writes())
      if (t.blk == kBlockHeadOutput && t.addr == 0) out.push_back(t);
    return out;
  }

  zorvix::testkit::ScratchRoot root_;
  RecordingLink link_;
  tilecaster::testing::ControllerRig rig_;
};

TEST_F(HubLines, PipSourcesAndAudioMonitorReachTheEvenHeadAndItsPair) {
  struct Case {
    const char* line;
    int head, pip, source, mode;  // expected in `head` and head + 1; head -1: nothing stored anywhere
  };
  const Case cases[] = {
      {"head3pip5.source=12 s", -1, 0, 0, 0},
      {"head2pip5.source=12 df", 2, 5, 12, kPipFollow},
      {"head2pip5.source=12 x", 2, 5, 12, kPipNone},
      {"head2pip7.source=0x1F s", -1, 0, 0, 0},  // the source is decimal digits
      {"head4pip99.source=7 s", 4, 99, 7, kPipSource},
      {"head4pip100.source=7 s", -1, 0, 0, 0},
      {"head54pip1.source=7 s", -1, 0, 0, 0},
      {"head99999999999999999999pip1.source=7 s", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (mvl_head& h : mvc().mvl)
      for (pip_source& p : h.pips) p = pip_source{};
    line(c.line);
    for (int h = 0; h < kHeadCount; ++h) {
      for (int p = 0; p < kHeadPips; ++p) {
        const pip_source& s = mvc().mvl[h].pips[p];
        const bool target = (h == c.head || h == c.head + 1) && p == c.pip && c.head >= 0;
        if (target) {
          EXPECT_EQ(s.source, c.source) << c.line << " head " << h;
          EXPECT_EQ(s.mode, c.mode) << c.line << " head " << h;
        } else if (s.source != 0 || s.mode != 0) {
          ADD_FAILURE() << c.line << " changed head " << h << " PiP " << p;
        }
        EXPECT_EQ(s.applied_source, 0) << c.line;
      }
    }
  }
  line("head2.am_set=3");
  line("head5.am_set=4");
  line("head54.am_set=4");
  EXPECT_EQ(mvc().mvl[2].audio_monitor, 3);
  EXPECT_EQ(mvc().mvl[3].audio_monitor, 3);
  EXPECT_EQ(mvc().mvl[4].audio_monitor, 0);
  EXPECT_EQ(mvc().mvl[5].audio_monitor, 0);
  EXPECT_EQ(hubLines(), "");  // nothing is sent before an apply
}

TEST_F(HubLines, GlobalSettingsAndTheirRanges) {
  std::vector<int> tallyRefreshes, logging, backspace;
  hub_settings().hooks.tally_refresh = [&](int v) { tallyRefreshes.push_back(v); };
  hub_settings().hooks.caption_logging = [&](int m) { logging.push_back(m); };
  hub_settings().hooks.extended_backspace = [&](bool on) { backspace.push_back(on); };
  const mv_globals& g = mvc().mvg;
  struct Case {
    const char* line;
    std::function<int()> value;
    int expected;
    const char* log;  // a line that must be logged, or null
  };
  const Case cases[] = {
      {"cfg.def_glob_border_width=600", [&] { return g.pending.border_width; }, 8,
       "Received invalid border width: 600. Resetting to default value of 8."},
      {"cfg.def_glob_border_width=-1", [&] { return g.pending.border_width; }, 8,
       "Received invalid border width: -1. Resetting to default value of 8."},
      {"cfg.def_glob_border_width=540", [&] { return g.pending.border_width; }, 540, nullptr},
      {"cfg.def_glob_border_width=0x10", [&] { return g.pending.border_width; }, 16, nullptr},
      {"cfg.def_glob_tally_border_width=70000", [&] { return g.pending.tally_border_width; }, 70000 & 0xFFFF, nullptr},
      {"cfg.def_label_bkgd_val=50", [&] { return g.label_bkgd_alpha; }, 127, nullptr},
      {"cfg.def_label_bkgd_val=100", [&] { return g.label_bkgd_alpha; }, 255, nullptr},
      {"cfg.def_label_bkgd_val=99999999999999999999", [&] { return g.label_bkgd_alpha; }, 255, nullptr},
      {"cfg.def_label_bkgd_val=-5", [&] { return g.label_bkgd_alpha; }, 0, nullptr},
      {"cfg.def_glob_sd_aspect=1", [&] { return g.pending.sd_aspect; }, 1, "sd_aspect changed: 1"},
      {"cfg.def_glob_sd_aspect=2", [&] { return g.pending.sd_aspect; }, 1, "sd_aspect changed: 2"},
      {"cfg.def_glob_aud_meter_std=1", [&] { return g.pending.aud_meter_std; }, 1, "aud_meter_std changed: 1"},
      {"cfg.def_glob_tally_both_mode=1", [&] { return g.tally_both_mode; }, 1, "tally_both_mode changed: 1"},
      {"cfg.def_glob_tally_both_mode=7", [&] { return g.tally_both_mode; }, 1, nullptr},
      {"cfg.def_layout_a_pip=3", [&] { return g.pending.scaler_a; }, 3, nullptr},
      {"cfg.def_layout_b_pip=010", [&] { return g.pending.scaler_b; }, 8, nullptr},  // octal, as C reads it
      {"cfg.def_glob_border_overlap=1", [&] { return g.pending.border_overlap; }, 1, nullptr},
      {"cfg.def_tally_src_txt=1", [&] { return g.tally_src_txt; }, 1, nullptr},
      {"cfg.def_tally_dest_txt=1", [&] { return g.tally_dest_txt; }, 1, nullptr},
      {"cfg.def_tally_static_txt=1", [&] { return g.tally_static_txt; }, 1, nullptr},
      {"cfg.tally0_state=1", [&] { return g.tally_state[0] * 10 + g.tally_state[1]; }, 21, nullptr},
      {"cfg.tally1_state=0", [&] { return g.tally_state[0] * 10 + g.tally_state[1]; }, 12, nullptr},
      {"cfg.tally1_state=5", [&] { return g.tally_state[0] * 10 + g.tally_state[1]; }, 12, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    line(c.line);
    EXPECT_EQ(c.value(), c.expected) << c.line;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.line;
    }
  }
  EXPECT_EQ(tallyRefreshes, (std::vector<int>{1, 0, 5}));
  // Nothing of it reaches the applied copies before an apply.
  EXPECT_EQ(g.applied.border_width, 0);
  EXPECT_EQ(g.applied.scaler_a, 8);

  for (const char* l : {"cfg.def_cc_logging_mode=1", "cfg.def_cc_logging_mode=2",
                        "cfg.def_cc_cea608_extended_backspace=3", "cfg.def_cc_cea608_extended_backspace=0"})
    line(l);
  EXPECT_EQ(logging, (std::vector<int>{1, 0}));
  EXPECT_EQ(backspace, (std::vector<int>{1, 0}));

  // The cancel takes the applied values back.
  line("cfg.def_glob_cfg_cancel=1");
  EXPECT_EQ(g.pending.scaler_a, 8);
  EXPECT_EQ(g.pending.scaler_b, 4);
  EXPECT_EQ(g.pending.border_width, 0);
  EXPECT_EQ(g.pending.border_overlap, 0);
  EXPECT_EQ(hubLines(), "");
  EXPECT_TRUE(link_.transfers.empty());
}

TEST_F(HubLines, ClockCommandsAndQueryAnswerTheClocksConcerned) {
  sys_clocks_load_text(mvc().clocks, R"({"sys_clocks": [
      {"id": 3, "name": "a", "type": "stopwatch", "enableAlarm": 0},
      {"id": 5, "name": "b", "type": "countdown", "enableAlarm": 0, "timeValue": "0:00:05"},
      {"id": 7, "name": "c", "type": "stopwatch", "enableAlarm": 0}]})");
  line("cfg.def_clock_execute=x|1-3,7");
  EXPECT_EQ(hubLines(), "cfg.def_clock_not_state=1|3-1;7-1;\n");
  EXPECT_EQ(clock_find(mvc().clocks, 3)->state, kRunning);
  EXPECT_EQ(clock_find(mvc().clocks, 5)->state, kStopped);
  EXPECT_EQ(clock_find(mvc().clocks, 7)->state, kRunning);
  // Unknown ids, no ids, no "|", empty fields: nothing to report.
  for (const char* l : {"cfg.def_clock_execute=x|1-9,99999999999999999999", "cfg.def_clock_execute=x|2",
                        "cfg.def_clock_execute=2-3", "cfg.def_clock_execute=x|", "cfg.def_clock_execute=x|--,,"})
    line(l);
  EXPECT_EQ(hubLines(), "");
  line("cfg.def_clock_execute=|2-,,5");
  line("cfg.def_clock_ctrl_query=1");
  EXPECT_EQ(hubLines(), "cfg.def_clock_not_state=2|5-2;\ncfg.def_clock_not_state=3|3-1;5-2;7-1;\n");
  // The echo of tilecaster's own notifications is not acted on.
  line("cfg.def_clock_not_state=4|3-2;");
  EXPECT_EQ(clock_find(mvc().clocks, 3)->state, kRunning);
}

TEST_F(HubLines, TheFirstLayoutShowsAtOnceLaterOnesWaitForTheApply) {
  line("head0.layout=quad.lay");
  EXPECT_EQ(hubLines(), "head0.wip=1\nhead0.wip=0\nhead0.activated_layout=quad.lay\nhead0.layout=quad.lay\n");
  EXPECT_NE(busText().find(R"("layoutChange":{"id":"","layout":"quad.lay")"), std::string::npos);
  line("head0.layout=sixteen.lay");
  EXPECT_EQ(hubLines(), "head0.wip=1\nhead0.wip=0\n");
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "quad.lay");
  ASSERT_TRUE(mvc().mvl[0].pending);
  line("head0.apply=1");
  EXPECT_EQ(hubLines(), "head0.activated_layout=sixteen.lay\nhead0.layout=sixteen.lay\n");
  EXPECT_FALSE(mvc().mvl[0].pending);

  // Unusable heads keep the name for the head map; heads above 53 are ignored.
  line("head1.layout=quad.lay");
  line("head54.layout=quad.lay");
  EXPECT_EQ(mvc().mvl[1].requested_layout, "quad.lay");
  EXPECT_FALSE(mvc().mvl[1].pending);
  EXPECT_EQ(hubLines(), "");
}

// Lines that arrive together are read together, as from the hub: a burst of
// requests and applies on one head is kept until the hub goes quiet (the
// timer's tick) and then shows only the last layout applied, once. A PiP
// source line after such lines runs them first, and a request after the
// last apply waits for its own.
TEST_F(HubLines, ABurstOfRequestsAndAppliesOnAHeadShowsOnlyTheLastApplied) {
  showFirst(0, "quad.lay");
  HubStream hub;
  const auto arrive = [&hub](const std::string& lines) { hub.arrive(lines); };
  std::string burst;
  for (int i = 0; i < 50; ++i)
    burst += std::string("head0.layout=") + (i % 2 ? "onetwo.lay" : "sixteen.lay") + "\nhead0.apply=1\n";
  arrive(burst);
  EXPECT_FALSE(backlog_empty());
  EXPECT_EQ(hubLines(), "") << "nothing is loaded while the burst lasts";
  backlog_run_all();
  EXPECT_EQ(hubLines(), "head0.wip=1\nhead0.wip=0\nhead0.activated_layout=onetwo.lay\nhead0.layout=onetwo.lay\n");
  const std::string bus = busText();
  EXPECT_NE(bus.find(R"("layout":"onetwo.lay")"), std::string::npos) << bus;
  EXPECT_EQ(bus.find(R"("layout":"sixteen.lay")"), std::string::npos) << bus;
  EXPECT_EQ(headOutputWrites().size(), 2u) << "one activation: output off, then on";
  EXPECT_TRUE(backlog_empty());

  arrive("head0.layout=sixteen.lay\nhead0.apply=1\nhead0pip1.source=12 df\nhead0.layout=quad.lay\n");
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "sixteen.lay");
  EXPECT_EQ(mvc().mvl[0].requested_layout, "quad.lay");
  EXPECT_EQ(hubLines(), "head0.wip=1\nhead0.wip=0\nhead0.activated_layout=sixteen.lay\nhead0.layout=sixteen.lay\n"
                        "head0.wip=1\nhead0.wip=0\n")
      << "the PiP source is not sent by the apply before it";
  line("head0.apply=1");
  EXPECT_EQ(hubLines(), "head0pip1.source=12 df\nhead0.activated_layout=quad.lay\nhead0.layout=quad.lay\n");
}

TEST_F(HubLines, ARequestReplacesAPendingOneWhoseNameItBegins) {
  const std::string quad = root_.read(std::string(kLayoutDir) + "/quad.lay");
  ASSERT_GT(layout_write_file(nullptr, "Quad2", quad), 0);
  ASSERT_GT(layout_write_file(nullptr, "Quad", quad), 0);
  showFirst(0, "onetwo.lay");
  line("head0.layout=Quad2");
  line("head0.layout=Quad");
  EXPECT_EQ(mvc().mvl[0].requested_layout, "Quad");
  line("head0.apply=1");
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "Quad");
  // The same name again is no new request.
  hubLines();
  line("head0.layout=Quad");
  EXPECT_EQ(hubLines(), "");
}

TEST_F(HubLines, RefusedAndMissingLayouts) {
  showFirst(0, "quad.lay");
  // Scalers that do not fit: refused, the hub keeps the name until the
  // apply restores the shown one.
  mvc().mvg.applied.scaler_a = 0;
  mvc().mvg.applied.scaler_b = 0;
  line("head0.layout=sixteen.lay");
  EXPECT_EQ(hubLines(), "head0.wip=1\nhead0.wip=0\nhead0.layout=sixteen.lay\n");
  EXPECT_EQ(mvc().mvl[0].invalid, 1);
  line("head0.apply=1");
  EXPECT_EQ(hubLines(), "head0.activated_layout=quad.lay\nhead0.layout=quad.lay\n");
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "quad.lay");
  EXPECT_TRUE(headOutputWrites().empty());

  // An unknown layout on a fresh head shows the built-in one, written first.
  line("head2.layout=gone.lay");
  EXPECT_EQ(mvc().mvl[2].activated_layout_name, kNoLayoutSelected);
  EXPECT_TRUE(root_.exists(std::string(kLayoutDir) + "/" + kNoLayoutSelected));
  EXPECT_EQ(hubLines(), "head2.wip=1\nhead2.wip=0\nhead2.activated_layout=_NoLayoutSelected_\n"
                        "head2.layout=_NoLayoutSelected_\n");
  // Another unknown one while it shows the built-in layout: nothing to
  // draw, but the apply tells the hub the head keeps it.
  line("head2.layout=gone2.lay");
  EXPECT_EQ(hubLines(), "head2.wip=1\nhead2.wip=0\n");
  const size_t outputs = headOutputWrites().size();
  line("head2.apply=1");
  EXPECT_EQ(hubLines(), "head2.layout=_NoLayoutSelected_\n");
  EXPECT_EQ(headOutputWrites().size(), outputs);
  line("head2.apply=1");
  EXPECT_EQ(hubLines(), "");
}

TEST_F(HubLines, ApplySendsChangedSourcesAndAudioMonitorThenTheLayoutChange) {
  showFirst(0, "quad.lay");
  line("head0pip1.source=12 df");
  line("head0pip3.source=4 s");
  line("head0.am_set=2");
  line("head0.apply=1");
  EXPECT_EQ(hubLines(), "head0pip1.source=12 df\nhead0pip3.source=4 s\nhead0.am_set=2\n");
  const std::string bus = busText();
  EXPECT_NE(bus.find(R"("audio_setting":2)"), std::string::npos) << bus;
  EXPECT_NE(bus.find(R"("mode":"follow","dest":12)"), std::string::npos) << bus;
  EXPECT_TRUE(headOutputWrites().empty());
  // Nothing changed since: nothing is sent.
  line("head0.apply=1");
  EXPECT_EQ(hubLines(), "");
  EXPECT_EQ(busText(), "");
  // The odd head of the pair applies its own copy.
  line("head1.apply=1");
  EXPECT_EQ(hubLines(), "head1pip1.source=12 df\nhead1pip3.source=4 s\nhead1.am_set=2\n");
}

TEST_F(HubLines, ACancelsEchoLoadsTheShownLayoutWithoutShowingItAgain) {
  showFirst(0, "quad.lay");
  line("head0.layout=sixteen.lay");
  hubLines();
  line("head0.cancel=1");
  EXPECT_EQ(hubLines(), "head0.layout=quad.lay\n");
  // The hub echoes the line back as a request.
  line("head0.layout=quad.lay");
  EXPECT_EQ(hubLines(), "head0.wip=1\nhead0.wip=0\n");
  EXPECT_EQ(mvc().mvl[0].requested_layout, "quad.lay");
  ASSERT_TRUE(mvc().mvl[0].pending);
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "quad.lay");
  EXPECT_TRUE(headOutputWrites().empty());
  EXPECT_EQ(busText(), "");
  // The apply that follows finds nothing to show.
  line("head0.apply=1");
  EXPECT_EQ(hubLines(), "");
  // Cancel on an unusable head or one showing nothing: no line.
  line("head1.cancel=1");
  line("head2.cancel=1");
  EXPECT_EQ(hubLines(), "");
}

TEST_F(HubLines, AGlobalApplyOfOnlyTheTallyBorderWithoutOverlapContactsNoHead) {
  showFirst(0, "quad.lay");
  line("cfg.def_glob_tally_border_width=6");
  line("cfg.def_glob_cfg_apply=1");
  EXPECT_EQ(mvc().mvg.applied.tally_border_width, 6);
  EXPECT_TRUE(link_.transfers.empty());
  EXPECT_EQ(busText(), "");
  EXPECT_EQ(hubLines(), "");
}

TEST_F(HubLines, AGlobalApplyChangingScalersBlanksReprogramsAndReshowsTheHeadsConcerned) {
  showFirst(0, "quad.lay");     // scaler A used
  showFirst(2, "onetwo.lay");   // scalers A and B used
  line("cfg.def_layout_a_pip=4");
  line("cfg.def_layout_b_pip=8");
  line("cfg.def_glob_cfg_apply=1");
  const std::string bus = busText();
  EXPECT_NE(bus.find(R"("globalSettingsChange":{"scalerA":4,"scalerB":8,"affectedHeads":[0,2]})"), std::string::npos)
      << bus;
  const std::vector<Transfer> writes = link_.writes();
  // Blanking (output words 0 of both heads' FPGAs) before the scalers, the
  // scalers before the layouts' DDR writes.
  size_t firstScaler = writes.size(), firstDdr = writes.size();
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].blk == mvrender::kScalerBlockSize && firstScaler == writes.size()) firstScaler = i;
    if (writes[i].blk == kBlockDdr && firstDdr == writes.size()) firstDdr = i;
  }
  ASSERT_LT(firstScaler, firstDdr);
  ASSERT_GE(firstScaler, 2u);
  EXPECT_EQ(std::make_tuple(writes[0].blk, writes[0].addr, writes[0].dev, writes[0].words),
            std::make_tuple(kBlockHeadOutput, 0, 0, std::vector<uint32_t>{0}));
  EXPECT_EQ(std::make_tuple(writes[1].blk, writes[1].addr, writes[1].dev, writes[1].words),
            std::make_tuple(kBlockHeadOutput, 0, 1, std::vector<uint32_t>{0}));
  std::set<std::pair<int, int>> programmed;
  for (const Transfer& t : writes)
    if (t.blk == mvrender::kScalerBlockSize) programmed.insert({t.link, t.dev});
  EXPECT_EQ(programmed, (std::set<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}));
  EXPECT_EQ(hubLines(), "head0.wip=0\nhead0.activated_layout=quad.lay\nhead0.layout=quad.lay\n"
                        "head2.wip=0\nhead2.activated_layout=onetwo.lay\nhead2.layout=onetwo.lay\n");
  EXPECT_TRUE(mvc().mvl[0].active_swapped);  // quad's 960x540 is scaler B now
  EXPECT_EQ(mvc().mvg.applied.scaler_a, 4);
  EXPECT_EQ(mvc().mvg.applied.scaler_b, 8);
  // The same apply again changes nothing.
  link_.clear();
  line("cfg.def_glob_cfg_apply=1");
  EXPECT_TRUE(link_.transfers.empty());
}

// A layout file that cannot be used, empty or with members of the wrong
// types, is refused in one line naming it and why; the head keeps what it
// shows, the router hears of nothing, and the apply that follows tells the
// hub (which takes an apply as the layout activated) which layout the head
// still shows.
TEST_F(HubLines, ALayoutThatCannotBeUsedIsRefusedInOneLineAndTheShownOneKept) {
  const std::string scalers = R"("scalerAUsed": true, "scalerBUsed": true, "scalerA": "960x540", "scalerB": "480x270")";
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"empty.lay", "", "the file is empty"},
      {"blank.lay", " \n\t", "layout JSON not available"},
      {"types.lay",
       R"({"width": "1920", "height": "1080", "pip": [{"width": "960", "height": "540"}], "scalerAUsed": "yes",
           "scalerBUsed": 0, "scalerA": 960, "scalerB": ["480x270"]})",
       "a PiP of 0x0 is none of its scalers"},
      {"piptext.lay", R"({"pip": "all of them", )" + scalers + "}", "pip is not an Array"},
      {"raster.lay", R"({"width": "1920", "height": 1080, "pip": [], )" + scalers + "}",
       "layout raster.lay has a raster of 0x1080"},
  };
  showFirst(0, "quad.lay");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(layout_write_file(nullptr, c.name, c.text), 0);
    LogCapture log;
    line(std::string("head0.layout=") + c.name);
    const std::string refused = hubLines();
    EXPECT_NE(refused.find(std::string("head0.layout=") + c.name + "\n"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("activated_layout"), std::string::npos) << refused;
    int lines = 0;
    for (const std::string& l : log.lines())
      lines += l.find(c.name) != std::string::npos && l.find(c.why) != std::string::npos;
    EXPECT_EQ(lines, 1) << "one line with the file and why";
    line("head0.apply=1");
    EXPECT_EQ(hubLines(), "head0.activated_layout=quad.lay\nhead0.layout=quad.lay\n");
    EXPECT_EQ(mvc().mvl[0].activated_layout_name, "quad.lay");
    ASSERT_TRUE(mvc().mvl[0].active);
    EXPECT_EQ(mvc().mvl[0].active->layout_uid, "quad");
    EXPECT_EQ(busText(), "") << "the router hears of no change";
    EXPECT_TRUE(link_.transfers.empty()) << "the head is not touched";
  }
  // The head takes a usable layout afterwards as ever.
  line("head0.layout=sixteen.lay");
  line("head0.apply=1");
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "sixteen.lay");
}

// A cancel after lines that were kept back runs them first: the layout
// applied is shown, the one requested after it is cancelled, and the hub's
// echo of the name kept shows nothing again.
TEST_F(HubLines, ACancelAfterAHeldBurstRunsTheKeptStepsFirst) {
  showFirst(0, "quad.lay");
  HubStream hub;
  hub.arrive("head0.layout=sixteen.lay\nhead0.apply=1\nhead0.layout=onetwo.lay\nhead0.cancel=1\n");
  EXPECT_TRUE(backlog_empty());
  EXPECT_EQ(hubLines(), "head0.wip=1\nhead0.wip=0\nhead0.activated_layout=sixteen.lay\nhead0.layout=sixteen.lay\n"
                        "head0.wip=1\nhead0.wip=0\nhead0.layout=sixteen.lay\n");
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "sixteen.lay");
  line("head0.layout=sixteen.lay");  // the hub's echo
  link_.clear();
  line("head0.apply=1");
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "sixteen.lay");
  EXPECT_TRUE(headOutputWrites().empty()) << "onetwo.lay is never shown";
}

// The backlog's clock in the test's hand: a burst whose lines come 40 ms
// apart is never quiet for the 50 ms that end it, so it is drawn once, when
// it stops; one that goes on is drawn when its oldest line is a second old.
TEST_F(HubLines, ABurstIsDrawnOnceQuietSinceItsLatestLineOrWhenItsOldestIsASecondOld) {
  showFirst(0, "quad.lay");
  auto now = std::chrono::steady_clock::now();
  backlog_set_clock([&now] { return now; });
  const auto activations = [this] {
    const std::string text = hubLines();
    int n = 0;
    for (size_t at = 0; (at = text.find("activated_layout=", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const char* const names[] = {"sixteen.lay", "onetwo.lay"};
  const auto keep = [&](int i) {
    ASSERT_TRUE(backlog_layout_request(0, names[i % 2], true));
    ASSERT_TRUE(backlog_apply(0, true));
  };
  using std::chrono::milliseconds;
  // 800 ms of lines, the tick 40 ms after each.
  for (int i = 0; i < 20; ++i) {
    keep(i);
    now += milliseconds(40);
    backlog_run_if_quiet();
  }
  EXPECT_EQ(activations(), 0) << "nothing is drawn while the burst lasts";
  EXPECT_FALSE(backlog_empty());
  now += milliseconds(9);  // 49 ms after the latest line
  backlog_run_if_quiet();
  EXPECT_FALSE(backlog_empty());
  now += milliseconds(1);
  backlog_run_if_quiet();
  EXPECT_TRUE(backlog_empty());
  EXPECT_EQ(activations(), 1);
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "onetwo.lay");

  // A burst that does not stop: drawn once its oldest line is a second old,
  // by the tick or by the next line's handling.
  for (int i = 0; i < 25; ++i) {
    keep(i);
    now += milliseconds(40);
    if (i == 23) {
      backlog_run_if_old();
      EXPECT_EQ(activations(), 0) << "960 ms old";
    }
    backlog_run_if_quiet();
  }
  EXPECT_EQ(activations(), 1);
  EXPECT_TRUE(backlog_empty());
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "sixteen.lay");
}

}  // namespace
