// heritaged: attaches the maker's older QZ router family to the router: its
// control panels drive the routes, its routers appear as devices.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "heritaged/daemon/HeritagedOptions.h"
#include "heritaged/daemon/QZLegacyClient.h"
#include "heritaged/link/QZCommsLog.h"
#include "heritaged/passthrough/QZLinks.h"
#include "platform/Daemon.h"
#include "platform/Log.h"

namespace {

void handleSignal(int sig) {
  // Only async-signal-safe calls here.
  char text[32];
  const int n = snprintf(text, sizeof text, "Error: signal %d:\n", sig);
  if (n > 0) (void)!write(STDERR_FILENO, text, static_cast<size_t>(n));
}

std::atomic<int> exitStatus{0};

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::logOpen("heritaged", LOG_USER, LOG_INFO);
  heritaged::HeritagedOptions options;
  const int exitCode = heritaged::parseOptions(argc, argv, options, stderr);
  if (exitCode >= 0) return exitCode;
  if (options.daemon && daemon(1, 0) != 0) {
    std::perror("Error creating daemon. Exiting.\n");
    return 1;
  }
  // SIGINT and SIGTERM end the daemon in order; SIGPIPE only fails the write.
  zorvix::StopSignals stopSignals;
  struct sigaction action {};
  action.sa_handler = handleSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  if (options.verbose) {
    zorvix::setLogMaxPriority(LOG_DEBUG);
    zorvix::setVerbose(true);
    zorvix::zlog(LOG_INFO, "verbose logging enabled.\n");
  }
  zorvix::zlog(LOG_INFO, "QZ Interface v%d.%02d\n", 0, 1);

  static QZCommsLog packetLog;
  setQZCommsLog(&packetLog);

  auto client = std::make_unique<QZLegacyClient>("127.0.0.1", options.busPort, QZLegacyClient::kClientName,
                                                  options.hbus ? options.hbusDevice : "",
                                                  options.standby, QZLegacyClient::kDatabasesDirectory);
  if (options.hbusEchoWait.count() > 0) {
    HBusConnectionPoint::Timings timings;
    timings.echoRead = options.hbusEchoWait;
    client->setHBusTimings(timings);
  }
  QZLegacyClient* named = client.get();
  client->setLinkFactory(heritaged::makeLinkFactory(
      {options.ipsPort, options.ipsTick, options.listenAddress, [named] { return named->getFrameName(); },
       options.passthroughAllow}));
  // A standby report ends the process through the same orderly stop as a
  // signal, with status 1.
  client->setExitHandler([](int status) {
    exitStatus = status;
    kill(getpid(), SIGTERM);
  });
  if (!options.standby) client->connectToThirdPartySystem();
  client->connect();
  printf("heritaged running\n");
  stopSignals.wait();
  client->disconnect();
  client.reset();
  return exitStatus.load();
}
