// A logical rebuild of the Ember+ provider's tree with one consumer
// connected: 1,024 destinations, 1,024 sources and 8 levels, every
// crosspoint known, every label set. The consumer is a socket pair read by
// a thread of its own, so every update is encoded, framed and written as on
// a live link. Reports the time from the start of the rebuild to the last
// byte read, beside the provider's default 500 ms wait for the database.
//
// With --connects N, the latency of a consumer's connects instead: bushub,
// the test kit's route controller stand-in (which takes every take at once)
// and protobridge with its Ember+ provider in logical mode on loopback; one
// consumer connects a target to a new source, one connect at a time, and
// each is timed to the take reaching the route controller (connect to
// route), to the provider's first update of that crosspoint (connect to
// shown) and to the update that follows the route controller's
// announcement (connect to consumer). Prints p50, p99 and the largest time
// of each.
//
//   emberbench [--runs N] [--destinations N] [--sources N] [--levels N]
//   emberbench --connects N [--destinations N] [--sources N]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/TakeRoad.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "common/util/Utilities.h"
#include "ember/Glow.h"
#include "ember/S101.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/emberplus/EmberPlusConnection.h"
#include "protobridge/emberplus/EmberPlusConnectionManager.h"
#include "protobridge/emberplus/GlowEncoding.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "protoframework/SocketSend.h"
#include "protoframework/ThirdPartyDBCache.h"

namespace {

class SilentBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage&) override { return 0; }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
};

// Writes every frame into one end of a socket pair; a thread drains the
// other and counts the bytes.
class SocketConsumer : public EmberPlusConnection {
 public:
  SocketConsumer(ITolkInternalClient* bus, EmberPlusConnectionManager* manager, TolkaStatusCache* cache)
      : EmberPlusConnection(bus, manager) {
    setUniqueID("bench");
    setStatusCache(cache);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) std::abort();
    reader_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fds_[1], buf, sizeof buf)) > 0) read_ += static_cast<size_t>(n);
    });
  }
  ~SocketConsumer() override {
    detachFromManager();
    stopListening();
    ::shutdown(fds_[0], SHUT_RDWR);
    reader_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int getMaxLevels() override { return 0; }
  int getMaxDestinations() override { return 0; }
  bool sendData(const std::vector<uint8_t>& bytes) override {
    written_ += bytes.size();
    ++frames_;
    return protoframework::sendAll(fds_[0], bytes, 5000);
  }
  size_t written() const { return written_; }
  size_t frames() const { return frames_; }
  size_t read() const { return read_; }

 private:
  int fds_[2];
  std::thread reader_;
  std::atomic<size_t> written_{0}, frames_{0}, read_{0};
};

std::string list(const char* item, int count, const char* stem) {
  std::string text = std::string("{\"") + item + "\":[";
  for (int id = 0; id < count; ++id) {
    text += std::string(id ? "," : "") + "{\"id\":" + std::to_string(id) + ",\"name\":\"" + stem + std::to_string(id) + "\"}";
  }
  return text + "]}";
}

