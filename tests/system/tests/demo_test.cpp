// `make demo` as a user meets it: scripts/demo run from the build, twice at
// once on one machine. Each demo keeps every listener on loopback on ports of
// its own, the take lines it and the README print work as pasted under bash
// and under dash, and its frame is laid out as a delivered one: one name and
// one MAC everywhere, no start file missing, each head in use showing its
// layout with a running clock, and a controller's take onto a PiP changing
// that PiP's label.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/headshot/HeadDecoder.h"
#include "sim/headshot/StoreSource.h"

namespace {

using namespace std::chrono_literals;
using zorvix::testkit::ChildProcess;
using zorvix::testkit::readHostFile;
using zorvix::testkit::ScopedEnvironment;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;
using zorvix::sim::headshot::HeadPicture;

// A demo starts some twenty programs, zorvixrouter alone taking some 15 s to
// restore the boards' audio delays: generous, for a loaded machine.
constexpr auto kDemoStart = 300s * zorvix::testkit::kSlowBuild;
constexpr auto kShellLine = 60s * zorvix::testkit::kSlowBuild;
// The heads in use (the first head of each of the four boards).
constexpr int kHeadsInUse[] = {0, 6, 12, 18};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A shell line run to its end: its output (stdout and stderr) and status.
struct ShellRun {
  int status = -1;
  std::string output;
};

ShellRun runShell(const ScratchRoot& scratch, const std::string& shell, const std::string& line) {
  static std::atomic<int> runs{0};
  const std::string out = scratch.path("/shell" + std::to_string(++runs) + ".out");
  ChildProcess run({shell, "-c", line}, scratch.dir(), out);
  ShellRun result;
  result.status = run.waitExit(kShellLine);
  result.output = run.output();
  return result;
}

// The shells a pasted line must work in: bash, and the POSIX sh of Debian.
std::vector<std::string> shells() {
  std::vector<std::string> found = {"/bin/bash"};
  for (const char* dash : {"/usr/bin/dash", "/bin/dash"}) {
    if (std::filesystem::exists(dash)) {
      found.push_back(dash);
      break;
    }
  }
  return found;
}

// scripts/demo of the build, until it is stopped (SIGTERM, as Ctrl-C: it
// stops its daemons and removes its root).
class Demo {
 public:
  explicit Demo(const ScratchRoot& scratch, const std::string& name)
      : process_({std::string(ZORVIX_SOURCE_DIR) + "/scripts/demo", ZORVIX_BINARY_DIR}, scratch.dir(),
                 scratch.path("/" + name + ".out")) {}
  ~Demo() { process_.stop(30s); }
  // SIGTERM, as Ctrl-C: it stops every daemon it started.
  int stop() { return process_.stop(30s); }

  // Waits for "demo: running" and reads where things are; false when the
  // demo failed or did not get there.
  bool waitRunning() {
    if (!waitUntil([&] { return printed("demo: running") || printed("demo: failed"); }, kDemoStart)) return false;
    if (!printed("demo: running")) return false;
    root_ = capture("demo: frame root (\\S+)");
    busPort_ = capture("  bus 127\\.0\\.0\\.1:(\\d+)");
    probelPort_ = capture("SW-P-08 127\\.0\\.0\\.1:(\\d+)");
    zelkTalkPort_ = capture("ZelkTalk 127\\.0\\.0\\.1:(\\d+)");
    discoveryPort_ = capture("discovery group 225\\.1\\.1\\.1 UDP (\\d+)");
    return !root_.empty() && !busPort_.empty() && !probelPort_.empty() && !zelkTalkPort_.empty();
  }

  std::string output() const { return process_.output(); }
  bool printed(const std::string& text) const { return process_.printed(text); }
  const std::string& root() const { return root_; }
  const std::string& busPort() const { return busPort_; }
  const std::string& probelPort() const { return probelPort_; }
  const std::string& zelkTalkPort() const { return zelkTalkPort_; }
  const std::string& discoveryPort() const { return discoveryPort_; }
  std::string read(const std::string& framePath) const { return readHostFile(root_ + framePath); }

