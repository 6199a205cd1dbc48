// wallmaster: the multiviewer card's control daemon. It owns the card's
// settings and mv.conf, runs the event hub the head controller and its own
// card link speak on, starts tilecaster (and ancfeeder on request), serves the
// card to the card-control software and runs the 20 ms tick.
#include <getopt.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/cardlib/QlpModel.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/WallOptions.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/LinkMonitor.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/wallmaster/CardLink.h"
#include "multiviewer/wallmaster/HubCommands.h"
#include "multiviewer/wallmaster/IntervalChecks.h"
#include "multiviewer/wallmaster/MvConf.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "multiviewer/wallmaster/Processes.h"
#include "multiviewer/wallmaster/SlpAnnounce.h"
#include "platform/CommandLogRunner.h"
#include "platform/CommandRunner.h"
#include "platform/Daemon.h"
#include "platform/InstanceLock.h"
#include "platform/Log.h"

namespace {

// Brings the daemon up in one straight pass, then stays in the event loop until the loop's quit
// value is set. The command line fills Settings and the hwm before anything is started from them.
// The hub has to listen before the children and the daemon's own hub client can connect to it, and
// mv.conf is read before the card server opens. Signals, timer, hub and card server are handed the
// same loop, and the settings code works on one mv_state.
struct Settings {
  bool nofork = false;
  bool ancProducer = false;
  zorvix::wall::WallOptions own;
};

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: wallmaster [options]\n"
               "  -l, --log LEVEL       Log to syslog up to LOG_DEBUG, LOG_INFO, LOG_WARNING or LOG_ERR\n"
               "                        (any other text: LOG_WARNING); without it, to standard error\n"
               "  -b, --bist            Run the links' built-in self test at start\n"
               "  -f, --nofork          Do not start tilecaster\n"
               "  -a, --anc-producer    Start ancfeeder too\n"
               "  -h, --help            These options\n"
               "%s",
               zorvix::wall::kWallOptionsHelp);
}

// Gives the syslog priority as a number, 7 being the most talkative. LOG_WARNING needs no test of
// its own because it shares the final 4 with unknown text.
int logLevel(const char* text) {
  if (std::strcmp(text, "LOG_DEBUG") == 0) return 7;
  if (std::strcmp(text, "LOG_INFO") == 0) return 6;
  if (std::strcmp(text, "LOG_ERR") == 0) return 3;
  return 4;
}

// -1 to go on, else the exit status.
int parseCommandLine(int argc, char** argv, hwm* h, Settings& s) {
  // The daemon's own options and the shared wall options end up in one table; codes the switch
  // does not name go to own.take.
  zorvix::ProjectOptions own("wallmaster");
  zorvix::wall::addWallOptions(own, s.own);
  const auto table = own.longOptions({{"log", required_argument, nullptr, 'l'},
                                      {"bist", no_argument, nullptr, 'b'},
                                      {"nofork", no_argument, nullptr, 'f'},
                                      {"anc-producer", no_argument, nullptr, 'a'},
                                      {"help", no_argument, nullptr, 'h'}});
  // With opterr 0 and the leading colon in the option string, getopt_long prints nothing itself
  // and returns ':' for an absent value and '?' for an unknown option.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":l:bfah", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'l':
        // Takes effect while parsing goes on, so the -f notice reaches this log only if -l stands
        // before -f.
        log_open("MV", 0, LOG_LOCAL6, logLevel(optarg));
        break;
      case 'b':
        h->bist = 1;
        break;
      case 'f':
        s.nofork = true;
        log_msg(4, "nofork option - tilecaster process creation bypassed\n");
        break;
      case 'a':
        s.ancProducer = true;
        break;
      case 'h':
        usage(stdout);
        return 0;
      case ':':
      case '?':
        // optopt carries the code of the option getopt_long stopped at. Just kBad ends the start;
        // other results are passed over.
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return 1;
        // Options of the children's own (tilecaster's) are theirs to read.
        break;
      default:
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
    }
  }
  return -1;
}

