// tilecaster as the process wallmaster starts (with wallmaster's argument
// vector): the hub and the bus played by listeners of the test, or the
// real bushub with the web application stand-in and a raw client as
// zorvixrouter; the boards by the link daemon over a simulated FR5.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "link/QSLIDaemon/tests/FakeLinkBackend.h"
#include "platform/Files.h"
#include "sim/frame/FrameLayout.h"

namespace {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::freePort;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

constexpr const char* kProgram = "multiviewer/tilecaster/tilecaster";
constexpr const char* kReadyLine = "tilecaster running";
constexpr const char* kLayouts = "/zelk/app/tolka/node/userdata/layout/layouts";
// Compared as literal text, so order and spacing count; the entries stand in rising uuid order. It
// has to change together with the layouts in sim/layouts that copyFixtures() installs.
constexpr const char* kFixtureIndex =
    R"([{"name":"news.lay","uuid":3},{"name":"quad.lay","uuid":16},{"name":"sixteen.lay","uuid":20},)"
    R"({"name":"captions.lay","uuid":21},{"name":"onetwo.lay","uuid":22}])";

// A listener on a port of its own that takes one peer at a time (a new one
// replaces the old) and keeps what arrives.
class TestListener {
 public:
  // Reserves just a port number. Until listen() is called a connection is refused, which lets a
  // test bring the hub up late.
  TestListener() : port_(freePort()) {}
  // listen() may not have been called, hence the joinable() check. The thread ends before the
  // descriptors it polls are closed.
  ~TestListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (peer_ >= 0) ::close(peer_);
  }
  // Call it once at most: assigning a new thread over a running one would terminate the program.
  void listen() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("listener: " + std::string(std::strerror(errno)));
    thread_ = std::thread([this] { run(); });
  }
  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  int connections() const { return connections_; }
  // What the current peer has sent.
  std::string received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Without a peer the bytes are dropped silently, so a test first waits for something the peer
  // has sent. MSG_NOSIGNAL keeps a peer that has gone from killing the test with SIGPIPE.
  void send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_ >= 0) (void)!::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Also forgets what the peer sent, so that later waits cannot be satisfied by the old
  // connection's frames.
  void dropPeer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
    received_.clear();
  }

 private:
  void run() {
    while (!stop_) {
      // A negative descriptor is ignored by poll(), so the second entry can stay in place while
      // there is no peer.
      pollfd p[2] = {{fd_, POLLIN, 0}, {-1, POLLIN, 0}};
      {
        // The lock is released again before poll(), otherwise send(), received() and dropPeer()
        // would stall for up to 50 ms at a time.
        std::lock_guard<std::mutex> lock(mutex_);
        p[1].fd = peer_;
      }
      if (::poll(p, 2, 50) <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (p[0].revents & POLLIN) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
          if (peer_ >= 0) ::close(peer_);
          peer_ = peer;
          // Starting empty ties received() to the current peer, and frames are counted from the
          // start of a connection.
          received_.clear();
          ++connections_;
        }
        // The second entry still describes the old peer, so its events are skipped and the next
        // pass polls the new one.
        continue;
      }
      // dropPeer() may have run while poll() waited without the lock, in which case the polled
      // descriptor is no longer the current one.
      if (p[1].revents && peer_ == p[1].fd) {
        char buffer[65536];
        const ssize_t n = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received_.append(buffer, static_cast<size_t>(n));
      }
    }
  }

  int port_;
  int fd_ = -1;
  int peer_ = -1;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// Text after the last newline is left out, so a line still arriving is not returned half finished.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  return lines;
}

// The texts of the whole frames in `stream`.
std::vector<std::string> framesOf(const std::string& stream) {
  std::vector<std::string> frames;
  size_t at = 0;
  for (;;) {
    const size_t colon = stream.find(':', at);
    if (colon == std::string::npos) break;
    const size_t length = std::stoul(stream.substr(at, colon - at));
    // A frame is its length, a colon, the text and one closing byte. For "5:hello" plus that byte
    // the colon is at 1 and the next frame starts at 1 + 2 + 5 = 8. A frame not yet complete ends
    // the loop and is picked up by a later call on the longer stream.
    if (stream.size() < colon + 2 + length) break;
    frames.push_back(stream.substr(colon + 1, length));
    at = colon + 2 + length;
  }
  return frames;
}

