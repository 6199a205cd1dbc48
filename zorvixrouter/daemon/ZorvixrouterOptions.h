#pragma once
// zorvixrouter's command line: the frame's -d (detach, keeping the working
// folder) and -v (log every priority), both optional, any other option
// character ignored, in the order given; --help (the options, exit 0); and
// the project's own
// --bus-port N (15000), --go-time-pause-ms N (1000, the start-up's pause
// before the crosspoint go-time), --fan-settle-ms N (2000, the frame
// detection's wait for the fans) and --time-scale-percent N (100: the
// manager's periodic threads but the monitor run at N % of their periods, at
// least 1 ms, and the boards' line-sync settle waits at N %) and --link-reply-ms N
// (1000: how long one wait for the link daemon's reply lasts; a loaded test
// machine's simulated link needs longer), --ip-board-network PREFIX
// (192.168.12.: the IP boards' processors sit at PREFIX followed by their
// number) and --ip-board-port N (80, their command port), --listen ADDR (the
// address the fan-unit and Krelt servers listen on; every address when not
// given), --fan-unit-port N (8877; 0: the system picks one, printed) and
// --fan-units N (32, the most fan units served at once), --krelt-port-1 N
// (9865), --krelt-port-2 N (9866) (0: the system picks one, printed) and
// --krelt-peers LIST (the comma-separated IPv4 addresses the Krelt servers
// serve; any when not given), strictly checked:
// a bad value is one error line and exit status 1.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct ZorvixrouterOptions {
  bool daemon = false;
  bool verbose = false;
  int busPort;
  std::chrono::milliseconds goTimePause{1000};
  std::chrono::milliseconds fanSettle{2000};
  size_t timeScalePercent = 100;
  // A write whose reply wait ends while the link daemon is still busy with
  // others is reported failed and sent again although it may land: the
  // wait is the link client's socket time-out, not a tenth of it, so that a
  // busy link does not turn into failures and duplicates.
  std::chrono::milliseconds linkReplyWait{1000};
  std::string ipBoardNetwork = "192.168.12.";
  int ipBoardPort = 80;
  std::string listenAddress;
  int fanUnitPort = 8877;
  size_t fanUnits = 32;
  int kreltPort1 = 9865;
  int kreltPort2 = 9866;
  std::vector<std::string> kreltPeers;

  ZorvixrouterOptions();
};

// -1 to go on, else the exit status of main. -d detaches at once (through
// `detach`, daemon(3) keeping the working folder by default; 0 on success).
int parseZorvixrouterOptions(int argc, char** argv, ZorvixrouterOptions& options, std::FILE* err = stderr,
                             int (*detach)() = nullptr);
