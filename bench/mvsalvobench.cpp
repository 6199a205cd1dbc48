// Stored salvos on the demo's road without the multiviewer and beside heads
// showing layouts, and what the link daemon costs while nothing changes.
//
//   mvsalvobench [--salvos N] [--crosspoints N] [--pause-ms MS] [--idle-seconds S] [--programs BUILD_DIR]
//
// The demo's road on the simulated FR2 with four HD-BNC boards: bushub,
// Switchboard, the tie-line stand-in forwarding to zorvixrouter, the link
// daemon over the board model, protobridge and the web application stand-in
// (system ready, mixer started); from the second part on, wallmaster starts
// the build's tilecaster with the demo's command line (the default link
// wait), and the first head of each board is in use and shows the demo's
// default.lay (sixteen PiPs with labels, tally, meters and clock).
// Destinations and sources 1-64 are the frame's SDI outputs and inputs; two
// stored salvos of --crosspoints crosspoints (64 by default) each change the
// source of every destination they name.
//
// Three parts, each timing --salvos salvos --pause-ms apart (100 ms by
// default; CMD to CMDRSP 200, after one unmeasured):
//   1. no layout shown (wallmaster not started), after the link daemon's
//      CPU is measured over --idle-seconds (from a minute after its start,
//      when its ANC poll falls due, as in the demo: it polls only once a
//      caption channel is registered, and none is here);
//   2. the four heads showing default.lay, after the link daemon's,
//      wallmaster's and tilecaster's CPU is measured over --idle-seconds;
//   3. the same while head 0's layout is applied again and again (news,
//      quad, default in turn), so that its pictures go to the board's DDR
//      beside the salvos.
// It prints p50/p99/max of each and their ratios to part 1 (target: the
// p50 of part 2 within 1.5 times part 1's), the idle CPU (per cent of one
// core) and, for each part, how many link transfers took more than 10 ms
// and how many link requests of zorvixrouter failed and of the multiviewer
// timed out.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessUsage.h"
#include "bench/TakeRoad.h"
#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "platform/Files.h"
#include "tests/system/tests/FrameChain.h"

using Clock = std::chrono::steady_clock;
using takeroad::childOf;
using takeroad::loadAverage;
using takeroad::percentile;
using zorvix::testkit::ProgramProcess;

