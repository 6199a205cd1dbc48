// Consumer requests read into the tree: directory answers, values, and
// crosspoints as takes (logical) or device switches (physical).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protobridge/emberplus/tests/emberplus_test_support.h"
#include "protoframework/ThirdPartyDBCache.h"

using namespace emberplustest;
namespace eg = ember::glow;

namespace {

// Two consumers share one manager and one bus. The first sends the requests; the second shows what
// reaches consumers that asked nothing, which tells an answer (requester only) from an update
// (everyone).
class EmberRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = quickManager(bus, cache, labels);
    first = std::make_unique<RecordingConnection>(&bus, manager.get(), &cache);
    second = std::make_unique<RecordingConnection>(&bus, manager.get(), &cache);
    first->setConnected(true);
    second->setConnected(true);
  }
  void TearDown() override {
    // The connections hold a raw pointer to the manager, so they must go before it does.
    first.reset();
    second.reset();
    manager.reset();
  }

  // Builds a logical tree with matrices 0 to levels - 1. A matrix is as large as its highest id
  // plus one, so source ids 0 and 9 give 10 sources and destination ids 0 and 7 give 8 targets,
  // though only two of each carry a name.
  void buildLogical(int levels) {
    std::string levelText;
    for (int i = 0; i < levels; ++i) levelText += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"name\":\"L\"}";
    auto rsp = busMessage(VERB_RSP, "db",
                          R"({"param":{"logicalSources":{"logicalSource":[{"id":0,"name":"S0"},{"id":9,"name":"S9"}]},)"
                          R"("logicalDests":{"logicalDest":[{"id":0,"name":"D0"},{"id":7,"name":"D7"}]},)"
                          R"("logicalLevels":{"logicalLevel":[)" + levelText + "]}}}");
    // A failed assertion here leaves only this helper; the calling test would go on without a
    // tree.
    ASSERT_TRUE(labels.handleRSP(rsp));
    // The mode has to be set before the rebuild, which reads it to choose the route database over
    // the frame device's ports.
    manager->setEmberMode(0);
    manager->rebuildTree();
    first->clear();
    second->clear();
  }

  // Sends `bytes` from the first consumer, then a marker request; returns
  // what came before the marker's answer.
  std::vector<eg::Root> answersTo(const std::vector<uint8_t>& bytes) {
    first->clear();
    first->receive(bytes.data(), bytes.size());
    // The marker asks for source label 0, so it needs a built tree with at least one source. Its
    // answer lets a request that gets no reply be checked without a timed wait, and shows that the
    // link still reads what follows.
    const auto marker = request({1, 1, 0, 1, 10, 2, 0}, command(eg::GetDirectory));
    first->receive(marker.data(), marker.size());
    std::vector<eg::Root> roots = first->roots();
    EXPECT_FALSE(roots.empty()) << "the marker was not answered";
    // The marker's answer is the last root, so dropping it leaves an empty list when the request
    // itself brought nothing.
    if (!roots.empty()) roots.pop_back();
    return roots;
  }

  // Picks out both kinds of crosspoint command: takes, sent on the path "route", and device
  // switches, sent as a SET on the device's own path. The bus is not cleared between calls, so the
  // list covers the whole test and its last entry is the newest command.
  std::vector<Sent> routeCommands() {
    std::vector<Sent> out;
    for (const Sent& s : bus.sent()) {
      if (s.path == "route" || s.verb == VERB_SET) out.push_back(s);
    }
    return out;
  }

  // The bus, the cache and the labels are declared before the manager and the connections built on
  // them, so they are destroyed after them.
  RecordingBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  std::unique_ptr<EmberPlusConnectionManager> manager;
  std::unique_ptr<RecordingConnection> first, second;
};

TEST_F(EmberRequests, KeepAliveIsAnsweredAndNothingElse) {
  // No tree has been built at this point: the reply does not depend on one.
  const std::vector<uint8_t> keepAlive = {0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFF};
  first->receive(keepAlive.data(), keepAlive.size());
  EXPECT_EQ(first->frames(), (std::vector<std::vector<uint8_t>>{{0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}}));
  EXPECT_TRUE(second->frames().empty());
}

