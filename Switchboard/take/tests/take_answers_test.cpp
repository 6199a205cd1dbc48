// What the worker does with the tie-line service's answers, the pool's
// limits, salvos, and device notices, against the take client on a test
// dispatcher.
#include <gtest/gtest.h>

#include "Switchboard/take/tests/TakeTestSupport.h"

namespace taketest {
namespace {

// The tests play both ends around a running take client: they seed the route status, start the
// client, send a CMD "route" as the requester, answer as the tie-line service through tieline(),
// and then check the announcements, replies and stored sources. Where a test answers a take, it
// first waits for that take's SET, since an answer naming a value before its SET completes
// nothing. next() and untilMarker() consume what they pass over, so the order of the waits
// matters. The client's message thread sends in a fixed order, but its workers do not keep step
// with it, so a SET may arrive before or after the marker's answer.
constexpr const char* kTakeOn0And1 = R"({"id":"t","userID":3,"take":[{"level":[0,1],"status":[[1,[2]]]}]})";

// A short answer wait: three periods of 20 ms.
TakeSettings hastySettings() {
  TakeSettings settings = patientSettings();
  // The one-minute period of patientSettings() would outlast the 20 s that nextReply() waits, so a
  // test of a take that runs out needs this override.
  settings.answerPeriod = 20ms;
  settings.maxTimeouts = 3;
  return settings;
}

TEST_F(TakeFixture, AnsweredLevelsAreRoutedAnnouncedAndReplied) {
  // Source 7 differs from every source used below, so a level that still reads 7 has not been
  // routed.
  store().setSource(1, LevelMask{0, 1}, 7);
  start();
  command(kTakeOn0And1);
  nextSet();
  // An answer of another device or value completes nothing.
  sendText("NOT", "device.ZX-0001", 50, 0, R"({"id":"d1","param":{"1.0":"2"}})");
  // One status covers the whole answer, but each level is matched by its own value: 1.0 carries
  // the requested 2 and completes, 1.1 carries 5 and stays open. The announcement therefore names
  // level 0 alone.
  tieline("RSP", R"({"id":"a1","statusCode":200,"param":{"1.0":"2","1.1":"5"}})");
  EXPECT_EQ(line(next([](const DispatchedMessage& m) { return m.verb == VERB_CMDNOT; })),
            R"(CMDNOT {"take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
  // Reading the store straight after the CMDNOT relies on the route being stored before it is
  // announced.
  EXPECT_EQ(store().getSource(1, 0), 2);
  EXPECT_EQ(store().getSource(1, 1), 7);
  // A NOT counts as 200.
  tieline("NOT", R"({"id":"a2","param":{"1.1":"2"}})");
  EXPECT_EQ(line(next([](const DispatchedMessage& m) { return m.verb == VERB_CMDNOT; })),
            R"(CMDNOT {"take":[{"level":[1],"status":[[1,[2]]]}],"userID":3})");
  // The requester gets one reply for the whole take, and only after its last open level is
  // answered.
  EXPECT_EQ(line(nextReply(200)), R"(CMDRSP {"id":"t","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(store().getSource(1, 1), 2);
}

TEST_F(TakeFixture, OneAnswerIsOneAnnouncementPerUser) {
  // Destination 4 follows 3, so the take of 3 below also sends 4.0 and waits for its answer.
  follow(4, 3);
  start();
  // The second element's own userID 8 overrides the request's 3; the first element has none and
  // falls back to 3.
  command(R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[1,[2]]]},{"level":[0],"status":[[3,[5]]],"userID":8}]})");
  nextSet();
  tieline("RSP", R"({"id":"a1","statusCode":200,"param":{"1.0":"2","3.0":"5","4.0":"5"}})");
  std::vector<std::string> lines;
  lines.push_back(line(next([](const DispatchedMessage& m) { return m.verb == VERB_CMDNOT; })));
  lines.push_back(line(next([](const DispatchedMessage& m) { return m.verb == VERB_CMDNOT; })));
  // Three crosspoints in one answer become two announcements, grouped by user: 1.0 under user 3,
  // then 3.0 and its follower 4.0 under user 8.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(CMDNOT {"take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})",
                       R"(CMDNOT {"take":[{"level":[0],"status":[[3,[5]]]},{"level":[0],"status":[[4,[5]]]}],"userID":8})",
                   }));
  EXPECT_EQ(line(nextReply(200)), R"(CMDRSP {"id":"t","statusCode":200,"statusMsg":"OK"})");
}

