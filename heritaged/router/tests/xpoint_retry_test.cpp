// Switching a QZ router from the bus: batches of switch requests, answer
// windows, resends, one answer per SET; and the point's packet queue.
#include <gtest/gtest.h>

#include <map>

#include "common/util/Utilities.h"
#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/QZPacket.h"
#include "heritaged/router/XpointRetryThread.h"
#include "heritaged/router/tests/RouterRig.h"

using heritagedtest::configurationPage;
using heritagedtest::QZRouterUnit;
using heritagedtest::RecordingBus;
using heritagedtest::RouterRig;
using zorvix::testkit::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Dividing the size of a write by this gives the number of switches it carries: 288 bytes are 16
// of them.
constexpr size_t kSwitchFrame = 18;  // one encoded SWITCH_REQ

// Windows far longer than a loaded machine can delay the unit's answers,
// for a unit that answers: a resend or a time-out there would be a fault,
// not a late confirmation. The default windows are kept for units that do
// not answer, where the resends are counted.
const SwitchWindows kPatient{std::chrono::seconds(10), std::chrono::milliseconds(10)};

// A configured QZ-3G64 (mask 1, firsts 1) on a loopback link.
struct SwitchRig : RouterRig {
  // `some` is asked with the output counted from 0 and says whether the unit confirms it; it
  // matters for the kSome mode. The windows go to the base class, which sets them on the point
  // before starting it.
  explicit SwitchRig(QZRouterUnit::Answer mode, std::function<bool(int)> some = nullptr,
                     SwitchWindows windows = SwitchWindows())
      : RouterRig(configurationPage(1, 1, 1), {}, true, windows) {
    unit->setSwitchAnswer(mode, std::chrono::milliseconds(0), std::move(some));
    router = addRouter();
    // A constructor cannot use ASSERT, so the outcome is kept here and each test asserts it before
    // it touches `router`, which may be null.
    configured = router != nullptr && waitConfigured(*router);
  }

  // Sends a SET of {"slot1.out[o].SDI.ch1": "<serial>.slot1.in[i].SDI.ch1", ...}
  // (1-based) from connID `source`: its id and the verbs answered at once.
  std::pair<std::string, std::vector<std::string>> set(const std::vector<std::pair<int, int>>& routes,
                                                       int32_t source = 7) {
    cJSON* param = cJSON_CreateObject();
    for (const auto& route : routes) {
      cJSON_AddStringToObject(
          param, ("slot1.out[" + std::to_string(route.first) + "].SDI.ch1").c_str(),
          (router->getUniqueID() + ".slot1.in[" + std::to_string(route.second) + "].SDI.ch1").c_str());
    }
    SETMessage message("device." + router->getUniqueID(), param);
    // The source has to be set before handleSwitch, because the final RSP on the bus is addressed
    // to it.
    message.header.src = source;
    DeviceParamList list(router->getUniqueID(), message.getBody());
    MessageList responses;
    // `responses` holds only what is answered at once. The outcome of the switches comes later, as
    // an RSP on the bus, once they are confirmed or their resends have run out.
    router->handleSwitch(list, message, responses);
    std::vector<std::string> verbs;
    for (const auto& answer : responses) verbs.push_back(answer->getVerb() == VERB_ACK ? "ACK" : "RSP");
    // The id is what ties the later RSP on the bus to this SET; answersTo searches by it.
    return {message.getUniqueID(), verbs};
  }

  // The RSPs sent on the bus for the SET `id`.
  std::vector<RecordingBus::Sent> answersTo(const std::string& id) const {
    // All matches are returned, not just the first, so that a test can show that a SET was not
    // answered twice.
    std::vector<RecordingBus::Sent> found;
    for (const auto& sent : bus.all()) {
      if (sent.verb == VERB_RSP && sent.id == id) found.push_back(sent);
    }
    return found;
  }
  bool answered(const std::string& id) {
    return waitUntil([&] { return !answersTo(id).empty(); });
  }

  // The writes since `from` that carry switch requests.
  std::vector<std::vector<uint8_t>> switchWrites(size_t from) const {
    const auto all = point->writes();
    std::vector<std::vector<uint8_t>> found;
    for (size_t i = from; i < all.size(); ++i) {
      // Switch writes are told by their size alone, so `from` should be taken after the
      // configuration has loaded; that keeps the page requests out of the search.
      if (all[i].size() % kSwitchFrame == 0) found.push_back(all[i]);
    }
    return found;
  }

