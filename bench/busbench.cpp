// Bus load generator: starts the built bushub on a free loopback port under a
// scratch root (or uses one already running with --port), connects publishers
// and counting subscribers that speak the bus wire format over real sockets,
// and reports delivered messages per second and latency percentiles for:
//   fanout  1 publisher  -> 10 subscribers
//   fanin   10 publishers -> 1 subscriber
//   mesh    100 clients: 50 publishers, each to a subscriber of its own
// each with 200-byte and 4 kB bodies. Throughput is measured flooding;
// latency at a fixed offered rate (10,000 messages per second in total).
// The "hostile" scenario measures fanout (200-byte bodies) again beside
//   idle150   150 connections that never log in (reopened when dropped)
//   garbage5  5 connections sending random bytes (reopened when closed)
// and then, against the dispatcher it started itself:
//   burst     250 connects at once: greeted, refused, and how long it took
//   stalled   resident size with a subscriber of 64 kB messages that never reads
//   claims    resident size after 100 unauthenticated claims of a 20 MB frame
// The "ping" scenario sends a request from one client to another and waits
// for its answer, one at a time, and reports the round trip and what each
// routed message cost the dispatcher: CPU time (/proc/PID/stat) and context
// switches (voluntary and involuntary, summed over its threads'
// /proc/PID/task/TID/status), beside --idle logged-in clients that send
// nothing. With --port, --hub-pid names the dispatcher.
//
//   busbench [--seconds S] [--port P] [--hub-pid PID] [--rate R]
//            [--only fanout|fanin|mesh|hostile|ping] [--flood 0|1] [--pings N] [--idle N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessUsage.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/bus/TolkInternalStreamParser.h"
#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/Files.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string text(const std::string& verb, const std::string& path, int src, const std::string& body) {
  return "[\"" + verb + "\", \"" + path + "\", " + std::to_string(src) + ", 0, 0]\n" + body;
}

// One bus client on its own socket: the test kit's raw client, logged in and
// subscribed; the receiver then reads its socket directly.
class BenchClient {
 public:
  BenchClient(int port, int connID, const std::vector<std::string>& subscriptions) : connID_(connID) {
    try {
      client_ = std::make_unique<bustest::RawClient>(port);
      client_->loginOk(connID, "bench" + std::to_string(connID));
      if (!subscriptions.empty()) client_->subscribe(subscriptions);
    } catch (const std::exception& e) {
      fprintf(stderr, "busbench: client %d: %s\n", connID, e.what());
      exit(1);
    }
  }
  bool sendAll(const std::string& bytes) { return client_->sendRaw(bytes); }
  // A keepalive and its ACK: everything sent before has been routed.
  void roundTrip() {
    client_->sendText(text("SET", "", connID_, "{\"id\":\"ka\"}"));
    client_->waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK; }, 30s);
  }
  int fd() const { return client_->fd(); }
  int connID() const { return connID_; }

 private:
  std::unique_ptr<bustest::RawClient> client_;
  int connID_;
};

// Feeds what arrives on `fd` to `parser` until `stop` is set or the
// connection ends.
void readUntilStopped(int fd, TolkInternalStreamParser& parser, const std::atomic<bool>& stop) {
  std::vector<char> buffer(256 * 1024);
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    parser.parse(buffer.data(), static_cast<size_t>(n));
  }
}

// Counts what one subscriber receives and, when asked, the latency of each
// message from the publisher's time stamp in its body.
class Receiver {
 public:
  explicit Receiver(BenchClient& client, bool sampleLatency) : client_(client), sample_(sampleLatency) {
    parser_.setMessageCallback([this](std::vector<TolkInternalMessage> batch) {
      const int64_t now = nowNs();
      for (auto& m : batch) {
        if (m.header.path.compare(0, 5, "bench") != 0) continue;
        ++count_;
        if (!sample_) continue;
        const std::string_view body = m.bodyText();
        const size_t at = body.find("\"t\":");
        if (at != std::string_view::npos) {
          latenciesNs_.push_back(now - std::strtoll(body.data() + at + 4, nullptr, 10));
        }
      }
      received_.store(count_, std::memory_order_relaxed);
    });
    thread_ = std::thread([this] { run(); });
  }
  ~Receiver() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  std::vector<int64_t>& latencies() { return latenciesNs_; }

 private:
  void run() { readUntilStopped(client_.fd(), parser_, stop_); }