namespace {

// When the link daemon's ANC poll falls due (its default), with a margin.
constexpr auto kAncStart = std::chrono::seconds(62);
constexpr const char* kLayoutDir = "/zelk/app/tolka/node/userdata/layout/layouts/";
// The first head of each board: lane n is slot 5 - n on the FR2, six heads a lane.
const std::vector<std::pair<int, std::string>> kHeads = {
    {0, "slot4.head1"}, {6, "slot3.head1"}, {12, "slot2.head1"}, {18, "slot1.head1"}};

// Salvo `id` (0 or 1): destination d from frame input (d - 1 + 32 id) % 64,
// so that each salvo changes every crosspoint the other one set.
std::string salvo(int id, int crosspoints) {
  std::string status;
  for (int d = 1; d <= crosspoints; ++d) {
    const int source = 1 + (d - 1 + 32 * id) % systemtest::kFramePorts;
    status += (d > 1 ? "," : "") + std::string("[") + std::to_string(d) + ",[" + std::to_string(source) + "]]";
  }
  return R"({"name": "Salvo )" + std::to_string(id) + R"(", "id": )" + std::to_string(id) + R"(, "key": )" +
         std::to_string(id) + R"(, "op": {"take": [{"level": [0], "status": [)" + status + "]}]}}";
}

systemtest::FrameChainOptions demoRoad(int crosspoints) {
  systemtest::FrameChainOptions options;
  options.ioBoards = 4;
  options.room = systemtest::frameRoom(systemtest::kFramePorts, R"({"logicalSalvo": [)" + salvo(0, crosspoints) +
                                                                    "," + salvo(1, crosspoints) + "]}");
  std::string outputs;
  std::string settings;
  for (const auto& [head, name] : kHeads) {
    outputs += std::string(outputs.empty() ? "{" : ", ") + "\"" + name + "\": \"" + name.substr(0, 5) + ".out[16]\"";
    const std::string prefix = "head" + std::to_string(head);
    settings += prefix + ".activated_layout=default.lay\n" + prefix + ".layout=default.lay\n";
  }
  options.frameFiles.push_back({"/zelk/etc/mvHeadOutputs.json", outputs + "}\n"});
  options.frameFiles.push_back({"/zelk/etc/mv.conf", settings});
  for (const char* name : {"default.lay", "news.lay", "quad.lay"}) {
    const std::string path = std::string(ZORVIX_SOURCE_DIR) + "/scripts/demo-layouts/" + name;
    const auto text = zorvix::readWholeFile(path);
    if (!text) throw std::runtime_error("no " + path);
    options.frameFiles.push_back({std::string(kLayoutDir) + name, *text});
  }
  return options;
}

size_t count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

// What the road's programs printed so far about slow or lost link traffic.
struct LinkTrouble {
  size_t slowTransfers = 0;   // the link daemon's transfers of more than 10 ms
  size_t routerFailures = 0;  // zorvixrouter's link requests that failed
  size_t cardTimeouts = 0;    // wallmaster's and tilecaster's that timed out
  LinkTrouble operator-(const LinkTrouble& o) const {
    return {slowTransfers - o.slowTransfers, routerFailures - o.routerFailures, cardTimeouts - o.cardTimeouts};
  }
};

LinkTrouble troubleOf(systemtest::FrameChain& chain, const ProgramProcess* wallmaster) {
  LinkTrouble t;
  t.slowTransfers = count(chain.link().output(), "qlsiusr_link_transfer took");
  const std::string router = chain.router().output();
  t.routerFailures = count(router, "write failure (") + count(router, "read failure (");
  if (wallmaster) t.cardTimeouts = count(wallmaster->output(), "TIMEOUT, retries remaining");
  return t;
}

// CPU of the meter's processes over `seconds` of quiet, in per cent of one core.
std::vector<double> idleCpu(const takeroad::UsageMeter& meter, double seconds) {
  const std::vector<takeroad::Usage> before = meter.sample();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::vector<takeroad::Usage> after = meter.sample();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::vector<double> percent;
  for (size_t i = 0; i < before.size(); ++i) percent.push_back(100.0 * (after[i].cpuMs - before[i].cpuMs) / ms);
  return percent;
}

struct Part {
  explicit Part(const char* what) : name(what) {}
  const char* name;
  std::vector<double> salvos;
  LinkTrouble trouble;
};

// Times the salvos and counts the link trouble they met.
bool timePart(Part& part, systemtest::FrameChain& chain, const ProgramProcess* wallmaster, int salvos,
              std::chrono::milliseconds pause) {
  const LinkTrouble before = troubleOf(chain, wallmaster);
  part.salvos = takeroad::timeSalvos(std::stoi(chain.busPort()), salvos, pause);
  part.trouble = troubleOf(chain, wallmaster) - before;
  return !part.salvos.empty();
}

// The layout a "layoutChange" of the multiviewer tells for head `id`, else empty.
std::string layoutOf(TolkInternalMessage& m, const std::string& id) {
  if (m.header.verb != VERB_NOT || m.header.src != 6) return "";
  const cJSON* change = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "layoutChange");
  const cJSON* head = cJSON_GetObjectItem(change, "id");
  const cJSON* layout = cJSON_GetObjectItem(change, "layout");
  if (!cJSON_IsString(head) || id != head->valuestring || !cJSON_IsString(layout)) return "";
  return layout->valuestring;
}

}  // namespace

