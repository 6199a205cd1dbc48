// The ZelkTalk line protocol: what each controller input sends on the bus
// and logs.
#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protoframework/ThirdPartyCommsLog.h"
#include "protobridge/zelktalk/ZelkTalkConnection.h"
#include "protobridge/zelktalk/tests/zelktalk_test_support.h"

using namespace zelktalktest;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

namespace {

// One bus message a case expects. Verb and path must match exactly, while the body is compared as
// JSON, so blanks and member order in it are free but array order counts.
struct Expected {
  unsigned verb;
  const char* path;
  std::string body;
};

// Takes the 0-based numbers of the bus message, one below those in the controller's line: "D:3
// S:5" becomes take(2, ..., 4, ...). `levels` is pasted as text into a JSON array, so "L:1,3-4" is
// written "0, 2, 3".
Expected take(int destination, const std::string& levels, int source, int userID) {
  return {VERB_CMD, "route", takeBody(destination, levels, source, userID)};
}
// Salvo and clock numbers are not shifted as those of a take are: "GPI 12" gives salvo 12.
Expected salvo(int number) { return {VERB_CMD, "route", salvoBody(number)}; }
Expected clock(int id, const std::string& state) { return {VERB_SET, "mv", clockBody(id, state)}; }

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// "GPI 7" padded with blanks to `length` characters.
std::string paddedGpi(size_t length) {
  std::string line = "GPI 7";
  // resize would also cut, so `length` must be at least the 5 characters of the text; 49 adds 44
  // blanks.
  line.resize(length, ' ');
  return line;
}

// Each chunk is one receive call. `sent` is the complete list in order, so an empty one demands
// that nothing is sent, and a null log text skips that check.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<Expected> sent;
  const char* logged = nullptr;     // a log line holding this
  const char* notLogged = nullptr;  // no log line holding this
};

// `bus` is declared before `connection`, which keeps a pointer to it, so the bus is destroyed
// last.
class ZelkTalkLines : public ::testing::Test {
 protected:
  RecordingBus bus;
  ZelkTalkConnection connection{&bus, nullptr};

