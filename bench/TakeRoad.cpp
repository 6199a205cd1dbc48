/*
 * Times two ways of changing routes and builds the rooms those timings run on. Both timers hold
 * one connection and send a request only after the previous one is answered, so each figure is a
 * full round trip with no queue of their own making. Connects go out as SW-P-08 frames, and
 * Controller reads the answers on the calling thread; salvos go out as bus commands matched to
 * their responses by id. The salvos stored by frameBenchRoom() are the ones timeSalvos() fires in
 * turn, so the two must agree on ids 0 and 1.
 */
#include "bench/TakeRoad.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "protobridge/probel/SWP08Frame.h"
#include "protobridge/probel/SWP08StreamParser.h"
#include "tests/system/tests/FrameChain.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace takeroad {

namespace {

int connectTo(int port) {
  const int fd = zorvix::testkit::connectLoopback(port);
  if (fd < 0) return -1;
  // Nagle's algorithm could hold back these small frames until earlier data is acknowledged, and
  // that delay would show up in the times.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

// A controller that acknowledges every message and waits for the CONNECTED
// of a given destination and source.
class Controller {
 public:
  // The handler captures `this`, so a Controller must stay where it was built. It does not close
  // `fd`, which remains the caller's.
  explicit Controller(int fd) : fd_(fd) {
    parser_.setEventHandler([this](SWP08StreamParser::EventType type, const Bytes& frame) {
      if (type != SWP08StreamParser::kMessage) return;
      static const uint8_t ack[2] = {swp08::DLE, swp08::ACK};
      ::send(fd_, ack, 2, MSG_NOSIGNAL);
      // Strips DLE STX in front and the byte count, checksum and DLE ETX behind.
      const Bytes msg(frame.begin() + 2, frame.end() - 4);
      if (msg.size() >= 5 && msg[0] == 4) {
        // The multiplier byte holds the destination's multiple of 128 in bits 4-6 and the source's
        // in bits 0-2: 0x21 with bytes 44 and 2 gives destination 300, source 130.
        lastDestination_ = msg[3] + 128 * ((msg[2] >> 4) & 7);
        lastSource_ = msg[4] + 128 * (msg[2] & 7);
        ++connected_;
      }
    });
  }
  void send(const Bytes& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True once CONNECTED (destination, source) has come.
  bool waitFor(int destination, int source, std::chrono::milliseconds timeout) {
    // The last pair seen is kept between calls, so waiting for the same pair twice running returns
    // at once; callers have to ask for a new pair each time.
    const auto deadline = Clock::now() + timeout;
    while (!(connected_ > 0 && lastDestination_ == destination && lastSource_ == source)) {
      // Looked at only between reads. On a silent line it is the socket's receive limit that ends
      // the wait, through a failed recv.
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

// Salvo `id` (0 or 1) of frameBenchRoom().
std::string frameSalvo(int id) {
  std::string status;
  for (int d = 1; d <= kSalvoDestinations; ++d) {
    // With 64 ports, destination 65 gets source 2 in salvo 0 and 34 in salvo 1. The shift of 32
    // gives each destination a different source in the two salvos, so alternating them changes
    // every crosspoint.
    const int source = 1 + ((d - 1) % systemtest::kFramePorts + (d - 1) / systemtest::kFramePorts + 32 * id) %
                               systemtest::kFramePorts;
    status += (d > 1 ? "," : "") + std::string("[") + std::to_string(d) + ",[" + std::to_string(source) + "]]";
  }
  return R"({"name": "All )" + std::to_string(id) + R"(", "id": )" + std::to_string(id) + R"(, "key": )" +
         std::to_string(id) + R"(, "op": {"take": [{"level": [0], "status": [)" + status + "]}]}}";
}

}  // namespace

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds down and takes no mean: of 20 values, p = 0.5 picks index 10, the eleventh. The clamp
  // keeps p = 1 inside the vector.
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

std::vector<double> timeConnects(int port, int count, int warmup, int roomSize, double rate, double* seconds) {
  std::vector<double> ms;
  int fd = -1;
  if (!zorvix::testkit::waitUntil([&] { return (fd = connectTo(port)) >= 0; }, 30s)) {
    std::fprintf(stderr, "the Probel port %d did not open\n", port);
    return ms;
  }
  // Bounds each recv in waitFor(), which would otherwise block past its own deadline.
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
    // In a room of 4, destination 1 gets source 1 at n = 0 and source 2 at n = 4.
    const int source = 1 + (n / roomSize + n) % roomSize;
    // The inverse of the decoding in Controller, which keeps three bits per multiplier, so ids
    // match only up to 1023.
    const Bytes request = wrapFrame({2, 0, static_cast<uint8_t>(((destination / 128) << 4) | (source / 128)),
                                     static_cast<uint8_t>(destination % 128), static_cast<uint8_t>(source % 128)});
    if (i == warmup) first = Clock::now();
    // Due times count from the first measured connect, so one slow answer does not shift the later
    // ones: at 50 per second the third is due 40 ms after the first.
    if (rate > 0 && i > warmup) {
      std::this_thread::sleep_until(first + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>((i - warmup) / rate)));
    }
    // Taken after the sleep, so neither pacing nor lateness against the schedule counts.
    const auto start = Clock::now();
    controller.send(request);
    if (!controller.waitFor(destination, source, 10s)) {
      std::fprintf(stderr, "no CONNECTED for connect %d\n", i);
      ::close(fd);
      // Drops the times already taken and leaves `seconds` unset, so a broken run cannot pass for
      // a short one.
      return {};
    }
    if (i >= warmup) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (seconds != nullptr) *seconds = std::chrono::duration<double>(Clock::now() - first).count();
  ::close(fd);
  return ms;
}

zorvix::testkit::RouteDatabase lineRoom(const std::string& name, int size) {
  zorvix::testkit::RouteDatabase room;
  room.name = name;
  room.devices = {{"frameA", "ZX-0001"}};
  for (int id = 1; id <= size; ++id) {
    // Id 127 is slot 1 port 127 and id 128 is slot 2 port 0.
    const std::string slot = std::to_string(1 + id / 128);
    const std::string port = std::to_string(id % 128);
    room.destinations.push_back({id, "Out " + std::to_string(id), {"frameA.slot" + slot + ".out[" + port + "].sdi.ch0"}});
    room.sources.push_back({id, "In " + std::to_string(id), {"frameA.slot" + slot + ".in[" + port + "].sdi.ch0"}});
  }
  return room;
}

zorvix::testkit::RouteDatabase frameBenchRoom() {
  zorvix::testkit::RouteDatabase room =
      systemtest::frameRoom(systemtest::kFramePorts, R"({"logicalSalvo": [)" + frameSalvo(0) + "," + frameSalvo(1) + "]}");
  // Destination 65 wraps to port index 0, so each output ends up shared by 16 destinations.
  for (int id = systemtest::kFramePorts + 1; id <= kSalvoDestinations; ++id) {
    room.destinations.push_back(
        {id, "Out " + std::to_string(id), {systemtest::framePort((id - 1) % systemtest::kFramePorts, "out")}});
  }
  return room;
}

systemtest::FrameChainOptions frameBenchChain(std::vector<std::string> switchboardArgs) {
  systemtest::FrameChainOptions options;
  options.room = frameBenchRoom();
  options.switchboardArgs = std::move(switchboardArgs);
  return options;
}

std::vector<double> timeSalvos(int busPort, int count, std::chrono::milliseconds pause) {
  bustest::RawClient client(busPort);
  client.loginOk(1000, "bench");
  client.subscribe({"route"});
  std::vector<double> ms;
  for (int i = 0; i < count + 1; ++i) {
    // Sleeps before the clock starts, so the pause is not measured.
    if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
    const std::string id = "s" + std::to_string(i);
    const auto start = Clock::now();
    client.sendParts("CMD", "route", 1000, 1,
                     R"({"id":")" + id + R"(","userID":3,"salvo":[{"salvo":[)" + std::to_string(i % 2) + "]}]}");
    // The client is subscribed to route as well, so the response is picked by verb and id rather
    // than by being next to arrive.
    if (!client.waitFor([&](TolkInternalMessage& m) { return m.header.verb == VERB_CMDRSP && m.getUniqueID() == id; }) ||
        client.last().bodyText().find(R"("statusCode":200)") == std::string_view::npos) {
      std::fprintf(stderr, "salvo %d not answered 200: %s\n", i, std::string(client.last().bodyText()).c_str());
      return {};
    }
    // The first sets every crosspoint from the frame's start: a warm-up.
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

}  // namespace takeroad