  // How often the unit heard a switch of each output (0-based), once all
  // the point wrote has reached it.
  std::map<int, int> heardPerOutput() const {
    settle();
    std::map<int, int> count;
    // An output that was never heard has no entry, so comparing the whole map shows missing and
    // unexpected outputs as well as wrong counts.
    for (const auto& heard : unit->switchRequests()) ++count[heard.out];
    return count;
  }

  QZRouter* router = nullptr;
  bool configured = false;
};

bool hasStatus(const RecordingBus::Sent& sent, int code, const char* text) {
  // The search runs over the raw JSON text. The closing quote belongs to the pattern, so the
  // message must match to its end.
  return sent.body.find("\"statusCode\":" + std::to_string(code)) != std::string::npos &&
         sent.body.find(std::string("\"statusMsg\":\"") + text + "\"") != std::string::npos;
}

// Routes each output to the input of the same number: straight(1, 3) gives 1 to 1, 2 to 2 and 3 to
// 3.
std::vector<std::pair<int, int>> straight(int first, int count) {
  std::vector<std::pair<int, int>> routes;
  for (int i = 0; i < count; ++i) routes.emplace_back(first + i, first + i);
  return routes;
}

}  // namespace

TEST(XpointRetry, AConfirmedSwitchIsAnsweredOnTheDevicePathAfterItsNotification) {
  SwitchRig rig(QZRouterUnit::Answer::kAtOnce, nullptr, kPatient);
  ASSERT_TRUE(rig.configured);
  // 42 differs from the default source 7, so the check of `dst` below proves that the number was
  // carried through from the SET.
  const auto [id, verbs] = rig.set({{3, 12}}, 42);
  EXPECT_EQ(verbs, std::vector<std::string>{"ACK"});
  ASSERT_TRUE(rig.answered(id)) << "no RSP to the SET";

  const auto heard = rig.unit->switchRequests();
  ASSERT_EQ(heard.size(), 1u);
  // The SET counts from 1 and the request from 0: out[3] and in[12] are heard as 2 and 11.
  EXPECT_EQ(heard[0].out, 2);
  EXPECT_EQ(heard[0].in, 11);
  EXPECT_EQ(heard[0].lvl, 1u);

  const auto rsp = rig.answersTo(id);
  ASSERT_EQ(rsp.size(), 1u);
  EXPECT_EQ(rsp[0].path, "device." + rig.router->getUniqueID());
  EXPECT_EQ(rsp[0].dst, 42);
  EXPECT_TRUE(hasStatus(rsp[0], 200, "OK")) << rsp[0].body;
  EXPECT_NE(rsp[0].body.find(R"("requestCommand":"SET")"), std::string::npos) << rsp[0].body;
  // The crosspoint was announced before the SET was answered.
  const auto all = rig.bus.all();
  // Both start past the end. Should the notification be missing, notAt stays there and the
  // comparison fails.
  size_t notAt = all.size();
  size_t rspAt = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].verb == VERB_NOT && all[i].body.find(".slot1.in[12].SDI.ch1") != std::string::npos) notAt = i;
    if (all[i].verb == VERB_RSP && all[i].id == id) rspAt = i;
  }
  EXPECT_LT(notAt, rspAt);
}

TEST(XpointRetry, ConfirmedSetsGoOutInBatchesOfSixteenWithoutResends) {
  const struct {
    int outputs;
    // Sixteen switches fill a write, so 20 outputs make one write of 16 (288 bytes) and one of 4
    // (72 bytes).
    std::vector<size_t> writes;  // switch requests per write
  } cases[] = {{3, {3}}, {16, {16}}, {20, {16, 4}}};
  for (const auto& c : cases) {
    SwitchRig rig(QZRouterUnit::Answer::kAtOnce, nullptr, kPatient);
    ASSERT_TRUE(rig.configured);
    // Taken after the configuration, so that only the writes of this SET are counted.
    const size_t before = rig.point->writes().size();
    const auto [id, verbs] = rig.set(straight(1, c.outputs));
    EXPECT_EQ(verbs, std::vector<std::string>{"ACK"});
    ASSERT_TRUE(rig.answered(id)) << c.outputs << " outputs: no RSP";
    EXPECT_TRUE(hasStatus(rig.answersTo(id)[0], 200, "OK")) << c.outputs;
    std::vector<size_t> writes;
    for (const auto& write : rig.switchWrites(before)) writes.push_back(write.size() / kSwitchFrame);
    EXPECT_EQ(writes, c.writes) << c.outputs << " outputs";
    const auto heard = rig.heardPerOutput();
    EXPECT_EQ(heard.size(), static_cast<size_t>(c.outputs));
    // With the long windows a confirmation is in time even on a slow machine, so a second request
    // for an output could only come from a resend that was not needed.
    for (const auto& [out, times] : heard) EXPECT_EQ(times, 1) << "output " << out << " resent";
  }
}

