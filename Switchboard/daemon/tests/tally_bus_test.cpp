// The tally and source-label distribution of Switchboard's bus client over a
// real bushub: a display client (connID 1000) stores tallies with SET
// "tally", changes routes with SET "route" and sees what goes out on
// "tally". Each step ends with a systemDescription command; as the client
// handles one message after the other and the dispatcher keeps its messages
// in order, whatever a step made the client send has arrived by the
// command's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Switchboard/daemon/SwitchboardDaemonClient.h"
#include "Switchboard/daemon/tests/TallyBench.h"
#include "common/testing/BusTestKit.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;

// A table of edge cases and two longer tests share one fixture, which starts a hub, a bench with
// the database and routes, the daemon client and a raw display connection. Steps go through run(),
// which sends the request and a marker and hands back the tally messages seen before the marker's
// answer. In the table the earlier steps build up state and the last one is judged by message
// content. The take and resend tests read the display connection directly, because they need other
// paths or messages that no step triggers.
constexpr int kDisplay = 1000;

// `logic` is pasted in as raw JSON, so it must be a complete array. The text is built from the id,
// e.g. "T3" for display 3, which lets a test recognise that item when it comes back under another
// display's id.
std::string item(int display, const char* logic, int version = 3) {
  return R"({"version":)" + std::to_string(version) + R"(,"displayID":)" + std::to_string(display) +
         R"(,"logicTally":)" + logic + R"(,"colorTally":[0,0,0],"text":"T)" + std::to_string(display) + R"("})";
}
// The destination comes first and the source sits in its own array: route(12, 1) gives
// {"level":[1],"status":[[12,[1]]]}.
std::string route(int destination, int source) {
  return R"({"level":[1],"status":[[)" + std::to_string(destination) + ",[" + std::to_string(source) + "]]]}";
}

struct Step {
  enum Kind { kTally, kRoute, kGet } kind;
  std::string body;  // the tally items or the route operation
};

class TallyBus {
 public:
  // The resend period of one hour keeps periodic repeats out of the results, so a case can count
  // messages exactly. Only the resend test passes a short one.
  explicit TallyBus(int tallyLevel, std::chrono::milliseconds resend = 1h) : bench(hub.root(), tallyLevel) {
    client = std::make_unique<SwitchboardDaemonClient>("127.0.0.1", hub.port(), "Switchboard", *bench.database,
                                                       *bench.routes, 2, 100, resend);
    client->setReconnectPeriod(20ms);
    client->connect();
    display = std::make_unique<RawClient>(hub.port());
    display->loginOk(kDisplay, "display");
    display->subscribe({"tally", "route"});  // the dispatcher routes by path too
    // A step sent before the daemon has subscribed could pass the hub without reaching it, so the
    // constructor ends only when the subscription is there.
    EXPECT_TRUE(hub.waitForSubscription("Switchboard", "tally"));
  }
  // Members would otherwise go in reverse order, with the display connection first. The reset ends
  // the client while the display, the bench it was given references into and the hub still exist.
  ~TallyBus() { client.reset(); }

  // The "tally" messages the step made the client send.
  std::vector<TolkInternalMessage> run(const Step& step) {
    // A kGet step becomes a GET on "tally" without a param, and its body is ignored.
    const std::string verb = step.kind == Step::kGet ? "GET" : "SET";
    const std::string path = step.kind == Step::kRoute ? "route" : "tally";
    std::string body = R"({"id":"step")";
    if (step.kind == Step::kTally) body += R"(,"param":{"tally":[)" + step.body + "]}";
    if (step.kind == Step::kRoute) body += R"(,"param":{"stat":[)" + step.body + "]}";
    body += "}";
    EXPECT_TRUE(display->sendParts(verb, path, kDisplay, 1, body));
    // The step's own id is the same each time, so the end of a step is found by a fresh marker id
    // instead.
    const std::string marker = display->newId("marker");
    EXPECT_TRUE(display->sendParts("CMD", "route", kDisplay, 1,
                                   R"({"id":")" + marker + R"(","systemDescription":true})"));
    std::vector<TolkInternalMessage> tally;
    for (auto& m : display->untilId(marker)) {
      // The display also receives "route" traffic and the answers to its own requests. Keeping
      // just NOT and SET on "tally" means that the answer to a GET does not count as sent tally.
      if (m.header.path == "tally" && (m.header.verb == VERB_NOT || m.header.verb == VERB_SET)) {
        tally.push_back(std::move(m));
      }
    }
    return tally;
  }

