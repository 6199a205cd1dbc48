// The whole main road on the simulated FR2, every piece a process and only
// the outside protocols spoken: a SW-P-08 or ZelkTalk controller's take goes
// through protobridge, the dispatcher, Switchboard, the tie-line stand-in
// (forwarding to the router device that owns the ports), zorvixrouter and
// the link daemon into the board model's crosspoint table; the controller
// hears the CONNECTED only once the crosspoint is there. Protects, a crash
// of zorvixrouter and of Switchboard, the tally and a bus client's own
// "route" take are checked on the same road.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/system/tests/FrameChain.h"

namespace {

using bustest::RawClient;
using probeltest::Bytes;
using systemtest::Controller;
using systemtest::FrameChain;
namespace probel = systemtest::probel;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::waitUntil;

constexpr int kVideo = 0;

// Frame output of destination d and frame input of source s.
int output(int destination) { return destination - 1; }
uint32_t code(int source) { return FrameChain::inputCode(source - 1); }

// A flood of takes: kRounds rounds over destinations 1-16 in one write,
// each round with other sources.
constexpr int kRounds = 3;
int floodSource(int destination, int round) { return 1 + (destination + 5 * round) % 16; }
Bytes floodOfTakes() {
  Bytes burst;
  for (int round = 0; round < kRounds; ++round) {
    for (int destination = 1; destination <= 16; ++destination) {
      const Bytes frame = wrapFrame(probel::connect(kVideo, destination, floodSource(destination, round)));
      burst.insert(burst.end(), frame.begin(), frame.end());
    }
  }
  return burst;
}

class FrameChainTest : public ::testing::Test {
 protected:
  // What a take of `destination` from `source` leaves in every place that
  // holds the route, in the order a restart reads them back.
  void expectRouted(int destination, int source) {
    EXPECT_EQ(chain.boardInput(output(destination)), code(source)) << "board table, destination " << destination;
    EXPECT_EQ(chain.sramInput(output(destination)), code(source)) << "sdi_xpt word, destination " << destination;
    EXPECT_EQ(chain.routes().sramSource(destination, kVideo), source) << "route status, destination " << destination;
  }
  // Connects and waits for the CONNECTED.
  void take(Controller& controller, int destination, int source) {
    ASSERT_TRUE(controller.send(wrapFrame(probel::connect(kVideo, destination, source))));
    ASSERT_TRUE(controller.heard(probel::connected(kVideo, destination, source))) << chain.outputs();
  }
  // Interrogates and waits for the tally of `source`.
  bool answers(Controller& controller, int destination, int source) {
    return controller.send(wrapFrame(probel::interrogate(kVideo, destination))) &&
           controller.heard(probel::tally(kVideo, destination, source));
  }