TEST_F(EmberRequests, GetDirectoryTable) {
  buildLogical(2);
  // The empty path addresses the root, whose only child is the router node.
  auto top = answersTo(request({}, command(eg::GetDirectory)));
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(top[0].elements.size(), 1u);
  EXPECT_TRUE(top[0].elements[0].qualified);
  EXPECT_EQ(top[0].elements[0].path, (ember::Oid{1}));
  EXPECT_EQ(top[0].elements[0].node->identifier, std::optional<std::string>("router"));

  auto matrices = answersTo(request({1, 1}, command(eg::GetDirectory)));
  ASSERT_EQ(matrices.size(), 1u);
  ASSERT_EQ(matrices[0].elements.size(), 2u);
  // Asking the parent lists its matrices without their crosspoints; these come only when a matrix
  // itself is asked, as below.
  for (const auto& m : matrices[0].elements) {
    EXPECT_TRUE(m.matrix);
    EXPECT_FALSE(m.connections);
  }
  auto identifiers = answersTo(request({1, 1}, command(eg::GetDirectory, 1)));
  ASSERT_EQ(identifiers.size(), 1u);
  EXPECT_FALSE(identifiers[0].elements[0].matrix->labels);

  auto one = answersTo(request({1, 1, 0}, command(eg::GetDirectory)));
  ASSERT_EQ(one.size(), 1u);
  ASSERT_TRUE(one[0].elements.at(0).connections);
  // One connection comes for each of the 8 targets, though the route status holds no route for
  // them.
  EXPECT_EQ(one[0].elements[0].connections->size(), 8u);

  auto targets = answersTo(request({1, 1, 0, 1, 10, 1}, command(eg::GetDirectory)));
  ASSERT_EQ(targets.size(), 1u);
  ASSERT_EQ(targets[0].elements.size(), 8u);
  EXPECT_EQ(targets[0].elements[7].path, (ember::Oid{1, 1, 0, 1, 10, 1, 7}));
  EXPECT_EQ(targets[0].elements[7].parameter->identifier, std::optional<std::string>("t-7"));
  EXPECT_EQ(targets[0].elements[7].parameter->value, std::optional<eg::Value>(std::string("D7")));

  EXPECT_TRUE(answersTo(request({1, 9}, command(eg::GetDirectory))).empty()) << "an unknown path";
  EXPECT_TRUE(answersTo(request({1, 1}, command(eg::Subscribe))).empty());
  EXPECT_TRUE(answersTo(request({1, 1}, command(eg::Invoke))).empty()) << "no function there";
  // The second consumer was last cleared when the tree was built, so this covers every request
  // above.
  EXPECT_TRUE(second->roots().empty()) << "answers go to the requester only";
}

TEST_F(EmberRequests, LabelsChangeOnlyWhenTheTextDoes) {
  buildLogical(1);
  // "D7" is the text the database already gave target 7, so nothing goes out, not even to the
  // sender.
  EXPECT_TRUE(answersTo(setLabel({1, 1, 0, 1, 10, 1, 7}, "D7")).empty());
  auto changed = answersTo(setLabel({1, 1, 0, 1, 10, 1, 7}, "CAM"));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(label(changed[0]), "CAM");
  // The sender and the other consumer each get the change once, as the same kind of update.
  ASSERT_EQ(second->roots().size(), 1u);
  EXPECT_EQ(second->roots()[0].elements[0].path, (ember::Oid{1, 1, 0, 1, 10, 1, 7}));
  // Wrong kinds change nothing: a text on a matrix, a number on a label.
  EXPECT_TRUE(answersTo(setLabel({1, 1, 0}, "x")).empty());
}

