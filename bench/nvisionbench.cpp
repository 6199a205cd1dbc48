// NVISION NP0016 take to reply on loopback, beside SW-P-08 connect to
// CONNECTED on the same road in the same run: a controller on protobridge's
// NP0016 port sends take requests one at a time and times each until its
// reply (result 0, sent once the route controller has answered), and a
// SW-P-08 controller does the same with its connects, turn about.
//
//   nvisionbench [--count N] [--warmup N] [--real] [--pause-count N]
//
// By default the route controller is the test kit's stand-in that takes
// every take at once. With --real: bushub, Switchboard over a simulated
// frame's SRAM with a room of 1,000 destinations and sources, the tie-line
// stand-in answering 200, and protobridge; once with Switchboard's tie-line
// pause set to 0 (--count takes) and once with its default pause of 10 ms
// (--pause-count takes).
//
// Prints p50 and p99 of both protocols and the NVISION/SW-P-08 ratio of each
// (target: at most 1.2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "sim/frame/FrameLayout.h"
#include "tests/system/tests/SystemRun.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using takeroad::percentile;

constexpr int kRoomSize = 1000;
constexpr uint32_t kTake = 0x50, kTakeReply = 0x80000050;

void writeListeners(const zorvix::testkit::ScratchRoot& root, int probelPort, int nvisionPort) {
  root.write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
             systemtest::listenerFile("Probel SW-P-08", probelPort));
  root.write("/zelk/etc/active_connectionPoint/NvisionEthernetConnectionPointMgr.json",
             systemtest::nvisionListenerFile(nvisionPort));
}

std::string words(std::initializer_list<uint32_t> list) {
  std::string out;
  for (uint32_t word : list) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((word >> shift) & 0xFF));
  }
  return out;
}

// Takes from one NP0016 controller, one at a time, each of a destination of
// 1..roomSize whose route it changes: the times after the warm-up in
// milliseconds; empty when the port does not open or a reply does not come.
std::vector<double> timeTakes(int port, int count, int warmup) {
  std::vector<double> ms;
  int fd = -1;
  if (!zorvix::testkit::waitUntil([&] { return (fd = zorvix::testkit::connectLoopback(port)) >= 0; }, 30s)) {
    std::fprintf(stderr, "the NVISION port %d did not open\n", port);
    return ms;
  }
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  for (int i = 0; i < warmup + count; ++i) {
    static int serial = 0;
    const int n = serial++;
    const auto destination = static_cast<uint32_t>(1 + n % kRoomSize);
    const auto source = static_cast<uint32_t>(1 + (n / kRoomSize + n + 7) % kRoomSize);
    const uint32_t id = static_cast<uint32_t>(i % 200 + 1);
    const std::string request = words({12, id, 16 + 4 * 5, kTake, 1, 0, 0, source, destination});
    const std::string reply = words({12, id, 16 + 4 * 3, kTakeReply, id, 1, 0});
    const auto start = Clock::now();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
    std::string got;
    const auto deadline = start + 10s;
    while (got.size() < reply.size() && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      char buffer[256];
      const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, reply.size() - got.size()), 0);
      if (r <= 0) break;
      got.append(buffer, static_cast<size_t>(r));
    }
    if (got != reply) {
      std::fprintf(stderr, "no reply (result 0) for take %d\n", i);
      ::close(fd);
      return {};
    }
    if (i >= warmup) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  ::close(fd);
  return ms;
}

// Both protocols on one road, in rounds of 100 turn about, so that the load
// of the machine falls on both alike.
bool measure(const std::string& what, int probelPort, int nvisionPort, int count, int warmup) {
  std::vector<double> probel, nvision;
  const int round = std::min(count, 100);
  for (int done = 0; done < count; done += round) {
    const int n = std::min(round, count - done);
    const std::vector<double> p = takeroad::timeConnects(probelPort, n, done == 0 ? warmup : 0, kRoomSize);
    const std::vector<double> v = timeTakes(nvisionPort, n, done == 0 ? warmup : 0);
    if (p.empty() || v.empty()) return false;
    probel.insert(probel.end(), p.begin(), p.end());
    nvision.insert(nvision.end(), v.begin(), v.end());
  }
  const double p50 = percentile(nvision, 0.5) / percentile(probel, 0.5);
  const double p99 = percentile(nvision, 0.99) / percentile(probel, 0.99);
  std::printf("%s, %d of each on loopback:\n", what.c_str(), count);
  std::printf("  NVISION take->reply     p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", percentile(nvision, 0.5),
              percentile(nvision, 0.99), percentile(nvision, 1.0));
  std::printf("  SW-P-08 connect->CONNECTED p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", percentile(probel, 0.5),
              percentile(probel, 0.99), percentile(probel, 1.0));
  std::printf("  ratio p50 %.2f, p99 %.2f (target at most 1.2): %s\n", p50, p99,
              p50 <= 1.2 && p99 <= 1.2 ? "met" : "MISSED");
  return true;
}

bool runStandIn(int count, int warmup) {
  bustest::BushubProcess hub;
  const auto& root = hub.root();
  const int probelPort = bustest::portOutsideEphemeralRange();
  const int nvisionPort = bustest::portOutsideEphemeralRange();
  root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "bench\n");
  writeListeners(root, probelPort, nvisionPort);
  probeltest::SwitchboardStandIn switchboard(hub.port(), kRoomSize + 1, kRoomSize + 1);
  zorvix::testkit::ProgramProcess bridge(root, "protobridge/protobridge",
                                         {"--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"},
                                         "protobridge running");
  return measure("route controller stand-in", probelPort, nvisionPort, count, warmup);
}

bool runReal(int pauseMs, int count, int warmup) {
  bustest::BushubProcess hub;
  const auto& root = hub.root();
  const std::string busPort = std::to_string(hub.port());
  const int probelPort = bustest::portOutsideEphemeralRange();
  const int nvisionPort = bustest::portOutsideEphemeralRange();
  zorvix::testkit::writeRouteDatabase(root, takeroad::lineRoom("nvisionBench", kRoomSize));
  zorvix::sim::layOutFrame(root.dir());
  zorvix::testkit::makeDirs(root.path("/zelk/etc"));
  writeListeners(root, probelPort, nvisionPort);
  zorvix::testkit::ProgramProcess tieline(root, "sim/tieline/tielinesim", {"--bus-port", busPort, "--mode", "ok"},
                                          "tieline: serving");
  zorvix::testkit::ProgramProcess switchboard(
      root, "Switchboard/daemon/Switchboard", {"--bus-port", busPort, "--set-pause-ms", std::to_string(pauseMs)},
      "Switchboard running");
  zorvix::testkit::ProgramProcess bridge(root, "protobridge/protobridge", {"--bus-port", busPort, "--listen", "127.0.0.1"},
                                         "protobridge running");
  return measure("bushub, Switchboard --set-pause-ms " + std::to_string(pauseMs) + ", tielinesim, protobridge",
                 probelPort, nvisionPort, count, warmup);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  int warmup = 50;
  int pauseCount = 200;
  bool real = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--real") == 0) real = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) count = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--warmup") == 0) warmup = std::max(0, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--pause-count") == 0) pauseCount = std::max(1, std::atoi(argv[++i]));
  }
  try {
    if (!real) return runStandIn(count, warmup) ? 0 : 1;
    if (!runReal(0, count, warmup)) return 1;
    return runReal(10, pauseCount, std::min(warmup, 10)) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nvisionbench: %s\n", e.what());
    return 1;
  }
}
