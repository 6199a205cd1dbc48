// The command link to an IP board's processors, against the fake processor
// on loopback addresses (127.0.12.x stands in for the board network).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/ipboard/FakeProcessor.h"
#include "zorvixrouter/boards/IpIdFixups.h"
#include "zorvixrouter/boards/ZorvixIpBoardConnection.h"

namespace {

using namespace std::chrono_literals;
using zorvix::boards::IpBoardLinkSettings;
using zorvix::boards::ZorvixIpBoardConnection;
using zorvix::sim::FakeProcessor;
using zorvix::sim::ProcessorAnswer;
using zorvix::testkit::LogCapture;

// Board 0's two processors, .10 and .11, on a free port.
class IpLink : public ::testing::Test {
 protected:
  // Must run before a test starts its FakeProcessor, since the fake listens on settings.port. The
  // network prefix keeps its trailing dot because the link appends just the last number of the
  // address to it.
  IpLink() {
    settings.network = "127.0.12.";
    settings.port = zorvix::testkit::freePort();
  }
  // Builds a new connection from the settings as they stand at the call, so a test that changes a
  // time-out or limit has to do so before calling this.
  ZorvixIpBoardConnection connection(int processor = 0) const { return ZorvixIpBoardConnection(processor, 0, settings); }

  IpBoardLinkSettings settings;
};

// The last number of the address is 10 * board + processor + 10, so board 8, processor 1 gives 80
// + 1 + 10 = 91. Connections made without settings fall back to the 192.168.12. network.
TEST(IpLinkAddress, TenTimesTheBoardPlusTheProcessorPlusTen) {
  struct Case {
    int board, processor;
    const char* address;
  };
  for (const Case& c : {Case{0, 0, "192.168.12.10"}, Case{0, 1, "192.168.12.11"}, Case{8, 0, "192.168.12.90"},
                        Case{8, 1, "192.168.12.91"}}) {
    // The constructor takes the processor before the board, the reverse of the order in Case. Both
    // are plain ints, so swapping them would still compile.
    EXPECT_EQ(ZorvixIpBoardConnection(c.processor, c.board).getAddress(), c.address);
  }
}

// Pins the request byte for byte. The length of 33 counts just the body, from its first brace to
// its last, including the uneven spaces around the colons; changing one space there changes the
// header as well.
TEST_F(IpLink, AnEmptyPayloadAndAnEmptyObjectSendTheSameRequest) {
  FakeProcessor first("127.0.12.10", settings.port);
  FakeProcessor second("127.0.12.11", settings.port);
  std::string reply;
  EXPECT_EQ(connection(0).executeCommand("reboot", "", reply), 0);
  EXPECT_EQ(connection(0).executeCommand("reboot", "{}", reply), 0);
  EXPECT_EQ(connection(1).executeCommand("reboot", "{}", reply), 0);
  const std::string expected =
      "POST /cgi-bin/handleCommands HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 33\r\n\r\n"
      "{\"command\": \"reboot\",\"json\" : {}}";
  // An ASSERT rather than an EXPECT, because the lines below index into the list and must not run
  // when it is short.
  ASSERT_EQ(first.requests().size(), 2u);
  EXPECT_EQ(first.requests()[0].raw, expected);
  EXPECT_EQ(first.requests()[1].raw, expected);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].raw, expected);
  // The free function that builds the text turns an empty payload into {} itself, so it can be
  // checked without a socket.
  EXPECT_EQ(zorvix::boards::commandRequest("reboot", ""), expected);
}

// One answer of the fake processor with the return code and the reduced reply text that
// executeCommand must give for it.
struct ReplyCase {
  const char* name;
  ProcessorAnswer answer;
  int result;
  const char* reply;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// IpLink already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class IpLinkReplies : public IpLink, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(IpLinkReplies, AreReducedToTheirJsonAndJudgedBySuccess) {
  FakeProcessor processor("127.0.12.10", settings.port);
  processor.setAnswer("get_system_info", GetParam().answer);
  // Starts non-empty so that the cases expecting "" prove the old text is cleared and not merely
  // left unset.
  std::string reply = "left over";
  EXPECT_EQ(connection().executeCommand("get_system_info", "{}", reply), GetParam().result);
  EXPECT_EQ(reply, GetParam().reply);
}

