// Takes whose answers are lost, and the re-assert of the route status onto
// the crosspoints whose outcome is unknown, against the take client on a
// test dispatcher: a take waiting when the bus connection drops ends at once
// on reconnection, one left in doubt by the tie-line service's client coming
// or going ends after a short wait unless an answer comes, and then stands;
// a late answer of a take given up completes nothing; the crosspoints of
// lost, timed-out or unknown outcomes get their route status sent again,
// and only those.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "Switchboard/take/tests/TakeTestSupport.h"

namespace taketest {
namespace {

// A take waits for its answers as long as any test runs, while the
// re-assert of an unknown outcome is prompt.
TakeSettings waitingSettings() {
  TakeSettings settings = patientSettings();
  settings.answerPeriod = 50ms;
  settings.maxTimeouts = 1000000;
  settings.reassertTimeouts = 400;  // twenty seconds: no re-assert is left unanswered here
  settings.reopeningTimeouts = 400;
  return settings;
}

std::string take(const std::string& id, int destination, int source) {
  return R"({"id":")" + id + R"(","userID":3,"take":[{"level":[0],"status":[[)" + std::to_string(destination) +
         ",[" + std::to_string(source) + "]]]}]})";
}

// The take room with source 0 besides: a source like any other.
zorvix::testkit::RouteDatabase roomWithSourceZero() {
  zorvix::testkit::RouteDatabase room = zorvix::testkit::takeRoom();
  room.sources.push_back({0, "Black", {"frameA.slot1.in[16].sdi.ch0", "frameA.slot1.in[16].audio.ch0"}});
  return room;
}

class LostAnswers : public TakeFixture {
 protected:
  LostAnswers() : TakeFixture(roomWithSourceZero()) {}