// Counts the whole frames that begin with `start` and contain `holding`; the default empty text is
// found in any frame.
size_t countFrames(const TestListener& bus, const std::string& start, const std::string& holding = "") {
  size_t n = 0;
  for (const std::string& f : framesOf(bus.received()))
    if (f.rfind(start, 0) == 0 && f.find(holding) != std::string::npos) ++n;
  return n;
}

// The JSON body follows the header line. An id that is missing or not a string gives an empty
// result.
std::string frameId(const std::string& frame) {
  const CJSONPtr body = makeCJSONPtr(cJSON_Parse(frame.substr(frame.find('\n') + 1).c_str()));
  const cJSON* id = cJSON_GetObjectItem(body.get(), "id");
  return cJSON_IsString(id) ? id->valuestring : "";
}

// Puts the layouts where tilecaster looks for them under its root. This must happen before the
// process starts if the test expects them in the layout list.
void copyFixtures(const ScratchRoot& root) {
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts"))
    root.write(std::string(kLayouts) + "/" + entry.path().filename().string(),
               *zorvix::readWholeFile(entry.path().string()));
}

// The hub queries of the start-up, in their order.
std::vector<std::string> startUpQueries() {
  // The list comes to 2744 lines: 14 settings, then 101 for each of the 27 even heads from 0 to 52
  // (one am_set and 100 PiP sources), then 3 closing settings.
  std::vector<std::string> q = {"cfg.tally0_state", "cfg.tally1_state", "cfg.def_tally_src_txt",
                                "cfg.def_tally_dest_txt", "cfg.def_tally_static_txt", "cfg.def_label_bkgd_val",
                                "cfg.def_layout_a_pip", "cfg.def_layout_b_pip", "cfg.def_glob_border_overlap",
                                "cfg.def_glob_border_width", "cfg.def_glob_tally_border_width",
                                "cfg.def_glob_sd_aspect", "cfg.def_glob_tally_both_mode", "cfg.def_glob_aud_meter_std"};
  for (int h = 0; h < 54; h += 2) {
    q.push_back("head" + std::to_string(h) + ".am_set");
    for (int p = 0; p < 100; ++p) q.push_back("head" + std::to_string(h) + "pip" + std::to_string(p) + ".source");
  }
  q.push_back("cfg.def_glob_cfg_apply");
  q.push_back("cfg.def_cc_logging_mode");
  q.push_back("cfg.def_cc_cea608_extended_backspace");
  return q;
}

// Waits for the last query of startUpQueries(). Since the lines arrive in order, the others are
// there by then; the newline makes sure the last one is complete.
bool hubAnsweredAllQueries(const TestListener& hub) {
  return waitUntil([&] { return hub.received().find("cfg.def_cc_cea608_extended_backspace\n") != std::string::npos; },
                   kProcessDeadline);
}

// wallmaster's command line as tilecaster receives it.
std::vector<std::string> wallmasterArgs(const TestListener& hub, int busPort) {
  return {"--nofork", "--anc-producer", "--hub-port", hub.portText(), "--bus-port", std::to_string(busPort),
          "--link-reply-ms", "2000"};
}

// Runs the link daemon over a simulated FR5 frame for the length of one test. The root, key base
// and ring name are initialised before the constructor body, which passes them to the daemon.
class TilecasterOnAFrame : public ::testing::Test {
 protected:
  TilecasterOnAFrame() {
    zorvix::sim::FrameLayoutOptions frame;
    frame.frame = zorvix::sim::FrameKind::kFR5;
    frame.ioBoards = 9;
    zorvix::sim::layOutFrame(root.dir(), frame);
    link = std::make_unique<ProgramProcess>(
        root, "link/QSLIDaemon/QSLIDaemon",
        std::vector<std::string>{"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase),
                                 "--ring-name", ringName},
        "QSLI serving");
  }
  ~TilecasterOnAFrame() override {
    // The daemon is stopped first, so its semaphores and ring are not removed while it still uses
    // them.
    link.reset();
    qsliusr_remove_semaphores(keyBase);
    ::shm_unlink(ringName.c_str());
  }

  ScratchRoot root;
  int keyBase = qsliq::testing::uniqueKeyBase();
  std::string ringName = "/anctest.tilecaster." + std::to_string(::getpid());
  std::unique_ptr<ProgramProcess> link;
};