  FrameChain chain;
};

TEST_F(FrameChainTest, ProbelAndZelkTalkTakesReachTheBoardBeforeTheConnectedAndTheTallyFollows) {
  RawClient display(chain.hub().port());
  display.loginOk(77, "tally display");
  display.subscribe({"tally"});
  Controller first(chain.probelPort());
  Controller second(chain.probelPort());
  ASSERT_TRUE(first.connected && second.connected) << chain.bridge().output();
  // Both are served before the take, so both are told of it.
  ASSERT_TRUE(first.served() && second.served()) << chain.outputs();

  const int acks = first.peer->acks();
  ASSERT_TRUE(first.send(wrapFrame(probel::connect(kVideo, 3, 5))));
  EXPECT_TRUE(first.peer->waitFor([&] { return first.peer->acks() > acks; }, kProcessDeadline));
  ASSERT_TRUE(first.heard(probel::connected(kVideo, 3, 5))) << chain.outputs();
  // Switchboard announces the route only when the frame has answered.
  expectRouted(3, 5);
  ASSERT_TRUE(second.heard(probel::connected(kVideo, 3, 5)));
  EXPECT_EQ(chain.boardInput(output(4)), FrameChain::variant().disconnectInput) << "only output 3 moved";
  EXPECT_TRUE(answers(second, 3, 5));

  // Destination 3's display shows the label of its new source.
  EXPECT_TRUE(display.waitFor([](TolkInternalMessage& m) {
    const std::string_view body = m.bodyText();
    return m.header.verb == VERB_NOT && m.header.path == "tally" &&
           body.find(R"("displayID":3,)") != std::string_view::npos &&
           body.find(R"("text":"In 5 )") != std::string_view::npos;
  })) << chain.routes().switchboard().output();

  // ZelkTalk counts from 1: destination 3 from source 7, user 9.
  Controller zelkTalk(chain.zelkTalkPort());
  ASSERT_TRUE(zelkTalk.connected);
  ASSERT_TRUE(zelkTalk.sendText("XPT D:4 S:8 L:1 I:9\r\n"));
  ASSERT_TRUE(first.heard(probel::connected(kVideo, 3, 7))) << chain.outputs();
  expectRouted(3, 7);
  EXPECT_TRUE(answers(first, 3, 7));
}

TEST_F(FrameChainTest, AProtectedDestinationRefusesAnotherUsersTake) {
  Controller controller(chain.probelPort());
  ASSERT_TRUE(controller.connected) << chain.bridge().output();
  take(controller, 5, 2);

  // PROTECT CONNECT of destination 5 for device 7, and its PROTECT CONNECTED.
  ASSERT_TRUE(controller.send(wrapFrame({12, kVideo, probel::multiplier(5, 7), 5, 7})));
  ASSERT_TRUE(controller.heardMatching([](const Bytes& m) { return m.size() == 6 && m[0] == 13 && m[4] == 5 && m[5] == 7; }))
      << chain.outputs();

  // The Probel controller's own user and a ZelkTalk user 9 are refused; each
  // is followed on its own connection by a take elsewhere, which shows the
  // refused one was handled.
  ASSERT_TRUE(controller.send(wrapFrame(probel::connect(kVideo, 5, 9))));
  take(controller, 6, 9);
  Controller zelkTalk(chain.zelkTalkPort());
  ASSERT_TRUE(zelkTalk.connected);
  ASSERT_TRUE(zelkTalk.sendText("XPT D:6 S:11 L:1 I:9\r\nXPT D:8 S:11 L:1 I:9\r\n"));
  ASSERT_TRUE(controller.heard(probel::connected(kVideo, 7, 10))) << chain.outputs();
  EXPECT_FALSE(controller.has(probel::connected(kVideo, 5, 9)));
  EXPECT_FALSE(controller.has(probel::connected(kVideo, 5, 10)));
  expectRouted(5, 2);
  EXPECT_TRUE(answers(controller, 5, 2));

  // The protect's owner still takes it.
  ASSERT_TRUE(zelkTalk.sendText("XPT D:6 S:12 L:1 I:7\r\n"));
  ASSERT_TRUE(controller.heard(probel::connected(kVideo, 5, 11))) << chain.outputs();
  expectRouted(5, 11);
}

TEST_F(FrameChainTest, CrosspointsAndRouteStatusSurviveKillsOfZorvixrouterAndSwitchboard) {
  {
    Controller controller(chain.probelPort());
    ASSERT_TRUE(controller.connected) << chain.bridge().output();
    take(controller, 1, 4);
    take(controller, 2, 8);
    take(controller, 16, 16);
  }
  chain.killRouter();
  chain.routes().killSwitchboard();
  // What the frame shows while nothing drives it: the restarted router must
  // put back its own record, not keep what the boards happen to hold.
  for (int destination : {1, 2, 16}) chain.setBoardInput(output(destination), FrameChain::variant().disconnectInput);
  chain.startRouter();
  chain.routes().startSwitchboard();
  EXPECT_TRUE(chain.router().printed("retrieving status from SRAM")) << chain.router().output();

  ASSERT_TRUE(waitUntil([&] { return chain.boardInput(output(16)) == code(16); }, kProcessDeadline));
  expectRouted(1, 4);
  expectRouted(2, 8);
  expectRouted(16, 16);
  Controller controller(chain.probelPort());
  ASSERT_TRUE(controller.connected);
  EXPECT_TRUE(answers(controller, 1, 4));
  EXPECT_TRUE(answers(controller, 2, 8));

  // The road works again end to end.
  take(controller, 1, 12);
  expectRouted(1, 12);
}

// A take while the link daemon is down is answered CONNECTED (the frame's
// record has it); once the link daemon is back the board follows within a
// retry of the flush, and every place that holds a route agrees.
TEST_F(FrameChainTest, ATakeMadeWhileTheLinkDaemonIsDownReachesTheBoardWhenItIsBack) {
  Controller controller(chain.probelPort());
  ASSERT_TRUE(controller.connected) << chain.bridge().output();
  take(controller, 1, 4);
  chain.killLink();
  take(controller, 2, 9);
  EXPECT_EQ(chain.sramInput(output(2)), code(9));
  ASSERT_TRUE(chain.router().waitForPrinted("Crosspoint flush failed")) << chain.outputs();

  const auto restarted = std::chrono::steady_clock::now();
  chain.restartLink();
  ASSERT_TRUE(waitUntil([&] { return chain.boardInput(output(2)) == code(9); }, kProcessDeadline)) << chain.outputs();
  std::printf("board word of destination 2 on the new source %lld ms after the link daemon's ready line\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - restarted)
                                         .count()));
  expectRouted(1, 4);
  expectRouted(2, 9);
  EXPECT_TRUE(answers(controller, 1, 4));
  EXPECT_TRUE(answers(controller, 2, 9));
  for (int n = 0; n < systemtest::kFramePorts; ++n) {
    EXPECT_EQ(chain.boardInput(n), chain.sramInput(n)) << "frame output " << n;
  }
  for (int destination = 3; destination <= 16; ++destination) {
    EXPECT_EQ(chain.boardInput(output(destination)), FrameChain::variant().disconnectInput) << destination;
  }
}

