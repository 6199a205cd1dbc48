// What a SW-P-08 take costs on the whole road, beside the least the same
// hops cost on this machine, in one run.
//
//   takefloor [--count N] [--warmup N] [--rate N] [--salvos N] [--hops N] [--paced N] [--link-trips N]
//             [--before BUILD_DIR]
//
// The floor: p50 of --hops bare round trips each: loopback TCP (an echo
// thread), a unix datagram pair (an echo thread), bushub (one client to
// another and back through the dispatcher), a relay process that sends
// back whatever it reads, and the link daemon (a one-word register read
// through QSLIDaemon over the simulated boards, with the link client). A take
// crosses one TCP round trip (controller and protobridge), three bushub round
// trips (protobridge and Switchboard, Switchboard and the tie-line stand-in,
// the stand-in and zorvixrouter) and --link-trips link round trips
// (zorvixrouter and the link daemon): the floor chain. The hops are timed
// back to back, and again --paced times each at the takes' --rate, where
// the threads sleep between round trips as the road's do between takes;
// the paced chain is shown beside the floor for comparison only.
//
// The road: probelbench --frame's whole road on the simulated FR2 with
// Switchboard's pause 0: --count connects to CONNECTED at --rate per second
// after --warmup, with the CPU time (utime + stime) and the voluntary and
// involuntary context switches of bushub, protobridge, Switchboard,
// tielinesim, zorvixrouter and QSLIDaemon over them, per take (voluntary
// switches are waits and hand-overs, involuntary ones preemptions); then
// --salvos stored salvos of 1,024 crosspoints, and as many with
// Switchboard's 10 ms pause on a second road. With --before, the road runs
// first from the programs of another build tree (e.g. main's), so that
// both stand side by side under the same load.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/TakeRoad.h"
#include "common/qsli/QSLIFrontend.h"
#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/LoopbackConnect.h"
#include "tests/system/tests/FrameChain.h"

using Clock = std::chrono::steady_clock;
using takeroad::percentile;

namespace {

constexpr size_t kPingBytes = 64;

struct Options {
  int count = 1000;
  int warmup = 50;
  double rate = 100;
  int salvos = 20;
  int hops = 2000;
  int paced = 200;
  int linkTrips = 8;
  std::string before;
};

// Round trip times in milliseconds of `count` calls of `roundTrip`, each
// starting `gap` after the one before (back to back when zero); empty when
// one fails.
std::vector<double> timeRoundTrips(int count, Clock::duration gap, const std::function<bool()>& roundTrip) {
  std::vector<double> ms;
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (gap > Clock::duration::zero()) {
      std::this_thread::sleep_until(next);
      next += gap;
    }
    const auto start = Clock::now();
    if (!roundTrip()) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

bool sendAll(int fd, const char* bytes, size_t size) {
  return ::send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool receiveAll(int fd, char* bytes, size_t size) {
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A ping of kPingBytes over `fd` and its echo back.
bool pingStream(int fd) {
  char ping[kPingBytes] = {1};
  char echo[kPingBytes];
  return sendAll(fd, ping, sizeof ping) && receiveAll(fd, echo, sizeof echo);
}

void noDelay(int fd) {
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

std::vector<double> tcpRoundTrips(int count, Clock::duration gap) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0) return {};
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread echo([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    noDelay(fd);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) sendAll(fd, buffer, static_cast<size_t>(n));
    ::close(fd);
  });
  const int fd = zorvix::testkit::connectLoopback(ntohs(address.sin_port));
  noDelay(fd);
  std::vector<double> ms = timeRoundTrips(count, gap, [fd] { return pingStream(fd); });
  ::close(fd);
  echo.join();
  ::close(listener);
  return ms;
}

std::vector<double> datagramRoundTrips(int count, Clock::duration gap) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  std::thread echo([fd = pair[1]] {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      if (buffer[0] == 0) break;  // the end
      ::send(fd, buffer, static_cast<size_t>(n), 0);
    }
  });
  std::vector<double> ms = timeRoundTrips(count, gap, [fd = pair[0]] {
    char ping[kPingBytes] = {1};
    char echo[kPingBytes];
    return ::send(fd, ping, sizeof ping, 0) == sizeof ping && ::recv(fd, echo, sizeof echo, 0) == sizeof echo;
  });
  const char end[1] = {0};
  ::send(pair[0], end, 1, 0);
  echo.join();
  ::close(pair[0]);
  ::close(pair[1]);
  return ms;
}

