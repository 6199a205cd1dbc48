// An NP0016 connection over a socketpair with a recording bus: what each
// request sends to the route controller and what the controller gets back,
// byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "protoframework/ThirdPartyConnectionManager.h"
#include "protobridge/nvision/tests/nvision_test_support.h"

namespace {

using namespace std::chrono_literals;
using frameworktest::CommandRecorder;
using nvisiontest::frame;
using nvisiontest::Link;
using nvisiontest::Words;

constexpr uint32_t kTake = 0x50, kProtect = 0x51, kStatus = 0x52, kDescription = 0x59, kShortStatus = 0x5E;
// A reply word is the request word with the top bit set, as 0x50 becomes 0x80000050, but the
// protect reply has 0x80000002. The error word is the top bit alone.
constexpr uint32_t kError = 0x80000000, kTakeReply = 0x80000050, kProtectReply = 0x80000002;

// Writes straight to the cache, so the numbers here are the router's own, without the connection's
// offset.
void route(TolkaStatusCache& cache, int destination, uint32_t level, int source) {
  cache.applyOperation(RouteOperation(destination, LevelMask{level}, source, false), false);
}

// A request that only the marker test answers: the first frame after the
// requests under test shows whether they were answered.
std::string marker(uint32_t id) { return frame(id, kShortStatus, {0, 0, 1}); }

// Word 1 of a frame is its id. Ordinary replies carry just the low byte of the request's id there,
// so a marker id must stay below 256 to compare equal. The ASSERT leaves this helper only; the
// calling test goes on.
void expectMarkerNext(Link& link, uint32_t id, const char* what) {
  const std::string next = link.peer->next();
  ASSERT_FALSE(next.empty()) << what << ": no frame came";
  EXPECT_EQ(nvisiontest::words(next).at(1), id) << what << ": an unexpected frame came before the marker";
}

std::vector<std::string> bodies(const CommandRecorder& bus) {
  std::vector<std::string> out;
  for (const auto& sent : bus.commands()) out.push_back(sent.body);
  return out;
}

// A take entry is level, 0, source, destination. The offset of 10 comes off all three numbers:
// level 10 becomes 0, source 15 becomes 5 and destination 20 becomes 10.
TEST(NvisionConnection, TakeSubtractsTheOffsetAndWaitsForTheAnswer) {
  CommandRecorder bus;
  Link link(&bus);
  link.conn->setOffset(10);
  link.conn->deliver(frame(0x123, kTake, {1, 10, 0, 15, 20}));
  ASSERT_EQ(bus.commands().size(), 1u);
  EXPECT_EQ(bus.commands()[0].verb, VERB_CMD);
  EXPECT_EQ(bus.commands()[0].body, R"({"take":[{"level":[0],"status":[[10,[5]]],"userID":259}],"userID":259})");
  EXPECT_EQ(link.conn->pendingCount(), 1u);

  // The answer is matched by the command's id. The reply has 0x23, the low byte of 0x123, in its
  // header, then the whole id, the number of results and one result, 0 for done.
  TolkInternalMessage answer = CommandRecorder::answer(bus.commands()[0].id, R"("statusCode":200)");
  link.conn->handleTolkResponse(answer);
  EXPECT_EQ(link.peer->next(), frame(0x23, kTakeReply, {0x123, 1, 0}));
  EXPECT_EQ(link.conn->pendingCount(), 0u);
}

// A take is accepted or refused as a whole: in the first case the valid entry for destination 6 is
// not sent either, because 288 lies just past the range 0 to 287.
TEST(NvisionConnection, TakeEntriesAreCheckedAndEachKeepsItsLevel) {
  struct Case {
    const char* name;
    Words payload;
    std::vector<std::string> bodies;
  } cases[] = {
      {"second destination outside the range", {2, 1, 0, 5, 6, 1, 0, 5, 288}, {}},
      {"source outside the range", {1, 1, 0, 288, 6}, {}},
      {"level outside the range", {1, 64, 0, 5, 6}, {}},
      {"no entries", {0}, {}},
      // A level the mask cannot name means every level, for that entry only.
      {"levels 3 then 40",
       {2, 3, 0, 5, 6, 40, 0, 7, 8},
       {R"({"take":[{"level":[3],"status":[[6,[5]]],"userID":259},{"level":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,)"
        R"(14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31],"status":[[8,[7]]],"userID":259}],"userID":259})"}},
  };
  for (const Case& c : cases) {
    CommandRecorder bus;
    TolkaStatusCache cache;
    // With 64 levels, level 40 is inside the range and reaches the rule for levels beyond the
    // 32-bit mask, while 64 is the first one outside and refuses the take.
    Link::describe(cache, 288, 288, 64);
    Link link(&bus, &cache);
    link.conn->deliver(frame(1, kTake, c.payload));
    EXPECT_EQ(bodies(bus), c.bodies) << c.name;
    // Nothing answers a refused take.
    link.conn->deliver(marker(99));
    // The marker's reply coming first proves that the refused take left no frame on the socket,
    // without waiting for a time-out. An accepted take is still unanswered here, so it is silent
    // too.
    expectMarkerNext(link, 99, c.name);
  }
}

// A status of 200 gives 0. Otherwise a "protect" member in the answer's take item gives 13, even
// when its list is empty and the status is unknown, and its absence gives 255. Both entries travel
// in one command, so its one answer supplies the result of each.
TEST(NvisionConnection, TakeRepliesFollowTheRouteControllersAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    Words results;
  } cases[] = {
      {"200", R"("statusCode":200)", {0, 0}},
      {"490 with a protect item", R"("statusCode":490,"take":[{"level":[1],"protect":[[6,[[1,7]]]]}])", {13, 13}},
      {"490 without a protect item", R"("statusCode":490,"take":[{"level":[1]}])", {255, 255}},
      {"400", R"("statusCode":400)", {255, 255}},
      {"unknown status with a protect item", R"("statusCode":999,"take":[{"protect":[]}])", {13, 13}},
  };
  for (const Case& c : cases) {
    CommandRecorder bus;
    Link link(&bus);
    link.conn->deliver(frame(0x1234, kTake, {2, 1, 0, 5, 6, 1, 0, 7, 8}));
    ASSERT_EQ(bus.commands().size(), 1u) << c.name;
    const std::string id = bus.commands()[0].id;
    // Neither another id, nor another verb with this id, settles it.
    TolkInternalMessage stranger = CommandRecorder::answer("other", R"("statusCode":200)");
    link.conn->handleTolkResponse(stranger);
    // Has the right id and a status of 200, so the verb is all that keeps it from settling the
    // take.
    const std::string notAnAnswer = "[\"CMDNOT\", \"route\", 1, 0, 0]\n{\"id\":\"" + id + "\",\"statusCode\":200}";
    // The extra one in the end pointer copies the terminating NUL into the message buffer.
    TolkInternalMessage announcement(
        std::vector<char>(notAnAnswer.c_str(), notAnAnswer.c_str() + notAnAnswer.size() + 1));
    link.conn->handleTolkResponse(announcement);
    link.conn->deliver(marker(98));
    expectMarkerNext(link, 98, c.name);

    TolkInternalMessage answer = CommandRecorder::answer(id, c.answer);
    link.conn->handleTolkResponse(answer);
    // The reply's payload is the whole request id, the number of entries and then a result for
    // each.
    Words expected{0x1234, 2};
    expected.insert(expected.end(), c.results.begin(), c.results.end());
    EXPECT_EQ(link.peer->next(), frame(0x34, kTakeReply, expected)) << c.name;
  }
}

