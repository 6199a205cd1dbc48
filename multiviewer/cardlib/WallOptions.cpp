/*
 * Ties the command-line option names to the fields of WallOptions and holds the help text printed
 * for them. The names stand in both the table and the text, so a new option needs an entry in
 * each.
 */
#include "multiviewer/cardlib/WallOptions.h"

namespace zorvix::wall {

// The defaults in brackets are written out by hand and do not follow the initialisers in
// WallOptions; a changed default has to be changed here as well.
const char kWallOptionsHelp[] =
    "  --hub-port N          Port of the event hub (6667)\n"
    "  --hub-listen ADDR     Address the event hub listens on (127.0.0.1)\n"
    "  --card-port N         Port of the card protocol server (5255)\n"
    "  --listen ADDR         Address the card protocol server listens on (every address)\n"
    "  --bus-port N          Port of the message bus (15000)\n"
    "  --program-dir PATH    Folder of the programs started as children (the working directory)\n"
    "  --ring-name NAME      Shared-memory name of the link daemon's ring (/anctest)\n"
    "  --link-reply-ms N     How long one wait for the link daemon's reply lasts (1000)\n"
    "  --record-commands FILE  Write the commands that would run to FILE instead of running them\n"
    "  --apply-wait-ms N     How long a global settings apply waits before blanking the heads (2000)\n";

// The fields are handed over as destinations, so `o` has to outlive the parsing.
void addWallOptions(ProjectOptions& own, WallOptions& o) {
  own.addPort("hub-port", o.hubPort, /*zeroPicksFree=*/true);
  own.addNumericAddress("hub-listen", o.hubListen);
  own.addPort("card-port", o.cardPort, /*zeroPicksFree=*/true);
  own.addNumericAddress("listen", o.listen);
  own.addPort("bus-port", o.busPort);
  own.addPath("program-dir", o.programDir);
  own.addSharedMemoryName("ring-name", o.ringName);
  own.addMilliseconds("link-reply-ms", o.linkReply, 1);
  own.addPath("record-commands", o.recordCommands);
  own.addMilliseconds("apply-wait-ms", o.applyWait, 0);
}

}  // namespace zorvix::wall