TEST_F(TakeFixture, RefusedLevelIsNotRoutedAndListedAsFailed) {
  store().setSource(1, LevelMask{0, 1}, 7);
  start();
  command(kTakeOn0And1);
  nextSet();
  // The refusal names the requested value 2, so it settles 1.1 as failed. The take goes on waiting
  // for 1.0, and its reply comes only after the second answer.
  tieline("RSP", R"({"id":"a1","statusCode":494,"param":{"1.1":"2"}})");
  tieline("RSP", R"({"id":"a2","statusCode":200,"param":{"1.0":"2"}})");
  // The reply has 492 whatever status refused the level (494 here), and lists just the failed
  // level, not the routed one.
  EXPECT_EQ(line(nextReply(492)),
            R"(CMDRSP {"id":"t","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[1],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(store().getSource(1, 0), 2);
  EXPECT_EQ(store().getSource(1, 1), 7);  // refused: still on its old source
}

TEST_F(TakeFixture, WrongValueLeavesTheLevelPendingUntilTheWaitEnds) {
  // Periods long enough for the answer to be matched before the wait ends,
  // on a loaded machine too.
  TakeSettings settings = hastySettings();
  // Three periods now come to about 1.5 s, still well inside the 20 s that nextReply() waits.
  settings.answerPeriod = 500ms;
  start(settings);
  command(kTakeOn0And1);
  nextSet();
  // Source 3 on 1.1 is neither success nor refusal of the requested 2: the level stays open, ends
  // with the wait and is then listed as a refused one would be.
  tieline("RSP", R"({"id":"a1","statusCode":200,"param":{"1.0":"2","1.1":"3"}})");
  EXPECT_EQ(line(nextReply(492)),
            R"(CMDRSP {"id":"t","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[1],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(store().getSource(1, 0), 2);
}

TEST_F(TakeFixture, SilenceLeavesEverythingPending) {
  start(hastySettings());
  command(kTakeOn0And1);
  nextSet();
  // Unanswered levels with the same destination and source share one element, "level":[0,1],
  // instead of getting one each.
  EXPECT_EQ(line(nextReply(492)),
            R"(CMDRSP {"id":"t","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0,1],"status":[[1,[2]]]}],"userID":3})");
}

// Take "t<n>": source n on level 0 of the destination.
std::string take(int n, int destination = 1) {
  // For example, take(5, 2) has id "t5" and status [[2,[5]]], and its SET carries {"2.0":"5"}:
  // both the id of a reply and the param of a SET tell which take they belong to.
  return R"({"id":"t)" + std::to_string(n) + R"(","userID":3,"take":[{"level":[0],"status":[[)" +
         std::to_string(destination) + ",[" + std::to_string(n) + "]]]}]})";
}

TEST_F(TakeFixture, OneWorkerQueuesTheSecondTakeAndRefusesTheThird) {
  TakeSettings settings = patientSettings();
  // The queue depth keeps its default, which gives a single worker room for two takes, counting
  // the one waiting for its answer: t1 is in progress, t2 queues, and t3 finds no place.
  settings.maxWorkers = 1;
  start(settings);
  command(take(1));
  EXPECT_EQ(paramOf(nextSet()), R"({"1.0":"1"})");
  command(take(2));
  command(take(3));
  std::vector<std::string> lines;
  // The first take's ACK may follow its SET: it is not part of this.
  for (const DispatchedMessage& m : untilMarker()) {
    if (m.bodyString("id") != "t1") lines.push_back(line(m));
  }
  // An ACK does not mean that a take was accepted: t3 gets its 429 first and its ACK after it. The
  // queued t2 is acknowledged while its SET is still held back.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(ACK {"id":"t2"})",
                       R"(CMDRSP {"id":"t3","statusCode":429,"statusMsg":"Too Many Requests"})",
                       R"(ACK {"id":"t3"})",
                   }));
  // The queued take goes out once the first is answered.
  tieline("RSP", R"({"id":"a1","statusCode":200,"param":{"1.0":"1"}})");
  EXPECT_EQ(paramOf(nextSet()), R"({"1.0":"2"})");
  EXPECT_EQ(client->takes().workerCount(), 1u);
}

TEST_F(TakeFixture, OneWorkerWithDepthOneRefusesTheSecondTake) {
  TakeSettings settings = patientSettings();
  settings.maxWorkers = 1;
  // The depth counts the take in progress too, so t1, waiting for its answer, fills the worker and
  // t2 cannot even queue.
  settings.queueDepth = 1;
  start(settings);
  command(take(1));
  nextSet();
  command(take(2));
  std::vector<std::string> lines;
  for (const DispatchedMessage& m : untilMarker()) {
    if (m.bodyString("id") != "t1") lines.push_back(line(m));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(CMDRSP {"id":"t2","statusCode":429,"statusMsg":"Too Many Requests"})",
                       R"(ACK {"id":"t2"})",
                   }));
}

