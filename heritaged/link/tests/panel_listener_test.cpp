// The virtual panel listener on a recording point: panel requests become
// route commands, their results and the route changes become panel answers,
// status requests are answered from the route status cache.
#include <gtest/gtest.h>

#include "heritaged/link/tests/RecordingPoint.h"
#include "protoframework/TolkaStatusCache.h"

using heritagedtest::RecordingBus;
using heritagedtest::RecordingPoint;

namespace {

// Only the function code and the panel's address are set here, and each test fills in the rest.
// The address given as source comes back as `userID` in the route command and as `contr` in the
// answer.
std::shared_ptr<QZSwitchPacket> request(int code, uint8_t panel) {
  auto packet = std::make_shared<QZSwitchPacket>();
  packet->setFunction(static_cast<uint8_t>(code));
  packet->setSource(panel);
  return packet;
}

// Builds a message as text: a JSON array as the header line, a newline, then the body. The range
// copied from the string leaves out its terminator, so a NUL is appended by hand.
TolkInternalMessage routeMessage(const char* verb, const std::string& body) {
  const std::string text = std::string("[\"") + verb + "\", \"route\", 1, 2, 0]\n" + body;
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  return TolkInternalMessage(std::move(bytes));
}

// Members are destroyed in reverse order, so `point`, which holds pointers to `bus` and `cache`,
// must stay declared after them. `cache` starts empty: a test that needs a route on show applies
// it first.
class PanelListener : public ::testing::Test {
 protected:
  PanelListener() : point(&bus) {
    point.setStatusCache(&cache);
    point.start();
    point.setConnected(true);
  }
  QZHBusPanelListener& listener() { return point.panelListener(); }
  // Skips the frame parser. The recording point sends on the calling thread, so tests read
  // `sent()` straight afterwards without waiting.
  void deliver(const std::shared_ptr<QZSwitchPacket>& packet) { listener().handleQZPacket({packet}); }

  RecordingBus bus;
  TolkaStatusCache cache;
  RecordingPoint point;
};

TEST_F(PanelListener, ASwitchRequestBecomesATakeUnderThePanelsAddressAndTheChangeIsPushedBack) {
  // Through the link's bytes, as a panel sends it.
  QZSwitchPacket take;
  // The input comes before the output: source 3 to destination 5, mask 0x1. The command should
  // therefore read level [0] and status [[5, [3]]].
  take.setSwitchRequest(true, 3, 5, 0x1, 0);
  take.setSource(9);
  const std::vector<uint8_t> frame = take.encode();
  point.receiveBytes("test", reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));

  const auto commands = bus.commands();
  ASSERT_EQ(commands.size(), 1u);
  CJSONPtr body(cJSON_Parse(commands[0].body.c_str()));
  CJSONPtr expected(cJSON_Parse(R"({"take": [{"level": [0], "status": [[5, [3]]], "userID": 9}], "userID": 9})"));
  // The id belongs to this one command and the expected body has none, so it is taken out before
  // the comparison.
  cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
  EXPECT_TRUE(cJSON_Compare(body.get(), expected.get(), true)) << commands[0].body;
  EXPECT_EQ(listener().pendingCount(), 1u);

  // The take's result frees the request; the announcement answers the panel.
  listener().handleTolkInternalCMD_RSP(
      *std::make_unique<TolkInternalMessage>(routeMessage("CMDRSP", R"({"id": ")" + commands[0].id +
                                                                        R"(", "statusCode": 200})")));
  EXPECT_EQ(listener().pendingCount(), 0u);
  EXPECT_TRUE(point.sent().empty());
  // The announcement carries no request id. The answer's `contr` can only come from its `userID`,
  // and level 0 turns back into mask 0x1.
  auto announcement = routeMessage("CMDNOT", R"({"take": [{"level": [0], "status": [[5, [3]]]}], "userID": 9})");
  listener().handleRouteNotification(announcement);
  const auto sent = point.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->function(), qz::VIRTUAL_SWITCH_RSP);
  EXPECT_EQ(sent[0]->contr, 9);
  EXPECT_EQ(sent[0]->out, 5);
  EXPECT_EQ(sent[0]->in, 3);
  EXPECT_EQ(sent[0]->lvl, 0x1u);
  EXPECT_EQ(sent[0]->flg, 0);
}