// zorvixrouter killed while it holds takes: the route controller is not held
// up by them, another controller's take completes within seconds of the kill,
// and once zorvixrouter is back takes reach the frame again.
TEST_F(FrameChainTest, TakesCompleteSoonAfterAKillOfZorvixrouterAndNormallyOnceItIsBack) {
  Controller first(chain.probelPort());
  ASSERT_TRUE(first.connected) << chain.bridge().output();
  take(first, 1, 4);

  // Takes in flight: the router is held still while the tie-line stand-in
  // hands them to it, and killed while it holds them.
  RawClient spy(chain.hub().port());
  spy.loginOk(78, "device spy");
  spy.subscribe({std::string("device.") + systemtest::kFrameDevice});
  ASSERT_EQ(::kill(chain.router().pid(), SIGSTOP), 0);
  ASSERT_TRUE(first.send(wrapFrame(probel::connect(kVideo, 3, 5))));
  ASSERT_TRUE(first.send(wrapFrame(probel::connect(kVideo, 4, 6))));
  // The bridge may carry both in one take.
  bool third = false;
  bool fourth = false;
  ASSERT_TRUE(spy.waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb != VERB_SET) return false;
    third |= m.bodyText().find("slot1.out[3].") != std::string_view::npos;
    fourth |= m.bodyText().find("slot1.out[4].") != std::string_view::npos;
    return third && fourth;
  })) << chain.outputs();
  chain.killRouter();
  const auto killed = std::chrono::steady_clock::now();

  RawClient second(chain.hub().port());
  second.loginOk(77, "panel");
  second.subscribe({"route"});
  second.sendParts("CMD", "route", 77, 1,
                   R"({"id":"after-kill","userID":3,"take":[{"level":[0],"status":[[7,[8]]]}]})");
  ASSERT_TRUE(second.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_CMDRSP && m.getUniqueID() == "after-kill";
  }, kProcessDeadline)) << chain.outputs();
  const auto completed = std::chrono::steady_clock::now() - killed;
  std::printf("a take completed %lld ms after the kill: %s\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(completed).count()),
              std::string(second.last().bodyText()).c_str());
  EXPECT_LT(completed, std::chrono::seconds(5));
  EXPECT_NE(second.last().bodyText().find(R"("statusCode":492)"), std::string_view::npos) << second.last().bodyText();
  EXPECT_NE(chain.routes().sramSource(7, kVideo), 8) << "refused: the route status did not take it";

  chain.startRouter();
  take(first, 1, 12);
  expectRouted(1, 12);
  second.sendParts("CMD", "route", 77, 1,
                   R"({"id":"back","userID":3,"take":[{"level":[0],"status":[[7,[8]]]}]})");
  ASSERT_TRUE(second.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_CMDRSP && m.getUniqueID() == "back";
  }, kProcessDeadline)) << chain.outputs();
  EXPECT_NE(second.last().bodyText().find(R"("statusCode":200)"), std::string_view::npos) << second.last().bodyText();
  expectRouted(7, 8);
}

