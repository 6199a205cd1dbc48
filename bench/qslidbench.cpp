// Link daemon round trips: starts the built QSLIDaemon over the simulated
// module under a scratch root and measures, through the real client,
// one-word reads per second from one thread and words per second of
// 512-word reads, with p50/p99 round-trip times and the daemon's CPU time
// (user and system) per round trip, which a loaded machine sways less.
//
//   qslidbench [--seconds S | --round-trips N] [--daemon PATH] [--under "PROGRAM ARGS"]
//
// --round-trips makes each run a fixed number of round trips instead of a
// time, so that instruction counts per request compare (DaemonCommand.h for
// the other two).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "bench/DaemonCommand.h"
#include "bench/ProcessUsage.h"
#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

void run(qsliq::Frontend& client, pid_t daemon, uint32_t words, double seconds, long roundTrips) {
  std::vector<uint32_t> buffer(words);
  std::vector<double> us;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto started = Clock::now();
  const takeroad::Usage before = takeroad::usageOf(daemon);
  int failures = 0;
  while (roundTrips > 0 ? long(us.size()) < roundTrips : Clock::now() < end) {
    const auto t0 = Clock::now();
    if (client.transfer(1, 0, 5, 0, buffer.data(), words, false) != 0) ++failures;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double daemonUs = (takeroad::usageOf(daemon).cpuMs - before.cpuMs) * 1000 / double(us.size());
  std::sort(us.begin(), us.end());
  const double rate = double(us.size()) / elapsed;
  printf("%4u-word reads: %9.0f round trips/s  %11.0f words/s  p50 %7.1f us  p99 %7.1f us  daemon CPU %5.2f us  "
         "failures %d\n",
         words, rate, rate * words, us[us.size() / 2], us[us.size() * 99 / 100], daemonUs, failures);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  long roundTrips = 0;
  zorvix::bench::DaemonCommand command(std::string(ZORVIX_BINARY_DIR) + "/link/QSLIDaemon/QSLIDaemon");
  for (int i = 1; i + 1 < argc; ++i) {
    if (command.parse(argc, argv, i)) continue;
    if (!strcmp(argv[i], "--seconds")) seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--round-trips")) roundTrips = atol(argv[++i]);
  }
  zorvix::testkit::ScratchRoot root;
  root.write("/sim/link/frame.conf", "frame-code 10\nactive-lanes 0x3FFFFF\n");
  zorvix::testkit::makeDirs(root.path("/tmp"));
  const int keyBase = 0x53000000 + (getpid() % 100000) * 32;
  const std::string ring = "/anctest.bench." + std::to_string(getpid());
  {
    zorvix::testkit::ChildProcess daemon(
        command.argv({"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name", ring}),
        root.dir(), root.path("/daemon.out"));
    // A daemon under valgrind takes a while to start.
    if (daemon.waitForOutput(std::regex("(QSLI serving)"), std::chrono::milliseconds(60000)).empty()) {
      fprintf(stderr, "QSLIDaemon did not start:\n%s\n", daemon.output().c_str());
      return 1;
    }
    qsliq::Frontend client;
    run(client, daemon.pid(), 1, seconds, roundTrips);
    run(client, daemon.pid(), 512, seconds, roundTrips);
  }
  qsliusr_remove_semaphores(keyBase);
  return 0;
}