TEST_F(PanelListener, ASwitchRefusedOnAProtectedDestinationAnswersWithTheProtector) {
  // Destination 5 shows source 4 while the panel asks for 3, so the answer's `in` tells whether it
  // was read from the cache or copied from the request.
  cache.applyOperation(RouteOperation(5, std::vector<uint32_t>{0}, std::vector<int32_t>{4}), false);
  auto take = request(qz::VIRTUAL_SWITCH_REQ, 9);
  take->out = 5;
  take->in = 3;
  take->lvl = 0x1;
  deliver(take);
  const auto commands = bus.commands();
  ASSERT_EQ(commands.size(), 1u);
  // In the protect entry [5, [[1, 7]]], 5 is the destination and 7 the protector, which the answer
  // must carry in `prot`. Unlike a successful take, a refusal is answered from the result itself,
  // as no route change follows to announce.
  auto refusal = routeMessage("CMDRSP", R"({"id": ")" + commands[0].id +
                                            R"(", "statusCode": 490, "take": [{"level": [0], "status": [[5, [3]]],
                                               "protect": [[5, [[1, 7]]]]}]})");
  EXPECT_EQ(listener().handleTolkInternalCMD_RSP(refusal), 1);
  const auto sent = point.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->function(), qz::VIRTUAL_SWITCH_RSP);
  EXPECT_EQ(sent[0]->flg, 1);
  EXPECT_EQ(sent[0]->prot, 7);
  EXPECT_EQ(sent[0]->contr, 9);
  EXPECT_EQ(sent[0]->in, 4);  // what the destination still shows
  EXPECT_EQ(listener().pendingCount(), 0u);
}

TEST_F(PanelListener, ProtectRequestsByFlags) {
  // Bit 0 asks for protection and bit 2 makes it a lock: 0x5 locks, 0x1 protects, 0x0 releases.
  // Bit 2 without bit 0 is no valid request and must send nothing.
  const struct {
    uint8_t flg;
    const char* command;  // null: nothing sent
  } cases[] = {{0x5, "lock"}, {0x1, "prot"}, {0x0, "unprot"}, {0x4, nullptr}};
  size_t before = 0;
  for (const auto& c : cases) {
    auto protect = request(qz::VIRTUAL_PROTECT_REQ, 9);
    protect->out = 5;
    protect->lvl = 0x3;
    protect->flg = c.flg;
    deliver(protect);
    const auto commands = bus.commands();
    // The bus keeps the commands of earlier cases, so each case is judged by growth over `before`:
    // by one for a command, by none here.
    if (c.command == nullptr) {
      EXPECT_EQ(commands.size(), before) << int(c.flg);
      continue;
    }
    ASSERT_EQ(commands.size(), before + 1) << int(c.flg);
    CJSONPtr body(cJSON_Parse(commands.back().body.c_str()));
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(body.get(), c.command);
    ASSERT_TRUE(cJSON_IsArray(list)) << commands.back().body;
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(body.get(), "userID")->valueint, 9);
    before = commands.size();
  }
}

TEST_F(PanelListener, RequestsNamingNoLevelSendNothing) {
  // An empty level mask would read as every level at the route controller.
  for (int code : {qz::VIRTUAL_SWITCH_REQ, qz::VIRTUAL_PROTECT_REQ}) {
    auto packet = request(code, 9);
    packet->out = 5;
    packet->in = 3;
    packet->lvl = 0;
    // With flag 0x1 the protect request would otherwise send "prot", so the empty mask alone holds
    // it back.
    packet->flg = 1;
    deliver(packet);
  }
  EXPECT_TRUE(bus.commands().empty());
  EXPECT_EQ(listener().pendingCount(), 0u);
}

// A salvo is answered from its result whether it succeeded or not: status 200 gives flag 0, status
// 490 gives flag 1.
TEST_F(PanelListener, SalvoAnswersFollowTheCommandsResult) {
  const struct {
    int status;
    uint8_t flg;
  } cases[] = {{200, 0}, {490, 1}};
  for (const auto& c : cases) {
    // Both rounds share one point and expect exactly one answer, so the previous round's answer
    // has to go first. The bus is not cleared, hence `back()` for the newest command.
    point.clearSent();
    auto salvo = request(qz::VIRTUAL_SALVO_REQ, 11);
    salvo->salvo = 4;
    deliver(salvo);
    const auto commands = bus.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands.back().body.find(R"("salvo":[{"salvo":[4])"), std::string::npos) << commands.back().body;
    auto result = routeMessage("CMDRSP", R"({"id": ")" + commands.back().id + R"(", "statusCode": )" +
                                             std::to_string(c.status) + "}");
    EXPECT_EQ(listener().handleTolkInternalCMD_RSP(result), 1);
    const auto sent = point.sent();
    ASSERT_EQ(sent.size(), 1u) << c.status;
    EXPECT_EQ(sent[0]->function(), qz::VIRTUAL_SALVO_RSP);
    EXPECT_EQ(sent[0]->flg, c.flg);
    EXPECT_EQ(sent[0]->salvo, 4);
    EXPECT_EQ(sent[0]->contr, 11);
    EXPECT_EQ(sent[0]->prot, 255);
  }
}

// A result without a status code leaves the request waiting, as does one with an unknown id.
// Status 404 does end the request, but the panel gets no answer.
TEST_F(PanelListener, ResultsWithoutStatusOrForUnknownRequestsAreSkipped) {
  auto salvo = request(qz::VIRTUAL_SALVO_REQ, 11);
  deliver(salvo);
  const std::string id = bus.commands().back().id;
  auto noStatus = routeMessage("CMDRSP", R"({"id": ")" + id + R"("})");
  auto unknown = routeMessage("CMDRSP", R"({"id": "other", "statusCode": 200})");
  EXPECT_EQ(listener().handleTolkInternalCMD_RSP(noStatus), 0);
  EXPECT_EQ(listener().handleTolkInternalCMD_RSP(unknown), 0);
  EXPECT_EQ(listener().pendingCount(), 1u);
  auto other = routeMessage("CMDRSP", R"({"id": ")" + id + R"(", "statusCode": 404})");
  EXPECT_EQ(listener().handleTolkInternalCMD_RSP(other), 0);
  EXPECT_EQ(listener().pendingCount(), 0u);
  EXPECT_TRUE(point.sent().empty());
}