  // Every daemon's output, for a failure message.
  std::string daemonOutputs() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
      if (entry.path().extension() != ".out") continue;
      const std::string text = readHostFile(entry.path().string());
      all += "---- " + entry.path().filename().string() + "\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }
    return all;
  }

  // The lines of the daemons' outputs that match any of `patterns`.
  std::vector<std::string> daemonLinesWith(const std::vector<std::regex>& patterns) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
      if (entry.path().extension() != ".out") continue;
      for (const std::string& line : linesOf(readHostFile(entry.path().string())))
        for (const auto& pattern : patterns)
          if (std::regex_search(line, pattern)) found.push_back(entry.path().filename().string() + ": " + line);
    }
    return found;
  }

  // The pids of the demo's daemons (<root>/run/<program>.pid).
  std::set<std::string> daemonPids() const {
    std::set<std::string> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/run", ec)) {
      if (entry.path().extension() != ".pid") continue;
      std::string pid = readHostFile(entry.path().string());
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
      if (!pid.empty()) pids.insert(pid);
    }
    return pids;
  }

  // The take lines the demo printed (pasted as they stand): the indented
  // lines that pipe printf into nc or into the QZ control program.
  std::vector<std::string> takeLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(output()))
      if (line.rfind("    ", 0) == 0 && line.find("printf '") != std::string::npos &&
          (line.find("| nc ") != std::string::npos || line.find("qzsim --mode client") != std::string::npos))
        lines.push_back(line.substr(4));
    return lines;
  }

 private:
  std::string capture(const std::string& pattern) const {
    std::smatch match;
    const std::string text = output();
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
  }

  ChildProcess process_;
  std::string root_, busPort_, probelPort_, zelkTalkPort_, discoveryPort_;
};

// The ports a user might have set would make two demos collide: the demos
// here pick their own.
void forgetChosenPorts() {
  for (const char* name :
       {"ZORVIX_BUS_PORT", "ZORVIX_PROBEL_PORT", "ZORVIX_ZELKTALK_PORT", "ZORVIX_EMBER_PORT", "ZORVIX_NVISION_PORT",
        "ZORVIX_GVG_PORT", "ZORVIX_TSL_PORT", "ZORVIX_TSL_UDP_PORT", "ZORVIX_FAN_UNIT_PORT", "ZORVIX_KRELT_PORTS",
        "ZORVIX_HUB_PORT", "ZORVIX_CARD_PORT", "ZORVIX_PASSTHROUGH_PORT", "ZORVIX_GATEWAY_PORT",
        "ZORVIX_DISCOVERY_PORT", "ZORVIX_IP_BOARD_PORT", "ZORVIX_DEMO_FRAME"})
    unsetenv(name);
}

// A pasted line as the test runs it: the NVISION, GVG and QZ answers come
// once the route controller has made the take, which on a loaded machine can
// take longer than the printed line waits; their writer stays open, or the QZ
// program waits, longer. The bytes sent are the line's own.
std::string patient(std::string line, const Demo& demo) {
  const bool routed = line.find("od -An -tx1") != std::string::npos
                          ? line.find("127.0.0.1 " + demo.probelPort() + " ") == std::string::npos
                          : line.find("tr '") != std::string::npos;
  const size_t wait = line.find("; sleep 1)");
  if (routed && wait != std::string::npos) line.replace(wait, 10, "; sleep 5)");
  if (line.find("qzsim --mode client") != std::string::npos) line += " --answer-wait-ms 60000";
  return line;
}

// What a pasted take line must print: the SW-P-08 ACK, the NVISION answer,
// the GVG answer, the QZ switch answer; ZelkTalk sends nothing.
void expectAnswer(const std::string& line, const ShellRun& run, const Demo& demo) {
  EXPECT_EQ(run.status, 0) << line << "\n" << run.output;
  if (line.find("qzsim --mode client") != std::string::npos) {
    EXPECT_NE(run.output.find("f:VIRTUAL_SWITCH_RSP"), std::string::npos) << "no QZ answer for\n"
                                                                            << line << "\n" << run.output;
  } else if (line.find("127.0.0.1 " + demo.probelPort() + " ") != std::string::npos) {
    EXPECT_EQ(run.output.rfind(" 10 06", 0), 0u) << "no SW-P-08 ACK for\n" << line << "\n" << run.output;
  } else if (line.find("127.0.0.1 " + demo.zelkTalkPort()) != std::string::npos) {
    EXPECT_EQ(run.output, "") << line;
  } else if (line.find("od -An -tx1") != std::string::npos) {
    EXPECT_EQ(run.output.rfind(" 00 00 00 0c", 0), 0u) << "no NVISION answer for\n" << line << "\n" << run.output;
  } else if (line.find("tr '") != std::string::npos) {
    EXPECT_NE(run.output.find("<N0"), std::string::npos) << "no GVG answer for\n" << line << "\n" << run.output;
  }
}

