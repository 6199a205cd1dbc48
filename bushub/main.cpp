// bushub: the dispatcher of the internal message bus.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "bushub/DispatcherOptions.h"
#include "bushub/TolkaServerThread.h"
#include "common/log/RollingLog.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// Where the peer frames (the -u peer and those set over "system.connection")
// join in: the peer manager is handed the server as its forwarder, connects
// its peers, and is registered with setPeerManager. Not part of this build.
void startPeerManager(const DispatcherSettings& settings, TolkaServerThread& server) {
  for (const auto& host : settings.peerHosts) {
    zlog(LOG_WARNING, "bushub: peer links are not built in; -u %s ignored\n", host.c_str());
  }
}

// Where the scheduler of timed messages joins in: built on
// "/zelk/etc/scheduler" with the server, reloaded from disk and started before
// the server, and registered with setScheduler. Until then timed messages
// are routed at once.
void startScheduler(TolkaServerThread& server) {}

}  // namespace

int main(int argc, char** argv) {
  // The progress lines go out whole even when stdout is a file or a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  zorvix::setLogMaxPriority(LOG_INFO);
  DispatcherSettings settings;
  if (!parseDispatcherOptions(argc, argv, settings)) return 1;
  if (settings.daemonize && daemon(1, 0) != 0) {
    zlog(LOG_CRIT, "TolkaDispatcher daemon error: %s\n", strerror(errno));
    return 1;
  }
  // Ctrl-C and SIGTERM end the dispatcher cleanly; the threads started below
  // inherit the blocked mask and leave the signals to the main thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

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
  startPeerManager(settings, *server);
  startScheduler(*server);
  if (!server->start()) {
    zlog(LOG_CRIT, "bushub: could not start the server thread\n");
    return 1;
  }

  // Wait for the server to end by itself (profile mode) or for a stop signal.
  while (!server->hasEnded()) {
    timespec wait{0, 200 * 1000 * 1000};
    if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) {
      zlog(LOG_INFO, "bushub: stopping\n");
      server->end();
      break;
    }
  }
  server->join();
  server.reset();
  fflush(stdout);
  return 0;
}
