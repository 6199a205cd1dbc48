// Take benchmark: drives takes and a stored salvo through the built bushub,
// the Switchboard daemon and the tie-line stand-in (tielinesim, answering
// 200), all as processes on loopback under a scratch root, and reports for
// Switchboard's default tie-line pause (10 ms, --set-pause-ms) and for it
// set to 0:
//   takes     one crosspoint each, one at a time and 16 in flight: takes per
//             second and p50/p99 from CMD to CMDRSP;
//   salvo     a stored salvo of 1,024 crosspoints (128 destinations x 8
//             levels): p50/p99/max from CMD salvo to CMDRSP 200, against
//             one video frame (16.7 ms).
//
//   takebench [--takes N] [--salvos N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/take/testing/RouteDatabaseWriter.h"
#include "common/testing/BusTestKit.h"
#include "sim/frame/FrameLayout.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bustest::RawClient;

// Destinations and sources both use ids 1 to 128, and with 8 levels that makes the 1,024
// crosspoints named in the salvo's report label. That label and the level list inside the stored
// salvo are written out by hand, so a change to either constant has to be carried into both.
constexpr int kDestinations = 128;
constexpr int kLevels = 8;

// 128 destinations and 128 sources on frameA, each with a port on 8 levels,
// and salvo 0 routing destination d from source d on every level.
zorvix::testkit::RouteDatabase benchRoom() {
  zorvix::testkit::RouteDatabase room;
  room.name = "benchRoom";
  room.devices = {{"frameA", "ZX-0001"}};
  for (int id = 1; id <= kDestinations; ++id) {
    zorvix::testkit::RouteRow destination{id, "Out " + std::to_string(id), {}};
    zorvix::testkit::RouteRow source{id, "In " + std::to_string(id), {}};
    for (int level = 0; level < kLevels; ++level) {
      // Level 0 is the video port and levels 1 to 7 become audio.ch0 to audio.ch6.
      const std::string kind = level == 0 ? ".sdi.ch0" : ".audio.ch" + std::to_string(level - 1);
      // Ids 1 to 63 land in slot 1, 64 to 127 in slot 2 and 128 in slot 3. Sources use the same
      // split from slot 5 up, so the two sides never share a slot.
      destination.ports.push_back("frameA.slot" + std::to_string(1 + id / 64) + ".out[" + std::to_string(id) + "]" + kind);
      source.ports.push_back("frameA.slot" + std::to_string(5 + id / 64) + ".in[" + std::to_string(id) + "]" + kind);
    }
    room.destinations.push_back(destination);
    room.sources.push_back(source);
  }
  std::string levels = R"({"LogicalLevel": [)";
  std::string status;
  for (int level = 0; level < kLevels; ++level) {
    levels += (level ? "," : "") + std::string(R"({"name": "L)") + std::to_string(level) + R"(", "id": )" +
              std::to_string(level) + R"(, "key": )" + std::to_string(level) + "}";
  }
  for (int id = 1; id <= kDestinations; ++id) {
    // Each entry pairs a destination with a list of one source, so id 5 adds [5,[5]].
    status += (id > 1 ? "," : "") + std::string("[") + std::to_string(id) + ",[" + std::to_string(id) + "]]";
  }
  room.levels = levels + "]}";
  room.salvos = R"({"logicalSalvo": [{"name": "All", "id": 0, "key": 0, "op": {"take": [{"level": [0,1,2,3,4,5,6,7], "status": [)" +
                status + "]}]}}]}";
  return room;
}

// Takes the samples by value because it sorts them, which leaves the caller's order alone. The
// index is p times the count, rounded down and capped at the last element: 500 samples give index
// 250 for p50, and 50 samples give index 49 for p99, which is the slowest one.
double percentileMs(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Run {
  std::vector<double> latencies;  // ms
  double seconds = 0;
};

// Keeps one hub, tie-line process and logged-in client for the whole benchmark, and replaces only
// Switchboard between pause settings. The constructor does not start Switchboard, so
// startSwitchboard must come before any takes or salvos.
class Bench {
 public:
  Bench() {
    zorvix::testkit::writeRouteDatabase(hub_.root(), benchRoom());
    zorvix::sim::layOutFrame(hub_.root().dir());
    zorvix::testkit::makeDirs(hub_.root().path("/zelk/etc"));
    tieline_ = std::make_unique<zorvix::testkit::ProgramProcess>(
        hub_.root(), "sim/tieline/tielinesim",
        std::vector<std::string>{"--bus-port", std::to_string(hub_.port()), "--mode", "ok"}, "tieline: serving");
    requester_ = std::make_unique<RawClient>(hub_.port());
    requester_->loginOk(1000, "bench");
    requester_->subscribe({"route"});
  }

  void startSwitchboard(std::chrono::milliseconds pause) {
    // The hub outlives each Switchboard, so its count still includes earlier subscriptions.
    // Waiting for one more than this count makes sure the new process has subscribed, not the one
    // it replaced.
    const size_t logins = hub_.subscriptionsTaken("Switchboard", "tally");
    // Ends the old process before the new one is built; assignment alone would start the second
    // while the first was still running.
    switchboard_.reset();
    switchboard_ = std::make_unique<zorvix::testkit::ProgramProcess>(
        hub_.root(), "Switchboard/daemon/Switchboard",
        std::vector<std::string>{"--bus-port", std::to_string(hub_.port()), "--set-pause-ms", std::to_string(pause.count())},
        "Switchboard running");
    if (!hub_.waitForSubscription("Switchboard", "tally", logins + 1)) {
      throw std::runtime_error("Switchboard did not subscribe");
    }
    // Warm up: a take answered end to end.
    runTakes(4, 1);
  }

  // `count` takes of one crosspoint each, `inFlight` at a time.
  Run runTakes(int count, int inFlight) {
    Run run;
    // Send time of each unanswered take by id; its size is the number in flight.
    std::map<std::string, Clock::time_point> open;
    int sent = 0;
    int done = 0;
    const auto start = Clock::now();
    while (done < count) {
      while (sent < count && static_cast<int>(open.size()) < inFlight) {
        // Cycles through the destinations: take 0 goes to 1, take 127 to 128 and take 128 to 1
        // again.
        const int destination = 1 + sent % kDestinations;
        const std::string id = "t" + std::to_string(++serial_);
        const std::string body = R"({"id":")" + id + R"(","userID":3,"take":[{"level":[0],"status":[[)" +
                                 std::to_string(destination) + ",[" + std::to_string(1 + (sent + serial_) % kDestinations) +
                                 "]]]}]})";
        // Stamped before the send, so the latency includes the cost of sending.
        open[id] = Clock::now();
        requester_->sendParts("CMD", "route", 1000, 1, body);
        ++sent;
      }
      // Accepts the answer to any open take, since with several in flight the answers need not
      // arrive in sending order.
      if (!requester_->waitFor([&](TolkInternalMessage& m) {
            return m.header.verb == VERB_CMDRSP && open.count(m.getUniqueID()) != 0;
          })) {
        throw std::runtime_error("a take was not answered");
      }
      TolkInternalMessage& answer = requester_->last();
      if (answer.bodyText().find("\"statusCode\":200") == std::string_view::npos) {
        throw std::runtime_error("take answered " + std::string(answer.bodyText()));
      }
      // Copied out because the entry is erased below. The wait matched only ids in the map, so
      // this lookup never inserts one.
      const auto begun = open[answer.getUniqueID()];
      run.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      open.erase(answer.getUniqueID());
      ++done;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
  }

  Run runSalvos(int count) {
    Run run;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      // Shares the counter with the takes but has its own prefix, so no id is used twice on this
      // connection.
      const std::string id = "s" + std::to_string(++serial_);
      const auto begun = Clock::now();
      requester_->sendParts("CMD", "route", 1000, 1, R"({"id":")" + id + R"(","userID":3,"salvo":[{"salvo":[0]}]})");
      if (!requester_->waitFor([&](TolkInternalMessage& m) {
            return m.header.verb == VERB_CMDRSP && m.getUniqueID() == id;
          })) {
        throw std::runtime_error("the salvo was not answered");
      }
      if (requester_->last().bodyText().find("\"statusCode\":200") == std::string_view::npos) {
        throw std::runtime_error("salvo answered " + std::string(requester_->last().bodyText()));
      }
      run.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
  }

  // Stops Switchboard while the client, tie-line process and hub are still up; those then go in
  // reverse order of declaration.
  ~Bench() { switchboard_.reset(); }

 private:
  // Must stay the first member: the others are built from its port and root, and it has to outlast
  // them.
  bustest::BushubProcess hub_;
  std::unique_ptr<zorvix::testkit::ProgramProcess> tieline_;
  std::unique_ptr<RawClient> requester_;
  std::unique_ptr<zorvix::testkit::ProgramProcess> switchboard_;
  int serial_ = 0;
};

// Needs at least one latency, because the maximum is dereferenced unchecked; main keeps both
// counts at 1 or more, and a failed run throws before it gets here. Without withRate the rate
// column prints 0.
void report(const char* what, const Run& run, bool withRate) {
  std::printf("%-34s %8zu %10.0f %9.2f %9.2f %9.2f\n", what, run.latencies.size(),
              withRate ? static_cast<double>(run.latencies.size()) / run.seconds : 0.0,
              percentileMs(run.latencies, 0.50), percentileMs(run.latencies, 0.99),
              *std::max_element(run.latencies.begin(), run.latencies.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int takes = 500;
  int salvos = 50;
  // Reads name and value pairs; unknown names and a trailing lone argument are ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    // Text that is not a number reads as 0 and is raised to 1.
    if (std::strcmp(argv[i], "--takes") == 0) takes = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--salvos") == 0) salvos = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    Bench bench;
    std::printf("%-34s %8s %10s %9s %9s %9s\n", "run", "count", "per s", "p50 ms", "p99 ms", "max ms");
    for (const int pause : {10, 0}) {
      bench.startSwitchboard(std::chrono::milliseconds(pause));
      const std::string tag = " (pause " + std::to_string(pause) + " ms)";
      report(("takes, 1 in flight" + tag).c_str(), bench.runTakes(takes, 1), true);
      report(("takes, 16 in flight" + tag).c_str(), bench.runTakes(takes, 16), true);
      const Run salvo = bench.runSalvos(salvos);
      report(("salvo of 1,024 crosspoints" + tag).c_str(), salvo, false);
      if (pause == 10) {
        // With the default 50 salvos the p99 is the slowest one, so a single late salvo turns this
        // to NO.
        std::printf("  salvo within one frame (16.7 ms): p99 %s\n", percentileMs(salvo.latencies, 0.99) <= 16.7 ? "yes" : "NO");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "takebench: %s\n", e.what());
    return 1;
  }
  return 0;
}
