// SET-to-RSP latency of the router device: lays out a simulated FR2 under a
// scratch root, starts the built bushub, QSLIDaemon over the simulated module
// and zorvixrouter as processes, and sends single-pair SDI SETs (a random
// board output on a random board input) on "device.zorvixDevice_<id>" at a
// fixed rate from one bus client, timing each from its send to its RSP. Three
// runs: every SET with "seq" [1, 1] (the crosspoint reaches the frame before
// the answer), then without "seq" (flushed at the end of the batch), then,
// as a baseline of the bus and the router's queue without the link, GETs of
// one output's "physicalStatus". Every RSP must be 200 (the router answers
// 400 for a pair it did not apply). Reports p50, p99 and max against the
// target (p99 under 1 ms).
//
// With --before DIR (another build tree holding bushub, QSLIDaemon and
// zorvixrouter) both builds run side by side, each on a frame of its own,
// and the "seq" SETs go in alternating rounds to one and the other, so that
// a change of the machine's load falls on both alike; reported are both
// builds' p50 and p99 and what this build adds (target: p50 under 0.5 ms more).
//
//   routersetbench [--count N] [--warmup N] [--rate PER_SECOND, 0: one at a time] [--only seq|noseq|get]
//                  [--series FILE]   (one line per request: run, number, microseconds)
//                  [--before DIR [--rounds N]]
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace {

using Clock = std::chrono::steady_clock;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

constexpr const char* kHostId = "0011223344ff";
constexpr const char* kRouterDevice = "device.zorvixDevice_0011223344ff";
constexpr double kTargetUs = 1000;
constexpr int kConnId = 50;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Result {
  double p50 = 0, p99 = 0, max = 0;
  int answered = 0, refused = 0;
  bool ok = false;
  std::vector<double> us;  // the timed requests' microseconds, ascending
};

void summarize(Result& result) {
  if (result.us.empty()) return;
  std::vector<double>& us = result.us;
  std::sort(us.begin(), us.end());
  result.p50 = us[us.size() / 2];
  result.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  result.max = us.back();
}

std::string loadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// The bus, the link daemon and zorvixrouter on one simulated FR2.
class Frame {
 public:
  // `ownPorts`: the listening servers on free ports (a build that has them).
  explicit Frame(bool ownPorts = true) {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = zorvix::sim::FrameKind::kFR2;
    zorvix::sim::layOutFrame(root_.dir(), options);
    root_.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
    zorvix::testkit::makeDirs(root_.path("/tmp"));
    link_ = std::make_unique<ProgramProcess>(
        root_, "link/QSLIDaemon/QSLIDaemon",
        std::vector<std::string>{"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keys_.keyBase),
                                 "--ring-name", keys_.ringName},
        "QSLI serving");
    std::vector<std::string> args{"--bus-port", std::to_string(hub_.port()), "--go-time-pause-ms", "0",
                                  "--fan-settle-ms", "0", "--link-reply-ms", "5000"};
    if (ownPorts) args.insert(args.end(), {"--fan-unit-port", "0", "--krelt-port-1", "0", "--krelt-port-2", "0"});
    router_ = std::make_unique<ProgramProcess>(root_, "zorvixrouter/daemon/zorvixrouter", args, "zorvixrouter running");
    // Its router device's path is its last subscription: from then on the
    // dispatcher hands it the SETs.
    if (!hub_.waitForSubscription("zorvix", kRouterDevice)) throw std::runtime_error("zorvixrouter did not subscribe");
  }
  ~Frame() {
    router_.reset();
    link_.reset();
  }
  int port() const { return hub_.port(); }
  std::string routerOutputTail() const {
    const std::string out = router_->output();
    return out.size() > 4000 ? out.substr(out.size() - 4000) : out;
  }

 private:
  BushubProcess hub_;
  ScratchRoot root_;  // the frame's; made after the hub's, so it is the path root of the programs
  // The link daemon's semaphores and ring, removed after it has ended, also
  // when a start-up step throws.
  struct LinkKeys {
    int keyBase = 0x59000000 + (int(getpid()) % 100000) * 64;
    std::string ringName = "/anctest.routersetbench." + std::to_string(getpid());
    ~LinkKeys() {
      qsliusr_remove_semaphores(keyBase);
      shm_unlink(ringName.c_str());
    }
  } keys_;
  std::unique_ptr<ProgramProcess> link_;
  std::unique_ptr<ProgramProcess> router_;
};

// What one run sends: SETs with "seq" [1, 1], SETs without "seq", or (the
// baseline of the bus and the router's queue, without the link) GETs of one
// output's "physicalStatus".
enum class Mode { kSeq, kNoSeq, kGet };

struct ModeInfo {
  Mode mode;
  const char* tag;
  const char* label;
};
constexpr ModeInfo kModes[] = {
    {Mode::kSeq, "seq", "SET \"seq\" [1, 1]"},
    {Mode::kNoSeq, "noseq", "SET without \"seq\""},
    {Mode::kGet, "get", "GET physicalStatus"},
};

// Sends warmup + count requests at `rate` per second from a thread of its
// own (open loop: a late answer does not delay the next request) while this
// thread reads the answers.
Result run(Frame& frame, const ModeInfo& mode, int count, int warmup, double rate, FILE* series) {
  Result result;
  const std::string tag = mode.tag;
  RawClient client(frame.port());
  client.loginOk(kConnId, "routersetbench-" + tag);
  // The dispatcher routes by path: the RSP to a SET (and the NOT of the
  // applied pair) come on the router device's path, the RSP to a GET on
  // "device".
  client.subscribe({kRouterDevice, "device"});
  const int total = warmup + count;
  std::vector<std::atomic<int64_t>> sentAt(total);
  std::vector<double>& us = result.us;
  us.reserve(count);

  std::mt19937 random(11);
  std::uniform_int_distribution<int> slotOf(1, 4), portOf(1, 16);
  std::vector<std::string> bodies;
  bodies.reserve(total);
  for (int i = 0; i < total; ++i) {
    const std::string out =
        "\"slot" + std::to_string(slotOf(random)) + ".out[" + std::to_string(portOf(random)) + "].sdi.ch1\"";
    const std::string in = "\"zorvixDevice_" + std::string(kHostId) + ".slot" + std::to_string(slotOf(random)) +
                           ".in[" + std::to_string(portOf(random)) + "].sdi.ch1\"";
    const std::string id = "\"id\":\"" + tag + "-" + std::to_string(i) + "\"";
    switch (mode.mode) {
      case Mode::kSeq: bodies.push_back("{" + id + ",\"param\":{" + out + ":" + in + "},\"seq\":[1,1]}"); break;
      case Mode::kNoSeq: bodies.push_back("{" + id + ",\"param\":{" + out + ":" + in + "}}"); break;
      case Mode::kGet: bodies.push_back("{" + id + ",\"objectName\":[" + out + "]}"); break;
    }
  }
  const char* verb = mode.mode == Mode::kGet ? "GET" : "SET";

  // Rate 0: one at a time, each request sent when the last one's answer came.
  const bool closedLoop = rate <= 0;
  std::atomic<bool> sendFailed{false};
  auto send = [&](int i) {
    sentAt[i].store(nowNs());
    if (!client.sendParts(verb, kRouterDevice, kConnId, 100, bodies[i])) sendFailed = true;
  };
  std::thread sender([&] {
    if (closedLoop) return;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto start = Clock::now() + std::chrono::milliseconds(10);
    for (int i = 0; i < total && !sendFailed.load(); ++i) {
      std::this_thread::sleep_until(start + i * period);
      send(i);
    }
  });

  const std::string prefix = tag + "-";
  int answered = 0;
  if (closedLoop) send(0);
  while (answered < total && !sendFailed.load()) {
    auto m = client.next();
    if (!m) break;
    if (m->header.verb != VERB_RSP) continue;
    const std::string id = m->getUniqueID();
    if (id.compare(0, prefix.size(), prefix) != 0) continue;
    const int64_t at = nowNs();
    const int i = std::atoi(id.c_str() + prefix.size());
    if (i < 0 || i >= total) continue;
    ++answered;
    if (m->bodyText().find("\"statusCode\":200") == std::string_view::npos) ++result.refused;
    const double elapsed = static_cast<double>(at - sentAt[i].load()) / 1000.0;
    if (i >= warmup) us.push_back(elapsed);
    if (series != nullptr) std::fprintf(series, "%s %d %.1f\n", mode.tag, i, elapsed);
    if (closedLoop && answered < total) send(answered);
  }
  sender.join();
  result.answered = answered;
  if (answered < total || us.empty()) return result;
  summarize(result);
  result.ok = result.refused == 0;
  return result;
}

// The "seq" SETs of two builds in alternating rounds; false when a round failed.
bool compareBuilds(const std::string& beforeDir, int count, int warmup, double rate, int rounds) {
  zorvix::testkit::setProgramDir(beforeDir);
  Frame before(false);
  zorvix::testkit::setProgramDir("");
  Frame after;
  const ModeInfo& seq = kModes[0];
  Result all[2];
  const int perRound = std::max(1, count / rounds);
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      Frame& frame = side == 0 ? before : after;
      Result r = run(frame, seq, perRound, round == 0 ? warmup : warmup / 10, rate, nullptr);
      if (!r.ok) {
        std::printf("%s build: round %d failed (%d answered, %d not 200)\n%s\n", side == 0 ? "before" : "this",
                    round, r.answered, r.refused, frame.routerOutputTail().c_str());
        return false;
      }
      all[side].us.insert(all[side].us.end(), r.us.begin(), r.us.end());
    }
  }
  for (Result& r : all) summarize(r);
  const std::string pace = rate > 0 ? "at " + std::to_string(static_cast<int>(rate)) + "/s" : "one at a time";
  std::printf("FR2 router SET \"seq\" [1, 1] to RSP, %d rounds of %d %s\n", rounds, perRound, pace.c_str());
  std::printf("  before (%s): p50 %8.1f us  p99 %8.1f us\n", beforeDir.c_str(), all[0].p50, all[0].p99);
  std::printf("  this build:  p50 %8.1f us  p99 %8.1f us\n", all[1].p50, all[1].p99);
  const double addedP50 = all[1].p50 - all[0].p50;
  std::printf("  added: p50 %+8.1f us  p99 %+8.1f us   target p50 < +500 us: %s\n", addedP50, all[1].p99 - all[0].p99,
              addedP50 < 500 ? "met" : "MISSED");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 5000, warmup = 200;
  double rate = 1000;
  std::string only;
  FILE* series = nullptr;
  std::string before;
  int rounds = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--count")) count = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--warmup")) warmup = std::max(0, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--rate")) rate = std::max(0.0, std::atof(argv[++i]));
    else if (!std::strcmp(argv[i], "--only")) only = argv[++i];
    else if (!std::strcmp(argv[i], "--series")) series = std::fopen(argv[++i], "w");
    else if (!std::strcmp(argv[i], "--before")) before = argv[++i];
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[++i]));
  }
  std::printf("routersetbench on %ld cores, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str());
  if (!before.empty()) {
    try {
      const bool ok = compareBuilds(before, count, warmup, rate, rounds);
      std::printf("load average at the end %s\n", loadAverage().c_str());
      return ok ? 0 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "routersetbench: %s\n", e.what());
      return 1;
    }
  }
  bool allOk = true;
  try {
    Frame frame;
    for (const ModeInfo& mode : kModes) {
      if (!only.empty() && only != mode.tag) continue;
      const Result r = run(frame, mode, count, warmup, rate, series);
      if (!r.ok) {
        std::printf("FR2 router %-20s failed (%d of %d answered, %d not 200)\n%s\n", mode.label, r.answered,
                    count + warmup, r.refused, frame.routerOutputTail().c_str());
        allOk = false;
        continue;
      }
      const std::string pace = rate > 0 ? "at " + std::to_string(static_cast<int>(rate)) + "/s" : "one at a time";
      std::printf("FR2 router %-20s to RSP (%d %s): p50 %8.1f us  p99 %8.1f us  max %8.1f us", mode.label, count,
                  pace.c_str(), r.p50, r.p99, r.max);
      if (mode.mode == Mode::kGet) {
        std::printf("  (baseline, no link access)\n");
      } else {
        std::printf("  target p99 < %.0f us: %s\n", kTargetUs, r.p99 < kTargetUs ? "met" : "MISSED");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "routersetbench: %s\n", e.what());
    return 1;
  }
  if (series != nullptr) std::fclose(series);
  return allOk ? 0 : 1;
}
