// SW-P-08 connect to CONNECTED on loopback: a controller on protobridge's
// Probel port sends CROSSPOINT CONNECT requests one at a time and times each
// until the CROSSPOINT CONNECTED for it comes back.
//
//   probelbench [--count N] [--warmup N] [--real | --frame] [--pause-count N] [--rate N] [--salvos N]
//
// By default the route controller is a stand-in on the bus that takes every
// take at once (the test kit's). With --real the whole chain runs as
// processes: bushub, Switchboard over a simulated frame's SRAM with a room of
// 1,000 destinations and sources, the tie-line stand-in answering 200, and
// protobridge; once with Switchboard's tie-line pause set to 0 (--count
// connects) and once with its default pause of 10 ms (--pause-count
// connects).
//
// With --frame the whole road runs on the simulated FR2 (the system tests'
// frame chain): bushub, Switchboard, the tie-line stand-in forwarding to
// zorvixrouter's router device, the link daemon over the board model, and
// protobridge. Connects go to destinations 1-64, one on each SDI output of
// the frame. The frame has no I/O boards in its slots, so only its SDI ports
// route, and a stored salvo of 1,024 crosspoints is one on 1,024
// destinations, 16 on each of the 64 outputs: 1,024 port pairs through
// Switchboard, the stand-in and the router device.
// Once with Switchboard's default tie-line pause of 10 ms and once with
// --set-pause-ms 0, it measures connect to CONNECTED back to back (takes per
// second) and paced at --rate per second, and those stored salvos from CMD
// to CMDRSP 200.
//
// Prints p50, p99, p99.9 and the largest time in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Switchboard/take/testing/RouteDatabaseWriter.h"
#include "bench/TakeRoad.h"
#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "sim/frame/FrameLayout.h"
#include "tests/system/tests/FrameChain.h"

using namespace std::chrono_literals;

namespace {

using takeroad::percentile;
using takeroad::timeConnects;

constexpr int kRoomSize = 1000;

void writeProbelListener(const zorvix::testkit::ScratchRoot& root, int port) {
  root.write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
             R"({"version": 1, "connectionPointManager": {"type": "Probel SW-P-08", "tcpServer": [{"enabled": true,)"
             R"( "port": )" + std::to_string(port) +
                 R"(, "protocol": "tcp", "type": "Probel", "connectionLimit": 10, "numConnections": 0}]}})");
}

// The stand-in route controller: bushub, protobridge and the stand-in.
std::vector<double> runStandIn(int count, int warmup) {
  bustest::BushubProcess hub;
  const auto& root = hub.root();
  const int port = bustest::portOutsideEphemeralRange();
  root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "bench\n");
  writeProbelListener(root, port);
  probeltest::SwitchboardStandIn switchboard(hub.port());
  zorvix::testkit::ProgramProcess bridge(root, "protobridge/protobridge",
                                         {"--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"},
                                         "protobridge running");
  return timeConnects(port, count, warmup, kRoomSize);
}

// The real chain with Switchboard's tie-line pause set to `pauseMs`.
std::vector<double> runReal(int pauseMs, int count, int warmup) {
  bustest::BushubProcess hub;
  const auto& root = hub.root();
  const std::string busPort = std::to_string(hub.port());
  const int port = bustest::portOutsideEphemeralRange();
  zorvix::testkit::writeRouteDatabase(root, takeroad::lineRoom("probelBench", kRoomSize));
  zorvix::sim::layOutFrame(root.dir());
  zorvix::testkit::makeDirs(root.path("/zelk/etc"));
  writeProbelListener(root, port);
  zorvix::testkit::ProgramProcess tieline(root, "sim/tieline/tielinesim", {"--bus-port", busPort, "--mode", "ok"},
                                          "tieline: serving");
  zorvix::testkit::ProgramProcess switchboard(
      root, "Switchboard/daemon/Switchboard", {"--bus-port", busPort, "--set-pause-ms", std::to_string(pauseMs)},
      "Switchboard running");
  zorvix::testkit::ProgramProcess bridge(root, "protobridge/protobridge", {"--bus-port", busPort, "--listen", "127.0.0.1"},
                                         "protobridge running");
  return timeConnects(port, count, warmup, kRoomSize);
}