TEST(Demo, TwoDemosRunSideBySideOnLoopbackAndTheirTakeLinesWorkInBashAndDash) {
  forgetChosenPorts();
  ScratchRoot scratch;
  Demo first(scratch, "first");
  Demo second(scratch, "second");
  ASSERT_TRUE(first.waitRunning()) << first.output();
  ASSERT_TRUE(second.waitRunning()) << second.output();
  EXPECT_NE(first.busPort(), second.busPort());
  EXPECT_NE(first.probelPort(), second.probelPort());

  // No daemon of either failed to bind.
  const std::vector<std::regex> bindFailures = {std::regex("address already in use", std::regex::icase),
                                                std::regex("(fail(ed)? to|cannot|can't) (bind|listen)",
                                                           std::regex::icase)};
  for (const Demo* demo : {&first, &second})
    for (const std::string& line : demo->daemonLinesWith(bindFailures)) ADD_FAILURE() << line;

  // Each demo's link locks are its own: one demo's link traffic never waits
  // on the other's.
  std::set<std::string> keyBases;
  for (const Demo* demo : {&first, &second}) {
    const std::string restart = readHostFile(demo->root() + "/restart/QSLIDaemon");
    std::smatch key;
    EXPECT_TRUE(std::regex_search(restart, key, std::regex("--sem-key-base ([0-9]+)"))) << restart;
    keyBases.insert(key.empty() ? "" : key[1].str());
  }
  EXPECT_EQ(keyBases.size(), 2u) << "the two link daemons share their semaphores";

  // Every TCP listener of either demo is on loopback.
  const ShellRun listeners = runShell(scratch, "/bin/sh", "ss -ltnpH");
  ASSERT_EQ(listeners.status, 0) << listeners.output;
  std::set<std::string> pids = first.daemonPids();
  for (const std::string& pid : second.daemonPids()) pids.insert(pid);
  size_t ofTheDemos = 0;
  for (const std::string& line : linesOf(listeners.output)) {
    std::istringstream fields(line);
    std::string state, receive, send, local;
    fields >> state >> receive >> send >> local;
    for (const std::string& pid : pids) {
      if (line.find("pid=" + pid + ",") == std::string::npos) continue;
      ++ofTheDemos;
      EXPECT_TRUE(local.rfind("127.", 0) == 0) << "a demo's listener outside 127.0.0.0/8: " << line;
    }
  }
  // bushub, zorvixrouter's three servers, wallmaster's two, protobridge's,
  // heritaged's and the gateway stand-in's, for each demo.
  EXPECT_GE(ofTheDemos, 2u * 9u) << "ss does not show the demos' listeners with their processes:\n"
                                 << listeners.output;

  // Each demo's take lines, pasted under bash and under dash; the two demos
  // at the same time, each line of one demo after the other.
  std::vector<std::thread> pasting;
  for (const Demo* demo : {&first, &second}) {
    pasting.emplace_back([&scratch, demo] {
      const auto lines = demo->takeLines();
      EXPECT_GE(lines.size(), 9u) << demo->output();
      for (const std::string& shell : shells()) {
        for (const std::string& line : lines) {
          SCOPED_TRACE(shell + ": " + line);
          expectAnswer(line, runShell(scratch, shell, patient(line, *demo)), *demo);
        }
      }
    });
  }
  for (std::thread& t : pasting) t.join();
  EXPECT_GE(shells().size(), 2u) << "no dash on this machine: the lines ran under bash only";
}

