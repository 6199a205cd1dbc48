/*
 * Brings the head controller up in a fixed order and then runs its event loop until it is told to
 * quit. tilecaster_main parses the options into the shared mvc() record, opens the devices, loads
 * clocks and layouts, connects hub and bus, and starts the captions. From then on mv_tick, on the
 * loop's timer, reopens lost connections and drives the periodic work. Signals reach the same
 * thread through a pipe, so their handling never interrupts other work halfway.
 */
#include "multiviewer/tilecaster/Tilecaster.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/prctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/WallOptions.h"
#include "multiviewer/tilecaster/CaptionBoxes.h"
#include "multiviewer/tilecaster/HeadBacklog.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/Tallies.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "platform/Daemon.h"
#include "platform/InstanceLock.h"
#include "platform/Options.h"

namespace tilecaster {

namespace {

// Filled while the options are parsed, then copied into the peers and hub settings.
zorvix::wall::WallOptions gWall;

// Signals reach the loop through a pipe: the handlers only write the
// signal's number, and the logging and exiting happen on the loop's thread.
int gSignalPipe[2] = {-1, -1};

void onSignal(int signal) {
  // The handler may run between a failed call and the check of its errno, so the value is put back
  // before returning.
  const int saved = errno;
  const unsigned char code = static_cast<unsigned char>(signal);
  // The pipe does not block: when it is full the number is dropped rather than hanging the
  // handler.
  if (gSignalPipe[1] >= 0) (void)!::write(gSignalPipe[1], &code, 1);
  errno = saved;
}

int signalsReady(int fd, void*) {
  unsigned char codes[16];
  // An empty pipe gives -1, and the loop below then does nothing.
  const ssize_t n = ::read(fd, codes, sizeof codes);
  for (ssize_t i = 0; i < n; ++i) {
    switch (codes[i]) {
      case SIGHUP:
        // The parent (wallmaster) died: this process goes with it.
        log_msg(4, "Got sig %d\n", SIGHUP);
        std::exit(0);
      case SIGPIPE:
        log_msg(4, "Ignoring SIGPIPE\n");
        break;
      default:
        // SIGTERM, SIGINT: the loop ends on a quit value other than 0.
        eventloop_quit(mvc().loop, 1);
        break;
    }
  }
  return 0;
}

void installSignal(int signal) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Restartable system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

void usage() {
  std::printf(
      "tilecaster: the multiviewer head controller, started by wallmaster with its command line\n"
      "  -l, --log LEVEL          LOG_DEBUG, LOG_INFO, LOG_WARNING or LOG_ERR: log to syslog at that level\n"
      "  -o, --ql-server ADDR     the card address of the \"qlconnect\" line\n"
      "  -r, --tolka HOST         host of the message bus dispatcher (127.0.0.1)\n"
      "  -u, --hvki-shared-ip     take the card address from /tmp/card.info\n"
      "  -b, --bist               accepted, no effect\n"
      "  --help                   this help\n"
      "%s",
      zorvix::wall::kWallOptionsHelp);
}

// An unknown name falls back to the warning level instead of being refused.
int logLevel(const char* text) {
  if (std::strcmp(text, "LOG_DEBUG") == 0) return 7;
  if (std::strcmp(text, "LOG_INFO") == 0) return 6;
  if (std::strcmp(text, "LOG_WARNING") == 0) return 4;
  if (std::strcmp(text, "LOG_ERR") == 0) return 3;
  return 4;
}

int slotsOfFrameType(int frame_type) {
  switch (frame_type) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 1;
    case 4: return 2;
    case 5: return 4;
    case 6: return 16;
    default: return 0;
  }
}

// initIngressPips reads the applied copy, so this has to run before it.
void commitGlobals() { mvc().mvg.applied = mvc().mvg.pending; }

void initIngressPips() {
  const mv_apply_settings& a = mvc().mvg.applied;
  const int inset = applied_border_inset(mvc().mvg);
  init_ingress_pips(a.scaler_a, 0, inset, a.sd_aspect != 0);
  init_ingress_pips(a.scaler_b, 1, inset, a.sd_aspect != 0);
}

}  // namespace

