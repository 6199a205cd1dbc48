// The fan-unit server over loopback, with units as plain sockets: the
// message, when it goes out, how answers and departures are taken, the unit
// cap, a port already taken and the stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "zorvixrouter/fanunit/ZorvicoolCtrlServer.h"

namespace {

using namespace std::chrono_literals;
using zorvix::fanunit::FanUnitReply;
using zorvix::fanunit::FanUnitSettings;
using zorvix::fanunit::ZorvicoolCtrlServer;

constexpr auto kDeadline = 20s;

TEST(FanSpeedMessage, IsTheLinePaddedWithZerosToSixteenBytes) {
  EXPECT_EQ(zorvix::fanunit::fanSpeedMessage(7), std::string("fan_speed:7\r\n\0\0\0", 16));
  EXPECT_EQ(zorvix::fanunit::fanSpeedMessage(100), std::string("fan_speed:100\r\n\0", 16));
}

TEST(FanUnitReply, IsJudgedByTheWordsInTheReceivedBytesOnly) {
  const struct {
    std::string chunk;
    FanUnitReply reply;
  } cases[] = {
      {"ACK\r\n", FanUnitReply::kAccepted},
      {"Zorvicool ready", FanUnitReply::kAccepted},
      {"NAK", FanUnitReply::kRefused},
      {"xxACKNAK", FanUnitReply::kAccepted},
      {std::string("\0NAK", 4), FanUnitReply::kRefused},
      {"garbage", FanUnitReply::kUnexpected},
      {"", FanUnitReply::kUnexpected},
  };
  for (const auto& c : cases) EXPECT_EQ(zorvix::fanunit::judgeFanUnitReply(c.chunk), c.reply) << c.chunk;
}

// The ids of this process's threads.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// True when every thread of `ids` sleeps in the kernel (state S), a running
// or runnable one shows R.
bool allBlocked(const std::set<std::string>& ids) {
  for (const std::string& id : ids) {
    std::ifstream in("/proc/self/task/" + id + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'S') return false;
  }
  return true;
}

// A fan unit: a connected socket reading the server's 16-byte messages.
class Unit {
 public:
  explicit Unit(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  }
  ~Unit() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void say(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
  // The speed of the next message; nullopt when none comes or the server closed.
  std::optional<unsigned> next() {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (bytes.size() < 16) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) return std::nullopt;
      char buffer[16];
      const ssize_t n = ::recv(fd_, buffer, 16 - bytes.size(), 0);
      if (n <= 0) return std::nullopt;
      bytes.append(buffer, size_t(n));
    }
    unsigned speed = 0;
    if (std::sscanf(bytes.c_str(), "fan_speed:%u\r\n", &speed) != 1) return std::nullopt;
    EXPECT_EQ(bytes, zorvix::fanunit::fanSpeedMessage(speed));
    return speed;
  }
  // True when the server closed the connection.
  bool closedByServer() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(std::chrono::milliseconds(kDeadline).count())) != 1) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