  // The first message the client sent that `match` accepts, whatever came
  // before or after it (a reply and a re-assert go out from two threads).
  DispatchedMessage await(const std::function<bool(const DispatchedMessage&)>& match) {
    DispatchedMessage found;
    const bool ok = bus.waitFor(
        [&](const std::vector<DispatchedMessage>& all) {
          for (const DispatchedMessage& m : all) {
            if (match(m)) {
              found = m;
              return true;
            }
          }
          return false;
        },
        20000ms);
    EXPECT_TRUE(ok) << "expected message did not come";
    return found;
  }
  DispatchedMessage reply(const std::string& id) {
    return await([&](const DispatchedMessage& m) { return m.verb == VERB_CMDRSP && m.bodyString("id") == id; });
  }
  // A SET on "device.tieline" with this "param", other than those of `seen`.
  DispatchedMessage set(const std::string& param, const std::vector<std::string>& seen = {}) {
    return await([&](const DispatchedMessage& m) {
      return m.verb == VERB_SET && m.path == "device.tieline" && paramOf(m) == param &&
             std::find(seen.begin(), seen.end(), m.bodyString("id")) == seen.end();
    });
  }
  // Every SET on "device.tieline", in the order sent.
  std::vector<DispatchedMessage> sets() const {
    std::vector<DispatchedMessage> out;
    for (const DispatchedMessage& m : bus.messages()) {
      if (m.verb == VERB_SET && m.path == "device.tieline") out.push_back(m);
    }
    return out;
  }
  // Answers 200 every re-assert of `param` until no crosspoint is left
  // unsettled (one given up before its answer came is sent again).
  void answerReassertsUntilSettled(const std::string& param) {
    std::vector<std::string>& answered = answeredReasserts_;
    const bool settled = zorvix::testkit::waitUntil([&] {
      for (const DispatchedMessage& m : sets()) {
        const std::string id = m.bodyString("id");
        if (m.bodyText.find("\"userID\":0") == std::string::npos || paramOf(m) != param ||
            std::find(answered.begin(), answered.end(), id) != answered.end()) {
          continue;
        }
        answered.push_back(id);
        tieline("RSP", R"({"id":")" + id + R"(","statusCode":200,"param":)" + param + "}");
      }
      return client->takes().unsettled().empty();
    }, 20000ms);
    EXPECT_TRUE(settled) << "re-asserts of " << param << " answered: " << answered.size();
  }
  std::vector<std::string> answeredReasserts_;
  DispatchedMessage reassertNotice() {
    return await([](const DispatchedMessage& m) {
      return m.verb == VERB_CMDNOT && m.bodyText.find("\"userID\":0") != std::string::npos;
    });
  }
  // The tie-line service (connID 120) answers a take, so that the take
  // client knows which client it is.
  void introduceTieline() {
    command(take("intro", 5, 1));
    const DispatchedMessage set = nextSet();
    tieline("RSP", R"({"id":")" + set.bodyString("id") + R"(","statusCode":200,"param":{"5.0":"1"}})");
    nextReply(200);
  }
  // The bus announces client `connID` gone (or logged in).
  void notice(int connID, bool connected = false) {
    sendText("NOT", "system", 0, 0,
             R"({"id":"c","connection":{"name":"x","connID":)" + std::to_string(connID) + R"(,"connected":)" +
                 (connected ? "true" : "false") + "}}");
  }
};

TEST_F(LostAnswers, TakeWaitingWhenTheConnectionDropsEndsOnReconnectionAndItsLateAnswerIsIgnored) {
  store().setSource(1, LevelMask{0}, 6);
  start(waitingSettings());
  command(take("t1", 1, 2));
  const std::string lostSet = nextSet().bodyString("id");
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  // Well before the answer periods run out.
  EXPECT_EQ(line(reply("t1")),
            R"(CMDRSP {"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");

  // The frame may have taken source 2 or not: the route status goes out again.
  const DispatchedMessage reassert = set(R"({"1.0":"6"})");
  EXPECT_EQ(line(reassert), R"(SET {"param":{"1.0":"6"},"userID":0,"sessionID":""})");
  // A take of the same crosspoint waits behind the re-assert.
  command(take("t2", 1, 2));
  tieline("RSP", R"({"id":")" + reassert.bodyString("id") + R"(","statusCode":200,"param":{"1.0":"6"}})");
  EXPECT_EQ(line(reassertNotice()), R"(CMDNOT {"take":[{"level":[0],"status":[[1,[6]]]}],"userID":0})");
  const DispatchedMessage second = set(R"({"1.0":"2"})", {lostSet});
  // The lost SET's late answer names the same values as the new take's: it
  // must not fail it.
  tieline("RSP", R"({"id":")" + lostSet + R"(","statusCode":408,"param":{"1.0":"2"}})");
  tieline("RSP", R"({"id":")" + second.bodyString("id") + R"(","statusCode":200,"param":{"1.0":"2"}})");
  EXPECT_EQ(line(reply("t2")), R"(CMDRSP {"id":"t2","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(store().getSource(1, 0), 2);
  EXPECT_TRUE(client->takes().unsettled().empty());
}

// bushub drops a silent tie-line client and it logs in again at once; the
// notices of both reach the route controller while its SET is on its way,
// and a SET that reached the bus after the new login is answered by it. A
// made take must not be reported refused, nor cut back by a re-assert.
TEST_F(LostAnswers, TakeAnsweredAfterTheTielineServiceLoggedInAgainIsMade) {
  store().setSource(1, LevelMask{0}, 6);
  start();
  introduceTieline();
  command(take("t1", 1, 2));
  const std::string setId = nextSet().bodyString("id");
  // Another client's coming and going changes nothing for the take.
  notice(50, false);
  notice(50, true);
  notice(kTieline, false);
  notice(kTieline, true);
  for (const DispatchedMessage& m : untilMarker()) {
    EXPECT_FALSE(m.verb == VERB_CMDRSP && m.bodyString("id") == "t1") << line(m);
  }
  tieline("RSP", R"({"id":")" + setId + R"(","statusCode":200,"param":{"1.0":"2"}})");
  EXPECT_EQ(line(reply("t1")), R"(CMDRSP {"id":"t1","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(store().getSource(1, 0), 2);
  EXPECT_TRUE(client->takes().unsettled().empty());
  for (const DispatchedMessage& m : untilMarker()) {
    EXPECT_FALSE(m.verb == VERB_SET) << "the made take was cut back: " << line(m);
  }
}

// Without an answer after the tie-line service's client left or logged in
// (again), the SET went to the client that is gone, or to nobody: the take
// ends a few answer periods after the notice, not after its whole wait.
TEST_F(LostAnswers, TakeLeftInDoubtByTheTielineServiceEndsAfterTheReopeningWait) {
  store().setSource(1, LevelMask{0}, 6);
  TakeSettings settings = waitingSettings();
  settings.answerPeriod = 200ms;
  settings.reopeningTimeouts = 3;
  start(settings);
  introduceTieline();
  std::vector<std::string> takes;  // the SETs of the takes so far
  for (const bool loggedIn : {false, true}) {
    SCOPED_TRACE(loggedIn ? "login" : "departure");
    const std::string id = loggedIn ? "t2" : "t1";
    command(take(id, 1, 2));
    takes.push_back(set(R"({"1.0":"2"})", takes).bodyString("id"));
    const auto noticed = std::chrono::steady_clock::now();
    notice(kTieline, loggedIn);
    EXPECT_EQ(line(reply(id)), R"(CMDRSP {"id":")" + id +
                                   R"(","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
    EXPECT_GE(std::chrono::steady_clock::now() - noticed, 600ms) << "given up before the reopening wait ended";
    // The frame may have taken source 2 or not: the route status goes out again.
    answerReassertsUntilSettled(R"({"1.0":"6"})");
    EXPECT_EQ(store().getSource(1, 0), 6);
  }
}

// Just after the connection is made (or the tie-line service logs in) the
// service may not take messages yet: a take then left without any answer
// ends after three answer periods, not after its whole wait, and says why.
TEST_F(LostAnswers, TakeSentAsTheRoadReopensAndNeverAnsweredEndsAfterThreeAnswerPeriods) {
  zorvix::testkit::LogCapture log;
  store().setSource(1, LevelMask{0}, 6);
  TakeSettings settings = patientSettings();
  settings.answerPeriod = 500ms;
  settings.maxTimeouts = 1000000;
  start(settings);
  const auto asked = std::chrono::steady_clock::now();
  command(take("t1", 1, 2));
  EXPECT_EQ(line(reply("t1")),
            R"(CMDRSP {"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, 1500ms) << "given up before three answer periods";
  EXPECT_LT(waited, 1900ms) << "given up after more than three answer periods";
  EXPECT_TRUE(log.contains("Take t1: 1 level(s) given up, no answer came within 3 answer period(s)"))
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("Maximum timeouts exceeded")) << ::testing::PrintToString(log.lines());
}

// An answer shows that a SET sent as the road reopened reached the service:
// the rest of its levels are waited for as long as any take's.
TEST_F(LostAnswers, TakeAnsweredInPartAfterTheRoadReopenedWaitsForTheRest) {
  TakeSettings settings = patientSettings();
  settings.answerPeriod = 200ms;
  settings.maxTimeouts = 1000000;
  start(settings);
  command(R"({"id":"t1","userID":3,"take":[{"level":[0,1],"status":[[1,[2]]]}]})");
  const std::string setId = set(R"({"1.0":"2","1.1":"2"})").bodyString("id");
  tieline("RSP", R"({"id":")" + setId + R"(","statusCode":200,"param":{"1.0":"2"}})");
  // A take of another destination sent later and never answered: once it
  // is given up, the first take's short wait is over too.
  command(take("t2", 2, 2));
  reply("t2");
  tieline("RSP", R"({"id":")" + setId + R"(","statusCode":200,"param":{"1.1":"2"}})");
  EXPECT_EQ(line(reply("t1")), R"(CMDRSP {"id":"t1","statusCode":200,"statusMsg":"OK"})");
}

TEST_F(LostAnswers, OnlyCrosspointsOfUnknownOutcomeAreReasserted) {
  // Answered 200: routed. Refused (494): the frame kept its source. Request
  // Timeout and Connection Point Disconnected: the frame may hold either,
  // and gets the route status again, source 0 too; a crosspoint with no
  // route has nothing to re-assert.
  store().setSource(1, LevelMask{0}, 5);
  store().setSource(2, LevelMask{0}, 5);
  store().setSource(3, LevelMask{0}, 0);
  store().setSource(4, LevelMask{0}, 5);
  store().setSource(5, LevelMask{0}, -1);
  start(waitingSettings());
  command(R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[1,[2]],[2,[2]],[3,[2]],[4,[2]],[5,[2]]]}]})");
  nextSet();
  tieline("RSP", R"({"id":"a1","statusCode":200,"param":{"1.0":"2"}})");
  tieline("RSP", R"({"id":"a2","statusCode":494,"param":{"2.0":"2"}})");
  tieline("RSP", R"({"id":"a3","statusCode":408,"param":{"3.0":"2","5.0":"2"}})");
  tieline("RSP", R"({"id":"a4","statusCode":481,"param":{"4.0":"2"}})");
  reply("t");
  const DispatchedMessage reassert = await([](const DispatchedMessage& m) {
    return m.verb == VERB_SET && m.bodyText.find("\"userID\":0") != std::string::npos;
  });
  EXPECT_EQ(paramOf(reassert), R"({"3.0":"0","4.0":"5"})");
  tieline("RSP", R"({"id":")" + reassert.bodyString("id") + R"(","statusCode":200,"param":{"3.0":"0","4.0":"5"}})");
  EXPECT_EQ(line(reassertNotice()),
            R"(CMDNOT {"take":[{"level":[0],"status":[[3,[0]]]},{"level":[0],"status":[[4,[5]]]}],"userID":0})");
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return client->takes().unsettled().empty(); }, 20000ms));
  EXPECT_EQ(store().getSource(1, 0), 2);
  EXPECT_EQ(store().getSource(2, 0), 5);
  EXPECT_EQ(store().getSource(3, 0), 0);
  EXPECT_EQ(store().getSource(5, 0), -1);
}

