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
// connects) and once with the 10 ms pause as specified (--pause-count
// connects).
//
// With --frame the whole road runs on the simulated FR2 (the system tests'
// frame chain): bushub, Switchboard, the tie-line stand-in forwarding to
// zorvixrouter's router device, the link daemon over the board model, and
// protobridge. Connects go to destinations 1-64, one on each SDI output of
// the frame. zorvixrouter routes no audio yet (its slots stay empty), so a
// stored salvo of 1,024 crosspoints is one on 1,024 destinations, 16 on each
// of the 64 outputs: 1,024 port pairs through Switchboard, the stand-in and
// the router device.
// Once with Switchboard's 10 ms pause as specified and once with
// --set-pause-ms 0, it measures connect to CONNECTED back to back (takes per
// second) and paced at --rate per second, and stored salvos of 1,024
// crosspoints (64 destinations on 16 levels) from CMD to CMDRSP 200.
//
// Prints p50, p99, p99.9 and the largest time in milliseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Switchboard/take/testing/RouteDatabaseWriter.h"
#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "platform/testing/LoopbackConnect.h"
#include "protobridge/probel/SWP08Frame.h"
#include "protobridge/probel/SWP08StreamParser.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "sim/frame/FrameLayout.h"
#include "tests/system/tests/FrameChain.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

int connectTo(int port) {
  const int fd = zorvix::testkit::connectLoopback(port);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

// A controller that acknowledges every message and waits for the CONNECTED
// of a given destination and source.
class Controller {
 public:
  explicit Controller(int fd) : fd_(fd) {
    parser_.setEventHandler([this](SWP08StreamParser::EventType type, const Bytes& frame) {
      if (type != SWP08StreamParser::kMessage) return;
      static const uint8_t ack[2] = {swp08::DLE, swp08::ACK};
      ::send(fd_, ack, 2, MSG_NOSIGNAL);
      const Bytes msg(frame.begin() + 2, frame.end() - 4);
      if (msg.size() >= 5 && msg[0] == 4) {
        lastDestination_ = msg[3] + 128 * ((msg[2] >> 4) & 7);
        lastSource_ = msg[4] + 128 * (msg[2] & 7);
        ++connected_;
      }
    });
  }
  void send(const Bytes& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True once CONNECTED (destination, source) has come.
  bool waitFor(int destination, int source, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!(connected_ > 0 && lastDestination_ == destination && lastSource_ == source)) {
      if (Clock::now() > deadline) return false;
      uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) parser_.processByte(buffer[i]);
    }
    return true;
  }

 private:
  int fd_;
  SWP08StreamParser parser_;
  int connected_ = 0;
  int lastDestination_ = -1;
  int lastSource_ = -1;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

constexpr int kRoomSize = 1000;

// Destinations and sources 1-1000 on one level (video), each with a port on
// one device, for the real route controller.
zorvix::testkit::RouteDatabase benchRoom() {
  zorvix::testkit::RouteDatabase room;
  room.name = "probelBench";
  room.devices = {{"frameA", "ZX-0001"}};
  for (int id = 1; id <= kRoomSize; ++id) {
    const std::string slot = std::to_string(1 + id / 128);
    const std::string port = std::to_string(id % 128);
    room.destinations.push_back({id, "Out " + std::to_string(id), {"frameA.slot" + slot + ".out[" + port + "].sdi.ch0"}});
    room.sources.push_back({id, "In " + std::to_string(id), {"frameA.slot" + slot + ".in[" + port + "].sdi.ch0"}});
  }
  return room;
}

void writeProbelListener(const zorvix::testkit::ScratchRoot& root, int port) {
  root.write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
             R"({"version": 1, "connectionPointManager": {"type": "Probel SW-P-08", "tcpServer": [{"enabled": true,)"
             R"( "port": )" + std::to_string(port) +
                 R"(, "protocol": "tcp", "type": "Probel", "connectionLimit": 10, "numConnections": 0}]}})");
}