class FanUnitServer : public ::testing::Test {
 protected:
  FanUnitServer() {
    zorvix::setLogSink([this](int, const std::string& line) {
      std::lock_guard<std::mutex> lock(logLock);
      log.push_back(line);
    });
  }
  ~FanUnitServer() override {
    server.reset();
    zorvix::setLogSink(nullptr);
  }
  void start(std::chrono::milliseconds period = 10min, size_t maxUnits = 32, size_t unsentLimit = 64 * 1024) {
    FanUnitSettings settings;
    settings.unsentLimit = unsentLimit;
    settings.listenAddress = "127.0.0.1";
    settings.port = 0;
    settings.period = period;
    settings.maxUnits = maxUnits;
    server = std::make_unique<ZorvicoolCtrlServer>(settings);
    ASSERT_TRUE(server->Start());
  }
  bool logged(const std::string& fragment) {
    return zorvix::testkit::waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(logLock);
          for (const auto& line : log)
            if (line.find(fragment) != std::string::npos) return true;
          return false;
        },
        kDeadline);
  }
  std::string logText() {
    std::lock_guard<std::mutex> lock(logLock);
    std::string text;
    for (const auto& line : log) text += line;
    return text;
  }

  size_t logCount(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(logLock);
    return size_t(std::count_if(log.begin(), log.end(),
                                [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
  }

  std::mutex logLock;
  std::vector<std::string> log;
  std::unique_ptr<ZorvicoolCtrlServer> server;
};

TEST_F(FanUnitServer, AJoiningUnitGetsTheSpeedAndQuickChangesCoalesceToTheLast) {
  start();
  Unit unit(server->port());
  ASSERT_EQ(unit.next(), 100u) << "never changed: 100";
  server->SetNewFansSpeed(55);
  server->SetNewFansSpeed(60);
  server->SetNewFansSpeed(65);
  int messages = 0;
  std::optional<unsigned> speed;
  do {
    speed = unit.next();
    ++messages;
  } while (speed && *speed != 65 && messages < 5);
  EXPECT_EQ(speed, 65u);
  // Changes that land while a send is under way go out as one message with
  // the latest speed; a busy machine may let the sender run between two of
  // them, so three messages is the most.
  EXPECT_LE(messages, 3);
  // A change that lands between a send and the clearing of its wake-up gets
  // the latest speed sent at once, and the wake-up it set sends it again: the
  // 65 may come twice, but nothing else comes before the 70.
  server->SetNewFansSpeed(70);
  speed = unit.next();
  for (int repeats = 0; speed == 65u && repeats < 2; ++repeats) speed = unit.next();
  EXPECT_EQ(speed, 70u) << "only a repeat of the 65 may come before this change";
}

TEST_F(FanUnitServer, ARefusedSpeedKeepsThePreviousOneInThePeriodicMessages) {
  start(50ms);
  Unit unit(server->port());
  ASSERT_EQ(unit.next(), 100u);
  server->SetNewFansSpeed(101);
  EXPECT_TRUE(logged("SetNewFansSpeed received an invalid speed"));
  EXPECT_EQ(unit.next(), 100u) << "a silent unit gets the speed each period";
  EXPECT_EQ(unit.next(), 100u);
  EXPECT_EQ(server->GetFansSpeed(), 100u);
}

TEST_F(FanUnitServer, AnswersAndDeparturesCostOnlyThatUnit) {
  start();
  Unit nak(server->port());
  ASSERT_EQ(nak.next(), 100u);
  Unit leaving(server->port());
  ASSERT_EQ(leaving.next(), 100u);
  nak.say("NAK");
  EXPECT_TRUE(logged("did not accept our last request"));
  nak.say(std::string("\x01garbage\0ACK", 11));
  leaving.close();
  EXPECT_TRUE(logged("connection with client ended gracefully"));
  server->SetNewFansSpeed(30);
  // Messages that went out before (the ones for the joining unit) come first.
  std::optional<unsigned> speed;
  do speed = nak.next();
  while (speed && *speed != 30);
  EXPECT_EQ(speed, 30u) << "the refusing unit stays";
}

// A period of none sends without pause, so a unit that never reads fills its
// socket at once: it is dropped, and the units joining after it are served.
TEST_F(FanUnitServer, AUnitThatNeverReadsIsDroppedAndTheOthersAreServed) {
  start(0ms, 32, 4096);
  Unit deaf(server->port());
  EXPECT_TRUE(logged("bytes unread: dropping it")) << logText();
  Unit joining(server->port());
  EXPECT_EQ(joining.next(), 100u) << "the unit joining after it got nothing";
}

// The quiet period restarts with every join, change and answer: while any of
// them keeps coming, no keep-alive goes out. Each phase drives one kind of
// event back to back for two periods, then changes the speed as a marker and
// counts what came before it beyond the events' own messages. Only a quiet
// stretch of a whole period between two events (a stalled machine) excuses a
// keep-alive; the longest stretch the server could have seen is bounded from
// the test's side by the time from one event's start to the next one's
// visible effect.
TEST_F(FanUnitServer, JoinsChangesAndAnswersEachRestartTheQuietPeriod) {
  constexpr auto kPeriod = 250ms;
  using Clock = std::chrono::steady_clock;
  const std::set<std::string> others = threadIds();
  start(kPeriod, 1000);
  std::set<std::string> serverThreads;
  for (const std::string& id : threadIds())
    if (!others.count(id)) serverThreads.insert(id);
  ASSERT_EQ(serverThreads.size(), 2u);
  Unit watcher(server->port());
  ASSERT_EQ(watcher.next(), 100u);
  Clock::time_point lastStart = Clock::now();
  unsigned marker = 60;

  struct Phase {
    const char* name;
    // Makes one event and returns once its effect is seen.
    std::function<void(int k)> event;
    size_t ownMessages;  // messages the watcher gets for each event
  };
  size_t nak = 0;
  size_t keepAlivesSeen = 0;  // by the changes themselves
  std::vector<Phase> phases = {
      {"answers",
       [&](int) {
         watcher.say("NAK");
         ++nak;
         ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return logCount("did not accept our last request") >= nak; },
                                                kDeadline));
       },
       0},
      {"changes",
       [&](int k) {
         const unsigned speed = 40 + unsigned(k % 3);
         server->SetNewFansSpeed(speed);
         std::optional<unsigned> got;
         while ((got = watcher.next()) && *got != speed) ++keepAlivesSeen;
         ASSERT_EQ(got, speed);
         // A change made while the server is still ending the send of the
         // previous one may go out twice, which is no keep-alive: the next
         // change waits until the server is back in its wait.
         ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return allBlocked(serverThreads); }, kDeadline));
       },
       0},
      {"joins",
       [&](int) {
         Unit joining(server->port());
         ASSERT_TRUE(joining.next()) << "a joining unit gets the speed";
       },
       1},
  };
  for (Phase& phase : phases) {
    keepAlivesSeen = 0;
    auto longestQuiet = Clock::duration::zero();
    size_t events = 0;
    const Clock::time_point phaseStart = Clock::now();
    while (Clock::now() - phaseStart < 2 * kPeriod) {
      const Clock::time_point started = Clock::now();
      phase.event(int(events++));
      if (HasFatalFailure()) return;
      longestQuiet = std::max(longestQuiet, Clock::now() - lastStart);
      lastStart = started;
    }
    // The marker: a change whose message closes the count.
    server->SetNewFansSpeed(++marker);
    size_t before = 0;
    std::optional<unsigned> got;
    while ((got = watcher.next()) && *got != marker) ++before;
    ASSERT_EQ(got, marker) << phase.name;
    longestQuiet = std::max(longestQuiet, Clock::now() - lastStart);
    lastStart = Clock::now();
    const long keepAlives = long(keepAlivesSeen + before) - long(events * phase.ownMessages);
    if (longestQuiet < kPeriod) {
      EXPECT_EQ(keepAlives, 0) << "keep-alives while " << phase.name << " kept coming (" << events << " of them)";
    }
  }
}