// A re-assert waits for the device it is meant for; a client that logs in,
// or the connection coming back, may be that device: the re-assert goes out
// again at once instead of waiting out its answer periods.
TEST_F(LostAnswers, ReassertGoesOutAgainAtOnceWhenAClientLogsInOrTheConnectionReturns) {
  store().setSource(1, LevelMask{0}, 6);
  start();  // answer periods of a minute
  command(take("t1", 1, 2));
  const std::string taken = nextSet().bodyString("id");
  tieline("RSP", R"({"id":")" + taken + R"(","statusCode":408,"param":{"1.0":"2"}})");
  reply("t1");
  std::vector<std::string> seen{taken};
  seen.push_back(set(R"({"1.0":"6"})", seen).bodyString("id"));
  notice(50, true);
  seen.push_back(set(R"({"1.0":"6"})", seen).bodyString("id"));
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  const std::string last = set(R"({"1.0":"6"})", seen).bodyString("id");
  tieline("RSP", R"({"id":")" + last + R"(","statusCode":200,"param":{"1.0":"6"}})");
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return client->takes().unsettled().empty(); }, 20000ms));
}

// A crosspoint that a take still waits on is left to that take: a re-assert
// sent meanwhile would carry the route status from before the take, and
// once the take is answered the frame would be cut back to it.
TEST_F(LostAnswers, NoReassertOfACrosspointGoesOutWhileATakeOfItWaits) {
  store().setSource(1, LevelMask{0}, 5);
  store().setSource(2, LevelMask{0}, 5);
  store().setSource(3, LevelMask{0}, 6);
  start(waitingSettings());
  command(R"({"id":"t1","userID":3,"take":[{"level":[0],"status":[[1,[2]],[2,[2]]]}]})");
  nextSet();
  command(take("t0", 3, 2));
  nextSet();
  // Destination 1 is unknown now, but its take still waits for destination 2.
  tieline("RSP", R"({"id":"a1","statusCode":408,"param":{"1.0":"2"}})");
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return client->takes().unsettled().contains({1, 0}); }, 20000ms));
  // Destination 3's take ends unknown: its re-assert shows the Settler has
  // looked since.
  tieline("RSP", R"({"id":"a3","statusCode":408,"param":{"3.0":"2"}})");
  set(R"({"3.0":"6"})");
  tieline("RSP", R"({"id":"a2","statusCode":481,"param":{"2.0":"2"}})");
  set(R"({"1.0":"5","2.0":"5"})");
  std::vector<std::string> params;
  for (const DispatchedMessage& m : sets()) params.push_back(paramOf(m));
  EXPECT_EQ(params, (std::vector<std::string>{R"({"1.0":"2","2.0":"2"})", R"({"3.0":"2"})", R"({"3.0":"6"})",
                                              R"({"1.0":"5","2.0":"5"})"}));
}