std::vector<double> relayRoundTrips(int count, Clock::duration gap) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::ProgramProcess relay(root, "bench/hoprelay", {}, "relay listening on port (\\d+)");
  const int fd = zorvix::testkit::connectLoopback(std::stoi(relay.readyText()));
  if (fd < 0) return {};
  noDelay(fd);
  std::vector<double> ms = timeRoundTrips(count, gap, [fd] { return pingStream(fd); });
  ::close(fd);
  relay.waitExit();
  return ms;
}

// A one-word register read of the frame FPGA through the link daemon and its
// reply, as zorvixrouter makes them.
std::vector<double> linkRoundTrips(int count, Clock::duration gap) {
  const int keyBase = 0x5A000000 + (getpid() % 100000) * 32;
  std::vector<double> ms;
  {
    zorvix::testkit::ScratchRoot root;
    root.write("/sim/link/frame.conf", "frame-code 10\nactive-lanes 0x3FFFFF\n");
    zorvix::testkit::makeDirs(root.path("/tmp"));
    const std::string ring = "/anctest.floor." + std::to_string(getpid());
    zorvix::testkit::ProgramProcess link(
        root, "link/QSLIDaemon/QSLIDaemon",
        {"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name", ring},
        "QSLI serving");
    qsliq::Frontend client;
    ms = timeRoundTrips(count, gap, [&client] {
      uint32_t word = 0;
      return client.transfer(0, 0, 150, 513, &word, 1, false) == 0;
    });
  }
  qsliusr_remove_semaphores(keyBase);
  return ms;
}

// One client to another through the dispatcher and back.
std::vector<double> bushubRoundTrips(int count, Clock::duration gap) {
  bustest::BushubProcess hub;
  bustest::RawClient ping(hub.port());
  bustest::RawClient pong(hub.port());
  ping.loginOk(1001, "ping");
  pong.loginOk(1002, "pong");
  pong.subscribe({"bench.ping"});
  ping.subscribe({"bench.pong"});
  const auto on = [](const char* path) { return [path](TolkInternalMessage& m) { return m.header.path == path; }; };
  return timeRoundTrips(count, gap, [&] {
    return ping.sendParts("NOT", "bench.ping", 1001, 1002) && pong.waitFor(on("bench.ping")) &&
           pong.sendParts("NOT", "bench.pong", 1002, 1001) && ping.waitFor(on("bench.pong"));
  });
}

struct Floor {
  double tcp = 0;
  double datagram = 0;
  double bushub = 0;
  double relay = 0;
  double link = 0;
  double chain = 0;
  double pacedChain = 0;  // the same chain from the hops paced at the rate
};

std::optional<Floor> measureFloor(const Options& options) {
  const struct {
    const char* what;
    std::function<std::vector<double>(int, Clock::duration)> run;
    double Floor::*field;
  } hops[] = {{"loopback TCP round trip", tcpRoundTrips, &Floor::tcp},
              {"unix datagram round trip", datagramRoundTrips, &Floor::datagram},
              {"bushub round trip (client to client and back)", bushubRoundTrips, &Floor::bushub},
              {"relay process round trip", relayRoundTrips, &Floor::relay},
              {"link daemon round trip (one-word read)", linkRoundTrips, &Floor::link}};
  const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
  Floor floor;
  Floor paced;
  std::printf("%-48s %8s %8s %10s\n", "bare hops", "p50 ms", "p99 ms", "paced p50");
  for (const auto& hop : hops) {
    const std::vector<double> ms = hop.run(options.hops, Clock::duration::zero());
    const std::vector<double> pacedMs = hop.run(options.paced, gap);
    if (ms.empty() || pacedMs.empty()) {
      std::fprintf(stderr, "takefloor: the %s failed\n", hop.what);
      return std::nullopt;
    }
    floor.*hop.field = percentile(ms, 0.50);
    paced.*hop.field = percentile(pacedMs, 0.50);
    std::printf("%-48s %8.3f %8.3f %10.3f\n", hop.what, percentile(ms, 0.50), percentile(ms, 0.99),
                percentile(pacedMs, 0.50));
  }
  const auto chainOf = [&options](const Floor& f) { return f.tcp + 3 * f.bushub + options.linkTrips * f.link; };
  floor.chain = chainOf(floor);
  floor.pacedChain = chainOf(paced);
  std::printf("%-48s %8.3f %8s %10.3f   (1 TCP + 3 bushub + %d link round trips)\n", "floor chain of a take",
              floor.chain, "", floor.pacedChain, options.linkTrips);
  return floor;
}