TEST_F(TakeFixture, IdleWorkerIsReusedAndBusyOnesGrowThePool) {
  start();
  command(take(1));
  nextSet();
  // Another destination is needed here: a second take of destination 1 level 0 would queue behind
  // the first one instead of adding a worker.
  command(take(2, 2));
  nextSet();
  EXPECT_EQ(client->takes().workerCount(), 2u);
  // One answer may settle takes of different workers. Their two replies can come in either order,
  // so they are awaited without checking ids.
  tieline("RSP", R"({"id":"a","statusCode":200,"param":{"1.0":"1","2.0":"2"}})");
  nextReply(200);
  nextReply(200);
  command(take(3));
  nextSet();
  EXPECT_EQ(client->takes().workerCount(), 2u);
}

TEST_F(TakeFixture, TakesOfOneCrosspointLeaveInTheOrderTheyCame) {
  // Workers are free, yet the second take of destination 1 level 0 waits
  // for the first one's answer: sent at once, it could reach the frame
  // first and leave the frame on source 1 while the route status says 2.
  start();
  command(take(1));
  EXPECT_EQ(paramOf(nextSet()), R"({"1.0":"1"})");
  command(take(2));
  command(take(5, 2));  // another destination still goes out at once
  std::vector<std::string> sets;
  for (const DispatchedMessage& m : untilMarker()) {
    if (m.verb == VERB_SET) sets.push_back(paramOf(m));
  }
  // The SET of t5 comes from a worker and may miss the marker; it is then fetched here. Had t2
  // gone out early, its param would be in the list and fail the comparison.
  if (sets.empty()) sets.push_back(paramOf(nextSet()));
  EXPECT_EQ(sets, (std::vector<std::string>{R"({"2.0":"5"})"}));
  // The second take waits on the first one's worker.
  EXPECT_EQ(client->takes().workerCount(), 2u);
  // An answer naming the second take's value before its SET completes nothing.
  tieline("RSP", R"({"id":"a0","statusCode":200,"param":{"1.0":"2"}})");
  // Only this answer names source 1, the value t1 waits for, and so it ends t1 and releases t2.
  tieline("RSP", R"({"id":"a1","statusCode":200,"param":{"1.0":"1"}})");
  EXPECT_EQ(line(nextReply(200)), R"(CMDRSP {"id":"t1","statusCode":200,"statusMsg":"OK"})");
  // The early answer a0 was not kept for t2 either: t2 still sends its own SET and is replied to
  // only after a2.
  EXPECT_EQ(paramOf(nextSet()), R"({"1.0":"2"})");
  tieline("RSP", R"({"id":"a2","statusCode":200,"param":{"1.0":"2"}})");
  EXPECT_EQ(line(nextReply(200)), R"(CMDRSP {"id":"t2","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(store().getSource(1, 0), 2);
  EXPECT_EQ(client->takes().workerCount(), 2u);
}

TEST_F(TakeFixture, TakeOfACrosspointWhoseWorkerIsFullIsRefusedThoughOthersAreFree) {
  // One crosspoint's takes queue as deep as the whole pool holds (here 2 x 1).
  TakeSettings settings = patientSettings();
  settings.queueDepth = 1;
  settings.maxWorkers = 2;
  start(settings);
  command(take(1));
  nextSet();
  command(take(2));
  // The crosspoint has 2 x 1 = 2 places, taken by t1 in progress and t2 queued, so t3 is refused.
  // t5 goes to destination 2 and still finds the other worker free.
  command(take(3));
  command(take(5, 2));
  std::vector<std::string> lines;
  std::vector<std::string> sets;  // a SET may come before or after its take's ACK
  for (const DispatchedMessage& m : untilMarker()) {
    if (m.verb == VERB_SET) {
      sets.push_back(paramOf(m));
    } else if (m.bodyString("id") != "t1") {
      lines.push_back(line(m));
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(ACK {"id":"t2"})",
                       R"(CMDRSP {"id":"t3","statusCode":429,"statusMsg":"Too Many Requests"})",
                       R"(ACK {"id":"t3"})",
                       R"(ACK {"id":"t5"})",
                   }));
  if (sets.empty()) sets.push_back(paramOf(nextSet()));
  EXPECT_EQ(sets, (std::vector<std::string>{R"({"2.0":"5"})"}));
}

