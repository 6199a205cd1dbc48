#pragma once
// The project's own options of the multiviewer card's programs. wallmaster
// parses them, and tilecaster, which is started with wallmaster's command
// line, parses the same table, so either program accepts the other's.
#include <chrono>
#include <string>

#include "platform/Options.h"

namespace zorvix::wall {

struct WallOptions {
  int hubPort = 6667;                 // --hub-port: the event hub
  std::string hubListen = "127.0.0.1";  // --hub-listen: the hub's address
  int cardPort = 5255;                // --card-port: the card protocol server
  std::string listen;                 // --listen: the card server's address; empty: every address
  int busPort = kBusPort;             // --bus-port: tilecaster's message bus
  std::string programDir;             // --program-dir: where the children are; empty: the working directory
  std::string ringName = "/anctest";  // --ring-name: the link daemon's shared-memory ring
  // --link-reply-ms: one wait for the link daemon's reply. A second: the
  // head controller's DDR writes queue behind every other client of the
  // link, and on a loaded controller 100 ms is often not enough.
  std::chrono::milliseconds linkReply{1000};
  std::string recordCommands;         // --record-commands: log commands to FILE instead of running them
  std::chrono::milliseconds applyWait{2000};  // --apply-wait-ms: tilecaster's pause in a global apply
};

// Adds the table to `own`; the values land in `options`.
void addWallOptions(ProjectOptions& own, WallOptions& options);

// The lines --help prints for the table.
extern const char kWallOptionsHelp[];

}  // namespace zorvix::wall