  void feed(const std::string& chunk) {
    // The size goes along with the pointer, so a NUL inside a chunk does not shorten it.
    connection.receive(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  }
};

TEST_F(ZelkTalkLines, EachInputSendsWhatItShouldAndNothingElse) {
  const std::string all = allLevels();
  // A `notLogged` of "SENT" rules out "XPT NOT SENT" as well, since that text contains it: such
  // lines are dropped before either message is logged. Numbers follow C prefixes, so "0x10" is 16
  // and goes out as 15, and "010" is 8 and goes out as 7.
  const Case cases[] = {
      {"plain take on every level", {"XPT D:3 S:5 I:7\r\n"}, {take(2, all, 4, 7)}, "XPT SENT: D=3 S=5 L=1-64 ID=7"},
      {"level list", {"XPT D:3 S:5 I:7 L:1,3-4\r\n"}, {take(2, "0, 2, 3", 4, 7)}, "XPT SENT: D=3 S=5 L=1,3-4 ID=7"},
      {"level out of range", {"XPT D:3 S:5 I:7 L:65\r\n"}, {}, "XPT NOT SENT D=3 S=5 L=65 ID=7"},
      {"level 0", {"XPT D:3 S:5 I:7 L:0\r\n"}, {}, "XPT NOT SENT D=3 S=5 L=0 ID=7"},
      {"empty level list", {"XPT D:3 S:5 I:7 L:-\r\n"}, {}, "XPT SENT: D=3 S=5 L=- ID=7"},
      {"range too wide is not expanded", {"XPT D:3 S:5 I:7 L:1-2147483647\r\n"}, {}, "XPT NOT SENT"},
      {"hex and octal", {"XPT D:0x10 S:010 I:1\r\n"}, {take(15, all, 7, 1)}, "XPT SENT: D=16 S=8"},
      {"later key wins", {"XPT D:3 S:5 I:7 D:4\r\n"}, {take(3, all, 4, 7)}},
      {"highest destination", {"XPT D:16384 S:16384 I:0 L:64\r\n"}, {take(16383, "63", 16383, 0)}},
      {"destination beyond range", {"XPT D:16385 S:5 I:7\r\n"}, {}, nullptr, "SENT"},
      {"number with trailing text", {"XPT D:3x S:5 I:7\r\n"}, {}, nullptr, "SENT"},
      {"two keys", {"XPT D:3 S:5\r\n"}, {}, "S=5", "SENT"},
      {"user that passes every lock", {"XPT D:3 S:5 I:65535\r\n"}, {}, "XPT NOT SENT D=3 S=5 L=1-64 ID=65535"},
      {"highest ordinary user", {"XPT D:3 S:5 I:65534 L:2\r\n"}, {take(2, "1", 4, 65534)}},
      {"salvo", {"GPI 12\r\n"}, {salvo(12)}, "handle_gpi_req(12)"},
      {"salvo without digits", {"GPI x\r\nGPI 12x\r\nGPI \r\nGPI 99999999999\r\n"}, {}, nullptr, "handle_gpi_req"},
      {"clock pause", {"TIMER 2:PAUSE\r\n"}, {clock(2, "pause")}, "handle_timer_req(2 3)"},
      {"clock run, stop, end", {"TIMER 1:RUN\r\nTIMER 10:STOP\r\nTIMER 3:END\r\n"},
       {clock(1, "run"), clock(10, "stop"), clock(3, "end")}},
      {"clock without colon", {"TIMER 2 PAUSE\r\n"}, {}, "handle_timer_req missing ':'"},
      {"clock unknown state", {"TIMER 2:GO\r\n"}, {}, nullptr, "handle_timer_req"},
      {"clock without digits", {"TIMER x:RUN\r\n"}, {}, nullptr, "handle_timer_req"},
      {"unknown command", {"HELLO\r\nxpt D:1 S:1 I:1\r\n"}, {}},
      {"49 characters run", {paddedGpi(49) + "\r\n"}, {salvo(7)}},
      {"CR LF at position 50 drops that line only", {paddedGpi(50) + "\r\nGPI 8\r\n"}, {salvo(8)},
       "Zelktalk buffer length error, x=50."},
      {"two commands in one chunk", {"GPI 1\r\nGPI 2\r\n"}, {salvo(1), salvo(2)}},
      {"command split over chunks", {"GP", "I 1", "2\r", "\n"}, {salvo(12)}},
      {"LFs after CR LF are skipped", {"GPI 1\r\n", "\n\nGPI 2\r\n"}, {salvo(1), salvo(2)}},
      {"bare LF and CR end nothing", {"GPI 1\nGPI 2\rGPI 3\r\n"}, {}},
      {"burst beyond the buffer", {repeat("GPI 5\r\n", 20)}, std::vector<Expected>(20, salvo(5))},
      {"endless line then a good one", {std::string(300, 'A'), std::string(300, 'B') + "\r\nGPI 3\r\n"}, {salvo(3)}},
      {"binary bytes then a good line", {std::string("\0\xff\r\0\n\x80", 6) + "\r\nGPI 4\r\n"}, {salvo(4)}},
      {"NUL ends the command", {std::string("GPI 6\0junk", 10) + "\r\n"}, {salvo(6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These hide the fixture's members on purpose: with a new connection per case, an unfinished
    // line left by one case cannot run into the next.
    RecordingBus bus;
    ZelkTalkConnection connection(&bus, nullptr);
    LogCapture log;
    for (const std::string& chunk : c.chunks) {
      connection.receive(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    }
    const std::vector<Sent> sent = bus.commands();
    // Must be an ASSERT, because the loop below indexes c.sent by the positions of `sent`. A
    // mismatch ends the whole test, so the cases after it do not run.
    ASSERT_EQ(sent.size(), c.sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].verb, c.sent[i].verb);
      EXPECT_EQ(sent[i].path, c.sent[i].path);
      EXPECT_TRUE(sameJSON(sent[i].body, c.sent[i].body)) << sent[i].body << "\nexpected " << c.sent[i].body;
    }
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    if (c.notLogged) {
      EXPECT_FALSE(log.contains(c.notLogged));
    }
  }
}

// The CR alone leaves the command waiting; the LF in the next chunk completes "GPI 12". The "GPI
// 3" behind it has no line end, so the count stays at 1.
TEST_F(ZelkTalkLines, ACommandRunsWhenItsLineEnds) {
  feed("GPI 1");
  feed("2\r");
  EXPECT_TRUE(bus.commands().empty());
  feed("\nGPI 3");
  ASSERT_EQ(bus.commands().size(), 1u);
  EXPECT_TRUE(sameJSON(bus.commands()[0].body, salvoBody(12)));
}

TEST(ZelkTalkPacketLog, TrafficIsLoggedAsHexWithTheProtocolType) {
  // The scratch root comes first so that the log file lands under it, and the log is declared
  // before the connection that is given its address.
  ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  ThirdPartyCommsLog packetLog;
  RecordingBus bus;
  ZelkTalkConnection connection(&bus, nullptr);
  connection.setUniqueID("ZelkTalkRemoteClient1");
  connection.setPacketLog(&packetLog);
  const std::string line = "GPI 1\r\n";
  connection.receive(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  // Polled, as the entry need not be in the file when receive returns. The hex bytes are "GPI 1"
  // followed by CR (0d) and LF (0a).
  EXPECT_TRUE(waitUntil([&] {
    return root.read("/tmp/thirdparty_packet0.log").find("\tZelkTalkRemoteClient1\tRX\tZelkTalk\t47 50 49 20 31 0d 0a\n") !=
           std::string::npos;
  }));
}

}  // namespace