// The hub's address as a client reaches it.
std::string hubClientAddress(const std::string& listen) {
  return listen == "0.0.0.0" || listen == "::" ? "127.0.0.1" : listen;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  // The nothrow form returns null instead of throwing, so the failure can be printed with the size
  // asked for.
  std::unique_ptr<hwm> h(new (std::nothrow) hwm());
  if (!h) {
    std::printf("failed to allocate %d bytes for hwm\n", static_cast<int>(sizeof(hwm)));
    return -1;
  }
  Settings s;
  const int status = parseCommandLine(argc, argv, h.get(), s);
  if (status >= 0) return status;
  // Taken after parsing, so --help still answers while another instance holds the lock.
  if (!zorvix::holdInstanceLock("wallmaster")) return 1;
  if (!s.own.recordCommands.empty())
    zorvix::setCommandRunner(std::make_shared<zorvix::CommandLogRunner>(s.own.recordCommands));
  dev_set_reply_wait(s.own.linkReply);
  uio_open();

  eventloop* loop = eventloop_new();
  if (wm_signals_install(loop) != 0) {
    log_msg(3, "wallmaster: no signal pipe: %m\n");
    return 1;
  }
  zorvix::zlog(LOG_INFO, "%s %s %s\n", kMvVersion, __TIME__, __DATE__);

  param_set_current_slot(kMvSlot);
  qlp_defaults_init();
  hwm_init_frame(h.get(), 0);
  // Static, so it starts zeroed and outlives main's locals. The pointer is handed to the
  // registrations below, which is why loop and slp_announce are filled in first.
  static mv_state mv;
  mv.loop = loop;
  mv.slp_announce = slp_file;
  register_card_params(&mv);
  install_hub_commands(&mv);
  register_link_params(h.get());
  hwm_init_hardware(h.get());

  wm_tick tick;
  // A lambda without captures converts to a plain function pointer; the hwm therefore travels
  // separately in hardware_data.
  tick.hardware = [](uint32_t count, void* model) { hwm_tick(static_cast<hwm*>(model), count); };
  tick.hardware_data = h.get();
  // The timer keeps a pointer to tick on main's stack, which holds because eventloop_run is called
  // from this same frame.
  eventloop_set_timer(loop, 0, kTickMicroseconds, interval_checks, &tick);
  eventloop_start_timer(loop);

  if (event_comm_server_at(loop, s.own.hubListen.c_str(), s.own.hubPort, 1) < 0) {  // no Nagle: short lines
    log_msg(3, "wallmaster: the hub cannot listen on %s:%d: %m\n", s.own.hubListen.c_str(), s.own.hubPort);
    return 1;
  }
  // Differs from the configured port when that is 0, so everything that connects below uses this
  // number.
  const int hubPort = event_comm_server_port();

  // The children start once the hub listens: their connections wait in the
  // kernel until the loop runs. They get this command line; a hub port the
  // system picked (--hub-port 0) is told them by a last --hub-port, which
  // their option parsing takes over the first.
  std::vector<char*> childArgv(argv, argv + argc);
  // The vector stores bare pointers, so this string and hubOption must stay alive and unchanged
  // until both children are started. With a picked port of 40123 the list ends in --hub-port
  // 40123.
  std::string pickedPort = std::to_string(hubPort);
  char hubOption[] = "--hub-port";
  if (s.own.hubPort == 0) {
    childArgv.push_back(hubOption);
    childArgv.push_back(pickedPort.data());
  }
  // An argument list ends in a null pointer, and the copy of argv stopped short of the original
  // one.
  childArgv.push_back(nullptr);
  if (!s.nofork) wm_start_child(s.own.programDir, "tilecaster", childArgv.data());
  if (s.ancProducer) {
    log_msg(4, "starting ancfeeder\n");
    wm_start_child(s.own.programDir, "ancfeeder", childArgv.data());
  }

  qlp_set_value_handlers(qlp_param_cb_handler, qlp_param_cb_handler_noisy);
  mv.hub_slot = kMvSlot;
  if (!event_comm_connect_lines(hubClientAddress(s.own.hubListen).c_str(), hubPort, loop, scl_dispatch_line))
    log_msg(3, "wallmaster: no connection to its own hub\n");
  build_card_descriptor();
  periodic_add(qlp_keepalive_tick);

  if (const int error = load_mv_conf(); error != 0) {
    // Error values other than kMvConfDamaged are errno codes that strerror can word. Either way
    // the defaults are put back, so the start goes on without a usable file.
    if (error != kMvConfDamaged)
      log_msg(4, "Error loading %s: %s. Creating default file.\n", kMvConfPath, std::strerror(error));
    reset_mv_conf();
  }

  const std::string cardHost = s.own.listen.empty() ? "0.0.0.0" : s.own.listen;
  // Opened after mv.conf is settled, so software that connects early is not shown settings from
  // before the load.
  if (qlp_start(loop, cardHost.c_str(), s.own.cardPort) < 0) {
    log_msg(3, "wallmaster: the card server cannot listen on %s:%d: %m\n", cardHost.c_str(), s.own.cardPort);
    return 1;
  }
  std::printf("wallmaster: hub on %s:%d, card server on %s:%d\n", s.own.hubListen.c_str(), hubPort, cardHost.c_str(),
              qlp_listen_port());

  eventloop_run(loop);
  // The reason is printed but does not change the exit status, which is 0 for any quit value.
  const int reason = loop->quit;
  std::printf("wallmaster: loop ended (%d)\n", reason);
  uio_close();
  return 0;
}
