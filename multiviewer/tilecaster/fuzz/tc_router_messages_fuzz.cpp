// Bus bodies from the router, Switchboard and the web application into the
// dispatch, over heads 0 and 2 showing a fixture layout (PiPs with tally
// borders, source labels, tally dots, an audio meter, caption and replay
// boxes) on a recording link. The first byte picks the verb, the path and
// the tally settings; the rest is the body. Whatever it holds, the link
// stays in its states, no hub line carries a CR or an unfinished line,
// tally bindings stay within the PiP table and only valid ANC channels are
// registered.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/CaptionBoxes.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/RouterMessages.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/TextRender.h"

namespace {

// Aborting makes the fuzzer stop and keep the input that broke the rule.
void check(bool ok) {
  if (!ok) std::abort();
}


// One layout serves both heads. Items attach to a PiP through "group", which names the PiP's uid,
// so renaming p1 or p2 means changing their groups too. The two PiPs differ on purpose-relevant
// points: l1 has a tally and l2 has none, c1 takes "auto" captions and c2 "op47". The text must
// stay buildable, since world() aborts when no layout comes out of it.
constexpr const char* kFixture = R"json({
  "layout_uid": "fuzz", "width": 1920, "height": 1080, "graphic": "none",
  "scalerA": "960x540", "scalerB": "480x270", "scalerAUsed": true, "scalerBUsed": false,
  "audio_setting": 0,
  "pip": [
    {"uid": "p1", "num": 1, "x_pos": 0, "y_pos": 0, "width": 960, "height": 540,
     "border": {"tally": 1, "lineWidth": 2, "color": "rgba(200,200,200,1)"}},
    {"uid": "p2", "num": 2, "x_pos": 960, "y_pos": 0, "width": 960, "height": 540,
     "border": {"tally": 1, "lineWidth": 2, "color": "rgba(200,200,200,1)"}}],
  "label": [
    {"uid": "l1", "group": "p1", "type": "PiP Source", "tally": 1, "x_pos": 40, "y_pos": 500, "width": 300,
     "height": 30, "font_size": 18, "text": "One", "color": "rgb(255, 255, 255)"},
    {"uid": "l2", "group": "p2", "type": "PiP Source", "x_pos": 1000, "y_pos": 500, "width": 300,
     "height": 30, "font_size": 18, "text": "Two", "color": "rgb(255, 255, 255)"}],
  "tally_dot": [
    {"uid": "t1", "group": "p1", "type": 0, "x_pos": 400, "y_pos": 500, "width": 20, "height": 20, "color": "rgb(255,0,0)"},
    {"uid": "t2", "group": "p1", "type": 0, "x_pos": 430, "y_pos": 500, "width": 20, "height": 20, "color": "rgb(0,255,0)"}],
  "audio_meter": [{"uid": "m1", "group": "p2", "type": "bars", "x_pos": 1800, "y_pos": 20, "width": 40,
                   "channels": [1, 2], "channel_space": 2, "bar_width": 8, "bar_height": 200}],
  "caption": [{"uid": "c1", "group": "p1", "x_pos": 40, "y_pos": 380, "width": 600, "height": 90, "captionFormat": "auto"},
              {"uid": "c2", "group": "p2", "x_pos": 1000, "y_pos": 380, "width": 600, "height": 90, "captionFormat": "op47"}],
  "vexlor": [{"uid": "v1", "group": "p2", "x_pos": 1000, "y_pos": 600, "width": 400, "height": 200, "numRows": 5}]
})json";

// Indexed by two bits of the first input byte, so this table and kPaths must keep four entries
// each.
const char* const kVerbs[] = {"RSP", "SET", "NOT", "GET"};
const char* const kPaths[] = {"mv", "device", "tally", "layout"};

// State built once and shared by every input of the process. It is never deleted, so the callbacks
// that hold a pointer to it stay valid.
struct World {
  zorvix::cardtest::RecordingLink link;
  // The process id keeps fuzzers running side by side from sharing one ring.
  std::string ring = "/anctest.fuzz." + std::to_string(::getpid());
  qsliq::AncRing writer;
  std::unique_ptr<mvrender::mv_layout> shown;  // the fixture as activated
  // Latches: one id out of range turns it false for the rest of the process.
  bool registeredValid = true;
};

