// peerlinkd: presents the remote frames of the active database as connection
// points and relays bus traffic between this frame and theirs.
//
// Its options: PeerlinkdOptions.h.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/peer/ZorvixRouterPeerManager.h"
#include "peerlinkd/PeerlinkdOptions.h"
#include "peerlinkd/ZorvixInterfaceClient.h"
#include "platform/Daemon.h"
#include "platform/Log.h"

using zorvix::zlog;

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::setLogMaxPriority(LOG_INFO);
  PeerlinkdOptions options;
  const int exitCode = parsePeerlinkdOptions(argc, argv, options);
  if (exitCode >= 0) return exitCode;
  if (options.verbose) {
    zorvix::setLogMaxPriority(LOG_DEBUG);
    zorvix::setVerbose(true);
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