namespace eg = ember::glow;
using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// An Ember+ consumer on a TCP socket: sends whole messages and reads the
// provider's roots as they come.
class TcpConsumer {
 public:
  explicit TcpConsumer(int fd) : fd_(fd) {
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~TcpConsumer() { ::close(fd_); }
  bool send(const eg::Root& root) {
    for (const auto& frame : glow::Encoder::encode(root)) {
      if (!protoframework::sendAll(fd_, frame, 5000)) return false;
    }
    return true;
  }
  // Reads until `done` holds for a received root; the time it was read, or
  // none within 10 s.
  template <class Done>
  std::optional<Clock::time_point> until(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      while (!roots_.empty()) {
        const bool found = done(roots_.front().first);
        const auto at = roots_.front().second;
        roots_.erase(roots_.begin());
        if (found) return at;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      const auto at = Clock::now();
      decoder_.feed(buffer, static_cast<size_t>(n), [&](const std::vector<uint8_t>& contents) {
        auto packet = ember::s101::parsePacket(contents);
        if (!packet || packet->command != ember::s101::kCommandEmber) return;
        if (packet->flags & ember::s101::kFlagFirst) reader_.reset();
        reader_.feed(packet->payload.data(), packet->payload.size(),
                     [&](eg::Root&& root) { roots_.emplace_back(std::move(root), at); }, [](const char*) {});
      });
    }
    return std::nullopt;
  }

 private:
  int fd_;
  ember::s101::FrameDecoder decoder_;
  eg::RootReader reader_;
  std::vector<std::pair<eg::Root, Clock::time_point>> roots_;
};

eg::Root getRootDirectory() {
  eg::Element command;
  command.kind = eg::Element::Kind::Command;
  command.command.number = eg::GetDirectory;
  eg::Root root;
  root.elements.push_back(std::move(command));
  return root;
}

// Target `target` of matrix 0 onto `source`.
eg::Root connectRequest(int target, int source) {
  eg::Element matrix;
  matrix.kind = eg::Element::Kind::Matrix;
  matrix.qualified = true;
  matrix.path = {1, 1, 0};
  matrix.connections = std::vector<eg::Connection>{
      {target, ember::Oid{static_cast<uint32_t>(source)}, int64_t{1}, std::nullopt}};
  eg::Root root;
  root.elements.push_back(std::move(matrix));
  return root;
}

bool isConnection(const eg::Root& root, int target, int source) {
  if (root.elements.size() != 1 || root.elements[0].path != ember::Oid{1, 1, 0} || !root.elements[0].connections ||
      root.elements[0].connections->empty()) {
    return false;
  }
  const eg::Connection& c = root.elements[0].connections->front();
  return c.target == target && c.sources == ember::Oid{static_cast<uint32_t>(source)};
}

void printTimes(FILE* report, const char* what, const std::vector<double>& ms) {
  std::fprintf(report, "  %-22s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", what, takeroad::percentile(ms, 0.5),
               takeroad::percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
}

int runConnects(int connects, int destinations, int sources, FILE* report) {
  bustest::BushubProcess hub;
  const auto& root = hub.root();
  const int port = bustest::portOutsideEphemeralRange();
  root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "bench\n");
  root.write("/zelk/etc/active_connectionPoint/EmberPlusConnectionPointMgr.json",
             R"({"version": 1, "connectionPointManager": {"type": "Ember Plus", "tcpServer": [{"enabled": true,)"
             R"( "port": )" + std::to_string(port) +
                 R"(, "protocol": "tcp", "type": "Ember Plus", "connectionLimit": 10, "numConnections": 0,)"
                 R"( "emberMode": 0}]}})");
  bustest::RawClient database(hub.port());
  database.loginOk(4, "routedb");
  database.subscribe({"db"}, true);
  probeltest::SwitchboardStandIn switchboard(hub.port(), destinations, sources);
  zorvix::testkit::ProgramProcess bridge(root, "protobridge/protobridge",
                                         {"--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"});
  if (!database.waitFor([](TolkInternalMessage& m) {
        return m.getVerb() == VERB_GET && m.getPath() == "db" && m.header.src == 3;
      })) {
    std::fprintf(stderr, "emberbench: protobridge never asked for the database\n%s", bridge.output().c_str());
    return 1;
  }
  database.sendParts("RSP", "db", 4, 3,
                     R"({"id": ")" + database.last().getUniqueID() + R"(", "param": {"logicalSources": )" +
                         list("logicalSource", sources, "SRC ") + R"(, "logicalDests": )" +
                         list("logicalDest", destinations, "DST ") + R"(, "logicalLevels": )" +
                         list("logicalLevel", 1, "LEVEL ") + "}}");
  int fd = -1;
  if (!zorvix::testkit::waitUntil([&] { return (fd = zorvix::testkit::connectLoopback(port)) >= 0; },
                                  std::chrono::seconds(30))) {
    std::fprintf(stderr, "emberbench: the Ember+ port %d did not open\n", port);
    return 1;
  }
  TcpConsumer consumer(fd);
  if (!consumer.send(getRootDirectory()) || !consumer.until([](const eg::Root& r) { return !r.elements.empty(); })) {
    std::fprintf(stderr, "emberbench: no root directory\n%s", bridge.output().c_str());
    return 1;
  }
  std::vector<int> current(static_cast<size_t>(destinations), -1);
  std::vector<double> toRoute, toShown, toConsumer;
  for (int i = 0; i < connects; ++i) {
    const int target = i % destinations;
    const int source = (current[static_cast<size_t>(target)] + 1) % sources;
    current[static_cast<size_t>(target)] = source;
    const auto start = Clock::now();
    if (!consumer.send(connectRequest(target, source))) return 1;
    const auto shown = consumer.until([&](const eg::Root& r) { return isConnection(r, target, source); });
    const auto confirmed = consumer.until([&](const eg::Root& r) { return isConnection(r, target, source); });
    const auto times = switchboard.takeTimes();
    if (!shown || !confirmed || times.size() != static_cast<size_t>(i + 1)) {
      std::fprintf(stderr, "emberbench: connect %d (target %d, source %d) was not shown and taken\n", i, target,
                   source);
      return 1;
    }
    toRoute.push_back(msBetween(start, times.back()));
    toShown.push_back(msBetween(start, *shown));
    toConsumer.push_back(msBetween(start, *confirmed));
  }
  std::fprintf(report, "emberbench: %d connects from one consumer, logical mode, %d destinations, %d sources\n",
               connects, destinations, sources);
  printTimes(report, "connect to route", toRoute);
  printTimes(report, "connect to shown", toShown);
  printTimes(report, "connect to consumer", toConsumer);
  const auto late = std::count_if(toConsumer.begin(), toConsumer.end(), [](double ms) { return ms > 20; });
  std::fprintf(report, "  %ld of %d reached the consumer more than 20 ms after the connect\n", static_cast<long>(late),
               connects);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, destinations = 1024, sources = 1024, levels = 8, connects = 0;
  bool sized = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--runs") runs = value;
    else if (option == "--destinations") destinations = value, sized = true;
    else if (option == "--sources") sources = value, sized = true;
    else if (option == "--levels") levels = value;
    else if (option == "--connects") connects = value;
    else {
      std::fprintf(stderr, "emberbench: unknown option %s\n", option.c_str());
      return 1;
    }
  }
  // The tree's own lines (sizes, counts) are not the benchmark's.
  std::fflush(stdout);
  FILE* report = fdopen(dup(STDOUT_FILENO), "w");
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  if (connects > 0) {
    const int status = runConnects(connects, sized ? destinations : 64, sized ? sources : 64, report);
    std::fclose(report);
    return status;
  }

  SilentBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  const std::string body = "{\"param\":{\"logicalSources\":" + list("logicalSource", sources, "SRC ") +
                           ",\"logicalDests\":" + list("logicalDest", destinations, "DST ") +
                           ",\"logicalLevels\":" + list("logicalLevel", levels, "LEVEL ") + "}}";
  TolkInternalMessage rsp(VERB_RSP, "db", cJSON_Parse(body.c_str()));
  labels.handleRSP(rsp);
  for (int d = 0; d < destinations; ++d) {
    std::vector<uint32_t> all;
    std::vector<int32_t> from;
    for (int l = 0; l < levels; ++l) {
      all.push_back(static_cast<uint32_t>(l));
      from.push_back((d + l) % sources);
    }
    cache.applyOperation(RouteOperation(d, all, from), false);
  }

  EmberPlusConnectionManager manager(&bus, &cache, &labels);
  const EmberPlusConnectionManager::Waits waits;  // the defaults: 500 ms for the database
  manager.setWaits(waits);
  manager.setEmberMode(0);
  std::vector<double> beyond;
  size_t frames = 0, bytes = 0;
  for (int run = 0; run < runs; ++run) {
    SocketConsumer consumer(&bus, &manager, &cache);
    consumer.setConnected(true);
    const auto start = std::chrono::steady_clock::now();
    manager.rebuildTree();
    while (consumer.read() < consumer.written()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    beyond.push_back(ms - static_cast<double>(waits.logical.count()));
    frames = consumer.frames();
    bytes = consumer.written();
    consumer.setConnected(false);
  }
  std::sort(beyond.begin(), beyond.end());
  std::fprintf(report,
               "emberbench: logical rebuild of %d destinations, %d sources, %d levels, one consumer: "
               "%zu updates (%zu bytes) per rebuild; beyond the %lld ms wait: best %.1f ms, median %.1f ms, "
               "worst %.1f ms over %d runs\n",
               destinations, sources, levels, frames, bytes, static_cast<long long>(waits.logical.count()),
               beyond.front(), beyond[beyond.size() / 2], beyond.back(), runs);
  std::fclose(report);
  return 0;
}