TEST_F(EmberRequests, ConnectIsATakeOfTheFirstSourceAndAnUpdateToAll) {
  buildLogical(1);
  auto updates = answersTo(connect(0, 5, {2, 9}));
  auto takes = routeCommands();
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].verb, VERB_CMD);
  // Read as level 0, destination 5, source 2. Source 9 was also asked for but is not sent, as a
  // target holds one source.
  EXPECT_EQ(takes[0].body, R"({"take":[{"level":[0],"status":[[5,[2]]]}],"userID":0})");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ((*updates[0].elements[0].connections)[0], (eg::Connection{5, ember::Oid{2}, std::nullopt, 1}));
  EXPECT_EQ(second->roots().size(), 1u);
  auto t = manager->tree();
  EXPECT_EQ(t->matrices[0]->findTarget(5)->sources.at(0)->number, 2);

  // Sources all unknown, or an unknown target: no take and no change.
  EXPECT_TRUE(answersTo(connect(0, 5, {10, 11})).empty());
  EXPECT_TRUE(answersTo(connect(0, 5, {})).empty());
  // The targets are 0 to 7, so 8 is the first number outside.
  EXPECT_TRUE(answersTo(connect(0, 8, {1})).empty());
  // The count still includes the take from the start of the test, so 1 means that none of the
  // refused connects sent anything.
  EXPECT_EQ(routeCommands().size(), 1u);
}

// A connect shows at once; the route controller's refusal, or no answer
// within the wait, puts the route status back and tells every consumer.
TEST_F(EmberRequests, ATakeTheRouterRefusesOrLeavesUnansweredGoesBackToTheRouteStatus) {
  // Destinations 1 to 4 start on source 9. This must be in the cache before the build, so that the
  // tree shows 9 first and there is a route status to go back to.
  for (int destination = 1; destination <= 4; ++destination) {
    cache.applyOperation(RouteOperation(destination, LevelMask{0u}, 9, false), false);
  }
  buildLogical(1);
  auto t = manager->tree();
  ASSERT_TRUE(t);
  auto sourceOf = [&](int target) { return shownSource(*t, 0, target); };
  auto isUpdate = [](const eg::Root& root, int64_t target, uint32_t source) {
    // The order of the checks matters: an update without elements or without connections must fail
    // before either is read.
    return !root.elements.empty() && root.elements[0].connections &&
           (*root.elements[0].connections)[0] == eg::Connection{target, ember::Oid{source}, std::nullopt, 1};
  };
  // Each case connects source 2 to a destination of its own, so no case starts from another's
  // result. Only status 200 keeps source 2; 204, 492 and silence all return to 9.
  const struct {
    int destination;
    int status;  // 0: no answer
    int shown;
  } cases[] = {{1, 204, 9}, {2, 492, 9}, {3, 200, 2}, {4, 0, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status));
    // The shorter wait stays set afterwards, so the unanswered case comes last and leaves the
    // others their full time.
    if (c.status == 0) manager->setTakeAnswerWait(std::chrono::milliseconds(50));
    second->clear();
    answersTo(connect(0, c.destination, {2}));
    ASSERT_EQ(sourceOf(c.destination), 2) << "the connect is shown at once";
    // The answer below has to carry this take's id, as that is what ties it to the waiting take.
    const Sent take = routeCommands().back();
    ASSERT_EQ(take.body,
              R"({"take":[{"level":[0],"status":[[)" + std::to_string(c.destination) + R"(,[2]]]}],"userID":0})");
    if (c.status != 0) {
      MessageList none;
      const std::string text = R"(["CMDRSP", "route", 1, 3, 0])" "\n" R"({"id":")" + take.id +
                               R"(","statusCode":)" + std::to_string(c.status) + "}";
      // A bus message is a header line, a newline and the body. The extra 1 copies the terminating
      // null character as well.
      TolkInternalMessage answer(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
      manager->handleMessage(answer, none);
    }
    if (c.shown == 2) {
      EXPECT_EQ(manager->takesWaiting(), 0u);
      EXPECT_EQ(second->roots().size(), 1u) << "a confirmed take is shown once";
    } else {
      // The first update is the connect, the second the return to source 9. The wait is needed
      // because the return comes only once the answer wait has run out when nobody answers.
      ASSERT_TRUE(second->waitForRoots(2)) << "the other consumer was not told";
      EXPECT_TRUE(isUpdate(second->roots()[1], c.destination, 9));
    }
    EXPECT_EQ(sourceOf(c.destination), c.shown);
  }
}