// Has nested braces and a list, so it shows that the reduction cuts at the first brace and keeps
// the inner ones.
const char kLongBody[] = R"({"success": true, "systemInfo": {"eth": [{"ipv4": "10.0.0.1"}, {"ipv4": "10.0.0.2"}]}})";

// The result is -1 in two situations here: the reply parses and its success is JSON false, or the
// exchange itself breaks, which also sets the reply to "ERROR". Text that does not parse, such as
// the cut JSON, still gives 0 and is handed back as it came.
const ReplyCase kReplies[] = {
    {"BodyAfterHeaders", ProcessorAnswer::reply(kLongBody), 0, kLongBody},
    {"BodyInThreePieces", ProcessorAnswer::reply(kLongBody, 3), 0, kLongBody},
    {"SuccessTrue", ProcessorAnswer::reply(R"({"success": true})"), 0, R"({"success": true})"},
    {"EmptyObject", ProcessorAnswer::reply("{}"), 0, "{}"},
    // No "{" anywhere: nothing of it is kept, and it counts as success.
    {"NotJson", ProcessorAnswer::reply("OK"), 0, ""},
    {"EmptyBody", ProcessorAnswer::reply(""), 0, ""},
    {"CutJson", ProcessorAnswer::reply(R"({"success": fal)"), 0, R"({"success": fal)"},
    {"SuccessFalse", ProcessorAnswer::reply(R"({"success": false})"), -1, R"({"success": false})"},
    {"SuccessNotBoolean", ProcessorAnswer::reply(R"({"success": 0})"), 0, R"({"success": 0})"},
    {"ResetAfterTheRequest", ProcessorAnswer::refuse(), -1, "ERROR"},
};

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, IpLinkReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IpLink, AFailureReportedByTheProcessorLogsPayloadAndReplyInPieces) {
  FakeProcessor processor("127.0.12.10", settings.port);
  const std::string error(150, 'e');
  processor.setAnswer("ptp_set_parameter", ProcessorAnswer::reply(R"({"success": false, "error_string": ")" + error +
                                                                   "\"}"));
  // Comes to 152 characters: 30 before the filler, 120 of filler and 2 to close. It is therefore
  // logged as pieces of 100 and 52, which exercises the shorter last piece.
  const std::string payload = R"({"profile": "smpte", "note": ")" + std::string(120, 'p') + "\"}";
  LogCapture log;
  std::string reply;
  EXPECT_EQ(connection().executeCommand("ptp_set_parameter", payload, reply), -1);
  const std::string tag = "ZorvixIpBoardConnection::executeCommand : ";
  std::vector<std::string> expected = {tag + "Command: 'ptp_set_parameter' failed during processing. Payload:\n"};
  for (size_t at = 0; at < payload.size(); at += 100) expected.push_back("->  : " + payload.substr(at, 100) + "\n");
  expected.push_back(tag + "Reply: \n");
  // The reply is 36 + 150 + 2 = 188 characters, giving pieces of 100 and 88. They are cut from the
  // returned reply, so this also shows that a reported failure still hands its JSON to the caller.
  for (size_t at = 0; at < reply.size(); at += 100) expected.push_back("->  : " + reply.substr(at, 100) + "\n");
  // Compares the whole log, so an extra line or a different order fails as well as a wrong text.
  EXPECT_EQ(log.lines(), expected);
}

// No fake is started, so nothing accepts on the port. Both the lower-level postCommand and
// executeCommand must return -1, and the stale reply text must be replaced.
TEST_F(IpLink, NoProcessorListeningGivesErrorAtOnce) {
  LogCapture log;
  std::string reply = "left over";
  EXPECT_EQ(connection().postCommand("reboot", "{}", reply), -1);
  EXPECT_EQ(connection().executeCommand("reboot", "{}", reply), -1);
  EXPECT_EQ(reply, "ERROR");
  EXPECT_TRUE(log.contains("Command: 'reboot' failed to execute. Reply: "));
}