// What head `head` of the demo shows; false while it shows nothing.
bool shot(const Demo& demo, int head, HeadPicture* picture, std::string* error) {
  zorvix::sim::headshot::StoreSource source;
  return source.open(demo.root(), error) &&
         zorvix::sim::headshot::decodeHead(source, head, 1920, 1080, picture, error);
}

// The picture's pixels inside a box, row by row.
std::vector<uint32_t> pixels(const HeadPicture& p, int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  for (int row = y; row < y + h; ++row)
    for (int column = x; column < x + w; ++column) out.push_back(p.at(column, row));
  return out;
}

// Waits for a condition on a decoded head picture; decoding a whole head is
// costly, so it is tried every 100 ms.
bool waitForPicture(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  return waitUntil(
      [&] {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
        return false;
      },
      timeout);
}

// The take lines of the README ("Running the demo") and of docs/demo.md,
// with the demo's ports.
std::vector<std::string> readmeTakeLines(const Demo& demo) {
  const std::string readme = readHostFile(std::string(ZORVIX_SOURCE_DIR) + "/README.md");
  const std::string guide = readHostFile(std::string(ZORVIX_SOURCE_DIR) + "/docs/demo.md");
  std::vector<std::string> pasted;
  bool inSection = false;
  for (const std::string& line : linesOf(readme)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Running the demo";
    if (inSection) pasted.push_back(line);
  }
  for (const std::string& line : linesOf(guide)) pasted.push_back(line);
  std::vector<std::string> lines;
  for (std::string line : pasted) {
    if (line.rfind("    ", 0) != 0 || line.find("printf '") == std::string::npos) continue;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"127.0.0.1 8910", "127.0.0.1 " + demo.probelPort()},
                                   {"127.0.0.1 7788", "127.0.0.1 " + demo.zelkTalkPort()}}) {
      for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
        line.replace(at, from.size(), to);
    }
    lines.push_back(line.substr(4));
  }
  return lines;
}

