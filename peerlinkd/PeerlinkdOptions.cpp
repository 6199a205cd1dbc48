/*
 * Turns the command line into a PeerlinkdOptions, whose own defaults stand wherever an option is
 * not given. The single letters and help are handled in the switch, while the project's long
 * options are registered against the struct's fields and handed to take() as getopt_long meets
 * them. The result tells main whether to go on or which status to exit with.
 */
#include "peerlinkd/PeerlinkdOptions.h"

#include <getopt.h>

#include <cstdio>
#include <vector>

#include "common/client/BusPassword.h"

namespace {

// The defaults in parentheses are plain text, so they have to be changed together with the
// initialisers in PeerlinkdOptions.
const char kUsage[] =
    "Usage: peerlinkd [options]\n"
    "  -d                           Run as daemon\n"
    "  -v                           Log every level\n"
    "  -m                           Start in standby: nothing is loaded until the controller is active\n"
    "  --help                       Show this help\n"
    "  --bus-host <host>            The local dispatcher (localhost)\n"
    "  --bus-port <port>            Its port (15000)\n"
    "  --databases <dir>            The databases folder, a frame path\n"
    "                               (/zelk/app/tolka/node/userdata/databases/)\n"
    "  --reconnect-ms <ms>          Wait between connection attempts, local and peer (1000)\n"
    "  --password-file <path>       The local dispatcher's password, given in the login (a host path)\n"
    "  --peer-password-file <path>  The password the peer links give at the remote frames'\n"
    "                               dispatchers (a host path)\n";

// -h is none of the frame's options, so help is --help.
constexpr int kHelp = 'h';

}  // namespace

int parsePeerlinkdOptions(int argc, char** argv, PeerlinkdOptions& o) {
  zorvix::ProjectOptions own("peerlinkd");
  own.addText("bus-host", o.host);
  own.addPort("bus-port", o.port);
  own.addPath("databases", o.databases);
  own.addMilliseconds("reconnect-ms", o.reconnect);
  own.addCustom("password-file", passwordFileOption(o.password));
  own.addCustom("peer-password-file", passwordFileOption(o.peerPassword));
  const std::vector<option> table = own.longOptions({{"help", no_argument, nullptr, kHelp}});
  // Silences getopt_long's own message for an unknown option, which then comes back as '?' and
  // reaches the default case below.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "dvm", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd':
        o.daemonize = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'm':
        o.standby = true;
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        return 0;
      default:
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
        break;
    }
  }
  // "/data/db" becomes "/data/db/", because the client appends the database's name without a
  // separator.
  if (o.databases.back() != '/') o.databases += '/';
  return -1;
}