  BenchClient& client_;
  const bool sample_;
  TolkInternalStreamParser parser_;
  uint64_t count_ = 0;
  std::atomic<uint64_t> received_{0};
  std::vector<int64_t> latenciesNs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Publishes to `path` until the deadline: flooding (rate 0) or at `rate`
// messages per second.
uint64_t publish(BenchClient& client, const std::string& path, size_t bodySize, double rate,
                 Clock::time_point deadline, std::atomic<bool>& go) {
  while (!go.load()) std::this_thread::yield();
  const std::string header = "[\"NOT\", \"" + path + "\", " + std::to_string(client.connID()) + ", 0, 0]\n";
  auto body = [&](uint64_t seq) {
    std::string b = "{\"id\":\"" + std::to_string(seq) + "\",\"t\":" + std::to_string(nowNs()) + ",\"p\":\"";
    const size_t fixed = b.size() + 2;
    b.append(bodySize > fixed ? bodySize - fixed : 0, 'x');
    b += "\"}";
    return b;
  };
  uint64_t sent = 0;
  if (rate <= 0) {
    std::string batch;
    while (Clock::now() < deadline) {
      batch.clear();
      for (int i = 0; i < 64; ++i) batch += frameMessage(header + body(sent++));
      if (!client.sendAll(batch)) break;
    }
    client.roundTrip();
    return sent;
  }
  const auto start = Clock::now();
  const double periodNs = 1e9 / rate;
  while (true) {
    const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(periodNs * static_cast<double>(sent)));
    if (due >= deadline) break;
    std::this_thread::sleep_until(due);
    if (!client.sendAll(frameMessage(header + body(sent)))) break;
    ++sent;
  }
  return sent;
}

struct Result {
  uint64_t sent = 0;
  uint64_t delivered = 0;  // within the run
  uint64_t received = 0;   // also what arrived shortly after
  double seconds = 0;
  std::vector<int64_t> latencies;
};

double percentileUs(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return static_cast<double>(v[i]) / 1000.0;
}

// publishers[i] publishes on paths[i]; subscriber j subscribes to subs[j].
// Each run uses paths of its own (the run number appended), so a backlog
// left by an earlier run cannot reach this run's subscribers.
Result runScenario(int port, int firstConnID, std::vector<std::string> pubPaths,
                   std::vector<std::string> subPaths, size_t bodySize, double totalRate,
                   double seconds, bool latency) {
  static int run = 0;
  const std::string suffix = ".r" + std::to_string(run++);
  for (auto& p : pubPaths) p += suffix;
  for (auto& p : subPaths) p += suffix;
  std::vector<std::unique_ptr<BenchClient>> subs, pubs;
  int id = firstConnID;
  for (const auto& p : subPaths) subs.push_back(std::make_unique<BenchClient>(port, id++, std::vector<std::string>{p}));
  for (size_t i = 0; i < pubPaths.size(); ++i) pubs.push_back(std::make_unique<BenchClient>(port, id++, std::vector<std::string>{}));
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (auto& s : subs) receivers.push_back(std::make_unique<Receiver>(*s, latency));

  std::atomic<bool> go{false};
  std::vector<uint64_t> sent(pubs.size());
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  const double ratePerPublisher = totalRate > 0 ? totalRate / static_cast<double>(pubs.size()) : 0;
  for (size_t i = 0; i < pubs.size(); ++i) {
    threads.emplace_back([&, i] { sent[i] = publish(*pubs[i], pubPaths[i], bodySize, ratePerPublisher, deadline, go); });
  }
  go = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Deliveries within the run count; let what is in flight arrive for latency.
  Result r;
  for (auto& rc : receivers) r.delivered += rc->received();
  r.seconds = elapsed;
  if (latency) std::this_thread::sleep_for(200ms);
  for (auto& rc : receivers) {
    rc->stop();
    r.received += rc->received();
    if (latency) r.latencies.insert(r.latencies.end(), rc->latencies().begin(), rc->latencies().end());
  }
  for (auto s : sent) r.sent += s;
  return r;
}

// Misbehaving clients kept up in the background while a scenario runs.
class HostileLoad {
 public:
  enum class Kind { kIdle, kGarbage };

  HostileLoad(int port, Kind kind, int clients) : port_(port) {
    if (kind == Kind::kIdle) {
      threads_.emplace_back([this, clients] { holdIdle(clients); });
    } else {
      for (int i = 0; i < clients; ++i) threads_.emplace_back([this, i] { sendGarbage(static_cast<unsigned>(i)); });
    }
  }
  ~HostileLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  // Connections the dispatcher closed (and that were opened again).
  uint64_t reopened() const { return reopened_.load(); }
  uint64_t garbageBytes() const { return garbageBytes_.load(); }