// An entry is level, destination, mode, 0. With an offset of 1 the first entry, 4 6 1 0, locks
// destination 5 on level 3. The skipped mode 7 takes no part in the reply either, whose count is 3
// for four entries.
TEST(NvisionConnection, ProtectSendsOneCommandPerEntryAndRepliesOnceAllAreAnswered) {
  CommandRecorder bus;
  Link link(&bus);
  link.conn->setOffset(1);
  // Modes 1 (lock), 7 (skipped), 2 (protect), 16 (unprotect).
  link.conn->deliver(frame(0x201, kProtect, {4, 4, 6, 1, 0, 4, 7, 7, 0, 1, 8, 2, 0, 41, 9, 16, 0}));
  const auto commands = bus.commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].body, R"({"lock":[{"level":[3],"destination":[5],"userID":259}],"userID":259})");
  EXPECT_EQ(commands[1].body, R"({"prot":[{"level":[0],"destination":[7],"userID":259}],"userID":259})");
  // Level 40 names none of the 32: every level, for this entry only.
  EXPECT_EQ(commands[2].body,
            R"({"unprot":[{"level":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,)"
            R"(30,31],"destination":[8],"userID":259}],"userID":259})");

  TolkInternalMessage first = CommandRecorder::answer(commands[0].id, R"("statusCode":200)");
  // The third command is answered second, so the results read 0, 13, 0 and not 0, 0, 13 as command
  // order would give. For a protect, 490 means 13 without any protect item in the answer, and one
  // result other than 0 makes the summary word 0x80.
  TolkInternalMessage second = CommandRecorder::answer(commands[2].id, R"("statusCode":490)");
  TolkInternalMessage third = CommandRecorder::answer(commands[1].id, R"("statusCode":200)");
  link.conn->handleTolkResponse(first);
  link.conn->handleTolkResponse(second);
  link.conn->deliver(marker(97));
  expectMarkerNext(link, 97, "two of three answered");
  link.conn->handleTolkResponse(third);
  // One result per answer, in the order the answers came.
  EXPECT_EQ(link.peer->next(), frame(0x01, kProtectReply, {0x201, 0x80, 3, 0, 13, 0}));

  // All done, the summary is 0; an entry that is all skipped sends nothing.
  link.conn->deliver(frame(0x202, kProtect, {2, 1, 1, 1, 0, 1, 1, 3, 0}));
  // Three commands from the first request and one from this one: mode 1 sends a lock, mode 3 is
  // skipped.
  ASSERT_EQ(bus.commands().size(), 4u);
  TolkInternalMessage lock = CommandRecorder::answer(bus.commands()[3].id, R"("statusCode":200)");
  link.conn->handleTolkResponse(lock);
  EXPECT_EQ(link.peer->next(), frame(0x02, kProtectReply, {0x202, 0, 1, 0}));
  // With its single entry skipped, the request must not become pending, since no answer could ever
  // complete it.
  link.conn->deliver(frame(0x203, kProtect, {1, 1, 1, 5, 0}));
  EXPECT_EQ(bus.commands().size(), 4u);
  EXPECT_EQ(link.conn->pendingCount(), 0u);
}