// Connects from one controller, one at a time, each to a destination of
// 1..roomSize whose route it changes; with a `rate`, each is sent at its
// turn of that many per second (or as soon as the one before is CONNECTED,
// when that is later). The times of those after the warm-up, in
// milliseconds, and the seconds they took. Empty when the port does not
// open or a CONNECTED does not come.
std::vector<double> timeConnects(int port, int count, int warmup, int roomSize = kRoomSize, double rate = 0,
                                 double* seconds = nullptr) {
  std::vector<double> ms;
  int fd = -1;
  if (!zorvix::testkit::waitUntil([&] { return (fd = connectTo(port)) >= 0; }, 30s)) {
    std::fprintf(stderr, "probelbench: the Probel port %d did not open\n", port);
    return ms;
  }
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Controller controller(fd);
  ms.reserve(static_cast<size_t>(count));
  Clock::time_point first;
  for (int i = 0; i < warmup + count; ++i) {
    // Destination d comes round again every roomSize connects, each time
    // with the next source; a later run on the same chain carries on.
    static int serial = 0;
    const int n = serial++;
    const int destination = 1 + n % roomSize;
    const int source = 1 + (n / roomSize + n) % roomSize;
    const Bytes request = wrapFrame({2, 0, static_cast<uint8_t>(((destination / 128) << 4) | (source / 128)),
                                     static_cast<uint8_t>(destination % 128), static_cast<uint8_t>(source % 128)});
    if (i == warmup) first = Clock::now();
    if (rate > 0 && i > warmup) {
      std::this_thread::sleep_until(first + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>((i - warmup) / rate)));
    }
    const auto start = Clock::now();
    controller.send(request);
    if (!controller.waitFor(destination, source, 10s)) {
      std::fprintf(stderr, "probelbench: no CONNECTED for connect %d\n", i);
      ::close(fd);
      return {};
    }
    if (i >= warmup) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (seconds != nullptr) *seconds = std::chrono::duration<double>(Clock::now() - first).count();
  ::close(fd);
  return ms;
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
  return timeConnects(port, count, warmup);
}

// The real chain with Switchboard's tie-line pause set to `pauseMs`.
std::vector<double> runReal(int pauseMs, int count, int warmup) {
  bustest::BushubProcess hub;
  const auto& root = hub.root();
  const std::string busPort = std::to_string(hub.port());
  const int port = bustest::portOutsideEphemeralRange();
  zorvix::testkit::writeRouteDatabase(root, benchRoom());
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
  return timeConnects(port, count, warmup);
}

// ---- --frame: the whole road on the simulated FR2 ----

constexpr int kSalvoDestinations = 1024;

// Salvo `id` (0 or 1): destination d, on frame output o = (d-1) % 64 as the
// (d-1)/64-th of the 16 destinations there, from the source on frame input
// (o + (d-1)/64 + 32 id) % 64: 1,024 port pairs, no two alike, so that the
// router device applies each.
std::string frameSalvo(int id) {
  std::string status;
  for (int d = 1; d <= kSalvoDestinations; ++d) {
    const int source = 1 + ((d - 1) % systemtest::kFramePorts + (d - 1) / systemtest::kFramePorts + 32 * id) %
                               systemtest::kFramePorts;
    status += (d > 1 ? "," : "") + std::string("[") + std::to_string(d) + ",[" + std::to_string(source) + "]]";
  }
  return R"({"name": "All )" + std::to_string(id) + R"(", "id": )" + std::to_string(id) + R"(, "key": )" +
         std::to_string(id) + R"(, "op": {"take": [{"level": [0], "status": [)" + status + "]}]}}";
}

// The frame room of the system tests with sources and destinations 1-64 on
// the frame's 64 SDI inputs and outputs, and destinations 65-1024 on the
// same outputs again (zorvixrouter routes no audio yet: its slots stay
// empty, so the frame has no more ports to give a salvo of 1,024).
zorvix::testkit::RouteDatabase frameBenchRoom() {
  zorvix::testkit::RouteDatabase room =
      systemtest::frameRoom(systemtest::kFramePorts, R"({"logicalSalvo": [)" + frameSalvo(0) + "," + frameSalvo(1) + "]}");
  for (int id = systemtest::kFramePorts + 1; id <= kSalvoDestinations; ++id) {
    room.destinations.push_back(
        {id, "Out " + std::to_string(id), {systemtest::framePort((id - 1) % systemtest::kFramePorts, "out")}});
  }
  return room;
}

// Stored salvos from a bus client, alternating salvo 0 and 1: CMD to CMDRSP
// 200 in milliseconds. Empty when one is not answered 200.
std::vector<double> timeSalvos(int busPort, int count) {
  bustest::RawClient client(busPort);
  client.loginOk(1000, "bench");
  client.subscribe({"route"});
  std::vector<double> ms;
  for (int i = 0; i < count + 1; ++i) {
    const std::string id = "s" + std::to_string(i);
    const auto start = Clock::now();
    client.sendParts("CMD", "route", 1000, 1,
                     R"({"id":")" + id + R"(","userID":3,"salvo":[{"salvo":[)" + std::to_string(i % 2) + "]}]}");
    if (!client.waitFor([&](TolkInternalMessage& m) { return m.header.verb == VERB_CMDRSP && m.getUniqueID() == id; }) ||
        client.last().bodyText().find(R"("statusCode":200)") == std::string_view::npos) {
      std::fprintf(stderr, "probelbench: salvo %d not answered 200: %s\n", i, std::string(client.last().bodyText()).c_str());
      return {};
    }
    // The first sets every crosspoint from the frame's start: a warm-up.
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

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
    systemtest::FrameChain chain(systemtest::FrameChainOptions{frameBenchRoom(), args});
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
    const std::vector<double> salvo = timeSalvos(chain.hub().port(), salvos);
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