TEST_F(LostAnswers, TakeGivenUpAfterItsAnswerPeriodsIsReassertedUntilAnswered) {
  store().setSource(1, LevelMask{0}, 6);
  TakeSettings settings = patientSettings();
  settings.answerPeriod = 20ms;
  settings.maxTimeouts = 3;
  settings.reassertTimeouts = 1000000;  // a re-assert ends by its answer only
  settings.reopeningTimeouts = 1000000;
  start(settings);
  command(take("t1", 1, 2));
  const std::string taken = nextSet().bodyString("id");
  EXPECT_EQ(line(reply("t1")),
            R"(CMDRSP {"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
  const std::string first = set(R"({"1.0":"6"})").bodyString("id");
  // An unknown outcome: sent again.
  tieline("RSP", R"({"id":")" + first + R"(","statusCode":408,"param":{"1.0":"6"}})");
  const std::string again = set(R"({"1.0":"6"})", {first}).bodyString("id");
  // A re-assert the tie-line service refuses cannot be mended: it ends.
  tieline("RSP", R"({"id":")" + again + R"(","statusCode":404,"param":{"1.0":"6"}})");
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return client->takes().unsettled().empty(); }, 20000ms));
  EXPECT_EQ(store().getSource(1, 0), 6);
  EXPECT_NE(taken, first);
}