int main(int argc, char** argv) {
  int salvos = 20;
  int crosspoints = 64;
  double idleSeconds = 5;
  std::chrono::milliseconds pause{100};
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (more && std::strcmp(argv[i], "--salvos") == 0) {
      salvos = std::max(2, std::atoi(argv[++i]));
    } else if (more && std::strcmp(argv[i], "--crosspoints") == 0) {
      crosspoints = std::clamp(std::atoi(argv[++i]), 1, systemtest::kFramePorts);
    } else if (more && std::strcmp(argv[i], "--idle-seconds") == 0) {
      idleSeconds = std::max(0.5, std::atof(argv[++i]));
    } else if (more && std::strcmp(argv[i], "--pause-ms") == 0) {
      pause = std::chrono::milliseconds(std::max(0, std::atoi(argv[++i])));
    } else if (more && std::strcmp(argv[i], "--programs") == 0) {
      zorvix::testkit::setProgramDir(argv[++i]);
    } else {
      std::fprintf(stderr, "mvsalvobench: unknown option %s\n", argv[i]);
      return 1;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  try {
    std::printf("mvsalvobench on %ld cores, load average %s: %d salvos of %d crosspoints in each part\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), salvos, crosspoints);
    const auto linkStarted = Clock::now();
    systemtest::FrameChain chain(demoRoad(crosspoints));
    ProgramProcess webapp(chain.root(), "sim/webapp/webappsim",
                          std::vector<std::string>{"--bus-port", chain.busPort(), "--ready", "--mixer-init"},
                          "webapp: serving");
    takeroad::UsageMeter linkOnly;
    linkOnly.add("QSLIDaemon", chain.link().pid());
    // The link daemon's ANC poll falls due a minute after the daemon, as in
    // the demo: its CPU is measured from then (a daemon that polls with no
    // channel registered shows it).
    std::this_thread::sleep_until(linkStarted + kAncStart);
    const std::vector<double> quietWithout = idleCpu(linkOnly, idleSeconds);
    Part without("no layout shown");
    if (!timePart(without, chain, nullptr, salvos, pause)) return 1;

    bustest::RawClient watcher(std::stoi(chain.busPort()));
    watcher.loginOk(61, "watcher");
    watcher.subscribe({"mv"});
    const int hubPort = bustest::portOutsideEphemeralRange();
    const std::string tilecaster = zorvix::testkit::builtProgram("multiviewer/tilecaster/tilecaster");
    ProgramProcess wallmaster(
        chain.root(), "multiviewer/wallmaster/wallmaster",
        std::vector<std::string>{"--hub-port", std::to_string(hubPort), "--card-port", "0", "--listen", "127.0.0.1",
                                 "--bus-port", chain.busPort(), "--ring-name", chain.ringName(), "--program-dir",
                                 tilecaster.substr(0, tilecaster.rfind('/')), "--record-commands",
                                 "/tmp/wallmaster-commands.log"},
        "wallmaster: hub on [0-9.]+:[0-9]+");
    std::set<std::string> shown;
    const bool allShown = watcher.waitFor(
        [&](TolkInternalMessage& m) {
          for (const auto& head : kHeads)
            if (layoutOf(m, head.second) == "default.lay") shown.insert(head.second);
          return shown.size() == kHeads.size();
        },
        std::chrono::seconds(600));
    if (!allShown) {
      std::fprintf(stderr, "mvsalvobench: %zu of %zu heads show default.lay:\n%s\n--- wallmaster\n%s", shown.size(),
                   kHeads.size(), chain.outputs().c_str(), wallmaster.output().c_str());
      return 1;
    }
    takeroad::UsageMeter all;
    all.add("QSLIDaemon", chain.link().pid());
    all.add("wallmaster", wallmaster.pid());
    all.add("tilecaster", childOf(wallmaster.pid()));
    const std::vector<double> quietWith = idleCpu(all, idleSeconds);
    Part with("four heads show layouts");
    if (!timePart(with, chain, &wallmaster, salvos, pause)) return 1;

    // Head 0's layouts in turn, each applied once the bus has been told of
    // the one before, until the salvos are done.
    zorvix::cardtest::HubLineClient hub(hubPort);
    std::atomic<bool> done{false};
    int applied = 0;
    std::thread applier([&] {
      const char* layouts[] = {"news.lay", "quad.lay", "default.lay"};
      for (; !done; ++applied) {
        const std::string layout = layouts[applied % 3];
        if (!hub.send("head0.layout=" + layout + "\nhead0.apply=1\n")) return;
        if (!watcher.waitFor([&](TolkInternalMessage& m) { return done || layoutOf(m, kHeads[0].second) == layout; },
                             std::chrono::seconds(120)))
          return;
      }
    });
    Part drawing("head 0's layouts applied again and again");
    const bool drawn = timePart(drawing, chain, &wallmaster, salvos, pause);
    done = true;
    // A marker for the applier's wait: head 0's audio monitor applied.
    hub.send("head0.am_set=0\nhead0.am_set=1\nhead0.apply=1\n");
    applier.join();
    if (!drawn) return 1;

    const double p50 = percentile(without.salvos, 0.5);
    const double p99 = percentile(without.salvos, 0.99);
    for (const Part* part : {&without, &with, &drawing}) {
      const double partP50 = percentile(part->salvos, 0.5);
      const double partP99 = percentile(part->salvos, 0.99);
      std::printf("%-42s p50 %6.1f ms, p99 %6.1f ms, max %6.1f ms", part->name, partP50, partP99,
                  percentile(part->salvos, 1.0));
      if (part != &without) std::printf("  (x%.2f, x%.2f)", p50 > 0 ? partP50 / p50 : 0.0, p99 > 0 ? partP99 / p99 : 0.0);
      std::printf("\n    link transfers over 10 ms: %zu, zorvixrouter link failures: %zu, multiviewer link time-outs: %zu\n",
                  part->trouble.slowTransfers, part->trouble.routerFailures, part->trouble.cardTimeouts);
    }
    std::printf("layouts applied on head 0 during part 3: %d\n", applied);
    std::printf("salvo p50 with layouts shown / without: %.2f (target <= 1.5)\n",
                p50 > 0 ? percentile(with.salvos, 0.5) / p50 : 0.0);
    std::printf("idle CPU, per cent of one core over %.1f s: link daemon %.1f without the multiviewer, %.1f with the "
                "heads shown (wallmaster %.1f, tilecaster %.1f)\n",
                idleSeconds, quietWithout[0], quietWith[0], quietWith[1], quietWith[2]);
    std::printf("load average at the end %s\n", loadAverage().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mvsalvobench: %s\n", e.what());
    return 1;
  }
}
