/*
 * Drives the router device from bus message to register write, with a RecordingFrame in place of
 * the hardware. The fixture sends JSON bodies to a ZorvixConnectionPoint, which passes takes
 * through the SwitchEngine to the frame; the tests then compare the frame's recorded calls, the
 * answers and the engine's pending flags. Takes and flushes are separate steps, so many tests call
 * afterMessages or retryFailedFlush themselves to stand for the end of a batch or the retry timer.
 * The last test goes through a ConnectionPointManager instead of calling the point directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/connection/ConnectionPointManager.h"
#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"
#include "zorvixrouter/router/RouterFrameConfig.h"
#include "zorvixrouter/router/SwitchEngine.h"
#include "zorvixrouter/router/ZorvixConnectedRouter.h"
#include "zorvixrouter/router/ZorvixConnectionPoint.h"
#include "zorvixrouter/router/testing/RecordingFrame.h"

namespace zorvix::router {
namespace {

using testing::RecordingFrame;

// The three names build on each other and must agree with the id the point derives from its host
// id. If kDevice differed from it, the point would find no device and leave each message
// unclaimed.
const char* const kHost = "0011aabbccdd";
const std::string kDevice = std::string("zorvixDevice_") + kHost;
const std::string kPath = "device." + kDevice;
constexpr int32_t kRequester = 42;

// Input ports are written with the device name in front, output ports without it. An input that
// lacks the prefix is refused as a parse failure.
std::string input(const std::string& rest) { return kDevice + "." + rest; }

// What one SET or GET was answered with.
struct Answer {
  bool claimed = false;
  std::vector<std::unique_ptr<TolkInternalMessage>> messages;

  // Gives the first message with this verb, or null. The pointer belongs to `messages` and lives
  // no longer than this Answer.
  const TolkInternalMessage* find(unsigned verb) const {
    for (const auto& m : messages) {
      if (m->getVerb() == verb) return m.get();
    }
    return nullptr;
  }
  std::string param(unsigned verb) const {
    const TolkInternalMessage* m = find(verb);
    if (m == nullptr) return "<none>";
    CJSONPtr body = m->parseBody();
    return jsonToString(cJSON_GetObjectItemCaseSensitive(body.get(), "param"), false);
  }
  // -1 stands for no RSP as well as for a code that is not a number, so neither can match an
  // expected 200 or 400.
  int status() const {
    const TolkInternalMessage* m = find(VERB_RSP);
    if (m == nullptr) return -1;
    CJSONPtr body = m->parseBody();
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(body.get(), "statusCode");
    return cJSON_IsNumber(code) ? code->valueint : -1;
  }
};

// Holds one complete device around a recording frame. The members are built in the order they are
// declared, and that order matters: the engine takes references to the frame, lists and routes,
// and the point takes the engine's address.
class RouterDeviceTest : public ::testing::Test {
 protected:
  // The settings allow 500 looks at the trigger word, 1000 us apart. The 500 reads and the "Waited
  // 3000us" text expected further down follow from these two numbers.
  RouterDeviceTest()
      : lists(frame.slots, kDevice),
        engine(frame, lists, routes, SwitchEngineSettings{500, std::chrono::microseconds(1000)}),
        point(nullptr, kHost, "localZorvixName", nullptr, &engine) {
    // Waits are noted instead of slept, so a trigger that stays busy costs no test time and the
    // number of waits can be checked.
    engine.setSleep([this](std::chrono::microseconds period) { sleeps.push_back(period); });
    point.addRouterDevice(false);
    point.setConnected(true);
  }

  // Calls the point directly, with the second dotted part of the path as the device name; a path
  // without a dot gives an empty name. The parsed body is released to the message. A bad body is
  // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
  Answer send(unsigned verb, const std::string& body, const std::string& path = kPath) {
    CJSONPtr parsed = parseCJSONPtr(body);
    EXPECT_TRUE(parsed) << body;
    TolkInternalMessage message(verb, path, parsed.release());
    message.header.src = kRequester;
    Answer answer;
    const std::vector<std::string> parts = splitString(path, '.');
    answer.claimed = point.handleDeviceMessage(parts.size() > 1 ? parts[1] : "", message, answer.messages);
    return answer;
  }
  // Both arguments are raw JSON text. An empty `seq` leaves the member out altogether, which is a
  // different case from a malformed one.
  Answer set(const std::string& pairs, const std::string& seq = "") {
    return send(VERB_SET, R"({"param": )" + pairs + (seq.empty() ? "" : R"(, "seq": )" + seq) + "}");
  }

  RecordingFrame frame;
  logical::LogicalLists lists;
  logical::RouteTables routes;
  SwitchEngine engine;
  ZorvixConnectionPoint point;
  std::vector<std::chrono::microseconds> sleeps;
};

TEST_F(RouterDeviceTest, ACompleteSdiTakeIsFlushedAndTriggeredBeforeItIsAnswered) {
  const std::string pair = R"({"slot1.out[3].sdi.ch1": ")" + input("slot2.in[5].sdi.ch1") + R"("})";
  frame.busyReads = 0;
  const Answer answer = set(pair, "[1, 1]");
  ASSERT_TRUE(answer.claimed);
  // The audio table is written before and after the SDI table, first forced and then not. The
  // trigger word is read before anything is triggered. The 15 is the recorder's laneMask 0xF,
  // handed out by updateSDI, and it has to be written before the go word 3. The recorder does not
  // look with the table here, so the read is a line of its own.
  EXPECT_EQ(frame.calls, (std::vector<std::string>{
                             "sdi slot1.out[3].sdi.ch1 <- " + input("slot2.in[5].sdi.ch1"),
                             "flushAudio force=1",
                             "updateSDI",
                             "flushAudio force=0",
                             "read 150:513",
                             "trigger with the mux",
                             "write 150:513=15",
                             "write 9:0=3",
                             "finish",
                         }));
  ASSERT_EQ(answer.messages.size(), 2u);
  EXPECT_EQ(answer.messages[0]->getVerb(), unsigned{VERB_NOT});
  EXPECT_EQ(answer.messages[0]->getPath(), kPath);
  // The sent text is parsed and printed again, so the spaces in the literal do not count in the
  // comparison.
  EXPECT_EQ(answer.param(VERB_NOT), jsonToString(parseCJSONPtr(pair).get(), false));
  EXPECT_EQ(answer.messages[1]->getVerb(), unsigned{VERB_RSP});
  EXPECT_EQ(answer.messages[1]->getDst(), kRequester);
  EXPECT_EQ(answer.status(), 200);
  EXPECT_FALSE(engine.sdiPending());
}

// A frame that reads the trigger word with the SDI table saves the flush its
// own first read; a busy word, a read that did not come with the table, and
// a MicroBlaze frame each keep to the plain sequence from there.
TEST_F(RouterDeviceTest, TheTriggerWordReadWithTheSdiTableStandsForTheFirstRead) {
  struct Case {
    const char* name;
    int busyReads;
    bool failReads;
    bool microBlaze;
    std::vector<std::string> calls;  // after the audio table
    size_t sleeps;
  };
  // Table and look make one recorded line here, so a plain "read 150:513" in a row below is a
  // further read. In "busy once" the look with the table is read 1 and finds the trigger busy, one
  // sleep follows, and read 2 finds it free.
  const std::string look = "updateSDI+read 150:513";
  const Case cases[] = {
      {"free",
       0,
       false,
       false,
       {look, "flushAudio force=0", "trigger with the mux", "write 150:513=15", "write 9:0=3", "finish"},
       0},
      {"busy once",
       1,
       false,
       false,
       {look, "flushAudio force=0", "read 150:513", "trigger with the mux", "write 150:513=15", "write 9:0=3",
        "finish"},
       1},
      {"microblaze", 0, false, true, {"updateSDI", "flushAudio force=0", "write 9:0=2", "finish"}, 0},
      // Last: the failed flush waits for its retry.
      {"not read with the table", 0, true, false, {look, "flushAudio force=0", "read 150:513"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning a new frame resets calls, read counter and settings in place. The engine's
    // reference stays valid, but the engine's own pending state is not reset by this.
    frame = RecordingFrame();
    frame.lookWithTable = true;
    frame.busyReads = c.busyReads;
    frame.failReads = c.failReads;
    frame.microBlaze = c.microBlaze;
    sleeps.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(set(R"({"slot1.out[1].sdi.ch1": ")" + input("slot1.in[2].sdi.ch1") + R"("})", "[1, 1]").status(), 200);
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> expected = {"sdi slot1.out[1].sdi.ch1 <- " + input("slot1.in[2].sdi.ch1"),
                                         "flushAudio force=1"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(frame.calls, expected);
    EXPECT_EQ(sleeps.size(), c.sleeps);
    // Of these rows, just the failed read leaves the SDI table pending; a busy word that comes
    // free later still ends in a finished flush.
    EXPECT_EQ(engine.sdiPending(), c.failReads);
  }
}

TEST_F(RouterDeviceTest, SeqDecidesWhetherTheFlushComesNowOrAfterTheBatch) {
  struct Case {
    const char* seq;
    bool flushedAtOnce;
  };
  // A flush at once needs an array of two equal numbers above zero. [0, 0] is equal but not above
  // zero, [2, 1] is not equal, [1] has no total, and a string is no array. Such a "seq" is not an
  // error: the pair is applied and answered 200, and its flush waits for the batch.
  const Case cases[] = {{"[1, 3]", false}, {"[3, 3]", true}, {"", false}, {"[0, 0]", false},
                        {"[2, 1]", false}, {"[1]", false},   {"\"1,1\"", false}};
  for (const Case& c : cases) {
    frame.calls.clear();
    const Answer answer = set(R"({"slot1.out[1].sdi.ch1": ")" + input("slot1.in[1].sdi.ch1") + R"("})", c.seq);
    EXPECT_EQ(answer.status(), 200) << c.seq;
    EXPECT_EQ(frame.callsStartingWith("updateSDI").size(), c.flushedAtOnce ? 1u : 0u) << c.seq;
    EXPECT_EQ(engine.sdiPending(), !c.flushedAtOnce) << c.seq;
    engine.afterMessages();  // the end of the batch
    // The count is one in both cases. A take flushed at once must not be written again at the end
    // of the batch, and a deferred one must be written there.
    EXPECT_EQ(frame.callsStartingWith("updateSDI").size(), 1u) << c.seq;
    EXPECT_FALSE(engine.sdiPending());
  }
  frame.calls.clear();
  engine.afterMessages();  // nothing pending: nothing written
  EXPECT_TRUE(frame.calls.empty());
}

TEST_F(RouterDeviceTest, RefusedPairsAreNamedInA400WhileTheNotListsTheAppliedOnes) {
  const std::string good = R"("slot1.out[1].sdi.ch1": ")" + input("slot2.in[1].sdi.ch1") + R"(")";
  // A well-formed 20-character port text with 200 more channel digits. It must be refused, yet
  // come back in the answer at its full length, so that the client can recognise its own pair.
  const std::string longOutput = "slot1.out[1].sdi.ch1" + std::string(200, '1');
  ::testing::internal::CaptureStdout();
  // One good pair and five that fail in different ways: an output without type and channel, an
  // input without the device name, an audio input on an SDI output, a value that is not a string,
  // and the overlong output. The good pair stands first and must be applied all the same.
  const Answer answer = set("{" + good + R"(,
      "slot1.out[2]": ")" + input("slot2.in[1].sdi.ch1") + R"(",
      "slot1.out[3].sdi.ch1": "slot2.in[1].sdi.ch1",
      "slot1.out[4].sdi.ch1": ")" + input("slot2.in[1].audio.ch1") + R"(",
      "slot1.out[5].sdi.ch1": 7,
      ")" + longOutput + R"(": ")" + input("slot2.in[1].sdi.ch1") + R"("})");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Output port string slot1.out[2] Parse Failure"), std::string::npos);
  EXPECT_NE(out.find("Input port string slot2.in[1].sdi.ch1 Parse Failure"), std::string::npos);
  EXPECT_NE(out.find("Port type error. in_port type: audio, out_port type: sdi"), std::string::npos);

  EXPECT_EQ(answer.param(VERB_NOT), "{" + std::string(R"("slot1.out[1].sdi.ch1":")") + input("slot2.in[1].sdi.ch1") + "\"}");
  EXPECT_EQ(answer.status(), 400);
  CJSONPtr refused = parseCJSONPtr(answer.param(VERB_RSP));
  EXPECT_EQ(cJSON_GetArraySize(refused.get()), 5);
  EXPECT_FALSE(cJSON_HasObjectItem(refused.get(), "slot1.out[1].sdi.ch1"));
  EXPECT_TRUE(cJSON_HasObjectItem(refused.get(), longOutput.c_str()));
  EXPECT_EQ(frame.callsStartingWith("sdi").size(), 1u);  // nothing half-parsed reached the frame

  // The pair parses, but now the frame itself refuses the take. That counts as a refusal like the
  // others, and with no pair applied there is no NOT.
  frame.refusedOutputs.insert("slot1.out[1].sdi.ch1");
  const Answer none = set("{" + good + "}");
  EXPECT_EQ(none.find(VERB_NOT), nullptr);
  EXPECT_EQ(none.status(), 400);
}

TEST_F(RouterDeviceTest, PairsGoToTheTakeOfTheirSignalKinds) {
  struct Case {
    std::string output;
    std::string input;
    const char* call;  // the frame call made, or "" for none
    bool applied;
    bool sdiPending;
    bool audioPending;
  };
  // The frame refuses both outputs, with different results. The audio pair is answered 400, while
  // the head pair still counts as applied and leaves no SDI table to flush.
  frame.refusedOutputs.insert("slot2.head[1].sdi.ch1");
  frame.refusedOutputs.insert("slot2.out[9].audio.ch1");
  // The output's and the input's signal kinds together pick the frame call. The meter and layout
  // rows reach the frame and are refused by it, since `multiviewer` is still false. The last row,
  // SDI onto a meter, has no matching take and makes no call.
  const std::vector<Case> cases = {
      {"slot2.out[1].audio.ch2", input("slot1.in[1].audio.ch4"), "audio", true, false, true},
      {"slot2.out[9].audio.ch1", input("slot1.in[1].audio.ch4"), "audio", false, false, false},
      {"slot2.head[1].sdi.ch1", input("slot1.in[1].sdi.ch1"), "sdi", true, false, false},
      {"slot2.out[1].sdi.ch1", input("slot1.in[1].sdi.ch1"), "sdi", true, true, false},
      {"slot0.pip[1].meter.ch1", input("slot1.in[1].audio.ch1"), "meter", false, false, false},
      {"slot2.out[1].sdi.ch1", input("slot0.layout:quad[2].mv.ch1"), "layout", false, false, false},
      {"slot2.out[1].meter.ch1", input("slot1.in[1].sdi.ch1"), "", false, false, false},
  };
  for (const Case& c : cases) {
    frame.calls.clear();
    const Answer answer = set("{\"" + c.output + "\": \"" + c.input + "\"}");
    EXPECT_EQ(answer.status(), c.applied ? 200 : 400) << c.output;
    EXPECT_EQ(answer.find(VERB_NOT) != nullptr, c.applied) << c.output;
    EXPECT_EQ(frame.calls.size(), *c.call ? 1u : 0u) << c.output;
    if (*c.call) {
      EXPECT_EQ(frame.calls.front().rfind(c.call, 0), 0u) << c.output;
    }
    EXPECT_EQ(engine.sdiPending(), c.sdiPending) << c.output;
    EXPECT_EQ(engine.audioPending(), c.audioPending) << c.output;
    // Flushes what this row left pending, so that the flags checked in the next row come from its
    // own take.
    engine.afterMessages();
  }

  // The same two pairs are accepted once the frame has a multiviewer, which shows that the 400
  // above was the frame's answer and not a parse failure.
  frame.multiviewer = true;
  EXPECT_EQ(set(R"({"slot0.pip[1].meter.ch1": ")" + input("slot1.in[1].audio.ch1") + R"("})").status(), 200);
  EXPECT_EQ(set(R"({"slot2.out[1].sdi.ch1": ")" + input("slot0.layout:quad[2].mv.ch1") + R"("})").status(), 200);
}

TEST_F(RouterDeviceTest, PassthroughAudioTakesTheSourceRoutedOnTheOutputsDestination) {
  // Destination 7 owns the SDI and the audio port of slot1.out[3], and source 5 owns both ports of
  // slot2.in[4]. The ids 7 and 5 are what the route status further down refers to.
  CJSONPtr dests = parseCJSONPtr(R"({"param": {"logicalDests": {"logicalDest": [{"id": 7, "name": "OUT", "oid": [")" +
                                 input("slot1.out[3].sdi.ch1") + R"(", ")" + input("slot1.out[3].audio.ch1") +
                                 R"("]}]}}})");
  CJSONPtr sources = parseCJSONPtr(R"({"param": {"logicalSources": {"logicalSource": [{"id": 5, "name": "CAM", "val": [")" +
                                   input("slot2.in[4].sdi.ch1") + R"(", ")" + input("slot2.in[4].audio.ch1") +
                                   R"("]}]}}})");
  lists.updateLogicalDests(dests.get());
  lists.updateLogicalSources(sources.get());
  const std::string take = R"({"slot1.out[3].audio.ch1": ")" + input("slot0.passthrough[1].audio.ch1") + R"("})";

  set(take);  // no route status yet
  // Without a route status no source can be found for the output. The take still reaches the
  // frame, with an empty passthrough text.
  EXPECT_EQ(frame.callsStartingWith("audio").back(), "audio slot1.out[3].audio.ch1 <- " +
                                                          input("slot0.passthrough[1].audio.ch1") + " pt=");
  // Destination 7 now has source 5. The lookup goes from the output slot1.out[3].audio.ch1 to
  // destination 7, from there to source 5, and ends at that source's port.
  CJSONPtr status = parseCJSONPtr(R"([{"level": [0, 1], "status": [[7, [5]]]}])");
  routes.applyToRouteStatus(status.get());
  set(take);
  // The passthrough text is the source's SDI port, although the output taken is an audio port and
  // the source lists an audio port too.
  EXPECT_EQ(frame.callsStartingWith("audio").back(), "audio slot1.out[3].audio.ch1 <- " +
                                                          input("slot0.passthrough[1].audio.ch1") +
                                                          " pt=" + input("slot2.in[4].sdi.ch1"));
}

TEST_F(RouterDeviceTest, TriggerWaitsForTheBusyBitAndGivesUpAfterItsLimit) {
  struct Case {
    const char* name;
    int busyReads;
    bool microBlaze;
    bool failReads;
    bool failTriggerWrite;
    int result;
    size_t reads;
    const char* stdoutText;
    const char* logText;
  };
  // With "busy 3" the first three reads find the trigger busy, each followed by a 1000 us wait,
  // and the fourth finds it free: 4 reads and 3000 us. "always busy" gives up after 500 reads. A
  // failed read ends the wait at once, without a sleep. The MicroBlaze row would be busy forever,
  // but that path does not read the trigger word at all.
  const Case cases[] = {
      {"free", 0, false, false, false, 0, 1, "qsli - Realtime flush requested", ""},
      {"busy 3", 3, false, false, false, 0, 4, "Waited 3000us for trigger complete", ""},
      {"always busy", -1, false, false, false, -1, 500, "",
       "Error waiting for crosspoint trigger complete: Connection timed out"},
      {"read fails", 0, false, true, false, -1, 1, "", "Error waiting for crosspoint trigger complete: Input/output error"},
      {"write fails", 0, false, false, true, -1, 1, "", "Error setting trigger enabled"},
      {"microblaze", -1, true, false, false, 0, 0, "uB:flushRealtime Microblaze xpt trigger enabled", ""},
  };
  for (const Case& c : cases) {
    frame.calls.clear();
    frame.reads = 0;
    sleeps.clear();
    frame.busyReads = c.busyReads;
    frame.microBlaze = c.microBlaze;
    frame.failReads = c.failReads;
    frame.failedWriteBlocks.clear();
    // Block 150 takes the lane mask, which is written before the go word in block 9. Failing it
    // shows that the go is not sent after a mask that did not arrive.
    if (c.failTriggerWrite) frame.failedWriteBlocks.insert(150);
    zorvix::testkit::LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(engine.flushRealtime(0x5), c.result) << c.name;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(frame.callsStartingWith("read").size(), c.reads) << c.name;
    // An endless busy state gives 500 sleeps and otherwise there is one for each busy read. The
    // MicroBlaze row has busyReads -1 too, which max() turns into 0.
    EXPECT_EQ(sleeps.size(), c.busyReads < 0 && !c.microBlaze ? 500u : size_t(std::max(c.busyReads, 0))) << c.name;
    // An empty expected text is found in whatever was printed, so rows without one pass here.
    EXPECT_NE(out.find(c.stdoutText), std::string::npos) << c.name << ": " << out;
    if (*c.logText) {
      EXPECT_TRUE(log.contains(c.logText)) << c.name;
    }
    EXPECT_TRUE(frame.callsStartingWith("trigger with the mux").empty()) << c.name << ": the mux is the take's";
    const std::vector<std::string> go = frame.callsStartingWith("write 9:0=");
    // A failed wait or mask write must leave the go word unwritten. On success it is 3 after the
    // mask 5, or 2 with no mask on a MicroBlaze frame.
    if (c.result == 0) {
      EXPECT_EQ(go, (std::vector<std::string>{c.microBlaze ? "write 9:0=2" : "write 9:0=3"})) << c.name;
      EXPECT_EQ(frame.callsStartingWith("write 150:513=5").size(), c.microBlaze ? 0u : 1u) << c.name;
    } else {
      EXPECT_TRUE(go.empty()) << c.name;
    }
  }

}

// A flush the link refuses at any step keeps both tables pending and is
// answered 200 all the same; batches leave it to the retry timer, which
// writes the tables whole with the trigger once the link takes them again.
TEST_F(RouterDeviceTest, AFlushTheLinkRefusesStaysPendingUntilARetryWritesItWhole) {
  struct Case {
    const char* name;
    void (*breakLink)(RecordingFrame&);
    const char* lastCall;  // of the failed flush
  };
  // Each row breaks the link at another step, and `lastCall` proves that the flush went no
  // further. The recorder notes a call before it refuses it, so the refused call is itself the
  // last line.
  const Case cases[] = {
      {"tables refused", [](RecordingFrame& f) { f.failTableWrites = true; }, "flushAudio force=1"},
      {"trigger never free", [](RecordingFrame& f) { f.busyReads = -1; }, "read 150:513"},
      {"trigger read fails", [](RecordingFrame& f) { f.failReads = true; }, "read 150:513"},
      {"go refused", [](RecordingFrame& f) { f.failedWriteBlocks.insert(9); }, "write 9:0=3"},
  };
  // A retry starts from the first table and not from the step that failed, so the expected calls
  // are the same for all rows.
  const std::vector<std::string> wholeFlush = {"flushAudio force=1", "updateSDI",           "flushAudio force=0",
                                               "read 150:513",       "trigger with the mux", "write 150:513=15",
                                               "write 9:0=3",        "finish"};
  const std::string failed = "Crosspoint flush failed";
  const std::string written = "Crosspoint tables written to the link again";
  // Counts the log lines that contain the fragment; each comparison adds 0 or 1.
  auto count = [](const zorvix::testkit::LogCapture& log, const std::string& fragment) {
    size_t n = 0;
    for (const std::string& line : log.lines()) n += line.find(fragment) != std::string::npos;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame = RecordingFrame();
    c.breakLink(frame);
    zorvix::testkit::LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(set(R"({"slot1.out[1].sdi.ch1": ")" + input("slot1.in[2].sdi.ch1") + R"("})", "[1, 1]").status(), 200);
    EXPECT_EQ(frame.calls.back(), c.lastCall);
    EXPECT_TRUE(engine.sdiPending());
    EXPECT_TRUE(engine.flushFailing());

    // A take while the link is down: applied, left for the retry.
    frame.calls.clear();
    EXPECT_EQ(set(R"({"slot1.out[2].audio.ch1": ")" + input("slot1.in[2].audio.ch1") + R"("})").status(), 200);
    // While a flush is failing, the end of a batch does not touch the link. The audio take is
    // recorded and its table stays pending beside the SDI one.
    engine.afterMessages();
    EXPECT_EQ(frame.calls, std::vector<std::string>{"audio slot1.out[2].audio.ch1 <- " + input("slot1.in[2].audio.ch1") + " pt="});
    EXPECT_TRUE(engine.audioPending());

    // Retries while it stays down: no further log line.
    frame.calls.clear();
    engine.retryFailedFlush();
    engine.retryFailedFlush();
    // Both retries began anew with the forced audio table, and neither got as far as finishing.
    EXPECT_EQ(frame.callsStartingWith("flushAudio force=1").size(), 2u);
    EXPECT_TRUE(frame.callsStartingWith("finish").empty());

    // A new frame drops the fault and the read counter together. The port status is carried over
    // because the routes taken so far still hold.
    RecordingFrame healed;
    healed.portStatus = frame.portStatus;
    frame = healed;
    engine.retryFailedFlush();
    EXPECT_EQ(frame.calls, wholeFlush);
    EXPECT_FALSE(engine.sdiPending() || engine.audioPending() || engine.flushFailing());
    frame.calls.clear();
    engine.retryFailedFlush();
    engine.afterMessages();
    EXPECT_TRUE(frame.calls.empty()) << "written once";
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The take and the two retries make three failed flushes but one failure line. The recovery is
    // logged once as well, and both lines also go to stdout.
    EXPECT_EQ(count(log, failed), 1u);
    EXPECT_EQ(count(log, written), 1u);
    EXPECT_NE(out.find(failed), std::string::npos);
    EXPECT_NE(out.find(written), std::string::npos);

    // The next failure is reported again.
    frame.failTableWrites = true;
    set(R"({"slot1.out[1].sdi.ch1": ")" + input("slot1.in[3].sdi.ch1") + R"("})", "[1, 1]");
    // The log spans the whole row, so the earlier line is counted too. A second one shows that the
    // recovery made failures reportable again.
    EXPECT_EQ(count(log, failed), 2u);
    frame.failTableWrites = false;
    // Leaves the engine with no failing flush. The next row replaces the frame but keeps this
    // engine, and its first take expects a normal start.
    engine.retryFailedFlush();
    EXPECT_FALSE(engine.flushFailing());
  }
}

TEST_F(RouterDeviceTest, GetAnswersThePhysicalStatusOfEachOutput) {
  set(R"({"slot1.out[3].sdi.ch1": ")" + input("slot2.in[5].sdi.ch1") + R"("})");
  // The take above had no "seq", so its tables are not flushed yet: the status follows the
  // accepted take, not the flush. Output 4 was never routed and reads "", and the number 5 gets no
  // entry.
  const Answer answer =
      send(VERB_GET, R"({"objectName": ["slot1.out[3].sdi.ch1", "slot1.out[4].sdi.ch1", 5]})");
  ASSERT_TRUE(answer.claimed);
  ASSERT_EQ(answer.messages.size(), 1u);
  const TolkInternalMessage& rsp = *answer.messages[0];
  EXPECT_EQ(rsp.getVerb(), unsigned{VERB_RSP});
  EXPECT_EQ(rsp.getPath(), "device");
  EXPECT_EQ(rsp.getDst(), kRequester);
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.param(VERB_RSP), R"({"physicalStatus":[{"slot1.out[3].sdi.ch1":")" + input("slot2.in[5].sdi.ch1") +
                                        R"("},{"slot1.out[4].sdi.ch1":""}]})");
}

TEST_F(RouterDeviceTest, MessagesThatAreNotForTheDeviceAreLeftUnclaimed) {
  EXPECT_FALSE(send(VERB_SET, R"({"param": {}})", "device.zorvixDevice_other").claimed);
  EXPECT_FALSE(send(VERB_SET, R"({"seq": [1, 1]})").claimed);
  // "objectName" counts at the top level of the body; inside "param" it is not found, and the GET
  // stays unclaimed.
  EXPECT_FALSE(send(VERB_GET, R"({"param": {"objectName": ["slot1.out[1].sdi.ch1"]}})").claimed);
  EXPECT_FALSE(send(VERB_DEL, R"({"param": {}})").claimed);
  EXPECT_FALSE(send(VERB_UPDATE, R"({"param": {}})").claimed);

  const Answer notObject = send(VERB_SET, R"({"param": ["slot1.out[1].sdi.ch1"]})");
  EXPECT_TRUE(notObject.claimed);
  EXPECT_EQ(notObject.status(), 400);
  // An object without pairs has nothing to refuse, so it is answered 200 and the frame is not
  // called. The array above is claimed as well, but answered 400.
  const Answer empty = send(VERB_SET, R"({"param": {}, "id": 5})");
  EXPECT_TRUE(empty.claimed);
  EXPECT_EQ(empty.status(), 200);
  EXPECT_TRUE(frame.calls.empty());
}

TEST_F(RouterDeviceTest, TheRouterFrameListsBoardSlotsThenTheVirtualSlot) {
  struct Case {
    int mixerUnits;
    bool flex;
    size_t slot0Ports;
  };
  // The 3 are one SDI disconnect, one audio disconnect and one passthrough port, the 256 are the
  // pip ports of both kinds, and the 1 is the single layout. That makes 260 ports; a mixer adds 4
  // + 5 + 6 for 275, and the flex slot adds 128 for 388.
  const Case cases[] = {{0, false, 3 + 256 + 1}, {1, false, 3 + 4 + 5 + 6 + 256 + 1}, {0, true, 3 + 256 + 1 + 128}};
  // The layout's port id is made from this file name: the extension goes and the space becomes an
  // underscore, giving "layout:quad_view".
  frame.layouts = {{"quad view.lay", 2}};
  for (const Case& c : cases) {
    // The pool sizes 4, 5 and 6 are set in all rows, so the rows with 0 units show that the sizes
    // alone add no ports.
    frame.mixer = IRouterFrame::MixerPools{c.mixerUnits, 4, 5, 6};
    frame.slots.clear();
    for (int n = 1; n <= 4; ++n) frame.slots.setSlot(n, "slot" + std::to_string(n));
    if (c.flex) frame.slots.setSlot(5, "flex");
    Frame built;
    getFrameConfig(frame, built, "zorvix_" + std::string(kHost), kHost);
    ASSERT_EQ(built.slots.size(), 2u);
    EXPECT_EQ(built.slots[0].id, "slot1");
    const Slot& slot0 = built.slots[1];
    EXPECT_EQ(slot0.id, "slot0");
    ASSERT_EQ(slot0.ports.size(), c.slot0Ports);
    // Neighbouring ports of the same kind fold into one entry, such as "pip/sdi" for a run of
    // pips. If two kinds were mixed, an entry would come up twice and the comparison would fail.
    std::vector<std::string> order;
    for (const Port& port : slot0.ports) {
      const std::string kind = port.id.substr(0, port.id.find('[')) + "/" + port.type.name;
      if (order.empty() || order.back() != kind) order.push_back(kind);
    }
    std::vector<std::string> expected = {"disconnect/sdi", "disconnect/audio", "passthrough/audio"};
    if (c.mixerUnits > 0) expected.insert(expected.end(), {"mixer-in/audio", "mixer-out/audio", "mixerd-out/audio"});
    expected.insert(expected.end(), {"pip/sdi", "pip/meter", "layout:quad_view/mv"});
    if (c.flex) expected.insert(expected.end(), {"virt-in/sdi", "virt-out/sdi"});
    EXPECT_EQ(order, expected);
    const auto meter = std::find_if(slot0.ports.begin(), slot0.ports.end(),
                                    [](const Port& p) { return p.type.name == "meter"; });
    ASSERT_NE(meter, slot0.ports.end());
    EXPECT_EQ(meter->channels.size(), 16u);
    EXPECT_EQ(meter->channels.back().id, "ch16");
  }
}

TEST_F(RouterDeviceTest, TheDeviceCarriesItsIdentityAndFollowsTheDisplayName) {
  CJSONPtr devices(point.devicesToJSON());
  const cJSON* device = cJSON_GetArrayItem(devices.get(), 0);
  auto text = [&](const char* key) { return std::string(cJSON_GetStringValue(cJSON_GetObjectItem(device, key))); };
  EXPECT_EQ(text("uniqueID"), kDevice);
  EXPECT_EQ(text("connectionPoint"), "zorvix_" + std::string(kHost));
  EXPECT_EQ(text("family"), "zorvixFamily");
  EXPECT_EQ(text("type"), "zorvixType");
  EXPECT_EQ(text("name"), "zorvixDeviceName");
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(device, "online")));
  const cJSON* frameJson = cJSON_GetObjectItem(cJSON_GetObjectItem(device, "details"), "frame");
  EXPECT_EQ(std::string(cJSON_GetStringValue(cJSON_GetObjectItem(frameJson, "id"))), kDevice);

  CJSONPtr pointJson(point.toJSON());
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(pointJson.get(), "showInUI"), false), "false");
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(pointJson.get(), "type"), false), "\"zorvixInternal\"");

  point.setDisplayName("FR2 Studio");
  EXPECT_EQ(point.getName(), "FR2 Studio");
  // The reset frees the tree that `device` and `frameJson` point into, so the name is looked up
  // again from the new one.
  devices.reset(point.devicesToJSON());
  EXPECT_EQ(std::string(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(devices.get(), 0), "name"))),
            "FR2 Studio");

  // Without a frame model: the default frame, and every pair refused.
  ZorvixConnectedRouter bare(DeviceConnectionDetails("p", "zorvixDevice_x", "zorvixFamily", "zorvixType", "n"),
                             nullptr, "x");
  // With no engine there is no frame model to ask, and the device falls back to a default frame
  // with a single slot.
  const Frame frameOnly = bare.buildFrame();
  ASSERT_EQ(frameOnly.slots.size(), 1u);
  EXPECT_EQ(frameOnly.slots[0].ports.size(), 72u);
  // describeSwitch judges the port address alone. A complete port counts as the device's own even
  // here, where the missing engine would refuse the pair.
  DeviceParam port(ParamOID("zorvixDevice_x", "slot1.out[1].sdi.ch1"), ParamStringValue("x"));
  EXPECT_EQ(bare.describeSwitch(port), ConnectedDevice::SWITCH_APPLIED);
  DeviceParam partial(ParamOID("zorvixDevice_x", "slot1.out[1]"), ParamStringValue("x"));
  EXPECT_EQ(bare.describeSwitch(partial), ConnectedDevice::SWITCH_NOT_MINE);
}

}  // namespace
}  // namespace zorvix::router

namespace zorvix::router {
namespace {

// The daemon's manager offers messages on device paths to its points: the
// router device must be reached that way for SET and GET alike.
TEST(ZorvixConnectionPointInManager, SetAndGetOnTheDevicePathReachTheRouterDevice) {
  zorvix::testkit::ScratchRoot root;
  testing::RecordingFrame frame;
  logical::LogicalLists lists(frame.slots, kDevice);
  logical::RouteTables routes;
  // This engine keeps its default settings and its real sleep. The recorder finds the trigger free
  // on the first read, so the test does not wait.
  SwitchEngine engine(frame, lists, routes);
  ConnectionPointManager manager("zorvixName", ZorvixConnectionPoint::kType, nullptr);
  auto owned = std::make_unique<ZorvixConnectionPoint>(nullptr, kHost, "localZorvixName", &manager, &engine);
  // Ownership moves on with the next lines, but the object stays where it is, so this pointer can
  // still be used to add the device. The engine is declared before the manager and therefore
  // outlives the point that refers to it.
  ZorvixConnectionPoint* point = owned.get();
  std::unique_ptr<ConnectionPoint> base = std::move(owned);
  ASSERT_EQ(manager.addConnectionPoint(base), AbstractConnectionPointManager::AddOutcome::Added);
  point->addRouterDevice(false);
  point->setConnected(true);

  CJSONPtr pairs = parseCJSONPtr(R"({"slot1.out[3].sdi.ch1": ")" + input("slot2.in[5].sdi.ch1") + R"("})");
  SETMessage set(kPath, pairs.release(), 1, 1);
  set.header.src = kRequester;
  MessageList answers;
  ASSERT_TRUE(manager.handleMessage(set, answers));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]->getVerb(), unsigned{VERB_RSP});
  // One go word shows that the take arrived as a complete one and was flushed before the answer,
  // as no afterMessages was called.
  EXPECT_EQ(frame.callsStartingWith("write 9:0=").size(), 1u);

  CJSONPtr body = parseCJSONPtr(R"({"objectName": ["slot1.out[3].sdi.ch1"]})");
  TolkInternalMessage get(VERB_GET, kPath, body.release());
  get.header.src = kRequester;
  // Handlers append to the list, so the answers of the SET have to go before those of the GET are
  // counted.
  answers.clear();
  ASSERT_TRUE(manager.handleMessage(get, answers));
  ASSERT_EQ(answers.size(), 1u);
  CJSONPtr answer = answers[0]->parseBody();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(answer.get(), "param"), false),
            R"({"physicalStatus":[{"slot1.out[3].sdi.ch1":")" + input("slot2.in[5].sdi.ch1") + R"("}]})");

  // The point does not claim a message for a foreign device name, and the manager has to report
  // that instead of treating the path prefix as enough.
  TolkInternalMessage other(VERB_SET, "device.zorvixDevice_other", parseCJSONPtr(R"({"param": {}})").release());
  answers.clear();
  EXPECT_FALSE(manager.handleMessage(other, answers));
}

}  // namespace
}  // namespace zorvix::router