TEST_F(PanelListener, UnansweredCommandsAreBounded) {
  // Five requests over the limit push out the five oldest. A late result for one of those then
  // counts as unknown and returns 0.
  for (size_t i = 0; i < QZHBusPanelListener::kMaxPending + 5; ++i) deliver(request(qz::VIRTUAL_SALVO_REQ, 1));
  EXPECT_EQ(listener().pendingCount(), QZHBusPanelListener::kMaxPending);
  // The oldest went, the newest still waits.
  const auto commands = bus.commands();
  auto oldest = routeMessage("CMDRSP", R"({"id": ")" + commands.front().id + R"(", "statusCode": 200})");
  auto newest = routeMessage("CMDRSP", R"({"id": ")" + commands.back().id + R"(", "statusCode": 200})");
  EXPECT_EQ(listener().handleTolkInternalCMD_RSP(oldest), 0);
  EXPECT_EQ(listener().handleTolkInternalCMD_RSP(newest), 1);
}

TEST_F(PanelListener, StatusRequestsAreAnsweredFromTheCachePerGroupOfLevels) {
  struct Answer {
    uint32_t lvl;
    int in;
    uint8_t flg, prot;
  };
  // Levels with the same source and the same protection share one answer. Levels 0 and 1 both show
  // source 3 and merge into mask 0x3, until a protect on level 1 splits them into 0x1 and 0x2. A
  // lock gives flag 5, a protect flag 1. Protector 300 does not fit the one-byte `prot` (it would
  // wrap to 44), so it is reported as 254, as is protector 0.
  const struct {
    const char* name;
    std::vector<ProtectStatusItem> level1;  // the protect of level 1, if any
    std::vector<Answer> answers;
  } cases[] = {
      {"none protected", {}, {{0x3, 3, 0, 255}, {0x4, 4, 0, 255}}},
      {"level 1 locked by 7", {ProtectStatusItem(2, 7)}, {{0x1, 3, 0, 255}, {0x2, 3, 5, 7}, {0x4, 4, 0, 255}}},
      {"protector 0", {ProtectStatusItem(1, 0)}, {{0x1, 3, 0, 255}, {0x2, 3, 1, 254}, {0x4, 4, 0, 255}}},
      {"protector 300", {ProtectStatusItem(1, 300)}, {{0x1, 3, 0, 255}, {0x2, 3, 1, 254}, {0x4, 4, 0, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case keeps one case's protect from showing in the next.
    TolkaStatusCache fresh;
    point.setStatusCache(&fresh);
    fresh.applyOperation(RouteOperation(5, std::vector<uint32_t>{0, 1, 2}, std::vector<int32_t>{3, 3, 4}), false);
    // `LevelMask{1}` names level 1, which the answers show as mask 0x2.
    for (const auto& item : c.level1) fresh.applyProtect(RouteOperation(5, LevelMask{1}, item), false);
    point.clearSent();
    auto status = request(qz::VIRTUAL_STATUS_REQ, 9);
    status->out = 5;
    status->lvl = 0x7;
    deliver(status);
    const auto sent = point.sent();
    ASSERT_EQ(sent.size(), c.answers.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i]->function(), qz::VIRTUAL_STATUS_RSP);
      EXPECT_EQ(sent[i]->out, 5);
      EXPECT_EQ(sent[i]->lvl, c.answers[i].lvl) << i;
      EXPECT_EQ(sent[i]->in, c.answers[i].in) << i;
      EXPECT_EQ(sent[i]->flg, c.answers[i].flg) << i;
      EXPECT_EQ(sent[i]->prot, c.answers[i].prot) << i;
    }
    point.setStatusCache(&cache);
  }
}

// Sources pair with levels by position: level 0 takes 3 and level 1 takes 4. The string in the
// take list is skipped without losing the operation before it.
TEST_F(PanelListener, AnAnnouncementOfTwoLevelsGivesOneAnswerPerLevel) {
  auto announcement =
      routeMessage("CMDNOT", R"({"take": [{"level": [0, 1], "status": [[6, [3, 4]]]}, "not an operation"],
                                 "userID": 12})");
  listener().handleRouteNotification(announcement);
  const auto sent = point.sent();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i]->function(), qz::VIRTUAL_SWITCH_RSP);
    EXPECT_EQ(sent[i]->contr, 12);
    EXPECT_EQ(sent[i]->out, 6);
    // Level i is bit i of the mask, so the answers carry 0x1 and then 0x2.
    EXPECT_EQ(sent[i]->lvl, 1u << i);
    EXPECT_EQ(sent[i]->in, static_cast<int>(3 + i));
  }
}

}  // namespace