TEST_F(FanUnitServer, OneUnitMoreThanTheCapIsClosedAtOnce) {
  start(10min, 2);
  Unit first(server->port()), second(server->port());
  ASSERT_TRUE(first.next());
  ASSERT_TRUE(second.next());
  Unit third(server->port());
  EXPECT_TRUE(third.closedByServer());
  EXPECT_TRUE(logged("2 fan units served already"));
  second.close();
  // The place is freed once the server has seen the departure: a unit that
  // comes in before that is still one too many and is closed, so the next
  // one tries again.
  std::optional<unsigned> speed;
  EXPECT_TRUE(zorvix::testkit::waitUntil(
      [&] {
        Unit fourth(server->port());
        speed = fourth.next();
        return speed.has_value();
      },
      kDeadline))
      << "a departed unit never freed its place\n" << logText();
  EXPECT_EQ(speed, 100u);
}

TEST_F(FanUnitServer, APortAlreadyTakenFailsTheStartWithStatusTwo) {
  start();
  // A holder that stays past the wait for an ending predecessor.
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::ScopedEnvironment shortWait("ZORVIX_PREDECESSOR_WAIT_MS", "100");
  FanUnitSettings settings;
  settings.listenAddress = "127.0.0.1";
  settings.port = server->port();
  try {
    ZorvicoolCtrlServer second(settings);
    FAIL() << "bound a taken port";
  } catch (const zorvix::fanunit::FanUnitStartError& e) {
    EXPECT_EQ(e.status(), 2);
    EXPECT_NE(std::string(e.what()).find("ZorvicoolCtrlServer: failed to bind"), std::string::npos) << e.what();
  }
}

TEST_F(FanUnitServer, StopEndsBothThreadsWithUnitsConnected) {
  start();
  Unit unit(server->port());
  ASSERT_TRUE(unit.next());
  server->Stop();
  EXPECT_TRUE(logged("killing dataTransferThread as requested"));
  EXPECT_TRUE(logged("killing connectionThread as requested"));
  EXPECT_TRUE(unit.closedByServer());
}

}  // namespace