TEST(Demo, AFreshDemoIsLaidOutAsADeliveredFrame) {
  forgetChosenPorts();
  ScratchRoot scratch;
  Demo demo(scratch, "demo");
  ASSERT_TRUE(demo.waitRunning()) << demo.output();

  // No program found a start file missing.
  for (const std::string& line : demo.daemonLinesWith({std::regex("error loading", std::regex::icase)}))
    ADD_FAILURE() << line;

  // One identity: the name file, the identity's MAC and eth0's.
  EXPECT_EQ(demo.read("/zelk/etc/deviceName"), "Zorvix\n");
  EXPECT_EQ(demo.read("/sys/class/net/eth0/address"), "00:11:22:33:44:ff\n");
  EXPECT_NE(demo.read("/tmp/eeprom").find("MAC0='00:11:22:33:44:ff'"), std::string::npos) << demo.read("/tmp/eeprom");
  // Discovery, the panel's home screen and the bus's "system" object agree.
  const std::string discovery = zorvix::testkit::builtProgram("sim/discovery/discoveryclient");
  for (const auto& [index, answer] : {std::pair<const char*, const char*>{"2", ",4,2,C,0011223344FF"},
                                      {"8", ",4,8,6,Zorvix"}}) {
    const ShellRun get = runShell(scratch, "/bin/sh",
                                  discovery + " --listen 127.0.0.1 --port " + demo.discoveryPort() + " get " + index);
    EXPECT_NE(get.output.find(answer), std::string::npos) << "get " << index << ":\n" << get.output;
  }
  EXPECT_TRUE(waitUntil([&] { return demo.read("/sim/frontpanel/view.txt").find("|Zorvix ") != std::string::npos; }))
      << demo.read("/sim/frontpanel/view.txt");
  bustest::RawClient bus(std::stoi(demo.busPort()));
  bus.loginOk(77, "demotest");
  bus.subscribe({"system"});  // answers on a path go to its subscribers
  bus.sendParts("GET", "system", 77, 0, R"({"id":"name","param":{"objectName":["frameName"]}})");
  ASSERT_TRUE(bus.waitForRsp("name")) << demo.daemonOutputs();
  EXPECT_NE(bus.last().bodyText().find(R"("frameName":"Zorvix")"), std::string::npos) << bus.last().bodyText();

  // Each head in use shows its layout (sixteen PiPs) from the start, not a
  // blank raster.
  for (const int head : kHeadsInUse) {
    HeadPicture picture;
    std::string error;
    std::set<uint16_t> shown;
    EXPECT_TRUE(waitForPicture([&] {
      if (!shot(demo, head, &picture, &error)) return false;
      shown = std::set<uint16_t>(picture.pip.begin(), picture.pip.end());
      shown.erase(zorvix::sim::headshot::kBackground);
      return shown.size() >= 16;
    })) << "head " << head << ": " << error << ", " << shown.size() << " PiPs";
  }

  // The layout's clock (top right) runs from the system clock.
  constexpr int kClock[] = {1600, 10, 300, 48};
  HeadPicture before;
  std::string error;
  ASSERT_TRUE(shot(demo, 18, &before, &error)) << error;
  const auto clockBefore = pixels(before, kClock[0], kClock[1], kClock[2], kClock[3]);
  EXPECT_TRUE(waitForPicture([&] {
    HeadPicture now;
    return shot(demo, 18, &now, &error) && pixels(now, kClock[0], kClock[1], kClock[2], kClock[3]) != clockBefore;
  })) << "the clock does not advance";

  // A SW-P-08 take onto PiP 1 (the line the demo prints) changes its label
  // on the head.
  constexpr int kPip1Label[] = {40, 236, 400, 30};
  ASSERT_TRUE(shot(demo, 18, &before, &error)) << error;
  const auto labelBefore = pixels(before, kPip1Label[0], kPip1Label[1], kPip1Label[2], kPip1Label[3]);
  std::string pipTake;
  for (const std::string& line : demo.takeLines())
    if (line.find("\\007\\004\\005\\356") != std::string::npos) pipTake = line;
  ASSERT_FALSE(pipTake.empty()) << demo.output();
  const ShellRun take = runShell(scratch, "/bin/sh", pipTake);
  EXPECT_EQ(take.output.rfind(" 10 06", 0), 0u) << take.output;
  EXPECT_TRUE(waitForPicture([&] {
    HeadPicture now;
    return shot(demo, 18, &now, &error) &&
           pixels(now, kPip1Label[0], kPip1Label[1], kPip1Label[2], kPip1Label[3]) != labelBefore;
  })) << "PiP 1's label did not change";

  // The README's take lines, with this demo's ports, under bash and dash.
  const auto readme = readmeTakeLines(demo);
  ASSERT_GE(readme.size(), 8u) << "the take lines of README.md and docs/demo.md";
  for (const std::string& shell : shells())
    for (const std::string& line : readme) {
      SCOPED_TRACE(shell + ": " + line);
      expectAnswer(line, runShell(scratch, shell, patient(line, demo)), demo);
    }

  // The demo's layouts: default.lay has no static text over PiP 1's meter;
  // quad, set on the hub as the demo prints it, shows four PiPs, each with
  // its label, tally dots and border, and a clock.
  {
    HeadPicture head;
    ASSERT_TRUE(shot(demo, 0, &head, &error)) << error;
    EXPECT_EQ(head.labelAt(100, 12), zorvix::sim::headshot::kNothing) << "a label over PiP 1's meter";
  }
  std::string quadLine;
  for (const std::string& line : linesOf(demo.output()))
    if (line.find("head0.layout=quad.lay") != std::string::npos) quadLine = line.substr(4);
  ASSERT_FALSE(quadLine.empty()) << demo.output();
  EXPECT_EQ(runShell(scratch, "/bin/sh", quadLine).status, 0);
  constexpr int kQuadLabels[4][2] = {{240, 520}, {1200, 520}, {240, 1060}, {1200, 1060}};
  constexpr int kQuadDots[4][2] = {{451, 520}, {1411, 520}, {451, 1060}, {1411, 1060}};
  HeadPicture quad;
  EXPECT_TRUE(waitForPicture([&] {
    if (!shot(demo, 0, &quad, &error)) return false;
    std::set<uint16_t> shown(quad.pip.begin(), quad.pip.end());
    shown.erase(zorvix::sim::headshot::kBackground);
    if (shown.size() != 4) return false;
    for (int i = 0; i < 4; ++i)
      if (quad.labelAt(kQuadLabels[i][0], kQuadLabels[i][1]) == zorvix::sim::headshot::kNothing ||
          quad.graphicsAt(kQuadDots[i][0], kQuadDots[i][1]) == zorvix::sim::headshot::kNothing)
        return false;
    return quad.labelAt(960, 34) != zorvix::sim::headshot::kNothing;  // the clock
  })) << "head 0 does not show quad.lay's PiPs, labels, tally dots and clock: " << error;

  // Heads 1 and 19 share their FPGA with heads 0 and 18 but are not in use.
  for (const int idle : {1, 19}) {
    HeadPicture nothing;
    EXPECT_FALSE(shot(demo, idle, &nothing, &error)) << idle;
    EXPECT_NE(error.find("not in use"), std::string::npos) << error;
  }

  // tilecaster, which wallmaster does not restart, comes back with its
  // restart script; the demo says when it exits.
  const std::string tilecaster = demo.read("/run/tilecaster.pid");
  ASSERT_FALSE(tilecaster.empty());
  const pid_t pid = std::stoi(tilecaster);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // wallmaster reaps it.
  EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }, zorvix::testkit::kProcessDeadline));
  EXPECT_TRUE(waitUntil(
      [&] { return demo.printed("demo: tilecaster (pid " + std::to_string(pid) + "), wallmaster's child, exited"); },
      zorvix::testkit::kProcessDeadline))
      << demo.output();
  const ShellRun restart = runShell(scratch, "/bin/sh", demo.root() + "/restart/tilecaster");
  EXPECT_EQ(restart.status, 0) << restart.output;
  EXPECT_TRUE(waitUntil([&] { return demo.read("/tilecaster.out").find("tilecaster running") != std::string::npos; },
                        zorvix::testkit::kProcessDeadline))
      << demo.read("/tilecaster.out");
  const std::string restarted = demo.read("/run/tilecaster.pid");
  ASSERT_FALSE(restarted.empty());

  // A second head controller on the frame refuses to start (once its wait
  // for an ending predecessor is over); the first runs on.
  std::optional<ScopedEnvironment> shortWait(std::in_place, "ZORVIX_PREDECESSOR_WAIT_MS", "1000");
  EXPECT_EQ(runShell(scratch, "/bin/sh", demo.root() + "/restart/tilecaster").status, 0);
  EXPECT_TRUE(waitUntil(
      [&] { return std::regex_search(demo.output(), std::regex("demo: tilecaster \\(pid [0-9]+\\) exited with status 1")); },
      zorvix::testkit::kProcessDeadline))
      << demo.output();
  EXPECT_NE(demo.read("/tilecaster.out").find("another tilecaster (pid " + std::to_string(std::stoi(restarted)) + ")"),
            std::string::npos)
      << demo.read("/tilecaster.out");
  EXPECT_EQ(::kill(std::stoi(restarted), 0), 0);

  // wallmaster restarted while that head controller runs: the one wallmaster
  // starts waits a while (long enough for the demo to see it) and is
  // refused, and the demo keeps naming the one that runs.
  shortWait.reset();
  shortWait.emplace("ZORVIX_PREDECESSOR_WAIT_MS", "3000");
  const pid_t firstWallmaster = std::stoi(demo.read("/run/wallmaster.pid"));
  ASSERT_EQ(::kill(firstWallmaster, SIGTERM), 0);
  EXPECT_TRUE(waitUntil(
      [&] { return demo.printed("demo: wallmaster (pid " + std::to_string(firstWallmaster) + ") exited"); },
      zorvix::testkit::kProcessDeadline))
      << demo.output();
  EXPECT_EQ(runShell(scratch, "/bin/sh", demo.root() + "/restart/wallmaster").status, 0);
  const std::regex refusedChild("tilecaster \\(pid [0-9]+\\) ended with status 1");
  EXPECT_TRUE(waitUntil([&] { return std::regex_search(demo.read("/wallmaster.out"), refusedChild); },
                        zorvix::testkit::kProcessDeadline))
      << demo.read("/wallmaster.out");
  EXPECT_EQ(demo.read("/run/tilecaster.pid"), restarted);
  EXPECT_EQ(demo.output().find("started tilecaster"), std::string::npos) << demo.output();
  shortWait.reset();

  // wallmaster restarted by its script starts a tilecaster of its own once
  // the one of the restart script is gone: the demo records it.
  ASSERT_EQ(::kill(std::stoi(restarted), SIGTERM), 0);
  EXPECT_TRUE(waitUntil([&] { return ::kill(std::stoi(restarted), 0) != 0; }, zorvix::testkit::kProcessDeadline));
  const pid_t wallmaster = std::stoi(demo.read("/run/wallmaster.pid"));
  ASSERT_EQ(::kill(wallmaster, SIGTERM), 0);
  EXPECT_TRUE(waitUntil([&] { return demo.printed("demo: wallmaster (pid " + std::to_string(wallmaster) + ") exited"); },
                        zorvix::testkit::kProcessDeadline))
      << demo.output();
  EXPECT_EQ(runShell(scratch, "/bin/sh", demo.root() + "/restart/wallmaster").status, 0);
  std::smatch started;
  std::string said;
  const std::regex startedLine("demo: wallmaster \\(pid ([0-9]+)\\) started tilecaster \\(pid ([0-9]+)\\)");
  ASSERT_TRUE(waitUntil(
      [&] {
        said = demo.output();
        return std::regex_search(said, started, startedLine);
      },
      zorvix::testkit::kProcessDeadline))
      << demo.output();
  EXPECT_EQ(started[1].str() + "\n", demo.read("/run/wallmaster.pid"));
  EXPECT_EQ(started[2].str() + "\n", demo.read("/run/tilecaster.pid"));

  // A daemon killed and started again at once comes up: the demo reports the
  // killed one's end and records the new one.
  const pid_t killed = std::stoi(demo.read("/run/frontpaneld.pid"));
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  const ShellRun again = runShell(scratch, "/bin/sh", demo.root() + "/restart/frontpaneld");
  std::smatch pidOf;
  ASSERT_TRUE(std::regex_search(again.output, pidOf, std::regex("frontpaneld: started, pid ([0-9]+)"))) << again.output;
  const std::string back = pidOf[1].str();
  EXPECT_TRUE(waitUntil([&] { return demo.read("/run/frontpaneld.pid") == back + "\n"; },
                        zorvix::testkit::kProcessDeadline))
      << demo.read("/frontpaneld.out");
  EXPECT_TRUE(waitUntil([&] { return demo.printed("demo: frontpaneld (pid " + std::to_string(killed) +
                                                  ") exited with signal 9"); },
                        zorvix::testkit::kProcessDeadline))
      << demo.output();

  // Two more started together are refused and each one's end is reported;
  // neither takes the place of the one that runs, which the demo's stop ends.
  {
    ScopedEnvironment refusedSoon("ZORVIX_PREDECESSOR_WAIT_MS", "500");
    const std::string restartLine = demo.root() + "/restart/frontpaneld";
    const ShellRun both = runShell(scratch, "/bin/sh", restartLine + " & " + restartLine + "; wait");
    EXPECT_EQ(both.status, 0) << both.output;
  }
  const std::regex refusedLine("demo: frontpaneld \\(pid ([0-9]+)\\) exited with status 1");
  std::set<std::string> refused;
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string said = demo.output();
        refused.clear();
        for (std::sregex_iterator i(said.begin(), said.end(), refusedLine), end; i != end; ++i)
          refused.insert((*i)[1].str());
        return refused.size() == 2;
      },
      zorvix::testkit::kProcessDeadline))
      << demo.output();
  EXPECT_EQ(refused.count(back), 0u);
  EXPECT_EQ(demo.read("/run/frontpaneld.pid"), back + "\n");
  EXPECT_EQ(demo.stop(), 0) << demo.output();
  EXPECT_TRUE(waitUntil([&] { return ::kill(std::stoi(back), 0) != 0; }, zorvix::testkit::kProcessDeadline))
      << "frontpaneld (pid " << back << ") outlived the demo";
}

}  // namespace