  BushubProcess hub;
  daemontest::TallyBench bench;
  std::unique_ptr<SwitchboardDaemonClient> client;
  std::unique_ptr<RawClient> display;
};

// Puts one line per message, verb first. The result serves as failure output and as the text in
// which the forbidden fragments are searched.
std::string describe(std::vector<TolkInternalMessage>& messages) {
  std::string text;
  for (auto& m : messages) text += std::string(verbText(m.header.verb)) + " " + std::string(m.bodyText()) + "\n";
  return text;
}

TEST(TallyBus, EdgeCases) {
  struct Case {
    const char* name;
    // A negative level stands for having no tally level, and the loop below then demands silence
    // after each step, not just after the last.
    int tallyLevel;
    std::vector<Step> steps;
    // Of the messages of the last step: each fragment list must all be in
    // one message of that verb ("NOT" or "SET"), in order of the list.
    std::vector<std::pair<std::string, std::vector<std::string>>> sent;
    std::vector<std::string> notSent;  // fragments in no message of the last step
    std::vector<std::string> logs;
    bool nothingElse;  // the last step sent only what `sent` lists
  };
  // Display id 65541 is 1 * 65536 + 5, the display that the logs also write as 1:5; likewise 0:12
  // is plain 12. Labels are filled to 16 characters: "CAM 1" has 5 and gets 11 spaces, "Camra B"
  // has 7 and gets 9. Combining works per position and ignores zeros: [0,2,0,0] with [0,1,0,3]
  // gives [0,1,0,3], as 1 is the smaller of 2 and 1, and 3 stands against a zero.
  const Case cases[] = {
      {"no tally level: no tally traffic",
       -1,
       {{Step::kTally, item(3, "[1,0,0,0]")},
        {Step::kTally, item(21, "[0,2,0,0]")},
        {Step::kRoute, route(20, 1)},
        {Step::kRoute, route(10, 1)},
        {Step::kRoute, route(12, 1)},
        {Step::kRoute, route(30, 1)},
        {Step::kGet, ""}},
       {},
       {},
       {},
       true},
      {"redirect 1 mirrors the source display's item to its own display",
       1,
       {{Step::kTally, item(3, "[1,0,0,0]")}, {Step::kRoute, route(10, 1)}},
       {{"NOT", {R"("param":{"tally":[{"version":3,"displayID":65541,"logicTally":[1,0,0,0])", R"("text":"T3")"}}},
       {},
       {"CALLBACK: TALLY UPDATE (1:5 <- 3)", "CALLBACK: TALLY UPDATE (65541 <- 3)",
        "CALLBACK: TALLY BUILDING for (1:5)"},
       true},
      {"a display id above 128 gets no label",
       1,
       {{Step::kRoute, route(13, 1)}},
       {},
       {R"("displayID":200)"},
       {},
       true},
      {"display 12 shows the source label padded to 16",
       1,
       {{Step::kRoute, route(12, 1)}},
       {{"NOT",
         {R"({"tally":[{"version":3,"displayID":12,"logicTally":[0,0,0,0],"colorTally":[0,0,0,0],)"
          R"("text":")" + std::string("CAM 1") + std::string(11, ' ') + R"(","brightness":0,"encoding":"ASCII"}]})"}}},
       {},
       {"CALLBACK: SRC LABEL BUILDING for (0:12)"},
       true},
      {"a tab and accented letters are dropped before the cut",
       1,
       {{Step::kRoute, route(12, 2)}},
       {{"NOT", {R"("displayID":12,)", R"("text":")" + std::string("Camra B") + std::string(9, ' ') + "\""}}},
       {},
       {},
       true},
      {"redirect-2 tallies combine to the smallest non-zero values",
       1,
       {{Step::kTally, item(21, "[0,2,0,0]") + "," + item(22, "[0,1,0,3]")},
        {Step::kRoute, route(20, 1)},
        {Step::kRoute, route(21, 1)},
        {Step::kRoute, route(30, 1)}},
       {{"SET", {R"({"tally":[{"version":3,"displayID":30,"logicTally":[0,1,0,3],"colorTally":[0,0,0],)"
                 R"("text":")" + std::string("CAM 1") + std::string(11, ' ') + R"(","brightness":0,"encoding":"ASCII"}]})"}}},
       {},
       {R"(ROUTED TALLY: [{"version":3,"displayID":30,"logicTally":[0,1,0,3])"},
       false},
      {"a SET tally re-mirrors the changed display",
       1,
       {{Step::kTally, item(3, "[1,0,0,0]")},
        {Step::kRoute, route(10, 1)},
        {Step::kTally, item(3, "[0,0,1,0]") + "," + item(4, "[1,1,1,1]")}},
       {{"NOT", {R"("displayID":65541,"logicTally":[0,0,1,0])"}}},
       {R"("displayID":4)", "[1,1,1,1]"},
       {},
       true},
      {"a SET tally without displayID or with a bad one is skipped",
       1,
       {{Step::kTally, item(3, "[1,0,0,0]")},
        {Step::kRoute, route(10, 1)},
        {Step::kTally, R"({"version":3},{"displayID":"x"},{"displayID":-4},7,"text",null)"}},
       {},
       {},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is created before the bus, so it also covers the client's start. Each case gets
    // its own hub, client and capture, and no tally or route carries over to the next.
    zorvix::testkit::LogCapture log;
    TallyBus bus(c.tallyLevel);
    std::vector<TolkInternalMessage> last;
    for (const Step& step : c.steps) {
      last = bus.run(step);
      if (c.tallyLevel < 0) {
        EXPECT_TRUE(last.empty()) << describe(last);
      }
    }
    const std::string seen = describe(last);
    size_t matched = 0;
    // `matched` counts entries, not messages. The entries of one case must therefore describe
    // different messages, or the comparison with last.size() below would not hold.
    for (const auto& [verb, fragments] : c.sent) {
      bool found = false;
      for (auto& m : last) {
        if (verbText(m.header.verb) != verb) continue;
        const std::string body(m.bodyText());
        size_t at = 0;
        bool all = true;
        for (const std::string& fragment : fragments) {
          // Each search starts where the previous fragment was found, which enforces the order but
          // lets neighbouring fragments overlap.
          at = body.find(fragment, at);
          if (at == std::string::npos) {
            all = false;
            break;
          }
        }
        if (all) {
          found = true;
          ++matched;
          break;
        }
      }
      EXPECT_TRUE(found) << verb << " " << fragments.front() << "\nseen:\n" << seen;
    }
    for (const std::string& fragment : c.notSent) EXPECT_EQ(seen.find(fragment), std::string::npos) << seen;
    if (c.nothingElse) {
      EXPECT_EQ(last.size(), matched) << seen;
    }
    // Unlike the message checks, this looks at the log of the whole case, so a line written during
    // an earlier step counts too.
    for (const std::string& line : c.logs) EXPECT_TRUE(log.contains(line)) << line;
  }
}

