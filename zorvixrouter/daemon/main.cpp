// zorvixrouter: the frame device daemon. Starts the frame's hardware and the
// manager's threads, then joins the bus as connID 100 "zorvix".
#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/qsli/QSLIFrontend.h"
#include "platform/Daemon.h"
#include "platform/InstanceLock.h"
#include "platform/Log.h"
#include "zorvixrouter/daemon/ZorvixClient.h"
#include "zorvixrouter/daemon/ZorvixrouterOptions.h"

using zorvix::zlog;

namespace {
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 1;
constexpr int kBuild = 147;
}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::logOpen("zorvixrouter", LOG_LOCAL5, LOG_INFO);
  ZorvixrouterOptions options;
  const int exitCode = parseZorvixrouterOptions(argc, argv, options);
  if (exitCode >= 0) return exitCode;
  if (!zorvix::holdInstanceLock("zorvixrouter")) return 1;

  zlog(LOG_INFO, "Zorvix Connector v%d.%02d build %d\n", kVersionMajor, kVersionMinor, kBuild);
  zlog(LOG_INFO, "Build Date: %s %s\n", __DATE__, __TIME__);

  // Blocked before the manager's threads start, so that they are left to
  // the main thread.
  const zorvix::StopSignals stopSignals;
  zorvix::router::ManagerSettings settings;
  settings.goTimePause = options.goTimePause;
  settings.frameControl.fanSettleWait = options.fanSettle;
  zorvix::router::scalePeriods(settings.periods, options.timeScalePercent);
  zorvix::router::scaleBoardWaits(settings.boards, options.timeScalePercent);
  zorvix::router::scaleFrameWaits(settings.frame, settings.ipBoards, options.timeScalePercent);
  settings.ipBoards.link.network = options.ipBoardNetwork;
  settings.ipBoards.link.port = options.ipBoardPort;
  zorvix::fanunit::FanUnitSettings fanUnits;
  fanUnits.listenAddress = options.listenAddress;
  fanUnits.port = options.fanUnitPort;
  fanUnits.maxUnits = options.fanUnits;
  fanUnits.period = std::max(std::chrono::milliseconds(1), fanUnits.period * long(options.timeScalePercent) / 100);
  settings.fanUnits = fanUnits;
  for (const int port : {options.kreltPort1, options.kreltPort2})
    settings.krelt.push_back({options.listenAddress, port, options.kreltPeers});
  qsliq::FrontendSettings link;
  link.replyWait = options.linkReplyWait;
  qsliq::setFrontendSettings(link);
  std::unique_ptr<zorvix::router::ZorvixClient> client;
  try {
    client = std::make_unique<zorvix::router::ZorvixClient>("localhost", options.busPort, settings);
  } catch (const zorvix::router::ManagerStartError& e) {
    std::fprintf(stderr, "zorvixrouter: cannot run this frame: %s\n", e.what());
    zlog(LOG_CRIT, "zorvixrouter: cannot run this frame: %s\n", e.what());
    return e.status();
  }
  // No handler waits for a bus answer (the link and the boards answer on
  // their own sockets): an idle client handles what it reads without a
  // hand-over to its queue thread.
  client->setHandleOnReceiveThread(true);
  client->connect();
  std::printf("zorvixrouter running, bus port %d\n", options.busPort);
  std::fflush(stdout);
  stopSignals.wait();
  zlog(LOG_INFO, "zorvixrouter: stopping\n");
  client->close();
  client->waitTillComplete();
  client.reset();
  return 0;
}