// A request is mode, level, first destination and count; the sources-only form has no mode word.
// With an offset of 1, level 3 and first destination 4 read the cache at level 2 from destination
// 3, and the cached source 7 goes out as 8. Destination 5 has no route and gives 0xFFFFFFFF, to
// which no offset is added.
TEST(NvisionConnection, StatusRepliesFromTheCache) {
  CommandRecorder bus;
  TolkaStatusCache cache;
  Link::describe(cache, 288, 288, 8);
  route(cache, 3, 2, 7);
  route(cache, 4, 2, 8);
  // Mode 2 adds two words per destination, the protect state and its user. User ids 300 and 301 go
  // out unchanged, because the offset does not apply to them.
  cache.applyProtect(RouteOperation(3, LevelMask{2u}, ProtectStatusItem(ProtectStatusItem::kProtected, 300)), false);
  cache.applyProtect(RouteOperation(4, LevelMask{2u}, ProtectStatusItem(ProtectStatusItem::kLocked, 301)), false);
  Link link(&bus, &cache);
  link.conn->setOffset(1);

  struct Case {
    const char* name;
    uint32_t type;
    Words request;
    uint32_t replyWord;
    Words reply;
  } cases[] = {
      {"mode 0", kStatus, {0, 3, 4, 3}, 0x80000052, {0x777, 3, 4, 3, 0, 8, 0, 9, 0, 0xFFFFFFFF}},
      {"mode 1", kStatus, {1, 3, 4, 1}, 0x80000052, {0x777, 1, 3, 4, 1, 0, 8}},
      {"mode 2", kStatus, {2, 3, 4, 3}, 0x80000052,
       {0x777, 2, 3, 4, 3, 0, 8, 2, 300, 0, 9, 1, 301, 0, 0xFFFFFFFF, 0, 0}},
      {"other modes: header words only", kStatus, {7, 3, 4, 0xFFFFFFFF}, 0x80000052, {0x777, 7, 3, 4, 0xFFFFFFFF}},
      {"sources only", kShortStatus, {3, 4, 2}, 0x8000005E, {0x777, 3, 4, 2, 0, 8, 0, 9}},
      {"no destinations", kShortStatus, {3, 4, 0}, 0x8000005E, {0x777, 3, 4, 0}},
  };
  for (const Case& c : cases) {
    link.conn->deliver(frame(0x777, c.type, c.request));
    // Compared as words, so a mismatch prints readable numbers instead of raw bytes.
    EXPECT_EQ(nvisiontest::words(link.peer->next()), nvisiontest::words(frame(0x77, c.replyWord, c.reply))) << c.name;
  }
  // Status is answered from the cache alone; nothing at all may go to the bus.
  EXPECT_TRUE(bus.sent().empty());
}

