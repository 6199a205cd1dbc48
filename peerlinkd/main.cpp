// peerlinkd: presents the remote frames of the active database as connection
// points and relays bus traffic between this frame and theirs.
//
//   -d   become a daemon
//   -v   log every level
//   -m   start in standby: nothing is loaded until the controller is active
// Settings for tests and the demo:
//   --host HOST            the local dispatcher (localhost)
//   --port N               its port (15000)
//   --databases DIR        the databases folder, a frame path
//                          (/zelk/app/tolka/node/userdata/databases/)
//   --reconnect-ms N       wait between connection attempts, local and peer (1000)
//   --password-file PATH   the local dispatcher's password, given in the login
//   --peer-password-file PATH
//                          the password the peer links give in their login at
//                          the remote frames' dispatchers
// Without a password file no password is sent. A password file that cannot be
// read ends the program.
// Unknown options are ignored.
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/util/Utilities.h"
#include "peerlinkd/BusPassword.h"
#include "peerlinkd/ZorvixInterfaceClient.h"
#include "peerlinkd/ZorvixRouterPeerManager.h"
#include "platform/Daemon.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

struct Options {
  bool daemonize = false;
  bool verbose = false;
  bool standby = false;
  std::string host = "localhost";
  int port = 15000;
  std::string databases = ZorvixInterfaceClient::kDatabasesDirectory;
  int reconnectMs = 1000;
  std::optional<std::string> password;
  std::optional<std::string> peerPassword;
  bool usable = true;  // false when a password file cannot be read
};

// The password of the file named by `option`; notes an unreadable file.
void readPasswordOption(const char* option, const char* path, std::optional<std::string>& out, bool& usable) {
  std::string password;
  if (!readPasswordFile(path, password)) {
    fprintf(stderr, "peerlinkd: %s: cannot read a password from %s\n", option, path);
    usable = false;
    return;
  }
  out = password;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  enum { kHost = 1000, kPort, kDatabases, kReconnect, kPasswordFile, kPeerPasswordFile };
  static const option longOptions[] = {{"host", required_argument, nullptr, kHost},
                                       {"port", required_argument, nullptr, kPort},
                                       {"databases", required_argument, nullptr, kDatabases},
                                       {"reconnect-ms", required_argument, nullptr, kReconnect},
                                       {"password-file", required_argument, nullptr, kPasswordFile},
                                       {"peer-password-file", required_argument, nullptr, kPeerPasswordFile},
                                       {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "dvm", longOptions, nullptr)) != -1) {
    int value = 0;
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
      case kHost:
        o.host = optarg;
        break;
      case kPort:
        if (parseLong(optarg, value) && value > 0 && value < 65536) o.port = value;
        break;
      case kDatabases:
        o.databases = optarg;
        if (!o.databases.empty() && o.databases.back() != '/') o.databases += '/';
        break;
      case kReconnect:
        if (parseLong(optarg, value) && value > 0) o.reconnectMs = value;
        break;
      case kPasswordFile:
        readPasswordOption("--password-file", optarg, o.password, o.usable);
        break;
      case kPeerPasswordFile:
        readPasswordOption("--peer-password-file", optarg, o.peerPassword, o.usable);
        break;
      default:
        break;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::setLogMaxPriority(LOG_INFO);
  const Options options = parseOptions(argc, argv);
  if (!options.usable) return 1;
  if (options.verbose) {
    zorvix::setLogMaxPriority(LOG_DEBUG);
    zlog(LOG_INFO, "verbose logging enabled.\n");
  }
  if (!zorvix::daemonizeIf(options.daemonize, "peerlinkd")) return 1;
  const zorvix::StopSignals stopSignals;

  zlog(LOG_INFO, "Zorvix Remote Interface\n");
  zlog(LOG_INFO, "Build Date: %s %s\n", __DATE__, __TIME__);
  printf("Zorvix Remote Interface\n");

  const auto reconnect = std::chrono::milliseconds(options.reconnectMs);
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
