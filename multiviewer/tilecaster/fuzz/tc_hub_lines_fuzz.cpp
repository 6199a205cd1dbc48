// Lines from wallmaster's hub, cut as the stream reader cuts them, into the
// line handler, over heads 0 and 2 showing a fixture layout each, with the
// link recorded. Whatever the lines hold: no crash, the settings stay in
// their ranges, a head that names a shown layout has one, and every line and
// frame sent back leaves whole.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/ReaderFeed.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "platform/Paths.h"

namespace {

using namespace tilecaster;

void check(bool ok) {
  if (!ok) std::abort();
}


// Two small layouts: one on scaler A, one on scaler B (either fits after the
// scalers are swapped).
const char kLayoutA[] = R"({"version": 200, "uuid": 1, "layout_uid": "a", "width": 240, "height": 135,
  "scalerA": "192x108", "scalerB": "240x135", "scalerAUsed": true, "scalerBUsed": false,
  "pip": [{"uid": "p1", "num": 1, "x_pos": 0, "y_pos": 0, "width": 192, "height": 108}]})";
const char kLayoutB[] = R"({"version": 200, "uuid": 2, "layout_uid": "b", "width": 240, "height": 135,
  "scalerA": "192x108", "scalerB": "240x135", "scalerAUsed": false, "scalerBUsed": true,
  "pip": [{"uid": "p1", "num": 1, "x_pos": 0, "y_pos": 0, "width": 240, "height": 135}],
  "label": [{"uid": "l1", "group": "p1", "type": "Multiviewer Head Name", "x_pos": 0, "y_pos": 100,
             "width": 100, "height": 30, "text": "x"}]})";
// In place of the built-in layout for names that do not exist, a small one:
// a full raster for every mutated name would make each input slow.
const char kNoLayout[] = R"({"version": 200, "uuid": 400, "width": 240, "height": 135, "scalerA": "192x108",
  "scalerB": "240x135", "scalerAUsed": false, "scalerBUsed": false, "pip": []})";
const char kClocks[] = R"({"sys_clocks": [{"id": 3, "name": "a", "type": "stopwatch", "enableAlarm": 0},
  {"id": 7, "name": "b", "type": "countdown", "enableAlarm": 0, "timeValue": "0:00:05"}]})";

// A scratch root holding the layout directory, for the life of the process.
void makeRoot() {
  char dir[] = "/tmp/tc_hub_lines_fuzz.XXXXXX";
  check(::mkdtemp(dir) != nullptr);
  ::setenv("ZORVIX_ROOT", dir, 1);
  const std::string layouts = kLayoutDir;
  for (size_t at = 1; at != std::string::npos;) {
    at = layouts.find('/', at + 1);
    ::mkdir(zorvix::rootedPath(layouts.substr(0, at)).c_str(), 0755);
  }
  check(layout_write_file(nullptr, "a.lay", kLayoutA) > 0);
  check(layout_write_file(nullptr, "b.lay", kLayoutB) > 0);
  check(layout_write_file(nullptr, kNoLayoutSelected, kNoLayout) > 0);
}

event_comm* commOn(int* pair) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  // A peer that does not read must not stall the handler: a write the
  // buffer cannot take is dropped (and the wholeness check skipped).
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  auto* comm = new event_comm();
  comm->fd = pair[0];
  return comm;
}

std::string drain(int fd) {
  std::string wire;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) wire.append(buffer, size_t(n));
  return wire;
}

constexpr size_t kSurelyTaken = 32 * 1024;

void checkLines(const std::string& wire) {
  if (wire.size() >= kSurelyTaken) return;
  check(wire.empty() || wire.back() == '\n');
  check(wire.find('\0') == std::string::npos);
}

void checkFrames(const std::string& wire) {
  if (wire.size() >= kSurelyTaken) return;
  size_t at = 0;
  while (at < wire.size()) {
    const size_t colon = wire.find(':', at);
    check(colon != std::string::npos && colon > at);
    const size_t length = std::stoul(wire.substr(at, colon - at));
    check(colon + 1 + length < wire.size() && wire[colon + 1 + length] == ';');
    at = colon + 2 + length;
  }
}

void line(std::string text) { mv_core_cb(nullptr, text.data(), static_cast<int>(text.size())); }

}  // namespace

// Every input shows two layouts before its lines; the sanitizer build does
// that several times slower.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 150;
#else
extern "C" const int zorvixFuzzReplayRounds = 1500;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zorvix::cardtest::RecordingLink* link = [] {
    log_open("fuzz", 0, 0, 0);
    makeRoot();
    mvrender::ddr_map_init();
    mvrender::render_init();
    auto* recorder = new zorvix::cardtest::RecordingLink();
    recorder->lean = true;
    recorder->skipPauses();
    return recorder;
  }();
  mvc_reset();
  hub_patterns_compile();
  hub_settings().apply_wait = std::chrono::milliseconds(0);
  mv_globals& g = mvc().mvg;
  g.pending.scaler_a = g.applied.scaler_a = 0;  // 192x108
  g.pending.scaler_b = g.applied.scaler_b = 1;  // 240x135
  mvc().bus.state = 2;
  for (int h = 0; h < 4; ++h) mvc().mvl[h].present = 1;
  mvc().mvl[0].used_as_source = mvc().mvl[2].used_as_source = true;
  mvc().clocks.head_device = [](int head, qsli_dev* d) {
    *d = head_device(head, 0);
    return true;
  };
  sys_clocks_load_text(mvc().clocks, kClocks);
  for (int device : {0, 1}) {
    link->script(1, device, kBlockIdentity, 0, {0x10B10003});
    link->script(1, device, 5, 783, {0x410});
  }
  int hub[2], bus[2];
  mvc().hub = commOn(hub);
  mvc().ev_comm = commOn(bus);
  line("head0.layout=a.lay");
  line("head2.layout=b.lay");
  check(mvc().mvl[0].active && mvc().mvl[2].active);

  zorvix::cardtest::feedReader(data, size, line_reader_new_lines, mv_core_cb);

  check(g.pending.border_width <= 540 && g.applied.border_width <= 540);
  check(g.label_bkgd_alpha >= 0 && g.label_bkgd_alpha <= 255);
  check(g.pending.sd_aspect <= 1 && g.applied.sd_aspect <= 1);
  check(g.pending.aud_meter_std <= 1 && g.tally_both_mode <= 1);
  for (const mvl_head& h : mvc().mvl) {
    check(h.activated_layout_name.empty() || h.active);
    check(h.processing == 0);
  }
  checkLines(drain(hub[1]));
  checkFrames(drain(bus[1]));

  event_comm_free(mvc().hub);
  event_comm_free(mvc().ev_comm);
  mvc().hub = mvc().ev_comm = nullptr;
  ::close(hub[1]);
  ::close(bus[1]);
  link->transfers.clear();
  link->regs.clear();
  link->reads.clear();
  mvc_reset();
  return 0;
}
