// bushub: the dispatcher of the internal message bus.
#include <chrono>
#include <cstdio>
#include <memory>

#include "bushub/DispatcherOptions.h"
#include "bushub/DispatcherPeerLinks.h"
#include "bushub/EventScheduler.h"
#include "bushub/TolkaServerThread.h"
#include "common/log/RollingLog.h"
#include "platform/Daemon.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

constexpr const char* kSchedulerDirectory = "/zelk/etc/scheduler";

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::setLogMaxPriority(LOG_INFO);
  DispatcherSettings settings;
  const int exitCode = parseDispatcherOptions(argc, argv, settings);
  if (exitCode >= 0) return exitCode;
  if (!zorvix::daemonizeIf(settings.daemonize, "TolkaDispatcher")) return 1;
  // Ctrl-C and SIGTERM end the dispatcher cleanly; the threads started below
  // inherit the blocked mask and leave the signals to the main thread.
  const zorvix::StopSignals stopSignals;

  zlog(LOG_INFO, "Starting Dispatcher. Build Date: %s %s\n", __DATE__, __TIME__);
  printf("Starting Dispatcher. Build Date: %s %s\n", __DATE__, __TIME__);
  if (settings.profile) {
    printf("*****PROFILE MODE ENABLED. WILL SELF DESTRUCT*******\n");
    zlog(LOG_INFO, "*****PROFILE MODE ENABLED. WILL SELF DESTRUCT*******");
  }

  RollingLog::Options logOptions;
  if (settings.packetLogSize != 0) logOptions.sizeLimit = settings.packetLogSize;
  RollingLog packetLog("tlk_packets", logOptions);

  auto server = std::make_unique<TolkaServerThread>(settings, &packetLog);

  // The peer frames: the -u peers only; those set over "system.connection"
  // are written to the container but not read back at start.
  auto peers = std::make_unique<DispatcherPeerLinks>(settings, *server);
  server->setPeerManager(peers.get());
  peers->addStartupPeers(settings.peerHosts);

  // Reloaded and running before the server: messages already due go out
  // before any client can be connected.
  auto scheduler = std::make_unique<EventScheduler>(kSchedulerDirectory, *server);
  scheduler->recreateFromDisk();
  if (!scheduler->start()) {
    zlog(LOG_CRIT, "bushub: could not start the scheduler thread\n");
    return 1;
  }
  server->setScheduler(scheduler.get());

  if (!server->start()) {
    zlog(LOG_CRIT, "bushub: could not start the server thread\n");
    scheduler->end();
    scheduler->join();
    return 1;
  }

  // Wait for the server to end by itself (profile mode) or for a stop signal.
  while (!server->hasEnded()) {
    if (stopSignals.waitFor(std::chrono::milliseconds(200))) {
      zlog(LOG_INFO, "bushub: stopping\n");
      server->end();
      break;
    }
  }
  server->join();
  // Everything that routes through the server stops before it goes: the
  // scheduler, then the peer links (whose threads hand messages in).
  scheduler->end();
  scheduler->join();
  peers.reset();
  server->setPeerManager(nullptr);
  server->setScheduler(nullptr);
  scheduler.reset();
  server.reset();
  fflush(stdout);
  return 0;
}