// ---- --frame: the whole road on the simulated FR2 ----

void reportRow(const std::string& what, const std::vector<double>& ms, double perSecond) {
  std::printf("%-44s %6zu %8.0f %8.3f %8.3f %8.3f\n", what.c_str(), ms.size(), perSecond, percentile(ms, 0.50),
              percentile(ms, 0.99), percentile(ms, 1.0));
}

int runFrame(int count, int warmup, int pauseCount, double rate, int salvos) {
  std::printf("%-44s %6s %8s %8s %8s %8s\n", "whole road on the simulated FR2", "count", "per s", "p50 ms", "p99 ms",
              "max ms");
  for (const int pause : {10, 0}) {
    std::vector<std::string> args;
    if (pause == 0) args = {"--set-pause-ms", "0"};
    systemtest::FrameChain chain(takeroad::frameBenchChain(args));
    const std::string tag = pause == 0 ? " (pause 0)" : " (pause 10 ms)";
    const int n = pause == 0 ? count : pauseCount;
    double seconds = 0;
    const std::vector<double> backToBack =
        timeConnects(chain.probelPort(), n, warmup, systemtest::kFramePorts, 0, &seconds);
    if (backToBack.empty()) return 1;
    reportRow("connect->CONNECTED, back to back" + tag, backToBack, double(backToBack.size()) / seconds);
    const std::vector<double> paced = timeConnects(chain.probelPort(), n, warmup, systemtest::kFramePorts, rate, &seconds);
    if (paced.empty()) return 1;
    reportRow("connect->CONNECTED at " + std::to_string(int(rate)) + "/s" + tag, paced, double(paced.size()) / seconds);
    if (pause == 0) {
      std::printf("  target p99 under 1 ms at %d/s: %s\n", int(rate), percentile(paced, 0.99) < 1.0 ? "met" : "MISSED");
    }
    const std::vector<double> salvo = takeroad::timeSalvos(chain.hub().port(), salvos);
    if (salvo.empty()) return 1;
    reportRow("salvo of 1,024 crosspoints" + tag, salvo, 0);
    if (pause == 0) {
      std::printf("  target salvo within one frame (16.7 ms), p99: %s\n", percentile(salvo, 0.99) <= 16.7 ? "met" : "MISSED");
    }
  }
  return 0;
}

void report(const std::string& what, int count, const std::vector<double>& ms) {
  std::printf("SW-P-08 connect to CONNECTED, %d connects on loopback (%s):\n", count, what.c_str());
  std::printf("p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms\n", percentile(ms, 0.50), percentile(ms, 0.99),
              percentile(ms, 0.999), percentile(ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000;
  int warmup = 100;
  int pauseCount = 200;
  bool real = false;
  bool frame = false;
  double rate = 100;
  int salvos = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--real") == 0) real = true;
    else if (std::strcmp(argv[i], "--frame") == 0) frame = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--rate") == 0) rate = std::max(1.0, std::atof(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--salvos") == 0) salvos = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) count = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--warmup") == 0) warmup = std::max(0, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--pause-count") == 0) pauseCount = std::max(1, std::atoi(argv[++i]));
  }
  if (frame) {
    try {
      return runFrame(count, warmup, pauseCount, rate, salvos);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "probelbench: %s\n", e.what());
      return 1;
    }
  }
  if (!real) {
    const std::vector<double> ms = runStandIn(count, warmup);
    if (ms.empty()) return 1;
    report("route controller stand-in", count, ms);
    return 0;
  }
  const std::vector<double> fast = runReal(0, count, warmup);
  if (fast.empty()) return 1;
  report("bushub, Switchboard --set-pause-ms 0, tielinesim, protobridge", count, fast);
  std::printf("  target p99 under 1 ms: %s\n", percentile(fast, 0.99) < 1.0 ? "met" : "MISSED");
  const std::vector<double> paused = runReal(10, pauseCount, std::min(warmup, 10));
  if (paused.empty()) return 1;
  report("the same with the 10 ms tie-line pause", pauseCount, paused);
  return 0;
}