TEST_F(FrameChainTest, GarbageAHangUpMidFrameAndAFloodCostOnlyTheirSender) {
  Controller calm(chain.probelPort());
  Controller flood(chain.probelPort());
  {
    Controller rude(chain.probelPort());
    ASSERT_TRUE(calm.connected && flood.connected && rude.connected) << chain.bridge().output();
    const Bytes half = wrapFrame(probel::connect(kVideo, 1, 1));
    Bytes garbage{0x00, 0xFF, 0x10, 0x10, 0x10, 0x02, 0x7F, 0x10, 0x03, 0x10, 0x02, 0x02};
    garbage.insert(garbage.end(), half.begin(), half.begin() + 5);
    ASSERT_TRUE(rude.send(garbage));
  }
  // Every take of the flood is carried out and announced, while another
  // controller's takes flow.
  ASSERT_TRUE(flood.send(floodOfTakes()));
  take(calm, 1, 16);
  for (int round = 0; round < kRounds; ++round) {
    for (int destination = 1; destination <= 16; ++destination) {
      ASSERT_TRUE(flood.heard(probel::connected(kVideo, destination, floodSource(destination, round))))
          << destination << " round " << round << "\n" << chain.outputs();
    }
  }
  take(calm, 2, 15);
  expectRouted(2, 15);
  // Each flooded destination ends on one of its sources, the frame's
  // record matching the frame.
  for (int destination = 3; destination <= 16; ++destination) {
    const uint32_t board = chain.boardInput(output(destination));
    EXPECT_EQ(chain.sramInput(output(destination)), board) << destination;
    bool fromTheFlood = false;
    for (int round = 0; round < kRounds; ++round) fromTheFlood |= board == code(floodSource(destination, round));
    EXPECT_TRUE(fromTheFlood) << destination;
  }
}

// Takes of one destination reach the frame in the order they came, and the
// route status ends where the frame does.
TEST_F(FrameChainTest, ConcurrentTakesOfOneDestinationLeaveTheRouteStatusOnTheFramesSource) {
  Controller flood(chain.probelPort());
  ASSERT_TRUE(flood.connected);
  ASSERT_TRUE(flood.send(floodOfTakes()));
  for (int destination = 1; destination <= 16; ++destination) {
    ASSERT_TRUE(flood.heard(probel::connected(kVideo, destination, floodSource(destination, kRounds - 1))));
  }
  for (int destination = 1; destination <= 16; ++destination) {
    ASSERT_TRUE(waitUntil([&] { return chain.routes().sramSource(destination, kVideo) >= 1; }, kProcessDeadline));
    expectRouted(destination, chain.routes().sramSource(destination, kVideo));
  }
}

TEST_F(FrameChainTest, ARouteTakeOnTheBusEndsIn200WithTheCrosspointOnTheLink) {
  RawClient client(chain.hub().port());
  client.loginOk(77, "panel");
  client.subscribe({"route"});
  client.sendParts("CMD", "route", 77, 1,
                   R"({"id":"take-1","userID":3,"take":[{"level":[0],"status":[[9,[13]],[10,[14]]]}]})");
  ASSERT_TRUE(client.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_CMDRSP && m.getUniqueID() == "take-1";
  })) << chain.outputs();
  EXPECT_NE(client.last().bodyText().find(R"("statusCode":200)"), std::string_view::npos) << client.last().bodyText();
  expectRouted(9, 13);
  expectRouted(10, 14);
}