 private:
  // Opens the connections, reads and discards what they get (the welcome),
  // and opens again any that the dispatcher drops (its login time-out).
  void holdIdle(int clients) {
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) fds.push_back(zorvix::testkit::connectLoopback(port_));
    char sink[4096];
    while (!stop_) {
      std::vector<pollfd> p;
      for (int fd : fds) p.push_back({fd, POLLIN, 0});
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].revents == 0) continue;
        if (p[i].fd >= 0 && ::recv(p[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
        if (p[i].fd >= 0) ::close(p[i].fd);
        fds[i] = zorvix::testkit::connectLoopback(port_);
        ++reopened_;
      }
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Random bytes as fast as the dispatcher takes them, on a connection that
  // never logs in; a new connection each time one is closed.
  void sendGarbage(unsigned seed) {
    std::mt19937_64 random(seed * 7919 + 1);
    std::string chunk(64 * 1024, '\0');
    int fd = zorvix::testkit::connectLoopback(port_);
    while (!stop_) {
      for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
        const uint64_t r = random();
        std::memcpy(&chunk[i], &r, 8);
      }
      pollfd p{fd, POLLOUT, 0};
      if (fd < 0 || ::poll(&p, 1, 50) < 0) break;
      if (p.revents == 0) continue;
      const ssize_t n = fd < 0 ? -1 : ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        garbageBytes_ += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      ::close(fd);
      fd = zorvix::testkit::connectLoopback(port_);
      ++reopened_;
    }
    if (fd >= 0) ::close(fd);
  }

  const int port_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reopened_{0};
  std::atomic<uint64_t> garbageBytes_{0};
  std::vector<std::thread> threads_;
};

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// One request and its answer at a time through the dispatcher: the asker
// sends NOT "bench.ping", the answerer (reading on a thread of its own)
// sends NOT "bench.pong" back with the same id.
void ping(int port, pid_t hub, int firstConnID, int count, int idleClients) {
  BenchClient asker(port, firstConnID, {"bench.pong"});
  BenchClient answerer(port, firstConnID + 1, {"bench.ping"});
  // Logged in and silent, as most of a frame's daemons are between takes:
  // the dispatcher waits on their connections too.
  std::vector<std::unique_ptr<BenchClient>> idle;
  for (int i = 0; i < idleClients; ++i) {
    idle.push_back(std::make_unique<BenchClient>(port, firstConnID + 2 + i, std::vector<std::string>{}));
  }
  std::atomic<bool> stop{false};
  std::thread answering([&] {
    TolkInternalStreamParser parser;
    parser.setMessageCallback([&](std::vector<TolkInternalMessage> batch) {
      std::string out;
      for (auto& m : batch) {
        if (m.header.path != "bench.ping") continue;
        out += frameMessage(text("NOT", "bench.pong", answerer.connID(), "{\"id\":\"" + m.getUniqueID() + "\"}"));
      }
      if (!out.empty()) answerer.sendAll(out);
    });
    readUntilStopped(answerer.fd(), parser, stop);
  });
  TolkInternalStreamParser parser;
  std::string answered;
  parser.setMessageCallback([&](std::vector<TolkInternalMessage> batch) {
    for (auto& m : batch) {
      if (m.header.path == "bench.pong") answered = m.getUniqueID();
    }
  });
  std::vector<char> buffer(64 * 1024);
  std::vector<int64_t> rtt;
  auto roundTrip = [&](int i) {
    const std::string id = std::to_string(i);
    const int64_t start = nowNs();
    asker.sendAll(frameMessage(text("NOT", "bench.ping", asker.connID(), "{\"id\":\"" + id + "\"}")));
    while (answered != id) {
      pollfd p{asker.fd(), POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      const ssize_t n = ::recv(asker.fd(), buffer.data(), buffer.size(), 0);
      if (n <= 0) return false;
      parser.parse(buffer.data(), static_cast<size_t>(n));
    }
    rtt.push_back(nowNs() - start);
    return true;
  };
  for (int i = 0; i < 100; ++i) {
    if (!roundTrip(-1 - i)) break;
  }
  rtt.clear();
  const takeroad::Usage before = takeroad::usageOf(hub);
  int done = 0;
  while (done < count && roundTrip(done)) ++done;
  const takeroad::Usage after = takeroad::usageOf(hub);
  const auto switches = (after.voluntary + after.involuntary) - (before.voluntary + before.involuntary);
  const double cpu = (after.cpuMs - before.cpuMs) / 1000.0;
  stop = true;
  answering.join();
  const double routed = 2.0 * done;
  printf("%-18s %d round trips beside %d idle clients: p50 %.0f us, p99 %.0f us; dispatcher per routed message: %.2f context switches, %.1f us CPU\n",
         "ping", done, idleClients, percentileUs(rtt, 0.5), percentileUs(rtt, 0.99),
         routed > 0 ? static_cast<double>(switches) / routed : 0.0, routed > 0 ? cpu * 1e6 / routed : 0.0);
  fflush(stdout);
}

// 250 connects at once; each either gets its greeting or is closed.
void burst(int port) {
  const auto start = Clock::now();
  std::vector<int> fds;
  for (int i = 0; i < 250; ++i) fds.push_back(zorvix::testkit::connectLoopback(port));
  int greeted = 0, refused = 0, silent = 0;
  double lastMs = 0;
  for (int fd : fds) {
    if (fd < 0) {
      ++refused;
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    const bool ready = ::poll(&p, 1, 5000) > 0;
    const ssize_t n = ready ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
    if (!ready) {
      ++silent;
    } else if (n > 0 && std::string(buffer, static_cast<size_t>(n)).find("welcome") != std::string::npos) {
      ++greeted;
    } else {
      ++refused;
    }
    if (ready) lastMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  printf("%-18s greeted %d, refused %d, no answer %d; all answered within %.0f ms\n", "burst 250", greeted, refused,
         silent, lastMs);
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// A subscriber of 64 kB messages that never reads, beside one that does.
void stalled(int port, pid_t hub, int firstConnID) {
  BenchClient stuck(port, firstConnID, {"bench.stall"});
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  BenchClient reader(port, firstConnID + 1, {"bench.stall"});
  BenchClient pub(port, firstConnID + 2, {});
  Receiver counting(reader, false);
  const std::string frame =
      frameMessage(text("NOT", "bench.stall", pub.connID(), "{\"id\":\"s\",\"p\":\"" + std::string(64000, 's') + "\"}"));
  const int total = 4000;  // 256 MB
  long peak = 0;
  for (int sent = 0; sent < total; sent += 50) {
    std::string batch;
    for (int i = 0; i < 50; ++i) batch += frame;
    zorvix::writeAll(pub.fd(), batch.data(), batch.size());
    // Paced by the reader, so that only the stalled one falls behind.
    const auto deadline = Clock::now() + 10s;
    while (counting.received() < static_cast<uint64_t>(sent + 50) && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    peak = std::max(peak, rssKb(hub));
  }
  printf("%-18s %d messages of 64 kB: reader got %llu, dispatcher RSS peak %ld MB\n", "stalled subscriber", total,
         static_cast<unsigned long long>(counting.received()), peak / 1024);
}

// 100 connections that announce a frame of 19,999,999 bytes before logging
// in and send 1 MB of it.
void claims(int port, pid_t hub) {
  const long before = rssKb(hub);
  std::vector<int> fds;
  const std::string part = "19999999:" + std::string(1 << 20, 'c');
  long peak = before;
  for (int i = 0; i < 100; ++i) {
    const int fd = zorvix::testkit::connectLoopback(port);
    if (fd < 0) continue;
    fds.push_back(fd);
    zorvix::writeAll(fd, part.data(), part.size());
    peak = std::max(peak, rssKb(hub));
  }
  // Closed by the dispatcher: the welcome, then the end of the stream.
  int closed = 0;
  for (int fd : fds) {
    char buffer[4096];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ++closed;
        break;
      }
    }
    peak = std::max(peak, rssKb(hub));
  }
  printf("%-18s 100 claims of a 20 MB frame: %d closed, dispatcher RSS %ld MB before, peak %ld MB\n", "claims",
         closed, before / 1024, peak / 1024);
  for (int fd : fds) ::close(fd);
}

// The dispatcher measured, on a scratch root of its own.
std::unique_ptr<bustest::BushubProcess> startHub(int& port) {
  try {
    auto hub = std::make_unique<bustest::BushubProcess>(std::vector<std::string>{"--listen", "127.0.0.1"});
    port = hub->port();
    return hub;
  } catch (const std::exception& e) {
    fprintf(stderr, "busbench: bushub did not start: %s\n", e.what());
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  double rate = 10000;
  int port = 0;
  pid_t hubPid = 0;
  int pings = 5000;
  int idleClients = 0;
  std::string only;
  bool flood = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (opt == "--port") port = std::atoi(argv[i + 1]);
    else if (opt == "--hub-pid") hubPid = std::atoi(argv[i + 1]);
    else if (opt == "--pings") pings = std::atoi(argv[i + 1]);
    else if (opt == "--idle") idleClients = std::max(0, std::atoi(argv[i + 1]));
    else if (opt == "--rate") rate = std::atof(argv[i + 1]);
    else if (opt == "--only") only = argv[i + 1];
    else if (opt == "--flood") flood = std::atoi(argv[i + 1]) != 0;
  }
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<bustest::BushubProcess> hub;
  if (port == 0) {
    hub = startHub(port);
    hubPid = hub->pid();
  }

  struct Scenario {
    std::string name;
    std::vector<std::string> pubs, subs;
    uint64_t fan;  // receivers per message
  };
  std::vector<Scenario> scenarios;
  scenarios.push_back({"fanout 1->10", {"bench.fan"}, std::vector<std::string>(10, "bench.fan"), 10});
  scenarios.push_back({"fanin 10->1", std::vector<std::string>(10, "bench.in"), {"bench.in"}, 1});
  Scenario mesh{"mesh 100 clients", {}, {}, 1};
  for (int i = 0; i < 50; ++i) {
    mesh.pubs.push_back("bench.m" + std::to_string(i));
    mesh.subs.push_back("bench.m" + std::to_string(i));
  }
  scenarios.push_back(mesh);

  printf("%-18s %6s %14s %14s %9s %9s %9s %9s\n", "scenario", "body", "delivered/s", "published/s",
         "p50 us", "p99 us", "p99.9 us", "lost");
  int connID = 2000;
  if ((only.empty() || only == "ping") && hubPid > 0) {
    ping(port, hubPid, connID, pings, idleClients);
    connID += 10 + idleClients;
  }
  for (const auto& s : scenarios) {
    if (!only.empty() && (only == "hostile" || only == "ping" || s.name.find(only) == std::string::npos)) continue;
    for (size_t body : {size_t{200}, size_t{4096}}) {
      const Result floodResult = flood ? runScenario(port, connID, s.pubs, s.subs, body, 0, seconds, false) : Result{};
      connID += 200;
      Result paced = runScenario(port, connID, s.pubs, s.subs, body, rate, seconds, true);
      connID += 200;
      printf("%-18s %6zu %14.0f %14.0f %9.0f %9.0f %9.0f %9s\n", s.name.c_str(), body,
             flood ? static_cast<double>(floodResult.delivered) / floodResult.seconds : 0.0,
             flood ? static_cast<double>(floodResult.sent) / floodResult.seconds : 0.0, percentileUs(paced.latencies, 0.50),
             percentileUs(paced.latencies, 0.99), percentileUs(paced.latencies, 0.999),
             std::to_string(static_cast<int64_t>(paced.sent * s.fan) - static_cast<int64_t>(paced.received))
                 .c_str());
      fflush(stdout);
    }
  }
  if (only.empty() || only == "hostile") {
    const Scenario fan = scenarios.front();
    struct Shape {
      const char* name;
      HostileLoad::Kind kind;
      int clients;
    };
    for (const Shape& shape : {Shape{"idle150", HostileLoad::Kind::kIdle, 150},
                               Shape{"garbage5", HostileLoad::Kind::kGarbage, 5}}) {
      HostileLoad load(port, shape.kind, shape.clients);
      std::this_thread::sleep_for(300ms);  // the load is in place
      const std::string name = std::string(shape.name) + " fanout";
      const Result floodResult = flood ? runScenario(port, connID, fan.pubs, fan.subs, 200, 0, seconds, false) : Result{};
      connID += 200;
      Result paced = runScenario(port, connID, fan.pubs, fan.subs, 200, rate, seconds, true);
      connID += 200;
      printf("%-18s %6d %14.0f %14.0f %9.0f %9.0f %9.0f %9s\n", name.c_str(), 200,
             flood ? static_cast<double>(floodResult.delivered) / floodResult.seconds : 0.0,
             flood ? static_cast<double>(floodResult.sent) / floodResult.seconds : 0.0,
             percentileUs(paced.latencies, 0.50), percentileUs(paced.latencies, 0.99),
             percentileUs(paced.latencies, 0.999),
             std::to_string(static_cast<int64_t>(paced.sent * fan.fan) - static_cast<int64_t>(paced.received)).c_str());
      if (shape.kind == HostileLoad::Kind::kGarbage) {
        printf("%-18s %.0f MB of random bytes sent, %llu connections closed and reopened\n", "", 
               static_cast<double>(load.garbageBytes()) / 1e6, static_cast<unsigned long long>(load.reopened()));
      }
      fflush(stdout);
    }
    if (hub) {
      std::this_thread::sleep_for(500ms);  // the hostile connections are gone
      burst(port);
      claims(port, hub->pid());
      stalled(port, hub->pid(), connID);
      connID += 10;
    }
  }
  printf("(latency at %.0f messages/s offered in total; lost = paced messages not received)\n", rate);
  hub.reset();
  return 0;
}