// Builds the World on the first call and returns the same one afterwards. The DDR map and the
// renderer are set up before the fixture is built, and the fixture is then activated on head 0 so
// that inputs start from a layout in its activated form.
World& world() {
  static World* w = [] {
    log_open("fuzz", 0, 0, 0);
    mvrender::ddr_map_init();
    mvrender::render_init();
    auto* made = new World();
    made->link.lean = true;
    made->link.skipPauses();
    made->link.script(1, 0, 5, 783, {0x410});
    ::shm_unlink(made->ring.c_str());
    made->writer.open(made->ring);
    // atexit takes a plain function, which cannot capture, so the ring's name is fetched through
    // world() again; by exit the static is long initialised.
    std::atexit([] { ::shm_unlink(world().ring.c_str()); });
    tilecaster::captions_use(std::make_unique<multiview::CaptionRuntimeEngine>(made->ring, nullptr));
    // Stands in for the real registration: it reports success with 0 and only notes whether each
    // id is below 2048, so 2047 passes and 2048 fails the check after the dispatch.
    tilecaster::captions_set_registrar([made](const std::vector<uint32_t>& ids) {
      for (uint32_t id : ids) made->registeredValid = made->registeredValid && id < 2048;
      return 0;
    });
    cJSON* root = cJSON_Parse(kFixture);
    tilecaster::mvc().bus.state = 2;
    made->shown = tilecaster::build_head_layout(0, root);
    cJSON_Delete(root);
    check(made->shown != nullptr);
    // A copy goes in as pending, which leaves the built layout in `shown` until the activated one
    // replaces it below.
    tilecaster::mvc().mvl[0].pending = std::make_unique<mvrender::mv_layout>(*made->shown);
    tilecaster::activate_head_layout(0, 0);
    made->shown = std::make_unique<mvrender::mv_layout>(*tilecaster::mvc().mvl[0].active);
    return made;
  }();
  return *w;
}

// Every byte sent to the hub belongs to a finished line without a CR.
void checkHub(int fd) {
  std::string wire;
  // MSG_DONTWAIT ends the loop once the socket is drained; a blocking read would hang here, as the
  // sending end is still open.
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) wire.append(buffer, size_t(n));
  check(wire.find('\r') == std::string::npos);
  check(wire.empty() || wire.back() == '\n');
}

}  // namespace

// The first byte is split into bits: 0 the link state (3 or 4), 1 the frame type, 2 the tally
// state, 3-4 the verb, 5-6 the path, 6 also the source text tally, 7 the both mode. For example
// 0x2C gives state 3, frame type 1, tally state 2, verb SET and path device.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tilecaster;
  World& w = world();
  if (size < 1) return 0;
  // Has to follow world(), whose first call leaves its own layout and bus state in mvc().
  mvc_reset();
  mvc_record& m = mvc();
  m.bus.state = 3 + (data[0] & 1);
  m.bus.system_ready = true;
  m.frame_type = data[0] & 2 ? 3 : 1;
  m.slots = 2;
  m.peers.card_address = "10.0.0.5";
  m.mvg.tally_state[0] = data[0] & 4 ? 2 : 0;
  m.mvg.tally_both_mode = data[0] >> 7;
  m.mvg.tally_src_txt = (data[0] >> 6) & 1;
  m.clocks.head_device = [](int head, qsli_dev* d) {
    *d = head_device(head, 0);
    return true;
  };
  for (int head : {0, 2}) {
    m.mvl[head].present = m.mvl[head + 1].present = 1;
    m.mvl[head].used_as_source = true;
    m.mvl[head].requested_layout = m.mvl[head].activated_layout_name = "fuzz.lay";
    // Each head owns its copy, so what a message changes in a layout reaches neither the other
    // head nor the next input.
    m.mvl[head].active = std::make_unique<mvrender::mv_layout>(*w.shown);
  }
  // End 0 of each pair goes to the controller and end 1 stays here as the far side.
  int hub[2], bus[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hub) != 0) return 0;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bus) != 0) {
    ::close(hub[0]);
    ::close(hub[1]);
    return 0;
  }
  m.loop = eventloop_new();
  m.hub = new event_comm();
  m.hub->fd = hub[0];
  m.ev_comm = new event_comm();
  m.ev_comm->fd = bus[0];

  bus_msg_header header;
  std::snprintf(header.verb, sizeof header.verb, "%s", kVerbs[(data[0] >> 3) & 3]);
  std::snprintf(header.path, sizeof header.path, "%s", kPaths[(data[0] >> 5) & 3]);
  // The input has no terminating zero, so the length is passed along. Text that does not parse
  // skips the dispatch but still runs the checks and the cleanup.
  cJSON* body = cJSON_ParseWithLength(reinterpret_cast<const char*>(data + 1), size - 1);
  if (body) {
    // The header only borrows the tree, which is deleted here right after the dispatch.
    header.body = body;
    mv_ctrl_dispatch(m.bus, &header);
    cJSON_Delete(body);
  }
  check(m.bus.state >= 0 && m.bus.state <= 4);
  check(w.registeredValid);
  for (int head = 0; head < kHeadCount; ++head)
    if (const mvrender::mv_layout* L = m.mvl[head].active.get())
      for (size_t k = L->pips.size(); k < L->pip_tally.size(); ++k) check(!L->pip_tally.test(k));
  checkHub(hub[1]);

  // hub[0] and bus[0] were handed to these objects; only the far ends are closed below.
  event_comm_free(m.hub);
  event_comm_free(m.ev_comm);
  // The record outlives this call, so no freed pointer may stay in it.
  m.hub = m.ev_comm = nullptr;
  eventloop_free(m.loop);
  m.loop = nullptr;
  ::close(hub[1]);
  ::close(bus[1]);
  // The link lives on between inputs, and its list would otherwise grow with each one.
  w.link.transfers.clear();
  return 0;
}