// The first destination is checked before the level, so a request wrong in both gets error 4 and
// not 5. A reply that would not fit into 8192 bytes is not sent, and no error takes its place. The
// count of 0xFFFFFFFF guards the size calculation: in 32 bits, 32 + 8 x 0xFFFFFFFF wraps to 24 and
// would seem to fit.
TEST(NvisionConnection, StatusErrorsAndTheReplySizeLimit) {
  CommandRecorder bus;
  Link link(&bus);
  struct Case {
    const char* name;
    uint32_t type;
    Words request;
    Words error;  // empty: no reply at all
  } cases[] = {
      {"first 4096", kStatus, {0, 0, 4096, 1}, {0x123, 4}},
      {"level 32", kStatus, {0, 32, 0, 1}, {0x123, 5}},
      {"first 4096 and level 32", kShortStatus, {32, 4096, 1}, {0x123, 4}},
      {"mode 0, 1021 destinations", kStatus, {0, 0, 0, 1021}, {}},
      {"mode 1, 1020 destinations", kStatus, {1, 0, 0, 1020}, {}},
      {"mode 2, 510 destinations", kStatus, {2, 0, 0, 510}, {}},
      {"count 0xFFFFFFFF", kStatus, {0, 0, 0, 0xFFFFFFFF}, {}},
      {"count 0xFFFFFFFF, sources only", kShortStatus, {0, 0, 0xFFFFFFFF}, {}},
  };
  for (const Case& c : cases) {
    link.conn->deliver(frame(0x123, c.type, c.request));
    if (!c.error.empty()) {
      // An error keeps the whole id 0x123 in its header, where the other replies keep the low
      // byte.
      EXPECT_EQ(link.peer->next(), frame(0x123, kError, c.error)) << c.name;
    }
    link.conn->deliver(marker(96));
    expectMarkerNext(link, 96, c.name);
  }

  // The largest replies: 16 + 8 x 1020 payload bytes (mode 0), 1019 with the
  // mode word, 509 in mode 2.
  for (const Words& request : {Words{0, 0, 0, 1020}, Words{1, 0, 0, 1019}, Words{2, 0, 0, 509}}) {
    link.conn->deliver(frame(5, kStatus, request));
    const std::string reply = link.peer->next();
    ASSERT_FALSE(reply.empty()) << "mode " << request[0] << ": no reply";
    EXPECT_LE(reply.size(), 8192u);
    // With the 16-byte header the three replies are 8192, 8188 and 8180 bytes long. One more
    // destination would make them 8200, 8196 and 8196.
    EXPECT_GE(reply.size(), 8180u);
  }
}