struct Road {
  double takeP50 = 0;
  double takeP99 = 0;
  double cpuMsPerTake = 0;
  double switchesPerTake = 0;
  double voluntaryPerTake = 0;
  double salvoP50 = 0;
  double salvoP99 = 0;
  double pausedSalvoP50 = 0;
  double pausedSalvoP99 = 0;
};

std::optional<Road> runRoad(const Options& options, const std::string& label) {
  Road road;
  {
    systemtest::FrameChain chain(takeroad::frameBenchChain({"--set-pause-ms", "0"}));
    takeroad::UsageMeter meter;
    meter.add("bushub", chain.hub().pid());
    meter.add("protobridge", chain.bridge().pid());
    meter.add("Switchboard", chain.routes().switchboard().pid());
    meter.add("tielinesim", chain.routes().tieline().pid());
    meter.add("zorvixrouter", chain.router().pid());
    meter.add("QSLIDaemon", chain.link().pid());
    if (takeroad::timeConnects(chain.probelPort(), options.warmup, 0, systemtest::kFramePorts).empty()) return std::nullopt;
    const std::vector<takeroad::Usage> before = meter.sample();
    double seconds = 0;
    const std::vector<double> ms =
        takeroad::timeConnects(chain.probelPort(), options.count, 0, systemtest::kFramePorts, options.rate, &seconds);
    const std::vector<takeroad::Usage> after = meter.sample();
    if (ms.empty()) return std::nullopt;
    road.takeP50 = percentile(ms, 0.50);
    road.takeP99 = percentile(ms, 0.99);
    const double takes = static_cast<double>(ms.size());
    std::printf("%s: %zu connects at %.0f/s (pause 0): p50 %.3f ms, p99 %.3f ms\n", label.c_str(), ms.size(),
                takes / seconds, road.takeP50, road.takeP99);
    std::printf("  %-14s %10s %14s %10s %12s\n", "per take", "CPU ms", "ctx switches", "voluntary", "involuntary");
    for (size_t i = 0; i < before.size(); ++i) {
      const double cpu = (after[i].cpuMs - before[i].cpuMs) / takes;
      const double voluntary = static_cast<double>(after[i].voluntary - before[i].voluntary) / takes;
      const double involuntary = static_cast<double>(after[i].involuntary - before[i].involuntary) / takes;
      road.cpuMsPerTake += cpu;
      road.switchesPerTake += voluntary + involuntary;
      road.voluntaryPerTake += voluntary;
      std::printf("  %-14s %10.3f %14.1f %10.1f %12.1f\n", meter.processes()[i].first.c_str(), cpu,
                  voluntary + involuntary, voluntary, involuntary);
    }
    std::printf("  %-14s %10.3f %14.1f %10.1f %12.1f\n", "road", road.cpuMsPerTake, road.switchesPerTake,
                road.voluntaryPerTake, road.switchesPerTake - road.voluntaryPerTake);
    const std::vector<double> salvos = takeroad::timeSalvos(chain.hub().port(), options.salvos);
    if (salvos.empty()) return std::nullopt;
    road.salvoP50 = percentile(salvos, 0.50);
    road.salvoP99 = percentile(salvos, 0.99);
  }
  {
    systemtest::FrameChain chain(takeroad::frameBenchChain());
    const std::vector<double> salvos = takeroad::timeSalvos(chain.hub().port(), options.salvos);
    if (salvos.empty()) return std::nullopt;
    road.pausedSalvoP50 = percentile(salvos, 0.50);
    road.pausedSalvoP99 = percentile(salvos, 0.99);
  }
  std::printf("%s: %d salvos of 1,024 crosspoints: pause 0 p50 %.3f p99 %.3f ms; 10 ms pause p50 %.3f p99 %.3f ms\n",
              label.c_str(), options.salvos, road.salvoP50, road.salvoP99, road.pausedSalvoP50, road.pausedSalvoP99);
  return road;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void summaryRow(const char* what, double Road::*field, const std::optional<Road>& before, const Road& after,
                const char* target, double scale = 1) {
  char previous[32] = "";
  if (before) std::snprintf(previous, sizeof previous, "%.3f", (*before).*field / scale);
  std::printf("%-44s %10s %10.3f   %s\n", what, previous, after.*field / scale, target);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (more && std::strcmp(argv[i], "--count") == 0) options.count = std::max(1, std::atoi(argv[++i]));
    else if (more && std::strcmp(argv[i], "--warmup") == 0) options.warmup = std::max(0, std::atoi(argv[++i]));
    else if (more && std::strcmp(argv[i], "--rate") == 0) options.rate = std::max(1.0, std::atof(argv[++i]));
    else if (more && std::strcmp(argv[i], "--salvos") == 0) options.salvos = std::max(1, std::atoi(argv[++i]));
    else if (more && std::strcmp(argv[i], "--hops") == 0) options.hops = std::max(1, std::atoi(argv[++i]));
    else if (more && std::strcmp(argv[i], "--paced") == 0) options.paced = std::max(1, std::atoi(argv[++i]));
    else if (more && std::strcmp(argv[i], "--link-trips") == 0) options.linkTrips = std::max(0, std::atoi(argv[++i]));
    else if (more && std::strcmp(argv[i], "--before") == 0) options.before = argv[++i];
    else {
      std::fprintf(stderr, "takefloor: unknown option %s\n", argv[i]);
      return 1;
    }
  }
  try {
    std::printf("takefloor on %ld cores, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str());
    const std::optional<Floor> floor = measureFloor(options);
    if (!floor) return 1;
    std::optional<Road> before;
    if (!options.before.empty()) {
      zorvix::testkit::setProgramDir(options.before);
      before = runRoad(options, "before (" + options.before + ")");
      zorvix::testkit::setProgramDir("");
      if (!before) return 1;
    }
    const std::optional<Road> after = runRoad(options, "this build");
    if (!after) return 1;

    std::printf("\n%-44s %10s %10s   %s\n", "", options.before.empty() ? "" : "before", "this build", "target");
    summaryRow("take p50 at the rate, pause 0 (ms)", &Road::takeP50, before, *after, "");
    summaryRow("  its ratio to the floor chain", &Road::takeP50, before, *after, "<= 1.5", floor->chain);
    summaryRow("  beside the chain paced at the rate", &Road::takeP50, before, *after, "", floor->pacedChain);
    summaryRow("take p99 (ms)", &Road::takeP99, before, *after, "");
    summaryRow("CPU per take, road summed (ms)", &Road::cpuMsPerTake, before, *after, "<= 3");
    summaryRow("context switches per take", &Road::switchesPerTake, before, *after, "<= 40");
    summaryRow("  of them voluntary (waits, hand-overs)", &Road::voluntaryPerTake, before, *after, "");
    summaryRow("salvo of 1,024 p50, pause 0 (ms)", &Road::salvoP50, before, *after, "");
    summaryRow("salvo of 1,024 p99, pause 0 (ms)", &Road::salvoP99, before, *after, "<= 16.7");
    summaryRow("salvo of 1,024 p50, 10 ms pause (ms)", &Road::pausedSalvoP50, before, *after, "<= 16.7");
    summaryRow("salvo of 1,024 p99, 10 ms pause (ms)", &Road::pausedSalvoP99, before, *after, "");
    std::printf("load average at the end %s\n", loadAverage().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "takefloor: %s\n", e.what());
    return 1;
  }
  return 0;
}