// What the take service sends, as "VERB {body}" lines without ids: while
// `down`, nothing goes out (the connection is gone); with `failSets`, the
// tie-line SETs do not (a send that failed).
class ScriptedSender : public ITolkInternalMessageSender {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    CJSONPtr body = message.parseBody();
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    const std::string text = std::string(verbText(message.getVerb())) + " " + jsonToString(body);
    std::lock_guard<std::mutex> lock(mutex_);
    if (down || (failSets && message.getVerb() == VERB_SET)) return -1;
    sent_.push_back(text);
    changed_.notify_all();
    return 0;
  }
  // Waits until a line starting with `text` was sent.
  bool waitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20000ms, [&] {
      return std::any_of(sent_.begin(), sent_.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
    });
  }
  std::string sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ::testing::PrintToString(sent_);
  }

  std::atomic<bool> down{false};
  std::atomic<bool> failSets{false};

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> sent_;
};

TolkInternalMessage busMessage(const std::string& header, const std::string& body) {
  const std::string text = header + "\n" + body;
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  return TolkInternalMessage(std::move(bytes));
}

// A take whose SET could not go out has no answer coming: it is given up
// as soon as the route controller is connected, also when it went out only
// after another take of its crosspoint had ended.
TEST(UnsentTakes, AreGivenUpAsSoonAsTheRouteControllerIsConnected) {
  const struct {
    const char* name;
    bool queued;     // behind a take of the same crosspoint
    bool sendFails;  // the send failed on a connection still up (else the connection is down)
  } cases[] = {
      {"connection down", false, false},
      {"connection down, queued", true, false},
      {"send failed", false, true},
      {"send failed, queued", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zorvix::testkit::LogCapture log;
    zorvix::testkit::ScratchRoot root;
    zorvix::testkit::writeRouteDatabase(root, zorvix::testkit::takeRoom());
    servertest::Stores stores(root);
    ScriptedSender sender;
    TakeService takes(sender, *stores.database, stores.routeStatus, patientSettings());  // periods of a minute
    takes.connectionChanged(true);
    const auto takeOf = [&](const std::string& id, int source) {
      TolkInternalMessage request = busMessage(R"(["CMD", "route", 1000, 1, 0])",
                                               R"({"id":")" + id + R"(","userID":3,"take":[{"level":[0],"status":[[1,[)" +
                                                   std::to_string(source) + "]]]}]}");
      takes.handleTake(request, cJSON_GetObjectItemCaseSensitive(request.getBody(), "take"), 3, "");
    };
    const auto fail = [&] {
      if (c.sendFails) {
        sender.failSets = true;
      } else {
        sender.down = true;
        takes.connectionChanged(false);
      }
    };
    if (c.queued) {
      takeOf("t1", 2);
      ASSERT_TRUE(sender.waitFor(R"(SET {"param":{"1.0":"2"})")) << sender.sent();
      takeOf("t2", 5);
      fail();
      // The first take's answer, handled after the connection dropped.
      TolkInternalMessage answer =
          busMessage(R"(["RSP", "device.tieline", 120, 1, 0])", R"({"id":"a1","statusCode":200,"param":{"1.0":"2"}})");
      takes.handleDeviceResponse(answer);
    } else {
      fail();
      takeOf("t2", 5);
    }
    ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return log.contains("Take t2: its tie-line SET did not go out"); }))
        << ::testing::PrintToString(log.lines());
    if (!c.sendFails) {
      sender.down = false;
      takes.connectionChanged(true);
    }
    EXPECT_TRUE(sender.waitFor(
        R"(CMDRSP {"statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[1,[5]]]}],"userID":3})"))
        << sender.sent();
  }
}