TEST(NvisionConnection, DescriptionListsEveryLevel) {
  CommandRecorder bus;
  Link link(&bus);
  // A description request has no payload; the header alone is the whole frame.
  link.conn->deliver(frame(0x159, kDescription, {}));
  Words expected{0x159, 8};
  for (uint32_t level = 0; level < 8; ++level) {
    // Eight words per level, which carry the ends of the ranges: 287 is the last number of 288,
    // not their count.
    for (uint32_t word : {level, 6u, 0u, 287u, 0u, 0u, 287u, 0u}) expected.push_back(word);
  }
  EXPECT_EQ(link.peer->next(), frame(0x59, 0x80000059, expected));

  // A level range too wide for one reply is not answered.
  TolkaStatusCache wide;
  Link::describe(wide, 288, 288, 1);
  // The description is copied before the change because setDescription takes ownership of the
  // object it is given.
  auto description = std::make_unique<CacheDescription>(*wide.getDescription());
  // Holds 2^31 levels, one more than a signed 32-bit count can express. At 32 bytes per level the
  // reply would be far beyond the frame limit.
  description->levelRanges.ranges = {{0, 0x7FFFFFFF}};
  wide.setDescription(std::move(description));
  link.conn->setStatusCache(&wide);
  link.conn->deliver(frame(0x160, kDescription, {}));
  link.conn->deliver(marker(95));
  expectMarkerNext(link, 95, "levels 0 to 2^31 - 1");
}

