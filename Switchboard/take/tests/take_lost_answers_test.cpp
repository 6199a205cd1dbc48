// Takes whose answers are lost, and the re-assert of the route status onto
// the crosspoints whose outcome is unknown, against the take client on a
// test dispatcher: a take waiting when the bus connection drops or the
// tie-line service leaves ends at once; a late answer of a take given up
// completes nothing; the crosspoints of lost, timed-out or unknown outcomes
// get their route status sent again, and only those.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
  return settings;
}

std::string take(const std::string& id, int destination, int source) {
  return R"({"id":")" + id + R"(","userID":3,"take":[{"level":[0],"status":[[)" + std::to_string(destination) +
         ",[" + std::to_string(source) + "]]]}]})";
}

class LostAnswers : public TakeFixture {
 protected:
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

// The tie-line service leaving takes what it owed with it; logging in
// (again) shows that what was sent before reached a client that is gone,
// or nobody.
TEST_F(LostAnswers, TakeWaitingWhenTheTielineServiceLeavesOrLogsInAgainEndsAtOnce) {
  store().setSource(1, LevelMask{0}, 6);
  start(waitingSettings());
  introduceTieline();
  std::vector<std::string> sets;  // SETs of the take, then re-asserts, seen so far
  for (const bool loggedIn : {false, true}) {
    SCOPED_TRACE(loggedIn ? "login" : "departure");
    const std::string id = loggedIn ? "t2" : "t1";
    command(take(id, 1, 2));
    // Out before the notice (it may wait for the last re-assert's end).
    sets.push_back(set(R"({"1.0":"2"})", sets).bodyString("id"));
    // Another client's coming and going changes nothing for the take.
    notice(50, loggedIn);
    for (const DispatchedMessage& m : untilMarker()) {
      EXPECT_FALSE(m.verb == VERB_CMDRSP && m.bodyString("id") == id) << line(m);
    }
    notice(kTieline, loggedIn);
    EXPECT_EQ(line(reply(id)), R"(CMDRSP {"id":")" + id +
                                   R"(","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
    const DispatchedMessage reassert = set(R"({"1.0":"6"})", sets);
    sets.push_back(reassert.bodyString("id"));
    tieline("RSP", R"({"id":")" + reassert.bodyString("id") + R"(","statusCode":200,"param":{"1.0":"6"}})");
    EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return client->takes().unsettled().empty(); }, 20000ms));
    EXPECT_EQ(store().getSource(1, 0), 6);
  }
}

// Just after the connection is made (or the tie-line service logs in) the
// service may not take messages yet: a take then left without any answer
// ends after the re-assert wait, not the whole answer wait.
TEST_F(LostAnswers, TakeSentAsTheRoadReopensAndNeverAnsweredEndsAfterTheShortWait) {
  store().setSource(1, LevelMask{0}, 6);
  TakeSettings settings = patientSettings();
  settings.answerPeriod = 3000ms;
  settings.maxTimeouts = 1000000;
  settings.reassertTimeouts = 2;
  start(settings);
  command(take("t1", 1, 2));
  nextSet();
  EXPECT_EQ(line(reply("t1")),
            R"(CMDRSP {"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
}

TEST_F(LostAnswers, OnlyCrosspointsOfUnknownOutcomeAreReasserted) {
  // Answered 200: routed. Refused (494): the frame kept its source. Request
  // Timeout and Connection Point Disconnected: the frame may hold either.
  store().setSource(1, LevelMask{0}, 5);
  store().setSource(2, LevelMask{0}, 5);
  store().setSource(3, LevelMask{0}, 5);
  store().setSource(4, LevelMask{0}, 5);
  start(waitingSettings());
  command(R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[1,[2]],[2,[2]],[3,[2]],[4,[2]]]}]})");
  nextSet();
  tieline("RSP", R"({"id":"a1","statusCode":200,"param":{"1.0":"2"}})");
  tieline("RSP", R"({"id":"a2","statusCode":494,"param":{"2.0":"2"}})");
  tieline("RSP", R"({"id":"a3","statusCode":408,"param":{"3.0":"2"}})");
  tieline("RSP", R"({"id":"a4","statusCode":481,"param":{"4.0":"2"}})");
  reply("t");
  const DispatchedMessage reassert = await([](const DispatchedMessage& m) {
    return m.verb == VERB_SET && m.bodyText.find("\"userID\":0") != std::string::npos;
  });
  EXPECT_EQ(paramOf(reassert), R"({"3.0":"5","4.0":"5"})");
  tieline("RSP", R"({"id":")" + reassert.bodyString("id") + R"(","statusCode":200,"param":{"3.0":"5","4.0":"5"}})");
  EXPECT_EQ(line(reassertNotice()),
            R"(CMDNOT {"take":[{"level":[0],"status":[[3,[5]]]},{"level":[0],"status":[[4,[5]]]}],"userID":0})");
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return client->takes().unsettled().empty(); }, 20000ms));
  EXPECT_EQ(store().getSource(1, 0), 2);
  EXPECT_EQ(store().getSource(2, 0), 5);
}

TEST_F(LostAnswers, TakeGivenUpAfterItsAnswerPeriodsIsReassertedUntilAnswered) {
  store().setSource(1, LevelMask{0}, 6);
  TakeSettings settings = patientSettings();
  settings.answerPeriod = 20ms;
  settings.maxTimeouts = 3;
  settings.reassertTimeouts = 1000000;  // a re-assert ends by its answer only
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

}  // namespace
}  // namespace taketest

namespace taketest {
namespace {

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