// Six times means the first send and five resends. Both outputs belong to one SET, so there is a
// single 408 for the two of them.
TEST(XpointRetry, ARouterThatNeverAnswersGetsEachSwitchSixTimesThenTheSetTimesOut) {
  SwitchRig rig(QZRouterUnit::Answer::kNever);
  ASSERT_TRUE(rig.configured);
  const size_t before = rig.point->writes().size();
  const auto [id, verbs] = rig.set(straight(1, 2));
  EXPECT_EQ(verbs, std::vector<std::string>{"ACK"});
  ASSERT_TRUE(rig.answered(id)) << "no RSP after the resends";
  const auto rsp = rig.answersTo(id);
  ASSERT_EQ(rsp.size(), 1u);
  EXPECT_TRUE(hasStatus(rsp[0], 408, "Request Timeout")) << rsp[0].body;

  EXPECT_EQ(rig.heardPerOutput(), (std::map<int, int>{{0, 6}, {1, 6}}));
  // Every window runs from the previous deadline, on the monotonic clock.
  const auto times = rig.point->writeTimes();
  std::vector<Clock::time_point> sends;
  const auto writes = rig.point->writes();
  for (size_t i = before; i < writes.size(); ++i) {
    // Each send repeats both unconfirmed switches in one write of 36 bytes. The write times are
    // matched to the writes by index.
    if (writes[i].size() == 2 * kSwitchFrame) sends.push_back(times[i]);
  }
  ASSERT_EQ(sends.size(), 6u);
  // The window grows with the number of switches waiting; for two it is 60 ms with the default
  // settings.
  const auto window = SwitchWindows().forSwitches(2);
  EXPECT_EQ(window, std::chrono::milliseconds(60));
  for (size_t k = 1; k < sends.size(); ++k) {
    // Only a lower bound is checked, because load can delay a send but must not bring it forward.
    // Send k comes no sooner than k windows after the first: the last one, k = 5, at 300 ms or
    // later.
    EXPECT_GE(sends[k] - sends[0], window * static_cast<int>(k)) << "send " << k << " came early";
  }
}

TEST(XpointRetry, EverySetOfACycleGetsExactlyOneAnswer) {
  // Output 10 (0-based 9) is never confirmed; the rest are. The windows
  // leave a loaded machine time to confirm the others, and end the
  // unconfirmed SETs within seconds.
  SwitchRig rig(QZRouterUnit::Answer::kSome, [](int out) { return out != 9; },
                SwitchWindows{std::chrono::milliseconds(300), std::chrono::milliseconds(10)});
  ASSERT_TRUE(rig.configured);
  // The first SET keeps the thread busy, so the next two share a cycle.
  const auto blocker = rig.set({{10, 1}});
  // Without this wait the later SETs could be queued before the first cycle began and join it.
  ASSERT_TRUE(waitUntil([&] { return !rig.unit->switchRequests().empty(); }));
  const auto confirmed = rig.set({{3, 12}});
  // Output 4 is confirmed and output 10 is not. One unconfirmed output is enough to give the whole
  // SET a 408.
  const auto refused = rig.set({{10, 2}, {4, 4}});
  // All three answers are awaited before any is counted, so the check for exactly one sees the
  // state after the shared cycle.
  for (const auto* sent : {&blocker, &confirmed, &refused}) {
    EXPECT_EQ(sent->second, std::vector<std::string>{"ACK"});
    ASSERT_TRUE(rig.answered(sent->first));
  }
  const struct {
    // These refer to the ids in the pairs above, which live until the end of the test.
    const std::string& id;
    int status;
  } expected[] = {{blocker.first, 408}, {confirmed.first, 200}, {refused.first, 408}};
  for (const auto& e : expected) {
    const auto rsp = rig.answersTo(e.id);
    ASSERT_EQ(rsp.size(), 1u) << e.id;
    EXPECT_TRUE(hasStatus(rsp[0], e.status, e.status == 200 ? "OK" : "Request Timeout")) << rsp[0].body;
  }
}