TEST_F(TilecasterOnAFrame, FindsEachFpgaAndAsksTheHubForTheEvenHeadsSettingsInOrder) {
  TestListener hub;
  hub.listen();
  // The bus port has no listener behind it: the ready line and the hub queries must come without a
  // bus.
  ProgramProcess tilecaster(root, kProgram, wallmasterArgs(hub, freePort()), kReadyLine);
  for (int lane = 1; lane <= 9; ++lane)
    for (int fpga = 0; fpga < 3; ++fpga) {
      // Nine lanes with three FPGAs give 27 lines to find. The trailing space ends the number, so
      // a longer one cannot match.
      const std::string line = "Detected lane " + std::to_string(lane) + " FPGA " + std::to_string(fpga) + " ";
      EXPECT_TRUE(tilecaster.printed(line)) << line << "\n" << tilecaster.output();
    }
  EXPECT_TRUE(tilecaster.printed("Lane 9 Ingress_pip 1 init 3 fpgas")) << tilecaster.output();
  EXPECT_TRUE(tilecaster.printed("'--nofork'")) << "wallmaster's options are reported and ignored\n"
                                                << tilecaster.output();
  ASSERT_TRUE(hubAnsweredAllQueries(hub)) << tilecaster.output();
  // Compares the complete sequence, so an extra, missing or reordered query fails as well.
  EXPECT_EQ(linesOf(hub.received()), startUpQueries());
}

// A process killed by a signal has no exit status 0, so the value shows that the loop ended by
// itself.
TEST_F(TilecasterOnAFrame, SigtermEndsItWithStatusZero) {
  TestListener hub;
  hub.listen();
  ProgramProcess tilecaster(root, kProgram, wallmasterArgs(hub, freePort()), kReadyLine);
  EXPECT_EQ(tilecaster.stop(), 0) << "SIGTERM must end the loop, not leave it to SIGKILL\n" << tilecaster.output();
}

// The test answers the bus by hand, and each answer moves the link one stage on: login,
// subscriptions, system ready, source request. The hub stays away until the bus part is done,
// which shows that the two connections do not wait for each other.
TEST(TilecasterBusLink, LogsInSubscribesAsksForSourcesOnceReadyAndLogsInAgainAfterADisconnect) {
  ScratchRoot root;
  copyFixtures(root);
  TestListener hub;  // not listening yet: retried on every tick
  TestListener bus;
  bus.listen();
  ProgramProcess tilecaster(root, kProgram, wallmasterArgs(hub, bus.port()), kReadyLine);
  const std::string login = "[\"SET\",\"system.connection\", 6, 0, 0]\n";
  // Login and subscription share the same header and are told apart by a word in the body. Waiting
  // for two of a kind proves the repetition.
  ASSERT_TRUE(waitUntil([&] { return countFrames(bus, login, "wallmasterler") >= 2; }, kProcessDeadline))
      << "the login every tick until it is answered\n" << tilecaster.output();
  // The answer carries the id of the first login frame, read back from what tilecaster sent.
  bus.send(frameMessage("[\"RSP\",\"system.connection\",0,6,0]\n{\"id\":\"" + frameId(framesOf(bus.received())[0]) + "\"}"));
  ASSERT_TRUE(waitUntil([&] { return countFrames(bus, login, "subscribeList") >= 2; }, kProcessDeadline))
      << "the subscriptions every eighth tick until answered\n" << tilecaster.output();
  bus.send(frameMessage("[\"RSP\",\"system.connection\",0,6,0]\n{\"id\":\"sub\"}"));
  bus.send(frameMessage("[\"NOT\",\"controller\",490,0,0]\n{\"param\":{\"systemReady\":true}}"));
  ASSERT_TRUE(waitUntil([&] { return countFrames(bus, "[\"GET\",\"mv\",6,0,0]\n", "sdiSources") == 1; },
                        kProcessDeadline))
      << tilecaster.output();
  const std::vector<std::string> frames = framesOf(bus.received());
  std::string layouts;
  // Keeps the last matching notice, should there be several.
  for (const std::string& f : frames)
    if (f.rfind("[\"NOT\",\"mv\",6,0,0]\n", 0) == 0) layouts = f;
  EXPECT_NE(layouts.find(std::string("\"all_layouts\":") + kFixtureIndex), std::string::npos) << layouts;

  hub.listen();
  EXPECT_TRUE(hubAnsweredAllQueries(hub)) << "the hub, once there, is asked everything\n" << tilecaster.output();

  bus.dropPeer();
  // The drop cleared the received text, so the one login needed here must have come over the
  // second connection.
  ASSERT_TRUE(waitUntil([&] { return bus.connections() == 2 && countFrames(bus, login, "wallmasterler") >= 1; },
                        kProcessDeadline))
      << tilecaster.output();
  EXPECT_TRUE(tilecaster.printed("event_comm_sock(mvc->ev_comm) < 1")) << tilecaster.output();
}

