// What becomes of a command sent to the route controller: its answer, or,
// as soon as none can come, a loss with its reason; each settled once, and
// every refusal and loss logged.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/router/RouteOperation.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protoframework/RouteAnswers.h"

using namespace std::chrono_literals;
using zorvix::testkit::LogCapture;
using zorvix::testkit::waitUntil;

namespace {

// A message as the dispatcher delivers it: header line and body text.
TolkInternalMessage wire(const std::string& header, const std::string& body) {
  const std::string text = header + "\n" + body;
  return TolkInternalMessage(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
}

TolkInternalMessage routeAnswer(const char* verb, const std::string& id, const std::string& rest = "") {
  return wire(std::string(R"([")") + verb + R"(", "route", 1, 3, 0])", R"({"id":")" + id + "\"" + rest + "}");
}

TolkInternalMessage controllerOnTheBus(bool connected) {
  return wire(R"(["NOT", "system", 0, 0, 0])", std::string(R"({"connection":{"name":"Switchboard","connID":1,)") +
                                                   R"("connected":)" + (connected ? "true" : "false") + "}}");
}

// The outcomes of the commands tracked through it, in the order they came.
class Outcomes {
 public:
  RouteAnswers::Callback callback() {
    return [this](const RouteAnswers::Outcome& outcome) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(outcome.lost() ? "lost: " + outcome.reason : std::to_string(outcome.status));
    };
  }
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool waitFor(size_t count) const {
    return waitUntil([&] { return seen().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

}  // namespace

// One take each, ended in every way an answer comes or can no longer come.
TEST(RouteAnswers, EachCommandEndsWithItsAnswerOrAsSoonAsNoneCanCome) {
  struct Case {
    const char* name;
    RouteAnswers::Kind kind;
    // What happens once the take is tracked.
    std::function<void(RouteAnswers&, const std::string& id)> then;
    const char* outcome;
    const char* logged;  // "" for nothing
  };
  auto answer = [](const char* verb, const std::string& rest = "") {
    return [verb, rest](RouteAnswers& answers, const std::string& id) {
      TolkInternalMessage message = routeAnswer(verb, id, rest);
      answers.handleMessage(message);
    };
  };
  const Case cases[] = {
      {"made", RouteAnswers::Kind::kAnswered, answer("CMDRSP", R"(,"statusCode":200)"), "200", ""},
      {"refused", RouteAnswers::Kind::kAnswered, answer("CMDRSP", R"(,"statusCode":490)"), "490",
       "refused by the route controller, 490 Route Protected"},
      {"not sent", RouteAnswers::Kind::kAnswered,
       [](RouteAnswers& answers, const std::string& id) { answers.notSent(id); },
       "lost: not sent: the bus client did not take it", "no answer can come (not sent"},
      {"bus dropped", RouteAnswers::Kind::kAnswered,
       [](RouteAnswers& answers, const std::string&) { answers.connectionChanged(false); },
       "lost: the bus connection dropped", "no answer can come (the bus connection dropped)"},
      {"route controller left", RouteAnswers::Kind::kAnswered,
       [](RouteAnswers& answers, const std::string&) {
         TolkInternalMessage notice = controllerOnTheBus(false);
         answers.handleMessage(notice);
       },
       "lost: the route controller left the bus", "(the route controller left the bus)"},
      {"never acknowledged", RouteAnswers::Kind::kAnswered, [](RouteAnswers&, const std::string&) {},
       "lost: neither acknowledged nor answered by the route controller within 100 ms", "within 100 ms"},
      {"acknowledged, never answered", RouteAnswers::Kind::kAnswered, answer("ACK"),
       "lost: no answer by the route controller within 200 ms", "within 200 ms"},
      {"a salvo acknowledged", RouteAnswers::Kind::kAcknowledged, answer("ACK"), "202", ""},
      {"a salvo refused", RouteAnswers::Kind::kAcknowledged, answer("CMDRSP", R"(,"statusCode":400)"), "400",
       "refused by the route controller, 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    RouteAnswers answers;
    answers.setAcknowledgeWait(100ms);
    answers.setAnswerWait(200ms);
    Outcomes outcomes;
    CMDMessage take(RouteOperation(5, LevelMask{0u}, 2, false), "take");
    answers.track(take, this, "test take", c.kind, outcomes.callback());
    c.then(answers, take.getUniqueID());
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.seen(), std::vector<std::string>{c.outcome});
    EXPECT_EQ(answers.waiting(), 0u);
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
      if (line.rfind("test take: ", 0) == 0) lines.push_back(line);
    }
    if (*c.logged == '\0') {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
    // A later answer of the same command finds nothing to settle.
    TolkInternalMessage late = routeAnswer("CMDRSP", take.getUniqueID(), R"(,"statusCode":200)");
    answers.handleMessage(late);
    EXPECT_EQ(outcomes.seen().size(), 1u);
  }
}

// The watcher sleeps to the earliest deadline: one that comes earlier than
// that (a shorter wait set since, an answer wait shorter than the acknowledge
// wait) wakes it, while takes behind it do not need to.
TEST(RouteAnswers, ADeadlineEarlierThanTheWatchersWakesIt) {
  RouteAnswers answers;
  answers.setAcknowledgeWait(std::chrono::minutes(10));
  answers.setAnswerWait(100ms);
  Outcomes outcomes;
  CMDMessage slow(RouteOperation(5, LevelMask{0u}, 1, false), "take");
  answers.track(slow, this, "slow", RouteAnswers::Kind::kAnswered, outcomes.callback());
  CMDMessage acknowledged(RouteOperation(5, LevelMask{0u}, 2, false), "take");
  answers.track(acknowledged, this, "acknowledged", RouteAnswers::Kind::kAnswered, outcomes.callback());
  TolkInternalMessage ack = routeAnswer("ACK", acknowledged.getUniqueID());
  answers.handleMessage(ack);
  ASSERT_TRUE(outcomes.waitFor(1)) << "an answer wait shorter than the watcher's sleep was missed";
  EXPECT_EQ(outcomes.seen()[0], "lost: no answer by the route controller within 100 ms");

  answers.setAcknowledgeWait(100ms);
  CMDMessage quick(RouteOperation(5, LevelMask{0u}, 3, false), "take");
  answers.track(quick, this, "quick", RouteAnswers::Kind::kAnswered, outcomes.callback());
  ASSERT_TRUE(outcomes.waitFor(2)) << "a take due before the watcher's sleep ends was missed";
  EXPECT_EQ(outcomes.seen()[1], "lost: neither acknowledged nor answered by the route controller within 100 ms");
  EXPECT_EQ(answers.waiting(), 1u) << "the slow take waits on";
}

// While the route controller is away a take goes to nobody and is lost at
// once; its login makes it present again, and settles nothing waiting (what
// it answers comes).
TEST(RouteAnswers, TakesWhileTheRouteControllerIsAwayAreLostAtOnce) {
  RouteAnswers answers;
  Outcomes outcomes;
  TolkInternalMessage left = controllerOnTheBus(false);
  answers.handleMessage(left);
  EXPECT_FALSE(answers.routeControllerPresent());
  CMDMessage away(RouteOperation(5, LevelMask{0u}, 2, false), "take");
  answers.track(away, this, "away", RouteAnswers::Kind::kAnswered, outcomes.callback());
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_EQ(outcomes.seen()[0], "lost: the route controller is not on the bus");

  CMDMessage waiting(RouteOperation(5, LevelMask{0u}, 3, false), "take");
  TolkInternalMessage back = controllerOnTheBus(true);
  answers.handleMessage(back);
  EXPECT_TRUE(answers.routeControllerPresent());
  answers.track(waiting, this, "back", RouteAnswers::Kind::kAnswered, outcomes.callback());
  answers.handleMessage(back);
  TolkInternalMessage made = routeAnswer("CMDRSP", waiting.getUniqueID(), R"(,"statusCode":200)");
  answers.handleMessage(made);
  ASSERT_TRUE(outcomes.waitFor(2));
  EXPECT_EQ(outcomes.seen()[1], "200");
}

// An owner that goes forgets its commands: none of its callbacks runs
// afterwards, and forget waits for one that is running.
TEST(RouteAnswers, ForgettingAnOwnerWaitsForItsRunningCallbackAndDropsTheRest) {
  RouteAnswers answers;
  const int owner = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, release = false;
  std::atomic<int> calls{0};
  CMDMessage first(RouteOperation(1, LevelMask{0u}, 2, false), "take");
  CMDMessage second(RouteOperation(2, LevelMask{0u}, 2, false), "take");
  answers.track(first, &owner, "first", RouteAnswers::Kind::kAnswered, [&](const RouteAnswers::Outcome&) {
    ++calls;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  answers.track(second, &owner, "second", RouteAnswers::Kind::kAnswered,
                [&](const RouteAnswers::Outcome&) { ++calls; });
  answers.notSent(first.getUniqueID());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, zorvix::testkit::kMustComeWait, [&] { return entered; }));
  }
  std::atomic<bool> forgotten{false};
  std::thread forgetter([&] {
    answers.forget(&owner);
    forgotten = true;
  });
  // The forgetter has dropped the second command once its wait begins; the
  // running callback still holds it.
  ASSERT_TRUE(waitUntil([&] { return answers.waiting() == 0; }));
  EXPECT_FALSE(forgotten.load());
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  forgetter.join();
  EXPECT_TRUE(forgotten.load());
  answers.notSent(second.getUniqueID());
  answers.connectionChanged(false);
  EXPECT_EQ(calls.load(), 1);
}
