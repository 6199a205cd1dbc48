// protobridge: lets outside router controllers and tally displays drive and
// follow the router through their own protocols.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/Daemon.h"
#include "platform/Log.h"
#include "protobridge/daemon/ProtobridgeOptions.h"
#include "protobridge/daemon/ThirdPartyTolkInternalClient.h"
#include "protoframework/ThirdPartyCommsLog.h"

namespace {

void on_signal(int sig) {
  // Only async-signal-safe calls here.
  char text[32];
  const int n = snprintf(text, sizeof text, "Ignored: signal %d:\n", sig);
  if (n > 0) (void)!write(STDOUT_FILENO, text, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::logOpen("protobridge", LOG_USER, LOG_INFO);
  protobridge::ProtobridgeOptions options;
  const int exitCode = protobridge::parseOptions(argc, argv, options, stderr);
  if (exitCode >= 0) return exitCode;
  if (options.daemon && daemon(1, 0) != 0) {
    std::perror("Error creating daemon. Exiting.\n");
    return 1;
  }
  // SIGINT and SIGTERM end the bridge in order; SIGPIPE only fails the write.
  zorvix::StopSignals stopSignals;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  if (options.verbose) {
    zorvix::setLogMaxPriority(LOG_DEBUG);
    zorvix::setVerbose(true);
    zorvix::zlog(LOG_INFO, "verbose logging enabled.\n");
  }
  zorvix::zlog(LOG_INFO, "protobridge v%d.%02d\n", 0, 1);

  static ThirdPartyCommsLog packetLog;
  setThirdPartyCommsLog(&packetLog);

  auto client = std::make_unique<ThirdPartyTolkInternalClient>(
      "127.0.0.1", options.busPort, ThirdPartyTolkInternalClient::kClientName, options.standby,
      ThirdPartyTolkInternalClient::kDatabasesDirectory);
  client->setListenAddress(options.listenAddress);
  // The protocols' own threads talk to the controllers; no bus handler waits
  // for a bus answer that another handler would give (an Ember+ tree
  // rebuilt from a handler waits out its label and status steps either way).
  client->setHandleOnReceiveThread(true);
  client->connect();
  if (!options.standby) client->connectToThirdPartySystem();
  printf("protobridge running\n");
  stopSignals.wait();
  client->disconnect();
  client.reset();
  return 0;
}