// The same start-up with the real bushub between the parties, where messages reach those who
// subscribed. The watcher therefore has to be subscribed to "mv" before the router's login sets
// off the exchange.
TEST(TilecasterBusLink, OverBushubTheWebApplicationsReadyBringsTheLayoutListAndTheSourceRequest) {
  BushubProcess bushub;
  copyFixtures(bushub.root());
  TestListener hub;
  hub.listen();
  ProgramProcess tilecaster(bushub.root(), kProgram, wallmasterArgs(hub, bushub.port()), kReadyLine);
  ASSERT_TRUE(bushub.waitForSubscription("wallmasterler", "controller")) << tilecaster.output();
  ProgramProcess webapp(bushub.root(), "sim/webapp/webappsim", {"--bus-port", std::to_string(bushub.port()), "--ready"},
                        "webapp: serving");
  RawClient watcher(bushub.port());
  watcher.loginOk(61, "watcher");
  watcher.subscribe({"mv"});
  RawClient router(bushub.port());
  router.loginOk(100, "zorvix");  // the web application announces the system ready to zorvixrouter's login
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.bodyText().find("\"all_layouts\"") != std::string_view::npos;
  })) << tilecaster.output();
  // last() is the message the wait above ended on, so its body can be checked in full.
  EXPECT_NE(watcher.last().bodyText().find(std::string("\"all_layouts\":") + kFixtureIndex), std::string_view::npos)
      << watcher.last().bodyText();
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_GET && m.header.path == "mv" && m.header.src == 6;
  })) << tilecaster.output();
  EXPECT_NE(watcher.last().bodyText().find(R"("param":{"objectName":["sdiSources"]})"), std::string_view::npos);
}

// The parent the test kills: a process that starts tilecaster and waits.
TEST(TilecasterParent, WhenItsParentDiesItLogsTheSignalAndExitsWithZero) {
  ScratchRoot root;
  // Without this the orphaned tilecaster would go to another reaper, and the waitpid() on it below
  // could not collect its status.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // tilecaster is reparented here
  const std::string program = zorvix::testkit::builtProgram(kProgram);
  const std::string hubPort = std::to_string(freePort()), busPort = std::to_string(freePort());
  std::vector<std::string> args{program, "--hub-port", hubPort, "--bus-port", busPort};
  std::vector<char*> argv;
  // The pointers refer into the strings of `args`, which must not change from here on. Both are
  // prepared before fork(), leaving the child little more than system calls to make.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = root.path("/tilecaster.out");
  // Carries tilecaster's process id to the test, since the inner fork() returns it in the middle
  // process and not here.
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Both output streams go to a file, which the test can go on reading after the middle
      // process is dead.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    (void)!::write(pids[1], &child, sizeof child);
    // The middle process just stays alive as tilecaster's parent until the test kills it.
    for (;;) ::pause();
  }
  pid_t child = -1;
  ASSERT_EQ(::read(pids[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(pids[0]);
  ::close(pids[1]);
  auto output = [&] { return zorvix::readWholeFile(out).value_or(""); };
  // Killing the parent before the ready line could hit tilecaster while it is still starting up,
  // ahead of the behaviour under test.
  ASSERT_TRUE(waitUntil([&] { return output().find(kReadyLine) != std::string::npos; }, kProcessDeadline)) << output();
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  int status = -1;
  // WNOHANG keeps a tilecaster that does not exit from blocking the test beyond the deadline.
  ASSERT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kProcessDeadline)) << output();
  // WIFEXITED separates a regular exit from death by the signal itself, which the status has to
  // rule out.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
  EXPECT_NE(output().find("Got sig 1"), std::string::npos) << output();
}

}  // namespace
