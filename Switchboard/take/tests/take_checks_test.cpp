// What a take sends, or how it is refused, before any answer: the edge cases
// of take checks, widening and parameter building as one table, against the
// take client on a test dispatcher.
#include <gtest/gtest.h>

#include "Switchboard/take/tests/TakeTestSupport.h"

namespace taketest {
namespace {

// Checks what the take client sends for a request while the tie-line service stays silent. Each
// table row gives a starting state, one request and the expected replies, SET and 204, and a
// single parameterized test body runs them all. Replies of the message thread are compared in
// order; a SET or a 204 comes from a worker, so it is collected apart and waited for if it missed
// the marker. Starting states are set before the client starts.
struct SendCase {
  const char* name;
  std::function<void(TakeFixture&)> setUp;
  const char* request;
  // The message thread's answers, in order ("ACK" or a CMDRSP line).
  std::vector<std::string> replies;
  // The tie-line SET's "param", or "" when nothing may be sent.
  const char* param;
  // The worker answers 204 (nothing to send).
  bool noContent = false;
};

class TakeSends : public TakeFixture, public ::testing::WithParamInterface<SendCase> {};

TEST_P(TakeSends, AsTheCaseSays) {
  const SendCase& c = GetParam();
  // Rows without a starting state pass nullptr, which leaves the std::function empty; calling an
  // empty one throws.
  if (c.setUp) c.setUp(*this);
  start();
  command(c.request);
  std::vector<std::string> replies;
  std::vector<DispatchedMessage> sets;
  std::vector<std::string> noContent;  // from the worker: before or after the marker
  for (const DispatchedMessage& m : untilMarker()) {
    if (m.verb == VERB_SET && m.path == "device.tieline") {
      sets.push_back(m);
    } else if (m.verb == VERB_ACK) {
      replies.push_back("ACK");
    } else if (m.verb == VERB_CMDRSP && m.bodyText.find("\"statusCode\":204") != std::string::npos) {
      // A 204 is kept out of the ordered replies because its place relative to the ACK and the
      // marker is not fixed.
      noContent.push_back(line(m));
    } else if (m.verb == VERB_CMDRSP) {
      replies.push_back(line(m));
    }
  }
  EXPECT_EQ(replies, c.replies);
  if (*c.param == '\0') {
    EXPECT_TRUE(sets.empty());
  } else {
    const DispatchedMessage set = sets.empty() ? nextSet() : sets.front();
    EXPECT_EQ(paramOf(set), c.param);
    // The SET goes out with dst 0, not to the tie-line service's own connID.
    EXPECT_EQ(set.dst, 0);
  }
  if (c.noContent) {
    if (noContent.empty()) noContent.push_back(line(nextReply(204)));
    EXPECT_EQ(noContent, std::vector<std::string>{R"(CMDRSP {"id":"t","statusCode":204,"statusMsg":"No Content"})"});
  } else {
    EXPECT_TRUE(noContent.empty());
  }
}

// User 3 is refused by this protection, with the item shown as [2,9] in the reply's "protect";
// user 65535 passes it.
void lockLevel0Of2(TakeFixture& f) { f.store().setProtect(2, LevelMask{0}, ProtectStatusItem(2, 9)); }

// The expected params follow from takeRoom(). Destination 2 has ports on levels 0 and 2 only, so
// levels 0, 1 and 2 shrink to 2.0 and 2.2. Sources [5,6] pair with levels [3,7] by position, while
// a lone [5] serves both. Destination 99 is in range but not in the room, which gives an ACK and a
// 204; 4096 is out of range and gives 496. A refused take is refused whole, so the 490 lists the
// unlocked element as well, without "protect". Params are compared as text, so the order of their
// entries counts.
const SendCase kSendCases[] = {
    {"SecondDestinationLockedRefusesBoth", lockLevel0Of2,
     R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[1,[2]]]},{"level":[0],"status":[[2,[3]]]}]})",
     {R"(CMDRSP {"id":"t","statusCode":490,"statusMsg":"Route Protected","take":[)"
      R"({"level":[0],"status":[[1,[2]]],"userID":3},)"
      R"({"level":[0],"status":[[2,[3]]],"protect":[[2,[[2,9]]]],"userID":3}]})"},
     ""},
    {"OverrideUserPassesLocks", lockLevel0Of2, R"({"id":"t","userID":65535,"take":[{"level":[0],"status":[[2,[3]]]}]})",
     {"ACK"}, R"({"2.0":"3"})"},
    {"UndefinedDestinationIsAcknowledgedAndNoContent", nullptr,
     R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[99,[2]]]}]})", {"ACK"}, "", true},
    {"OnlyLevelsWithPortsOnBothSides", nullptr, R"({"id":"t","userID":3,"take":[{"level":[0,1,2],"status":[[2,[1]]]}]})",
     {"ACK"}, R"({"2.0":"1","2.2":"1"})"},
    {"SourcesPairWithLevelsInOrder", nullptr, R"({"id":"t","userID":3,"take":[{"level":[3,7],"status":[[1,[5,6]]]}]})",
     {"ACK"}, R"({"1.3":"5","1.7":"6"})"},
    {"OneSourceCoversEveryLevel", nullptr, R"({"id":"t","userID":3,"take":[{"level":[3,7],"status":[[1,[5]]]}]})",
     {"ACK"}, R"({"1.3":"5","1.7":"5"})"},
    {"LeaderTakesItsFollowersInOneSet",
     [](TakeFixture& f) {
       // The request names destination 3 alone; 4 and 5 have level 0 ports too and get the same
       // source 2.
       f.follow(4, 3);
       f.follow(5, 3);
     },
     R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[3,[2]]]}]})", {"ACK"}, R"({"3.0":"2","4.0":"2","5.0":"2"})"},
    {"MachineControlParksPartnersAndRoutesBothWays",
     [](TakeFixture& f) {
       // Destination 10 is on 30 and 20 is on 40, so taking 10 from 20 breaks up two pairs. The
       // former partners are first put back on themselves (30.4 on 30, 40.4 on 40), and then 10
       // and 20 are routed to each other.
       f.store().setSource(10, LevelMask{4}, 30);
       f.store().setSource(20, LevelMask{4}, 40);
     },
     R"({"id":"t","userID":3,"take":[{"level":[4],"machineControl":true,"status":[[10,[20]]]}]})", {"ACK"},
     R"({"30.4":"30","40.4":"40","10.4":"20","20.4":"10"})"},
    {"MachineControlLevelWithoutSourceParksNothing",
     [](TakeFixture& f) {
       // Neither side has a partner to park: 10 has no source (-1) and 20 is already on itself.
       // Level 0 is routed one way only, so there is a 10.0 but no 20.0.
       f.store().setSource(10, LevelMask{4}, -1);
       f.store().setSource(20, LevelMask{4}, 20);
     },
     R"({"id":"t","userID":3,"take":[{"level":[0,4],"machineControl":true,"status":[[10,[20]]]}]})", {"ACK"},
     R"({"10.4":"20","20.4":"10","10.0":"20"})"},
    // Bad input: refused whole, nothing sent.
    {"ElementWithoutLevelIsBadRequest", nullptr,
     R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[1,[2]]]},{"status":[[2,[3]]]}]})",
     {R"(CMDRSP {"id":"t","statusCode":400,"statusMsg":"Bad Request"})"}, ""},
    {"TakeThatIsNoArrayIsBadRequest", nullptr, R"({"id":"t","userID":3,"take":{"level":[0]}})",
     {R"(CMDRSP {"id":"t","statusCode":400,"statusMsg":"Bad Request"})"}, ""},
    {"UserTheStoreCannotHoldIsBadRequest", nullptr, R"({"id":"t","userID":70000,"take":[{"level":[0],"status":[[1,[2]]]}]})",
     {R"(CMDRSP {"id":"t","statusCode":400,"statusMsg":"Bad Request"})"}, ""},
    {"DestinationOutOfRange", nullptr, R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[4096,[2]]]}]})",
     {R"(CMDRSP {"id":"t","statusCode":496,"statusMsg":"Out of Range"})"}, ""},
    {"SourceTheStoreCannotHoldIsOutOfRange", nullptr,
     R"({"id":"t","userID":3,"take":[{"level":[0],"status":[[1,[16383]]]}]})",
     {R"(CMDRSP {"id":"t","statusCode":496,"statusMsg":"Out of Range"})"}, ""},
    {"EmptyTakeIsAcknowledgedAndNoContent", nullptr, R"({"id":"t","userID":3,"take":[]})", {"ACK"}, "", true},
};

// The row's name becomes the end of the test's name, so googletest needs it to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TakeSends, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TakeFixture, TieLineSetCarriesUserAndSession) {
  start();
  command(R"({"id":"t","userID":3,"sessionID":"s-7","take":[{"level":[0],"status":[[1,[2]]]}]})");
  const DispatchedMessage set = nextSet();
  // line() drops the fresh id, leaving the requester's user and session, which are passed on with
  // the param.
  EXPECT_EQ(line(set), R"(SET {"param":{"1.0":"2"},"userID":3,"sessionID":"s-7"})");
  // 1 is the client's own connID, the one the fixture addresses its commands to.
  EXPECT_EQ(set.src, 1);
}

}  // namespace
}  // namespace taketest