TEST(NvisionConnection, MachineControlTakesAndUnsupportedRequests) {
  CommandRecorder bus;
  Link link(&bus);
  link.conn->setOffset(2);
  // After the leading 0 come the level and the count, then entries with the destination before the
  // source, the reverse of an ordinary take. With an offset of 2, the entry 0 6 8 0 routes source
  // 6 to destination 4 on level 2. A last word of 0 sets machineControl, and 1 leaves it out.
  link.conn->deliver(frame(0x170, 0x70, {0, 4, 2, 0, 6, 8, 0, 0, 7, 9, 1}));
  EXPECT_EQ(bodies(bus), (std::vector<std::string>{
                             R"({"take":[{"level":[2],"machineControl":true,"status":[[4,[6]]],"userID":259},)"
                             R"({"level":[2],"status":[[5,[7]]],"userID":259}],"userID":259})"}));
  // The commands went to the bus, but no reply is owed, so nothing waits for the route
  // controller's answer.
  EXPECT_EQ(link.conn->pendingCount(), 0u);

  // Error 8 carries the whole request id in both places; nothing reaches
  // the bus.
  for (uint32_t type : {0x70u, 0x60u, 0x5000u}) {
    // Type 0x70 is refused here because its first word is 1; with 0 there, as above, it is a
    // machine-control take.
    link.conn->deliver(frame(0x1234, type, {1, 0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(link.peer->next(), frame(0x1234, kError, {0x1234, 8})) << std::hex << type;
  }
  // No reply to a machine-control take; replies of other routers and unknown
  // words are not answered either.
  link.conn->deliver(frame(0x171, 0x70, {0, 4, 1, 0, 6, 8, 0}));
  link.conn->deliver(frame(0x172, 0x80000052, {1, 2}));
  link.conn->deliver(marker(94));
  expectMarkerNext(link, 94, "machine-control take");
  // One command from the first take and one from request 0x171; the three refused requests added
  // none.
  EXPECT_EQ(bus.commands().size(), 2u);
}

// The announced count must agree with the words present: a take of 2 needs 1 + 2 x 4 = 9 words and
// has 5 here. The entry that is complete is not carried out either, and the controller gets no
// error reply.
TEST(NvisionConnection, ShortRequestsAreDroppedWithAWarning) {
  struct Case {
    const char* name;
    uint32_t type;
    Words payload;
  } cases[] = {
      {"take without a count", kTake, {}},
      {"take of 2 holding 1 entry", kTake, {2, 1, 0, 5, 6}},
      {"take of 0xFFFFFFFF", kTake, {0xFFFFFFFF, 1, 0, 5, 6}},
      {"protect of 2 holding 1 entry", kProtect, {2, 1, 5, 1, 0}},
      {"protect entry cut short", kProtect, {1, 1, 5, 1}},
      {"status of 3 words", kStatus, {0, 0, 0}},
      {"sources-only status of 2 words", kShortStatus, {0, 0}},
      {"machine-control take without a level", 0x70, {0}},
      {"machine-control take of 1 without its entry", 0x70, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    CommandRecorder bus;
    Link link(&bus);
    // Begins after the link is built, so messages from its setup cannot satisfy the check.
    zorvix::testkit::LogCapture log;
    link.conn->deliver(frame(0x300, c.type, c.payload));
    EXPECT_TRUE(log.contains("dropped")) << c.name;
    link.conn->deliver(marker(93));
    expectMarkerNext(link, 93, c.name);
    EXPECT_TRUE(bus.commands().empty()) << c.name;
  }
}

// The take has no answer and the protect has one of two. On expiry each missing answer becomes 255
// after the results already collected, so the protect reply reads 0, 255 with the summary 0x80.
TEST(NvisionConnection, UnansweredRequestsExpireWithTheResultsSoFar) {
  CommandRecorder bus;
  Link link(&bus);
  link.conn->setPendingTimeout(5000);
  link.conn->deliver(frame(0x401, kTake, {1, 1, 0, 5, 6}));
  link.conn->deliver(frame(0x402, kProtect, {2, 1, 5, 1, 0, 1, 6, 2, 0}));
  ASSERT_EQ(bus.commands().size(), 3u);
  // Command 0 is the take, so command 1 is the protect's first entry.
  TolkInternalMessage answer = CommandRecorder::answer(bus.commands()[1].id, R"("statusCode":200)");
  link.conn->handleTolkResponse(answer);

  link.clock.advance(4s);
  link.conn->deliver(marker(92));
  expectMarkerNext(link, 92, "before the time-out");
  // The clock now stands exactly 5000 ms after the requests, so a request is due on reaching the
  // time-out, not just after passing it.
  link.clock.advance(1s);
  // Any received chunk (or bus message) finds them due.
  link.conn->deliver(marker(91));
  // Both expired replies come before the marker's, because overdue requests are settled before the
  // new chunk is handled.
  EXPECT_EQ(link.peer->next(), frame(0x01, kTakeReply, {0x401, 1, 255}));
  EXPECT_EQ(link.peer->next(), frame(0x02, kProtectReply, {0x402, 0x80, 2, 0, 255}));
  expectMarkerNext(link, 91, "after the time-out");
  EXPECT_EQ(link.conn->pendingCount(), 0u);

  // A late answer finds nothing to settle.
  TolkInternalMessage late = CommandRecorder::answer(bus.commands()[0].id, R"("statusCode":200)");
  // The request was removed when it expired; a second reply to 0x401 would show up ahead of the
  // marker.
  link.conn->handleTolkResponse(late);
  link.conn->deliver(marker(90));
  expectMarkerNext(link, 90, "a late answer");
}

TEST(NvisionConnection, AtMost511RequestsWait) {
  CommandRecorder bus;
  Link link(&bus);
  std::string takes;
  // All 512 takes arrive in one delivery with no answer between them. Ids 0 to 510 fill the
  // waiting places and the take with id 511 is dropped before it reaches the bus.
  for (uint32_t id = 0; id < 512; ++id) takes += frame(id, kTake, {1, 1, 0, 5, 6});
  zorvix::testkit::LogCapture log;
  link.conn->deliver(takes);
  EXPECT_EQ(bus.commands().size(), 511u);
  EXPECT_EQ(link.conn->pendingCount(), 511u);
  EXPECT_TRUE(log.contains("wait for the route controller; dropped"));

  TolkInternalMessage answer = CommandRecorder::answer(bus.commands()[0].id, R"("statusCode":200)");
  // One answer frees one place, so the next take is sent and the total becomes 511 + 1 = 512
  // commands.
  link.conn->handleTolkResponse(answer);
  EXPECT_EQ(link.peer->next(), frame(0, kTakeReply, {0, 1, 0}));
  link.conn->deliver(frame(600, kTake, {1, 1, 0, 5, 6}));
  EXPECT_EQ(bus.commands().size(), 512u);
}

// A refused command can get no answer, so its result is 255 straight away and nothing stays
// pending. The clock is not moved, which shows that the reply does not come from the time-out.
TEST(NvisionConnection, ACommandTheBusRefusedIsAnsweredAtOnce) {
  CommandRecorder bus;
  bus.setRefuse(true);
  Link link(&bus);
  link.conn->deliver(frame(0x501, kTake, {1, 1, 0, 5, 6}));
  EXPECT_EQ(link.peer->next(), frame(0x01, kTakeReply, {0x501, 1, 255}));
  link.conn->deliver(frame(0x502, kProtect, {1, 1, 5, 2, 0}));
  EXPECT_EQ(link.peer->next(), frame(0x02, kProtectReply, {0x502, 0x80, 1, 255}));
  EXPECT_EQ(link.conn->pendingCount(), 0u);
}

// The route controller leaves the bus with a take and a protect waiting:
// neither answer can come, and both are answered as not done at once, not
// after the pending time-out.
TEST(NvisionConnection, RequestsWhoseAnswersCannotComeAreAnsweredNotDoneAtOnce) {
  CommandRecorder bus;
  Link link(&bus);
  link.conn->deliver(frame(0x601, kTake, {1, 1, 0, 5, 6}));
  link.conn->deliver(frame(0x602, kProtect, {1, 1, 5, 2, 0}));
  ASSERT_EQ(bus.commands().size(), 2u);
  const std::string text = R"(["NOT", "system", 0, 0, 0])" "\n" R"({"connection":{"connID":1,"connected":false}})";
  TolkInternalMessage left(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
  // The news goes to the cache's record of awaited answers, not through the connection's
  // handleTolkResponse; the connection must still send both replies.
  link.ownCache.answers().handleMessage(left);
  std::vector<std::string> replies{link.peer->next(), link.peer->next()};
  // The order in which the two requests are settled is not part of the rule, so the replies are
  // sorted before comparing. They differ first in the id word, which puts 0x01 ahead of 0x02.
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::string>{frame(0x01, kTakeReply, {0x601, 1, 255}),
                                               frame(0x02, kProtectReply, {0x602, 0x80, 1, 255})}));
  EXPECT_EQ(link.conn->pendingCount(), 0u);
}

// A request of our own takes the last received id plus one, cut to a byte: 9 gives 0x0A, and 0x1FF
// gives 0x200 and so 0. The destination is passed before the source, but the frame has them the
// other way round.
TEST(NvisionConnection, ClientTakeRequestFollowsTheLastReceivedId) {
  CommandRecorder bus;
  Link link(&bus);
  link.conn->deliver(frame(9, kShortStatus, {0, 0, 0}));
  // The status reply must be read off first, or it would be taken for the take request below.
  ASSERT_FALSE(link.peer->next().empty());
  EXPECT_EQ(link.conn->sendTakeRequest(0, 4, 31, 1), 0x0Au);
  EXPECT_EQ(link.peer->next(), frame(0x0A, kTake, {1, 1, 0, 31, 4}));

  link.conn->deliver(frame(0x1FF, kShortStatus, {0, 0, 0}));
  ASSERT_FALSE(link.peer->next().empty());
  EXPECT_EQ(link.conn->sendTakeRequest(0, 1, 2, 3), 0u);
  EXPECT_EQ(link.peer->next(), frame(0, kTake, {1, 3, 0, 2, 1}));
}

// A driven router's model and the manager follow take replies.
class ReplyFollowingDevice : public ConnectedDevice, public NvisionTakeReplyFollower {
 public:
  using ConnectedDevice::ConnectedDevice;
  int describeSwitch(DeviceParam&) override { return SWITCH_NOT_MINE; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
  void nvisionTakeReply(const std::string& payload) override { replies.push_back(payload); }
  std::vector<std::string> replies;
};

// Stands in for the manager as a follower of take replies; it records what the connection hands
// over.
class ReplyFollowingManager : public ThirdPartyConnectionManager, public NvisionTakeReplyFollower {
 public:
  ReplyFollowingManager()
      : ThirdPartyConnectionManager("NvisionTest", NvisionEthernetConnection::kType, nullptr, nullptr, {}) {}
  void nvisionTakeReply(const std::string& payload) override { replies.push_back(payload); }
  std::vector<std::string> replies;
};

TEST(NvisionConnection, TakeRepliesOfAnotherRouterReachItsModelAndTheManager) {
  CommandRecorder bus;
  ReplyFollowingManager manager;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    // The inner scope ends the connection before its socket is closed and before the manager it
    // points to is destroyed.
    nvisiontest::SocketNvisionConnection conn(&bus, fds[0], &manager);
    auto device = std::make_unique<ReplyFollowingDevice>(
        DeviceConnectionDetails("NvisionTest", "ext1", "3rdparty", "matrix", "Ext"));
    // Kept before the move, since the connection owns the device afterwards; valid as long as
    // `conn` lives.
    ReplyFollowingDevice* model = device.get();
    conn.addDevice(std::move(device), false);
    conn.deliver(frame(0x0A, kTakeReply, {0x0A, 1, 0}));
    // Followers get the payload without the 16-byte frame header: id, count and one result, 12
    // bytes in all.
    const std::string payload = nvisiontest::bytes({0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(model->replies, std::vector<std::string>{payload});
    EXPECT_EQ(manager.replies, std::vector<std::string>{payload});
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(NvisionConnection, OffsetFromJSONAndDisconnectOfAnAcceptedPoint) {
  CommandRecorder bus;
  Link link(&bus);
  CJSONPtr json = parseCJSONPtr(
      R"({"type":"Nvision NP0016","name":"n","uniqueID":"nv1","details":{"offset":266},)"
      R"("phy":[{"type":"tcp","ipAddress":"10.0.0.2","port":5194,"server":false}]})");
  nvisiontest::SocketNvisionConnection conn(&bus, link.fds[0]);
  conn.setStatusCache(&link.ownCache);
  ASSERT_EQ(conn.loadFromJSON(json.get()), 0);
  // Only the low byte of the configured offset counts: 266 is 256 + 10. The JSON written back has
  // the reduced value.
  EXPECT_EQ(conn.getOffset(), 10);
  CJSONPtr out(conn.toJSON());
  EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(out.get(), "details")), R"({"offset":10})");

  // The peer connected in: once it goes, the point is the manager's to remove.
  conn.setConnected(true);
  conn.disconnect();
  EXPECT_FALSE(conn.isConnected());
  EXPECT_TRUE(conn.isMarkedForDeletion());

  link.conn->update(conn);
  // The link started with an offset of 0, so the 10 can only have come from update().
  EXPECT_EQ(link.conn->getOffset(), 10);
}

TEST(NvisionConnection, AHalfFrameIsForgottenAfterTheDecoderTimeOut) {
  CommandRecorder bus;
  Link link(&bus);
  const std::string request = marker(0x42);
  // Nine bytes end inside the length word, so the decoder cannot yet know how long the frame is.
  link.conn->deliver(request.substr(0, 9));
  // Equals the decoder's default time-out of 16000 ms, so a chunk arriving exactly then already
  // finds the half frame forgotten.
  link.clock.advance(16s);
  // The other 19 bytes of the first request hold no frame start and are dropped as noise. Had the
  // nine bytes been kept, the reply to 0x42 would come first.
  link.conn->deliver(request.substr(9) + marker(0x43));
  expectMarkerNext(link, 0x43, "half frame before the time-out");
}

}  // namespace