TEST_F(IpLink, AnAddressBeyondTheNetworkIsNotConnected) {
  // Board 30 would be .310: not an address, so nothing is sent anywhere.
  std::string reply;
  EXPECT_EQ(ZorvixIpBoardConnection(0, 30, settings).executeCommand("reboot", "", reply), -1);
  EXPECT_EQ(reply, "ERROR");
}

// A processor that holds the exchange up fails its command instead of
// holding the calling thread: silent past the per-wait time-out, trickling
// past the exchange's deadline, or flooding past the reply limit. What came
// in before is logged, never taken for the reply.
TEST_F(IpLink, AStalledTricklingOrFloodingProcessorFailsTheCommand) {
  FakeProcessor processor("127.0.12.10", settings.port);
  processor.setAnswer("stalled", ProcessorAnswer::stall());
  // Forty pieces with 50 ms between them take about 2 s. Every gap is well under the 300 ms wait
  // limit, so the 600 ms deadline for the whole exchange is what has to end this one.
  ProcessorAnswer trickle = ProcessorAnswer::reply(R"({"success": true, "list": [1, 2, 3, 4, 5, 6, 7, 8, 9]})", 40);
  trickle.pause = 50ms;
  processor.setAnswer("trickled", trickle);
  // More than 20000 bytes against a limit of 4096. The JSON is valid and has no success member, so
  // without the limit it would count as a success.
  processor.setAnswer("flooded", ProcessorAnswer::reply("{\"pad\": \"" + std::string(20000, 'x') + "\"}"));
  settings.ioTimeout = 300ms;
  settings.exchangeDeadline = 600ms;
  settings.replyLimit = 4096;

  LogCapture log;
  for (const char* command : {"stalled", "trickled", "flooded"}) {
    SCOPED_TRACE(command);
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection().executeCommand(command, "{}", reply), -1);
    EXPECT_EQ(reply, "ERROR");
    // A loose bound, far above the 600 ms deadline: it catches a call that hangs without depending
    // on exact timing on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  for (const char* command : {"stalled", "trickled", "flooded"}) {
    EXPECT_TRUE(log.contains(std::string("Command: '") + command + "' failed to execute")) << command;
  }
  // The processor is still there: a good command goes through.
  std::string reply;
  // No answer was set for reboot, so the fake gives its default one. Each call makes its own
  // connection, so the three failures leave nothing behind that could spoil this command.
  EXPECT_EQ(connection().executeCommand("reboot", "{}", reply), 0);
}

TEST(IpLinkReduction, DropsOnlyWhatPrecedesTheFirstBraceOfTheFirstChunkHoldingOne) {
  using zorvix::boards::reduceReply;
  struct Case {
    std::vector<std::string> chunks;
    const char* text;
  };
  // The third case shows the rule best: "head" is dropped, "xx" is cut off the chunk holding the
  // first brace, and "junk{ 1}" is then appended whole although text precedes its own brace.
  const Case cases[] = {
      {{"HTTP/1.0 200 OK\r\n\r\n{\"a\": 1}"}, "{\"a\": 1}"},
      {{"HTTP/1.0 200 OK\r\n\r\n", "{\"a\":", " 1}"}, "{\"a\": 1}"},
      {{"head", "er\r\n\r\nxx{\"a\"", "junk{ 1}"}, "{\"a\"junk{ 1}"},
      {{"no brace", "at all"}, ""},
      {{}, ""},
      {{"", "{", ""}, "{"},
  };
  for (const Case& c : cases) EXPECT_EQ(reduceReply(c.chunks), c.text);
}

