// peerlinkd: presents the remote frames of the active database as connection
// points and relays bus traffic between this frame and theirs.
//
// The frame's options (-d, -v, -m) and the project's own, listed by --help
// (kUsage below); unknown options are ignored, and a bad value of the
// project's options is one error line and exit status 1. Without a password
// file no password is sent.
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/client/BusPassword.h"
#include "common/peer/ZorvixRouterPeerManager.h"
#include "peerlinkd/ZorvixInterfaceClient.h"
#include "platform/Daemon.h"
#include "platform/Log.h"
#include "platform/Options.h"

using zorvix::zlog;

namespace {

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

struct Options {
  bool daemonize = false;
  bool verbose = false;
  bool standby = false;
  std::string host = "localhost";
  int port = zorvix::kBusPort;
  std::string databases = ZorvixInterfaceClient::kDatabasesDirectory;
  std::chrono::milliseconds reconnect{1000};
  std::optional<std::string> password;
  std::optional<std::string> peerPassword;
};

// -1 to go on, else the exit status of main: 1 after a bad value (reported),
// 0 after --help.
int parseOptions(int argc, char** argv, Options& o) {
  zorvix::ProjectOptions own("peerlinkd");
  own.addText("bus-host", o.host);
  own.addPort("bus-port", o.port);
  own.addPath("databases", o.databases);
  own.addMilliseconds("reconnect-ms", o.reconnect);
  own.addCustom("password-file", passwordFileOption(o.password));
  own.addCustom("peer-password-file", passwordFileOption(o.peerPassword));
  const std::vector<option> table = own.longOptions({{"help", no_argument, nullptr, kHelp}});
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
  if (o.databases.back() != '/') o.databases += '/';
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::setLogMaxPriority(LOG_INFO);
  Options options;
  const int exitCode = parseOptions(argc, argv, options);
  if (exitCode >= 0) return exitCode;
  if (options.verbose) {
    zorvix::setLogMaxPriority(LOG_DEBUG);
    zlog(LOG_INFO, "verbose logging enabled.\n");
  }
  if (!zorvix::daemonizeIf(options.daemonize, "peerlinkd")) return 1;
  const zorvix::StopSignals stopSignals;

  zlog(LOG_INFO, "Zorvix Remote Interface\n");
  zlog(LOG_INFO, "Build Date: %s %s\n", __DATE__, __TIME__);
  printf("Zorvix Remote Interface\n");

  const auto reconnect = options.reconnect;
  ZorvixInterfaceClient client(options.host, options.port, "zorvixRemote", options.standby, options.databases);
  client.setReconnectPeriod(reconnect);
  client.setPassword(options.password);
  ZorvixRouterPeerManager peers("zorvixInterfacePeer", &client);
  peers.setPeerReconnectPeriod(reconnect);
  peers.setPeerPassword(options.peerPassword);
  client.setPeerManager(&peers);
  // Loaded before the client runs, so that no master-state change on the
  // client's thread can race the first load.
  if (!options.standby) client.loadActiveDatabase();
  client.connect();

  stopSignals.wait();
  zlog(LOG_INFO, "peerlinkd: stopping\n");
  client.close();
  client.unloadActiveDatabase();
  return 0;
}