// A take of several destinations, answered by one tie-line RSP, writes its
// routes as one batch: their labels and mirrors go out in one NOT "tally",
// before the one CMDNOT "route" that announces them all.
TEST(TallyBus, ATakeOfSeveralDestinationsSendsOneTallyNoticeAndOneAnnouncement) {
  TallyBus bus(1);
  // Display 3 needs a stored tally first, as it is the item mirrored to 65541 once destination 10
  // is routed to source 1.
  bus.run({Step::kTally, item(3, "[1,0,0,0]")});
  RawClient& display = *bus.display;
  // The display also plays the tie-line device: with this subscription it receives the client's
  // SET and can answer it.
  display.subscribe({"device.tieline"});
  display.sendParts("CMD", "route", kDisplay, 1,
                    R"({"id":"take1","userID":3,"take":[{"level":[1],"status":[[12,[1]],[10,[1]],[30,[2]]]}]})");
  ASSERT_TRUE(display.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_SET && m.header.path == "device.tieline";
  }));
  CJSONPtr set = display.last().parseBody();
  // `param` points into the document held by `set`, which must live until the RSP has been built
  // from it.
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(set.get(), "param");
  ASSERT_TRUE(cJSON_IsObject(param)) << display.last().bodyText();
  EXPECT_EQ(cJSON_GetArraySize(param), 3);
  // The RSP repeats the id of the SET and returns its param unchanged, reporting success for the
  // three destinations at once.
  display.sendParts("RSP", "device.tieline", kDisplay, 1,
                    R"({"id":")" + display.last().getUniqueID() +
                        R"(","requestCommand":"SET","statusCode":200,"statusMsg":"OK","param":)" + jsonToString(param) +
                        "}");

  std::vector<std::string> seen;
  // Collecting stops at the answer to "take1", so both the tally notice and the announcement must
  // arrive before it to be counted.
  ASSERT_TRUE(display.waitFor([&](TolkInternalMessage& m) {
    if (m.header.path == "tally" || (m.header.path == "route" && m.header.verb == VERB_CMDNOT)) {
      seen.push_back(std::string(verbText(m.header.verb)) + " " + std::string(m.bodyText()));
    }
    return m.header.verb == VERB_CMDRSP && m.getUniqueID() == "take1";
  })) << ::testing::PrintToString(seen);
  EXPECT_NE(display.last().bodyText().find(R"("statusCode":200)"), std::string_view::npos) << display.last().bodyText();
  // This has to be an ASSERT, because the checks below index both entries.
  ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
  // rfind with position 0 tests for a prefix, so "CMDNOT " does not pass as "NOT ".
  EXPECT_EQ(seen[0].rfind("NOT ", 0), 0u) << seen[0];
  size_t at = 0;
  // The ids must appear in the order of the take: 12, then 65541 for destination 10, then 30. The
  // comma in each fragment keeps 12 from matching a longer id such as 120.
  for (const char* id : {R"("displayID":12,)", R"("displayID":65541,)", R"("displayID":30,)"}) {
    at = seen[0].find(id, at);
    ASSERT_NE(at, std::string::npos) << id << " in order in " << seen[0];
  }
  EXPECT_EQ(seen[1].rfind("CMDNOT ", 0), 0u) << seen[1];
  for (const char* entry : {"[[12,[1]]]", "[[10,[1]]]", "[[30,[2]]]"}) {
    EXPECT_NE(seen[1].find(entry), std::string::npos) << entry << " in " << seen[1];
  }
}

TEST(TallyBus, RoutedTallyIsResentEveryPeriod) {
  TallyBus bus(1, 30ms);
  // Display 21 is the only one given a tally here, so the value combined for display 30 is simply
  // [0,2,0,0].
  bus.run({Step::kTally, item(21, "[0,2,0,0]")});
  bus.run({Step::kRoute, route(20, 1)});
  bus.run({Step::kRoute, route(30, 1)});
  // The routed tally of display 30 is sent again by the thread, unchanged.
  int resent = 0;
  // What the last route step sent came before its marker's answer. The three copies awaited here
  // therefore have to come from the periodic resend.
  ASSERT_TRUE(bus.display->waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb == VERB_SET && m.bodyText().find(R"("displayID":30,"logicTally":[0,2,0,0])") !=
                                         std::string_view::npos) {
      ++resent;
    }
    return resent >= 3;
  }));
  EXPECT_TRUE(bus.client->tallies().resendThreadRunning());
}

}  // namespace