// The success member must sit in a top-level object, be spelled in exactly this case and hold the
// JSON value false. The string "false", the number 0, an object inside a list and text that does
// not parse are not failures.
TEST(IpLinkJudgement, OnlyAJsonFalseSuccessIsAFailure) {
  using zorvix::boards::replyReportsFailure;
  EXPECT_TRUE(replyReportsFailure(R"({"success": false})"));
  EXPECT_TRUE(replyReportsFailure(R"({"error": -16, "success": false, "x": [1]})"));
  for (const char* reply : {R"({"success": true})", "{}", "OK", "", R"({"success": "false"})", R"({"success": 0})",
                            R"([{"success": false}])", R"({"Success": false})", R"({"success": fal)"}) {
    EXPECT_FALSE(replyReportsFailure(reply)) << reply;
  }
}

TEST(IpIdFixups, ConvertIdsInTheTreeOnly) {
  using zorvix::boards::idNumbersToTexts;
  using zorvix::boards::idTextsToNumbers;
  // Names are matched by their ending: "id" does not end in "session-id", so the stream ids stay
  // numbers.
  EXPECT_EQ(idNumbersToTexts(R"({"session-id":42,"streams":[{"id":7},{"id":8}]})", "session-id"),
            R"({"session-id":"42","streams":[{"id":7},{"id":8}]})");
  EXPECT_EQ(idTextsToNumbers(R"({"id":"42"})", "id"), R"({"id":42})");
  // An id that already has the wanted form is left as it is, so running the conversion again does
  // no harm.
  EXPECT_EQ(idNumbersToTexts(R"({"list":[{"id":7,"x":1},{"id":"8"}]})", "id"), R"({"list":[{"id":"7","x":1},{"id":"8"}]})");
  // Every name ending in "id", at any depth; other numbers stay.
  EXPECT_EQ(idNumbersToTexts(R"({"session-id":5,"streamid":6,"idx":7,"a":{"remote-id":8,"n":9}})", "id"),
            R"({"session-id":"5","streamid":"6","idx":7,"a":{"remote-id":"8","n":9}})");

  // Texts that merely contain what the ids look like are left alone.
  const std::string update =
      R"({"name":"slot3.out[1].\"id\":\"9\"","session-id":"12","sdp":"a=x-id\":77,","streams":[{"name":"id\":3","id":"4"}]})";
  // The second pass also matches session-id, since that name ends in "id", but finds it already a
  // number. The quoted id look-alikes inside name and sdp stay because values are changed in the
  // parsed tree, not by text search.
  std::string out = idTextsToNumbers(idTextsToNumbers(update, "session-id"), "id");
  EXPECT_EQ(out,
            R"({"name":"slot3.out[1].\"id\":\"9\"","session-id":12,"sdp":"a=x-id\":77,","streams":[{"name":"id\":3","id":4}]})");
  const std::string status = R"({"list":[{"id":5,"name":"\"id\":6","alarms":[{"description":"bad id\":1"}]}]})";
  EXPECT_EQ(idNumbersToTexts(status, "id"),
            R"({"list":[{"id":"5","name":"\"id\":6","alarms":[{"description":"bad id\":1"}]}]})");

  // Only plain whole ids convert; anything else keeps its form.
  EXPECT_EQ(idTextsToNumbers(R"({"id":"-1","a":{"id":""},"b":{"id":"4x"},"c":{"id":"99999999999999999999"}})", "id"),
            R"({"id":"-1","a":{"id":""},"b":{"id":"4x"},"c":{"id":"99999999999999999999"}})");
  // The two directions are not symmetric: the number -3 becomes the text "-3", while the text "-1"
  // above is not turned into a number. Fractions and booleans stay as they are.
  EXPECT_EQ(idNumbersToTexts(R"({"id":1.5,"a":{"id":true},"b":{"id":-3}})", "id"), R"({"id":1.5,"a":{"id":true},"b":{"id":"-3"}})");
  // Text that does not parse comes back unchanged instead of becoming empty.
  EXPECT_EQ(idNumbersToTexts("{\"session-id\":42", "session-id"), "{\"session-id\":42");
}

}  // namespace