// The unsettled crosspoints a restart finds in the kept marks: a take that
// was still in flight, or ended with its outcome unknown, is; one that ended
// answered (routed or refused) is not.
TEST(UnsettledMarks, ARestartFindsTheTakesInFlightOrUnknown) {
  constexpr uint32_t kDestinations = 8;
  constexpr uint32_t kLevels = 4;
  const struct {
    const char* name;
    std::function<void(UnsettledCells&)> before;
    bool unsettled;
  } cases[] = {
      {"in flight", [](UnsettledCells& c) { c.sending({{3, 1}}); }, true},
      {"routed", [](UnsettledCells& c) {
         c.sending({{3, 1}});
         c.answered({3, 1}, 200, false);
         c.finished({{3, 1}});
       }, false},
      {"refused", [](UnsettledCells& c) {
         c.sending({{3, 1}});
         c.answered({3, 1}, 494, false);
         c.finished({{3, 1}});
       }, false},
      {"timed out", [](UnsettledCells& c) {
         c.sending({{3, 1}});
         c.answered({3, 1}, 408, false);
         c.finished({{3, 1}});
       }, true},
      {"lost", [](UnsettledCells& c) {
         c.sending({{3, 1}});
         c.lost({{3, 1}});
         c.finished({{3, 1}});
       }, true},
      {"routed, announcement not yet out", [](UnsettledCells& c) {
         c.sending({{3, 1}});
         c.answered({3, 1}, 200, false);
       }, true},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> words(UnsettledCells::marksWords(kDestinations, kLevels), 0xFFFFFFFFu);
    {
      UnsettledCells first;
      // Words without the header hold nothing.
      ASSERT_TRUE(first.persistIn(words.data(), words.size(), kDestinations, kLevels));
      EXPECT_TRUE(first.empty()) << c.name;
      c.before(first);
    }
    UnsettledCells restarted;
    ASSERT_TRUE(restarted.persistIn(words.data(), words.size(), kDestinations, kLevels));
    EXPECT_EQ(restarted.snapshot(), (c.unsettled ? std::vector<UnsettledCells::Cell>{{3, 1}}
                                                  : std::vector<UnsettledCells::Cell>{}))
        << c.name;
  }
  UnsettledCells tooSmall;
  std::vector<uint32_t> few(UnsettledCells::marksWords(kDestinations, kLevels) - 1);
  EXPECT_FALSE(tooSmall.persistIn(few.data(), few.size(), kDestinations, kLevels));
}

}  // namespace
}  // namespace taketest