TEST_F(TakeFixture, SalvoIdsOutsideTheListAreRefusedEachAndTheOthersTaken) {
  start();
  // The room has salvos 0, 1 and 3. Ids 2 and 7 name none and "x" is no number, which makes three
  // refusals, while salvo 0 is taken.
  command(R"({"id":"t","userID":3,"salvo":[{"salvo":[0,2,7,"x"]}]})");
  std::vector<std::string> lines;
  std::string param;
  for (const DispatchedMessage& m : untilMarker()) {
    if (m.verb == VERB_SET) {
      param = paramOf(m);
    } else {
      lines.push_back(line(m));
    }
  }
  const std::string bad = R"(CMDRSP {"id":"t","statusCode":400,"statusMsg":"Bad Request"})";
  // Here the ACK comes before the refusals, unlike a 429, which precedes its ACK.
  EXPECT_EQ(lines, (std::vector<std::string>{R"(ACK {"id":"t"})", bad, bad, bad}));
  if (param.empty()) param = paramOf(nextSet());
  // Both take operations of "Morning", 1 from 2 and 2 from 3, travel in a single SET.
  EXPECT_EQ(param, R"({"1.0":"2","2.0":"3"})");
}

TEST_F(TakeFixture, SalvoWithABlockedOperationTakesTheOthersAndRefusesItAfterTheAck) {
  // This blocks the second operation of "Morning", 2 from 3, and comes back in the reply's
  // "protect" as [2,9].
  store().setProtect(2, LevelMask{0}, ProtectStatusItem(2, 9));
  start();
  command(R"({"id":"t","userID":3,"salvo":[{"salvo":[0]}]})");
  std::vector<std::string> lines;
  std::string param;
  for (const DispatchedMessage& m : untilMarker()) {
    if (m.verb == VERB_SET) {
      param = paramOf(m);
    } else {
      lines.push_back(line(m));
    }
  }
  // A plain take is refused whole when one destination is locked; a salvo still routes its free
  // operations, and the 490 lists only the blocked one.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(ACK {"id":"t"})",
                       R"(CMDRSP {"id":"t","statusCode":490,"statusMsg":"Route Protected","take":[)"
                       R"({"level":[0],"status":[[2,[3]]],"protect":[[2,[[2,9]]]]}]})",
                   }));
  if (param.empty()) param = paramOf(nextSet());
  EXPECT_EQ(param, R"({"1.0":"2"})");
}

TEST_F(TakeFixture, SalvoRequestsThatNameNoTakeAreStillAnswered) {
  start();
  // Each request gets exactly one line and no ACK. Salvo 1 exists but holds only a "park" group,
  // so it is valid with nothing to take: 204, not 400.
  const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      {R"({"id":"s1","userID":3,"salvo":[{}]})", R"(CMDRSP {"id":"s1","statusCode":400,"statusMsg":"Bad Request"})"},
      {R"({"id":"s2","userID":3,"salvo":5})", R"(CMDRSP {"id":"s2","statusCode":400,"statusMsg":"Bad Request"})"},
      {R"({"id":"s3","userID":3,"salvo":[{"salvo":[1]}]})", R"(CMDRSP {"id":"s3","statusCode":204,"statusMsg":"No Content"})"},
  };
  for (const auto& c : cases) {
    command(c.request);
    std::vector<std::string> lines;
    for (const DispatchedMessage& m : untilMarker()) lines.push_back(line(m));
    EXPECT_EQ(lines, std::vector<std::string>{c.answer}) << c.request;
  }
}

TEST_F(TakeFixture, InvalidPortOfADeviceClearsTheRoutesThatUseIt) {
  store().setSource(1, LevelMask{0, 1}, 2);
  start();
  // ZX-0001 is the served name of frameA, whose slot3.out[1].sdi.ch0 is destination 1's level 0
  // port. Level 1 uses slot3.out[1].audio.ch0, which the notice does not name, so its route stays.
  sendText("NOT", "device.ZX-0001", 50, 0, R"({"id":"d1","param":{"slot3.out[1].sdi.ch0":"invalid"}})");
  const auto seen = untilMarker();
  // The clearing is announced, with -1 for no source and user 0, and no SET goes to the tie-line
  // service.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(line(seen[0]), R"(CMDNOT {"take":[{"level":[0],"status":[[1,[-1]]]}],"userID":0})");
  EXPECT_EQ(store().getSource(1, 0), -1);
  EXPECT_EQ(store().getSource(1, 1), 2);
}

}  // namespace
}  // namespace taketest