TEST_F(EmberRequests, ALevelFrom32OnIsTakenAlone) {
  // Levels count from 0, so 33 of them are needed for a matrix 32 to exist.
  buildLogical(33);
  answersTo(connect(32, 1, {9}));
  auto takes = routeCommands();
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].body, R"({"take":[{"level":[32],"status":[[1,[9]]]}],"userID":0})");
}

// A connect switches the frame device and shows at once. The device's
// refusal, or no answer within the wait, puts back what the device last
// reported for the output (else what the tree showed before) on every
// consumer, and the device is asked again; its answer is shown too. An
// accepted switch, reported by the device's NOT, stays as shown. A NOT that
// moved the output to another input while the switch waited is what the
// device last reported: a refusal then shows that input, not the one held
// before the connect.
TEST_F(EmberRequests, APhysicalSwitchTheDeviceRefusesOrLeavesUnansweredGoesBackToWhatTheDeviceReports) {
  // Only the label request on "device" is answered. The status request goes to device.zr1 and gets
  // no reply, so the status the tree starts with must be handed in before the build.
  bus.onSend = [this](const Sent& sent) {
    if (sent.verb != VERB_GET || sent.path != "device") return;
    MessageList none;
    auto rsp = busMessage(VERB_RSP, "device", deviceConnectionAnswer("zr1", 4, 4), 100);
    manager->handleMessage(rsp, none);
  };
  // Output 1 (target 1) shows input 2 (source 2) as the device reports it.
  MessageList none;
  // Channels count from 1 and tree numbers from 0, so ch2 of out[0] is target 1 and ch3 of in[0]
  // is source 2.
  auto status = busMessage(VERB_RSP, "device",
                           R"({"param":{"physicalStatus":[{"slot1.out[0].sdi.ch2":"zr1.slot1.in[0].sdi.ch3"}]}})", 100);
  manager->handleMessage(status, none);
  manager->rebuildTree();
  EXPECT_EQ(bus.subscriptions(), std::vector<std::string>{"device.zr1"}) << "the device answers on its own path";
  auto t = manager->tree();
  ASSERT_TRUE(t);
  auto sourceOf = [&](int target) { return shownSource(*t, 0, target); };
  ASSERT_EQ(sourceOf(1), 2);
  // Each case connects source 3. Target 1 is refused and returns to the reported input 2; target 2
  // is accepted and keeps 3; target 3 has no report, so silence returns it to the 0 it showed
  // before. Target 0 is moved to input 1 while waiting, so the refusal shows 1 and not its earlier
  // 0.
  const struct {
    int target;
    int status;  // 0: no answer
    int moved;   // the input a NOT reports for the output while the switch waits; -1 none
    int shown;   // after the answer
  } cases[] = {{1, 400, -1, 2}, {2, 200, -1, 3}, {3, 0, -1, 0}, {0, 400, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + ", moved to " + std::to_string(c.moved));
    if (c.status == 0) manager->setTakeAnswerWait(std::chrono::milliseconds(50));
    second->clear();
    answersTo(connect(0, c.target, {3}));
    ASSERT_EQ(sourceOf(c.target), 3) << "the connect is shown at once";
    const Sent set = routeCommands().back();
    const std::string output = "slot1.out[0].sdi.ch" + std::to_string(c.target + 1);
    ASSERT_EQ(set.path, "device.zr1");
    ASSERT_EQ(set.body, R"({"param":{")" + output + R"(":"zr1.slot1.in[0].sdi.ch4"}})");
    if (c.moved >= 0) {
      // The sender number 100 is the frame device daemon's. The report is shown at once, although
      // the switch is still waiting for its answer.
      auto pairs = wireMessage(R"(["NOT", "device.zr1", 100, 0, 0])", R"({"param":{")" + output +
                                                                            R"(":"zr1.slot1.in[0].sdi.ch)" +
                                                                            std::to_string(c.moved + 1) + R"("}})");
      manager->handleMessage(pairs, none);
      ASSERT_EQ(sourceOf(c.target), c.moved) << "the device's report is shown";
    }
    // Taken after the connect has been sent, so the message at this index is the next one the
    // manager sends: the repeated question, if there is one.
    const size_t sentBefore = bus.sent().size();
    if (c.status == 200) {
      // The report names input 3, which the tree already shows, so it must not become a second
      // update.
      auto pairs = wireMessage(R"(["NOT", "device.zr1", 100, 0, 0])", R"({"param":{")" + output +
                                                                            R"(":"zr1.slot1.in[0].sdi.ch4"}})");
      manager->handleMessage(pairs, none);
    }
    if (c.status != 0) {
      auto answer = wireMessage(R"(["RSP", "device.zr1", 100, 3, 0])",
                                R"({"id":")" + set.id + R"(","statusCode":)" + std::to_string(c.status) + "}");
      manager->handleMessage(answer, none);
    }
    if (c.status == 200) {
      EXPECT_EQ(manager->takesWaiting(), 0u);
      EXPECT_EQ(second->roots().size(), 1u) << "an accepted switch is shown once";
      EXPECT_EQ(bus.sent().size(), sentBefore) << "nothing is asked again";
    } else {
      // The updates are the connect, the device's report if there was one, and the return. With a
      // report the return repeats input 1, which the tree already shows, and still goes to every
      // consumer.
      const size_t updates = c.moved >= 0 ? 3 : 2;
      ASSERT_TRUE(second->waitForRoots(updates)) << "the other consumer was not told";
      ASSERT_TRUE(second->roots()[updates - 1].elements.at(0).connections);
      EXPECT_EQ(second->roots()[updates - 1].elements[0].connections->at(0),
                (eg::Connection{c.target, ember::Oid{uint32_t(c.shown)}, std::nullopt, 1}));
      EXPECT_EQ(sourceOf(c.target), c.shown);
      // The device is asked for that output again, and its answer shown.
      ASSERT_TRUE(bus.waitForCount(sentBefore + 1));
      const Sent again = bus.sent()[sentBefore];
      EXPECT_EQ(again.path, "device.zr1");
      // Only the one output is asked for, not the whole status as on a build.
      EXPECT_EQ(again.body, R"({"objectName":[")" + output + R"("]})");
      // ch2 is source 1, so for targets 1 and 3, put back to 2 and 0, the change to 1 can come
      // only from this answer.
      auto now = busMessage(VERB_RSP, "device",
                            R"({"param":{"physicalStatus":[{")" + output + R"(":"zr1.slot1.in[0].sdi.ch2"}]}})", 100);
      manager->handleMessage(now, none);
      EXPECT_EQ(sourceOf(c.target), 1);
    }
  }
}

TEST_F(EmberRequests, UndecodableBytesLeaveTheLinkWorking) {
  buildLogical(1);
  // The marker request inside answersTo does the real check here: it is answered only if the
  // connection drops the bad frame and reads the next one properly.
  const std::vector<uint8_t> noise = {0xFE, 0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x02, 0x32, 0x02, 0x60, 0x80, 0x04, 0xFF};
  EXPECT_TRUE(answersTo(noise).empty());
  // The same request is answered when it arrives whole, so one flipped bit alone accounts for the
  // silence.
  std::vector<uint8_t> bad = request({1, 1}, command(eg::GetDirectory));
  bad[bad.size() - 3] ^= 1;  // checksum
  EXPECT_TRUE(answersTo(bad).empty());
}

}  // namespace
