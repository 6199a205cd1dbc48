// peerlinkd: presents the remote frames of the active database as connection
// points and relays bus traffic between this frame and theirs.
//
//   -d   become a daemon
//   -v   log every level
//   -m   start in standby: nothing is loaded until the controller is active
// Unknown options are ignored. Settings for tests and the demo (the
// project's own options: a bad value is one error line and exit status 1):
//   --bus-host HOST        the local dispatcher (localhost)
//   --bus-port N           its port (15000)
//   --databases DIR        the databases folder, a frame path
//                          (/zelk/app/tolka/node/userdata/databases/)
//   --reconnect-ms N       wait between connection attempts, local and peer (1000)
//   --password-file PATH   the local dispatcher's password, given in the login
//                          (a host path)
//   --peer-password-file PATH
//                          the password the peer links give in their login at
//                          the remote frames' dispatchers (a host path)
// Without a password file no password is sent.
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

// False after a bad value (reported).
bool parseOptions(int argc, char** argv, Options& o) {
  zorvix::ProjectOptions own("peerlinkd");
  own.addText("bus-host", o.host);
  own.addPort("bus-port", o.port);
  own.addPath("databases", o.databases);
  own.addMilliseconds("reconnect-ms", o.reconnect);
  own.addCustom("password-file", passwordFileOption(o.password));
  own.addCustom("peer-password-file", passwordFileOption(o.peerPassword));
  const std::vector<option> table = own.longOptions();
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
      default:
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return false;
        break;
    }
  }
  if (o.databases.back() != '/') o.databases += '/';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::setLogMaxPriority(LOG_INFO);
  Options options;
  if (!parseOptions(argc, argv, options)) return 1;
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