// The matrix ends at out[64], so 65 and above name no port. Such outputs must neither be sent nor
// hold up the answer: the SET still gets its 200 once the known ones are confirmed.
TEST(XpointRetry, AnOutputNamingNoPortCompletesWithoutASwitch) {
  // Known outputs confirmed, the unknown ones before or after them.
  const struct {
    const char* where;
    std::vector<std::pair<int, int>> routes;
  } cases[] = {
      {"last", [] {
         // Sixteen known outputs fill a batch exactly, which leaves the unknown one alone behind
         // them.
         auto r = straight(1, 16);
         r.emplace_back(65, 1);
         return r;
       }()},
      {"first", [] {
         auto r = straight(1, 16);
         // With the unknown output in front, the sixteen known ones no longer line up with the
         // first sixteen parameters.
         r.insert(r.begin(), {65, 1});
         return r;
       }()},
      {"after more than a batch of unknown ones", [] {
         std::vector<std::pair<int, int>> r;
         // Outputs 65 to 81 are 17 entries, one more than a batch, so the only real switch comes
         // after a full batch's worth that yields nothing to send.
         for (int i = 0; i < 17; ++i) r.emplace_back(65 + i, 1);
         r.emplace_back(1, 1);
         return r;
       }()},
  };
  for (const auto& c : cases) {
    SwitchRig rig(QZRouterUnit::Answer::kAtOnce, nullptr, kPatient);
    ASSERT_TRUE(rig.configured);
    const auto [id, verbs] = rig.set(c.routes);
    EXPECT_EQ(verbs, std::vector<std::string>{"ACK"}) << c.where;
    ASSERT_TRUE(rig.answered(id)) << c.where << ": never answered";
    EXPECT_TRUE(hasStatus(rig.answersTo(id)[0], 200, "OK")) << c.where;
    // The unit counts from 0: a 64 here would be out[65] having been sent after all.
    for (const auto& [out, times] : rig.heardPerOutput()) EXPECT_LT(out, 64) << c.where;
  }
}

TEST(XpointRetry, ASwitchResponseBeforeTheCycleConfirmsNothing) {
  SwitchRig rig(QZRouterUnit::Answer::kNever);
  ASSERT_TRUE(rig.configured);
  // A thread of the test's own, beside the one the point uses, so that the test decides what
  // reaches it before it starts.
  XpointRetryThread thread(*rig.point);
  const MatrixInfo matrix = rig.router->matrices().front();
  // The router reported out 3 on input 12 before anything asked for it.
  thread.confirmSwitch(rig.router->getUniqueID(), rig.router->paramFor(matrix, 2, 11));
  XpointRetryThread::Request request;
  // The aliasing constructor with an empty owner makes a pointer that owns nothing: the point
  // keeps the router, and dropping the request does not delete it. The router must therefore
  // outlive the thread, which it does because the rig is declared first.
  request.router = std::shared_ptr<QZRouter>(std::shared_ptr<QZRouter>(), rig.router);
  request.params.push_back(rig.router->paramFor(matrix, 2, 11));
  request.id = "stale";
  // The result is the number of requests now waiting.
  EXPECT_EQ(thread.queueRequest(std::move(request)), 1);
  // Started only when both the early confirmation and the request are in place, so the order does
  // not depend on timing.
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(rig.answered("stale"));
  EXPECT_TRUE(hasStatus(rig.answersTo("stale")[0], 408, "Request Timeout")) << rig.answersTo("stale")[0].body;
  // All six sends went out, which shows that the early confirmation was not taken for an answer to
  // any of them.
  EXPECT_EQ(rig.heardPerOutput(), (std::map<int, int>{{2, 6}}));
}