// Has to run before the first hub_connect and bus_reconnect, which read the peers filled in here.
int tilecaster_parse_options(int argc, char** argv) {
  mv_endpoints& peers = mvc().peers;
  zorvix::ProjectOptions own("tilecaster");
  zorvix::wall::addWallOptions(own, gWall);
  // --help has a value above the character range, so it cannot collide with a short option.
  const auto table = own.longOptions({{"log", required_argument, nullptr, 'l'},
                                      {"ql-server", required_argument, nullptr, 'o'},
                                      {"tolka", required_argument, nullptr, 'r'},
                                      {"hvki-shared-ip", no_argument, nullptr, 'u'},
                                      {"bist", no_argument, nullptr, 'b'},
                                      {"help", no_argument, nullptr, 'h' + 0x100}});
  // Restarts getopt's scan, so that the function can be called more than once in a process.
  optind = 1;
  int c = 0;
  while ((c = getopt_long(argc, argv, "bo:r:l:u", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'l': log_open("TLCAST", 0, LOG_LOCAL6, logLevel(optarg)); break;
      case 'o': peers.card_address = optarg; break;
      case 'r': peers.bus_host = optarg; break;
      case 'u': peers.shared_address = true; break;
      case 'b': break;
      case 'h' + 0x100: usage(); return 0;
      default:
        // getopt_long has reported an option that is not ours (wallmaster's).
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
        break;
    }
  }
  peers.bus_port = gWall.busPort;
  peers.ring_name = gWall.ringName;
  peers.hub_port = gWall.hubPort;
  // A wildcard address says where the hub listens, not where to reach it, so the loopback address
  // is used instead.
  peers.hub_host = gWall.hubListen == "0.0.0.0" || gWall.hubListen == "::" ? "127.0.0.1" : gWall.hubListen;
  dev_set_reply_wait(gWall.linkReply);
  hub_settings().apply_wait = gWall.applyWait;
  // The hooks are set long before captions_start, so the caption ones look up the log and engine
  // at each call and do nothing while there is none.
  hub_line_hooks& hooks = hub_settings().hooks;
  hooks.tally_refresh = [](int) { refresh_tally_display(); };
  hooks.caption_logging = [](int mode) {
    if (multiview::CaptionLog* log = caption_log()) log->setMode(mode);
  };
  hooks.extended_backspace = [](bool on) {
    if (multiview::CaptionRuntimeEngine* engine = caption_engine()) engine->setExtendedBackspace(on);
  };
  return -1;
}

// Needs m.loop, to which the hub's lines are attached. On failure m.hub stays null, which makes
// mv_tick try again on its next run.
bool hub_connect() {
  mvc_record& m = mvc();
  m.hub = event_comm_connect(m.peers.hub_host.c_str(), m.peers.hub_port);
  if (!m.hub) return false;
  event_comm_attach_lines(m.hub, m.loop, mv_core_cb);
  return true;
}

// Overwrites m.ev_comm without freeing it, so a caller holding an old connection frees it first,
// as mv_tick does. The link state and login ids belong to the old connection and are reset for a
// new login.
void bus_reconnect() {
  mvc_record& m = mvc();
  m.ev_comm = event_comm_connect_framed(m.peers.bus_host.c_str(), m.peers.bus_port, m.loop, mv_ctrl_bus_cb);
  m.bus.state = 0;
  m.bus.login_ids.clear();
  m.bus.awaiting = kAwaitNone;
}

void mv_tick(void* data) {
  mvc_record& m = *static_cast<mvc_record*>(data);
  if (!m.hub || event_comm_sock(m.hub) < 0) {
    // Never used while missing: retried here until the hub answers, then
    // asked everything the start-up would have asked.
    event_comm_free(m.hub);
    m.hub = nullptr;
    if (hub_connect()) {
      hub_query_settings();
      hub_query_apply();
      hub_query_captions();
    }
  }
  // Three cases: a missing connection is opened, a live one gets its link step, and a dead one is
  // freed and reopened within the same tick.
  if (!m.ev_comm) {
    log_msg(6, "mvc->ev_comm == NULL\n");
    bus_reconnect();
  } else if (event_comm_sock(m.ev_comm) > 0) {
    bus_link_tick(m.bus, m.ev_comm, m.tick);
  } else {
    log_msg(6, "event_comm_sock(mvc->ev_comm) < 1\n");
    event_comm_free(m.ev_comm);
    m.ev_comm = nullptr;
    bus_reconnect();
  }
  ++m.tick;
  // The head steps kept from a burst of hub lines run once it is over.
  backlog_run_if_quiet();
  // Heads whose layout did not land in full are drawn again.
  redraw_heads();
  // In lower bus states clocks_tick_lines is not called at all, so nothing is queued up for later.
  if (m.bus.state > 2) {
    for (const std::string& line : clocks_tick_lines(m.clocks)) hub_send(line.c_str());
  }
  captions_tick();
}

int tilecaster_main(int argc, char** argv) {
  // Line buffering lets the "running" line below appear at once even when standard output is a
  // pipe.
  zorvix::lineBufferStdout();
  mvc_record& m = mvc();
  // Head 0 starts with layout 1, head 1 with layout 2, and so on.
  for (int h = 0; h < kHeadCount; ++h) m.first_layout[h] = h + 1;
  // 1. Process settings; the parent's death ends this process.
  errno = 0;
  // nice can return -1 as a valid new priority, so only errno, cleared beforehand, tells a
  // failure.
  if (::nice(-10) == -1 && errno != 0) log_msg(4, "nice: %m\n");
  // Created before any handler is installed, since onSignal drops the number when there is no
  // pipe.
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) log_msg(3, "pipe: %m\n");
  // Read before the death signal is requested. If the parent dies in between, no signal comes, but
  // the parent id has changed; the check below then raises SIGHUP itself, and its number waits in
  // the pipe until the loop runs.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  installSignal(SIGHUP);
  if (::getppid() != parent) ::raise(SIGHUP);
  // 2-4.
  hub_patterns_compile();
  if (const int status = tilecaster_parse_options(argc, argv); status >= 0) return status;
  // Taken after the options, so --help answers even while another instance holds the lock.
  if (!zorvix::holdInstanceLock("tilecaster")) return 1;
  // From here on SIGTERM and SIGINT only queue a number; one that arrives during start-up takes
  // effect once the loop runs.
  installSignal(SIGPIPE);
  installSignal(SIGTERM);
  installSignal(SIGINT);
  // 5-8.
  mvrender::render_init();
  mvrender::ddr_map_init();
  uio_open();
  m.bus = bus_link{};
  m.bus.pid = static_cast<int>(::getpid());
  // Set before the clocks are loaded, so the engine can find a head's device from its start. A
  // head out of range leaves *d untouched.
  m.clocks.head_device = [](int head, qsli_dev* d) {
    if (head < 0 || head >= kHeadCount) return false;
    *d = head_device(head, 0);
    return true;
  };
  sys_clocks_load(m.clocks);
  // For "slot2.head11" the two groups capture 2 and 11.
  m.bus_head_pattern_ok = ::regcomp(&m.bus_head_pattern, "slot([0-9]+).head([0-9]+)", REG_EXTENDED) == 0;
  if (!m.bus_head_pattern_ok) log_msg(3, "regcomp: %m\n");
  layout_dir_scan(m.layouts);
  layout_index_print(m.layouts);
  // 9-12.
  m.loop = eventloop_new();
  if (gSignalPipe[0] >= 0) {
    eventloop_add_fd(m.loop, gSignalPipe[0], signalsReady, nullptr);
    eventloop_set_close(m.loop, gSignalPipe[0], nullptr);
  }
  eventloop_set_timer(m.loop, 0, kTickMicroseconds, mv_tick, &m);
  eventloop_start_timer(m.loop);
  // Remembered because the queries below make sense only with a connection; without one, mv_tick
  // sends the same three once the hub answers.
  const bool hub = hub_connect();
  m.frame_type = get_frame_type();
  m.slots = slotsOfFrameType(m.frame_type);
  bus_reconnect();
  // 13-19: what the hub answers arrives once the loop runs.
  if (hub) hub_query_settings();
  commitGlobals();
  detect_lanes(m.mvl);
  if (hub) hub_query_apply();
  initIngressPips();
  if (hub) hub_query_captions();
  // 20-21. The caption log and its writer, then the engine on the ring.
  captions_start(m.peers.ring_name);
  std::printf("tilecaster running\n");
  // Blocks until eventloop_quit. The captions and the devices are released only afterwards, when
  // no callback can use them any more.
  eventloop_run(m.loop);
  captions_stop();
  uio_close();
  return 0;
}

}  // namespace tilecaster