// Bytes read from a socket as they come, for the NP0016, TSL and GVG peers.
class ByteReader {
 public:
  explicit ByteReader(int port) {
    waitUntil([&] { return (fd_ = zorvix::testkit::connectLoopback(port)) >= 0; }, kProcessDeadline);
  }
  ~ByteReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool send(const std::string& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Waits until `done` holds for what has come so far.
  template <class Done>
  bool waitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + kProcessDeadline;
    while (!done(raw_)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      raw_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& raw() const { return raw_; }

 private:
  int fd_ = -1;
  std::string raw_;
};

// A GVG Native controller on the bridge's port: requests go out with their
// checksum, answers are read whole (SOH to EOT).
class GvgController {
 public:
  explicit GvgController(int port) : reader_(port) {}
  bool connected() const { return reader_.fd() >= 0; }
  bool send(const std::string& code, const std::string& text = "") {
    std::string body = "N0" + code + (text.empty() ? "" : "\t" + text);
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char checksum[3];
    snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return reader_.send("\x01" + body + checksum + "\x04");
  }
  // The next answer's code and text ("ST", "..."); an empty code when none
  // came in time.
  std::pair<std::string, std::string> next() {
    size_t start = 0, stop = 0;
    const bool whole = reader_.waitFor([&](const std::string& raw) {
      start = raw.find('\x01', read_);
      stop = start == std::string::npos ? std::string::npos : raw.find('\x04', start);
      return stop != std::string::npos;
    });
    if (!whole) return {};
    const std::string wire = reader_.raw().substr(start, stop - start + 1);
    read_ = stop + 1;
    if (wire.size() < 8) return {"short", ""};
    return {wire.substr(3, 2), wire[5] == '\t' ? wire.substr(6, wire.size() - 9) : ""};
  }

 private:
  ByteReader reader_;
  size_t read_ = 0;
};

TEST_F(FrameChainTest, AGvgTakeByLabelsReachesTheBoardAndAFollowingQJReportsIt) {
  GvgController controller(chain.gvgPort());
  ASSERT_TRUE(controller.connected()) << chain.outputs();
  // The link is in once the bridge answers.
  ASSERT_TRUE(controller.send("QT"));
  ASSERT_EQ(controller.next().first, "ST") << chain.outputs();

  // "Out 3" is destination 3, "In 5" source 5; level bitmap 1 is video.
  // The labels come with the route controller's "db" answer, which may
  // follow the link's opening: until then the TD is refused (ER "01").
  std::pair<std::string, std::string> echo;
  ASSERT_TRUE(waitUntil([&] {
    if (!controller.send("TD", "Out 3\tIn 5\t1")) return false;
    echo = controller.next();
    return echo.second != "01\tTD";
  }, kProcessDeadline)) << chain.outputs();
  EXPECT_EQ(echo.first, "ER");
  EXPECT_EQ(echo.second, "00\tTD");
  ASSERT_TRUE(waitUntil([&] { return chain.routes().sramSource(3, kVideo) == 5; }, kProcessDeadline))
      << chain.outputs();
  expectRouted(3, 5);

  // A QJ of destination 3 reports source 5 on level 0 once the bridge's
  // status cache has the route.
  std::string status;
  ASSERT_TRUE(waitUntil([&] {
    if (!controller.send("QJ", "0003")) return false;
    for (auto answer = controller.next(); !answer.first.empty(); answer = controller.next()) {
      if (answer.first == "JQ") {
        status = answer.second;
        break;
      }
    }
    return status.find("\t0005\t00000001") != std::string::npos;
  }, kProcessDeadline)) << status;
  EXPECT_EQ(status.substr(0, 5), "0003\t");
}

std::string words(std::initializer_list<uint32_t> list) {
  std::string out;
  for (uint32_t word : list) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((word >> shift) & 0xFF));
  }
  return out;
}

TEST_F(FrameChainTest, AnNvisionTakeReachesTheBoardBeforeItsReply) {
  ByteReader controller(chain.nvisionPort());
  ASSERT_GE(controller.fd(), 0) << chain.outputs();
  // Take 9: destination 3 from source 5 on level 0; the reply (result 0)
  // comes once the route controller has answered.
  constexpr uint32_t kTake = 0x50, kTakeReply = 0x80000050;
  ASSERT_TRUE(controller.send(words({12, 9, 16 + 4 * 5, kTake, 1, 0, 0, 5, 3})));
  const std::string reply = words({12, 9, 16 + 4 * 3, kTakeReply, 9, 1, 0});
  ASSERT_TRUE(controller.waitFor([&](const std::string& raw) { return raw.size() >= reply.size(); }))
      << chain.outputs();
  EXPECT_EQ(controller.raw().substr(0, reply.size()), reply);
  expectRouted(3, 5);
}

TEST_F(FrameChainTest, ATslDisplayShowsTheNewSourcesLabelAfterATake) {
  // The link is in once the bridge has sent the display its first packet
  // (every tally the bus holds is asked for on connect).
  ByteReader display(chain.tslPort(0));
  ASSERT_GE(display.fd(), 0) << chain.outputs();
  Controller controller(chain.probelPort());
  ASSERT_TRUE(controller.connected && controller.served()) << chain.outputs();
  take(controller, 3, 5);
  // A v3.1 packet: 0x80 + display 3, the control byte, 16 characters.
  ASSERT_TRUE(display.waitFor([](const std::string& raw) {
    for (size_t at = raw.find('\x83'); at != std::string::npos; at = raw.find('\x83', at + 1)) {
      if (at + 18 <= raw.size() && raw.compare(at + 2, 5, "In 5 ") == 0) return true;
    }
    return false;
  })) << chain.outputs();
}

}  // namespace