TEST(XpointRetry, TheQueuesHoldTwoHundredFiftySixEntries) {
  SwitchRig rig(QZRouterUnit::Answer::kAtOnce);
  ASSERT_TRUE(rig.configured);
  XpointRetryThread thread(*rig.point);  // not started: nothing is taken off
  // Each call returns the new length, from 1 up to 256. The next one finds the queue full and gets
  // -1.
  for (int i = 1; i <= 256; ++i) ASSERT_EQ(thread.queueRequest({}), i);
  EXPECT_EQ(thread.queueRequest({}), -1);

  std::vector<std::unique_ptr<HBus2Packet>> packets;
  // Two more than the queue holds: 256 are taken and 2 are left in the vector, still owned by it.
  for (int i = 0; i < 258; ++i) packets.push_back(std::make_unique<QZSwitchPacket>());
  EXPECT_EQ(thread.queuePackets(packets), -1);
  EXPECT_EQ(packets.size(), 2u) << "the packets that did not fit stay with the caller";

  // After end() both queues answer 0, which a caller can tell from the -1 of a full queue. The
  // packets queue was full before, so the 0 shows that the end is looked at first.
  thread.end();
  EXPECT_EQ(thread.queueRequest({}), 0);
  EXPECT_EQ(thread.queuePackets(packets), 0);
}

TEST(XpointRetry, QueuedPacketsGoInBatchesOfEightAndWritesOfAtMost300Bytes) {
  SwitchRig rig(QZRouterUnit::Answer::kAtOnce);
  ASSERT_TRUE(rig.configured);
  // The names fill fixed fields of ten bytes; the rest of each array is zero.
  const uint8_t to[10] = {'O', 't', 'h', 'e', 'r'};
  const uint8_t from[10] = {'T', 'o', 'l', 'k', 'a'};
  const std::vector<uint8_t> payload(250, 0x5A);
  const GDPPacket frame(to, from, 1, 0, 0, payload.data(), payload.size());
  const size_t frameSize = frame.encode().size();
  // Between 151 and 300 bytes, one frame fits into a write and two do not (2 * 151 = 302). Eight
  // frames therefore make eight writes, although they are a single batch.
  ASSERT_GT(frameSize, 150u);
  ASSERT_LE(frameSize, 300u);

  const struct {
    const char* what;
    std::function<std::unique_ptr<HBus2Packet>()> make;
    size_t count;
    // Nine small packets are split by the batch limit into 8 and 1, while the large frames are
    // split by the byte limit. Each case thus reaches just one of the two limits.
    std::vector<size_t> writes;  // bytes per write
  } cases[] = {
      {"nine switch packets", [] { return std::make_unique<QZSwitchPacket>(); }, 9,
       {8 * QZSwitchPacket().encode().size(), QZSwitchPacket().encode().size()}},
      {"eight relayed GDP frames", [&] { return std::make_unique<GDPPacket>(frame); }, 8,
       std::vector<size_t>(8, frameSize)},
  };
  for (const auto& c : cases) {
    XpointRetryThread thread(*rig.point);
    std::vector<std::unique_ptr<HBus2Packet>> packets;
    for (size_t i = 0; i < c.count; ++i) packets.push_back(c.make());
    // Everything is queued before the thread starts; otherwise it could take off a first, smaller
    // batch and the sizes would vary.
    ASSERT_EQ(thread.queuePackets(packets), static_cast<int>(c.count)) << c.what;
    const size_t before = rig.point->writes().size();
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntil([&] { return rig.point->writes().size() >= before + c.writes.size(); })) << c.what;
    // A marker through the point's own queue: nothing more came before it.
    ASSERT_EQ(rig.point->queuePacket(std::make_unique<QZSwitchPacket>()), 0);
    // One write more than expected: the marker's own.
    ASSERT_TRUE(waitUntil([&] { return rig.point->writes().size() >= before + c.writes.size() + 1; })) << c.what;
    const auto writes = rig.point->writes();
    std::vector<size_t> sizes;
    for (size_t i = before; i < before + c.writes.size(); ++i) sizes.push_back(writes[i].size());
    EXPECT_EQ(sizes, c.writes) << c.what;
    // An unexpected extra write would stand in this place instead of the marker.
    EXPECT_EQ(writes[before + c.writes.size()], QZSwitchPacket().encode()) << c.what;
  }
}
