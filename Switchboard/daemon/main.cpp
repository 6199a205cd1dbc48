// Switchboard: the route controller. Keeps route status, protects and
// destination follows in the SRAM, serves "route", "db" and "tally" on the
// bus, and offers maintenance modes on the command line (clear, load, print).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "Switchboard/daemon/SRAM.h"
#include "Switchboard/daemon/StatusFile.h"
#include "Switchboard/daemon/SwitchboardDaemonClient.h"
#include "Switchboard/daemon/SwitchboardOptions.h"
#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/DestFollowStatus.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "common/util/Utilities.h"
#include "platform/Daemon.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 0;

void clearStep(const std::string& mode, RouteStatus& routeStatus, DestFollowStatus* follows) {
  auto clearRoutes = [&](const char* what, int clearMode) {
    std::printf("%s", what);
    std::fflush(stdout);
    routeStatus.clear(clearMode);
    std::printf("Done.\n");
  };
  if (mode == "status") clearRoutes("Clearing Status...", 0);
  if (mode == "protect") clearRoutes("Clearing Protects...", 1);
  if (mode == "all") clearRoutes("Clearing Status & Protects...", 2);
  if ((mode == "destFollow" || mode == "all") && follows != nullptr) {
    std::printf("Clearing destFollows...");
    std::fflush(stdout);
    follows->clearAll();
    std::printf("Done.\n");
  }
  std::fflush(stdout);
}

[[noreturn]] void loadMode(const std::string& file, RouteStatus& routeStatus) {
  std::printf("loading status from %s\n", file.c_str());
  std::fflush(stdout);
  try {
    statusfile::load(file, routeStatus);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error loading route status: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
  std::printf("OK \n");
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::setLogMaxPriority(LOG_INFO);
  SwitchboardOptions options;
  const int exitCode = parseSwitchboardOptions(argc, argv, options);
  if (exitCode >= 0) return exitCode;

  zlog(LOG_INFO, "Switchboard v%d.%02d\n", kVersionMajor, kVersionMinor);
  SRAM sram;

  // Without its partition the route status would be written past the
  // memory's end: refuse to start.
  const SRAMRegion statusRegion = sram.partition("routeStatus");
  if (statusRegion.empty()) {
    std::fprintf(stderr, "Switchboard: the SRAM (%zu bytes) holds no routeStatus partition; not starting\n",
                 sram.size());
    zlog(LOG_CRIT, "Switchboard: the SRAM (%zu bytes) holds no routeStatus partition; not starting\n", sram.size());
    return 1;
  }
  FixedSizeSRAMRouteStatus routeStatus(statusRegion.data, statusRegion.size, FixedSizeSRAMRouteStatus::kDestinations,
                                       FixedSizeSRAMRouteStatus::kLevels);

  std::unique_ptr<DestFollowStatus> follows;
  const SRAMRegion followRegion = sram.partition("destFollow");
  try {
    follows = std::make_unique<DestFollowStatus>(followRegion.data, followRegion.size);
  } catch (const std::exception& e) {
    zlog(LOG_ERR, "Error allocating SRAM for dest follow status: %s", e.what());
  }

  clearStep(options.clearMode, routeStatus, follows.get());
  if (!options.loadFile.empty()) loadMode(options.loadFile, routeStatus);
  if (options.quit) return 0;

  if (options.listsDirectory.empty()) options.listsDirectory = SwitchboardOptions::kDefaultListsDirectory;
  if (options.databasesDirectory.empty()) options.databasesDirectory = SwitchboardOptions::kDefaultDatabasesDirectory;
  auto database =
      std::make_unique<SwitchboardDB>(options.listsDirectory, options.databasesDirectory, std::move(follows));

  if (options.print) {
    std::fprintf(stderr, "Printing SRAM status to stdout\n");
    std::printf("%s\n", jsonToString(statusfile::report(*database, routeStatus), true).c_str());
    std::fflush(stdout);
    std::exit(0);
  }

  // SIGINT and SIGTERM end the daemon in order; blocked before the client's
  // threads start, so that they are left to the main thread.
  const zorvix::StopSignals stopSignals;
  auto client = std::make_unique<SwitchboardDaemonClient>("localhost", options.busPort, "Switchboard", *database,
                                                          routeStatus, options.queueDepth, options.maxWorkers,
                                                          options.tallyResendPeriod, options.setPause);
  // Takes whose outcome was unknown when the daemon last ended are
  // re-asserted once it is connected.
  const SRAMRegion marks = sram.partition("takeMarks");
  if (marks.empty() || !client->takes().persistUnsettled(reinterpret_cast<uint32_t*>(marks.data),
                                                         marks.size / sizeof(uint32_t),
                                                         FixedSizeSRAMRouteStatus::kDestinations,
                                                         FixedSizeSRAMRouteStatus::kLevels)) {
    zlog(LOG_WARNING, "Switchboard: takes in flight are not kept across restarts (no SRAM room)\n");
  }
  // Its handlers never wait on the bus (takes go to the workers): an idle
  // client handles what it reads without a hand-over.
  client->setHandleOnReceiveThread(true);
  client->connect();
  std::printf("Switchboard running, bus port %d\n", options.busPort);
  std::fflush(stdout);
  stopSignals.wait();
  zlog(LOG_INFO, "Switchboard: stopping\n");
  client->close();
  client->waitTillComplete();
  client.reset();
  database.reset();
  return 0;
}
