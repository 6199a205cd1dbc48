// The threaded bus client against a stand-in dispatcher on a loopback port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/client/BusReachReport.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/testing/TestDispatcher.h"
#include "common/tests/bus_client_support.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using bustest::HandlerClient;
using bustest::RecordingClient;
using zorvix::testkit::Received;
using zorvix::testkit::DispatchedMessage;
using zorvix::testkit::LogCapture;
using zorvix::testkit::TestDispatcher;

namespace {

std::vector<DispatchedMessage> ofConnection(const std::vector<DispatchedMessage>& all, int connection) {
  std::vector<DispatchedMessage> out;
  for (const auto& m : all)
    if (m.connection == connection) out.push_back(m);
  return out;
}

size_t countOn(const TestDispatcher& bus, int connection) { return ofConnection(bus.messages(), connection).size(); }

bool isKeepalive(const DispatchedMessage& m) {
  CJSONPtr body = m.body();
  return m.verb == VERB_SET && m.path.empty() && cJSON_GetArraySize(body.get()) == 1 &&
         cJSON_IsString(cJSON_GetObjectItem(body.get(), "id"));
}

// The three messages every connect starts with, in order.
void expectConnectSequence(const std::vector<DispatchedMessage>& m, const std::string& subscriptions) {
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0].verb, VERB_SET);
  EXPECT_EQ(m[0].path, "system.connection");
  EXPECT_EQ(m[0].src, 321);
  CJSONPtr login = m[0].body();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(login.get(), "param")),
            R"({"login":{"name":"handlers","connID":321,"version":1}})");

  EXPECT_EQ(m[1].verb, VERB_SET);
  EXPECT_EQ(m[1].path, "system.connection");
  CJSONPtr subs = m[1].body();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(subs.get(), "param")), subscriptions);

  EXPECT_EQ(m[2].verb, VERB_GET);
  EXPECT_EQ(m[2].path, "system");
  CJSONPtr get = m[2].body();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(get.get(), "param")), R"({"objectName":["hvkMasterState"]})");
}

std::string bigNotFrame(size_t valueBytes) {
  NOTMessage big("device.big", "blob", cJSON_CreateString(std::string(valueBytes, 'x').c_str()));
  return big.frame();
}

}  // namespace

TEST(BusClient, LogsInSubscribesAndAsksMasterStateOnEveryConnect) {
  TestDispatcher bus;
  HandlerClient client(bus.port());
  client.addSubscription("route");
  client.setReceiveAll(true);
  ASSERT_EQ(client.connect(), 0);
  EXPECT_TRUE(client.isConnected());

  const std::string subs =
      R"({"subscribeList":[{"path":"device","receiveAll":true},{"path":"route","receiveAll":true}]})";
  ASSERT_TRUE(bus.waitForMessages(3));
  expectConnectSequence(bus.messages(), subs);

  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.waitFor([](auto& all) { return ofConnection(all, 2).size() >= 3; }));
  expectConnectSequence(ofConnection(bus.messages(), 2), subs);
  EXPECT_EQ(countOn(bus, 1), 3u);
}

TEST(BusClient, StartedBeforeTheDispatcherLogsInOnceItListens) {
  TestDispatcher bus(TestDispatcher::Start::Bound);
  HandlerClient client(bus.port());
  EXPECT_EQ(client.connect(), -1);
  EXPECT_FALSE(client.isConnected());

  bus.listen();
  ASSERT_TRUE(bus.waitForMessages(3));
  expectConnectSequence(bus.messages(), R"({"subscribeList":[{"path":"device"}]})");
  EXPECT_EQ(bus.connectionCount(), 1);
}

TEST(BusClient, ServerComesFromATcpPhyOnly) {
  TestDispatcher bus;
  RecordingClient client(1);  // nothing listens on port 1
  const std::string json = R"({"type":"udp","ipAddress":"127.0.0.9","port":)" + std::to_string(bus.port()) + "}";
  std::unique_ptr<ConnectionPointPhy> udp = ConnectionPointPhy::createFromJSON(parseCJSONPtr(json).get());
  ASSERT_NE(udp, nullptr);
  EXPECT_FALSE(client.setServerFromPhy(*udp));
  EXPECT_EQ(client.getHost(), "127.0.0.1");
  EXPECT_EQ(client.getPort(), 1);

  std::unique_ptr<ConnectionPointPhy> tcp = ConnectionPointPhy::createFromJSON(
      parseCJSONPtr(R"({"type":"tcp","ipAddress":"127.0.0.1","port":)" + std::to_string(bus.port()) + "}").get());
  ASSERT_NE(tcp, nullptr);
  EXPECT_TRUE(client.setServerFromPhy(*tcp));
  EXPECT_EQ(client.getPort(), bus.port());
  EXPECT_EQ(client.connect(), 0);
  EXPECT_TRUE(bus.waitForConnection(1));
}

TEST(BusClient, SubscribeSendsOnlyNewPathsAndKeepsThemForTheNextConnect) {
  LogCapture log;
  TestDispatcher bus(TestDispatcher::Start::Bound);
  RecordingClient client(bus.port());
  ASSERT_EQ(client.connect(), -1);

  client.subscribe("early");  // not connected: warned, kept
  EXPECT_TRUE(log.contains("TolkInternalClient::sendMessage - not connected."));
  bus.listen();
  ASSERT_TRUE(bus.waitForMessages(2));

  client.subscribe("early");  // already listed: nothing
  client.subscribe("late");
  ASSERT_TRUE(bus.waitForMessages(3));
  auto m = bus.messages();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(m[1].body().get(), "param")),
            R"({"subscribeList":[{"path":"early"}]})");
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(m[2].body().get(), "param")),
            R"({"subscribeList":[{"path":"late"}]})");

  client.removeSubscription("early");
  EXPECT_EQ(client.getSubscriptions(), std::vector<std::string>{"late"});
}

TEST(BusClient, SendWhileDisconnectedReportsFailure) {
  LogCapture log;
  TestDispatcher bus(TestDispatcher::Start::Bound);
  RecordingClient client(bus.port());
  NOTMessage message("device.x", "v", cJSON_CreateNumber(1));
  EXPECT_EQ(client.sendMessage(message), -1);
  EXPECT_TRUE(log.contains("TolkInternalClient::sendMessage - not connected."));
}

TEST(BusClient, LargeMessageInManySegmentsIsDeliveredOnce) {
  TestDispatcher bus;
  RecordingClient client(bus.port());
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));

  const std::string frame = bigNotFrame(40000);
  for (size_t at = 0; at < frame.size(); at += 700) {
    ASSERT_TRUE(bus.sendRaw(frame.substr(at, 700)));
    std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(bus.send(NOTMessage("device.after", "v", cJSON_CreateNumber(2))));
  ASSERT_TRUE(client.inbox.waitFor(2));

  auto got = client.inbox.items();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "device.big");
  CJSONPtr body = parseCJSONPtr(got[0].bodyText);
  EXPECT_EQ(strlen(cJSON_GetObjectItem(body.get(), "blob")->valuestring), 40000u);
  EXPECT_EQ(got[1].path, "device.after");
}

// Whatever the dispatcher sends ahead of a good frame, the client stays on
// the connection, finds the good frame and delivers only it.
TEST(BusClient, ResynchronisesAfterBadInput) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"garbage", std::string(5000, '#') + "no frame here ;;; 12ab"},
      {"oversized length", "99999999999:" + std::string(300, 'z')},
      {"zero length", "0:"},
      {"bad footer", "11:[\"NOT\",\"x\"]!"},
      {"text without header", "2:ab;"},
      {"binary", std::string("\0\xff\x01:\x80;", 6)},
  };
  TestDispatcher bus;
  RecordingClient client(bus.port());
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bus.sendRaw(c.bytes));
    ASSERT_TRUE(bus.send(NOTMessage(std::string("device.") + c.name, "v", cJSON_CreateNumber(1))));
    ++expected;
    ASSERT_TRUE(client.inbox.waitFor(expected));
    auto got = client.inbox.items();
    ASSERT_EQ(got.size(), expected);
    EXPECT_EQ(got.back().path, std::string("device.") + c.name);
  }
  EXPECT_EQ(bus.connectionCount(), 1);
}

// A frame cut by the hang-up must not swallow the first frame of the next
// connection.
TEST(BusClient, FrameCutByHangUpIsForgottenOnReconnect) {
  TestDispatcher bus;
  RecordingClient client(bus.port());
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));

  ASSERT_TRUE(bus.sendRaw("500:[\"NOT\", \"device.cut\", 0, 0, 0]\n{\"id\":"));
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.send(NOTMessage("device.fresh", "v", cJSON_CreateNumber(1))));
  ASSERT_TRUE(client.inbox.waitFor(1));
  auto got = client.inbox.items();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "device.fresh");
}

TEST(BusClient, AnswersModuleReadyAndAnnouncesItOnce) {
  TestDispatcher bus;
  RecordingClient client(bus.port());
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));
  bus.clearMessages();

  auto ask = [&] {
    GETMessage get("system", std::vector<std::string>{"moduleReady"}, nullptr);
    get.header.src = 9;
    ASSERT_TRUE(bus.send(get));
  };
  ask();
  ASSERT_TRUE(bus.waitForMessages(1));
  client.setModuleReady();
  client.setModuleReady();
  ask();
  // setModuleReady sends before it returns: a wrong second announcement
  // would come before the answer to the second question.
  ASSERT_TRUE(bus.waitFor([](const std::vector<DispatchedMessage>& ms) {
    return std::count_if(ms.begin(), ms.end(), [](const DispatchedMessage& m) { return m.verb == VERB_RSP; }) == 2;
  }));

  auto m = bus.messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].verb, VERB_RSP);
  EXPECT_EQ(m[0].dst, 9);
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(m[0].body().get(), "param")),
            R"({"moduleReady":{"name":"recorder","connID":77,"ready":false}})");
  EXPECT_EQ(m[1].verb, VERB_NOT);
  EXPECT_EQ(m[1].path, "system");
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(m[1].body().get(), "param")),
            R"({"moduleReady":{"name":"recorder","connID":77,"ready":true}})");
  EXPECT_EQ(m[2].verb, VERB_RSP);
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(m[2].body().get(), "param")),
            R"({"moduleReady":{"name":"recorder","connID":77,"ready":true}})");
}

TEST(BusClient, SilentDispatcherGetsFiveKeepalivesThenTheLinkIsDropped) {
  LogCapture log;
  TestDispatcher bus;
  RecordingClient client(bus.port());
  client.setReceiveTimeout(15ms);
  ASSERT_EQ(client.connect(), 0);

  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.waitFor([](auto& all) { return ofConnection(all, 2).size() >= 2; }));
  auto first = ofConnection(bus.messages(), 1);
  ASSERT_EQ(first.size(), 7u);  // login, subscriptions, five keepalives
  for (size_t i = 2; i < first.size(); ++i) EXPECT_TRUE(isKeepalive(first[i])) << i;
  EXPECT_EQ(first[2].src, 77);
  EXPECT_TRUE(log.contains("no response. Closing."));
}

TEST(BusClient, DataAfterTheKeepalivePeriodSendsAKeepalive) {
  struct Case {
    std::chrono::microseconds period;
    bool keepalive;
  };
  for (const Case& c : {Case{0us, true}, Case{std::chrono::hours(1), false}}) {
    SCOPED_TRACE(c.period.count());
    TestDispatcher bus;
    RecordingClient client(bus.port());
    client.setKeepalivePeriod(c.period);
    ASSERT_EQ(client.connect(), 0);
    ASSERT_TRUE(bus.waitForMessages(2));
    // The keepalive due after a read goes out before the next read is taken,
    // so once the second answer is in, the first read's keepalive is in too.
    for (size_t round = 1; round <= 2; ++round) {
      ASSERT_TRUE(bus.send(GETMessage("system", std::vector<std::string>{"moduleReady"}, nullptr)));
      ASSERT_TRUE(bus.waitFor([&](auto& all) {
        size_t answers = 0;
        for (auto& m : all) answers += m.verb == VERB_RSP;
        return answers >= round;
      }));
    }
    size_t keepalives = 0;
    for (auto& m : bus.messages()) keepalives += isKeepalive(m);
    EXPECT_EQ(keepalives > 0, c.keepalive);
  }
}

// The dispatcher stops reading, so the client's socket fills up.
TEST(BusClient, SendToAFullSocketFailsAndStartsAFreshConnection) {
  LogCapture log;
  TestDispatcher bus;
  RecordingClient client(bus.port(), 77, "recorder", 2);
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));
  bus.setReading(false);

  NOTMessage huge("device.huge", "blob", cJSON_CreateString(std::string(16 << 20, 'h').c_str()));
  EXPECT_EQ(client.sendMessage(huge), -1);
  EXPECT_TRUE(log.contains("const TolkInternalClient::sendMessage FAILED after 100 retries (sent "));

  // Half a frame went out; the client starts over on a new connection
  // rather than let the next message be read as its rest.
  bus.setReading(true);
  ASSERT_TRUE(bus.waitForConnection(2, 10000ms));
  ASSERT_TRUE(bus.waitFor([](auto& all) { return ofConnection(all, 2).size() >= 2; }));
  EXPECT_EQ(ofConnection(bus.messages(), 2)[0].path, "system.connection");
}

// A client whose handler holds the queue thread on "device.hold" until the
// test lets it go, noting the thread every message is handled on.
class HoldingClient : public RecordingClient {
 public:
  using RecordingClient::RecordingClient;
  ~HoldingClient() override {
    release();
    close();
  }
  int onMessage(TolkInternalMessage& message) override {
    if (running_.fetch_add(1) != 0) ++overlaps_;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      if (message.getPath() == "device.hold") {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
    }
    const int result = RecordingClient::onMessage(message);
    running_.fetch_sub(1);
    return result;
  }
  // Handlers that started while another still ran.
  int overlaps() const { return overlaps_.load(); }
  bool waitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::vector<std::thread::id> threads_;
  std::atomic<int> running_{0};
  std::atomic<int> overlaps_{0};
};

// While the queue thread is busy the receive thread goes on reading and
// queueing without waking it; the queue thread then takes everything queued,
// a pass at most 100 cells (with the warning) as ever, and handles it all in
// order on its one thread, with no further wake-up.
TEST(BusClient, ReadsQueuedWhileTheHandlerIsBusyAreHandledInOrderWithoutWakeUps) {
  LogCapture log;
  TestDispatcher bus;
  HoldingClient client(bus.port());
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));
  ASSERT_TRUE(bus.send(NOTMessage("device.hold", "v", cJSON_CreateNumber(0))));
  ASSERT_TRUE(client.waitHeld());
  const TolkInternalClient::ReceiveCounts held = client.receiveCounts();

  // Many small frames in one write, then large ones in writes of their own:
  // well over 100 cells of 15,360 bytes wait in the queue.
  constexpr int kSmall = 300;
  constexpr int kLarge = 120;
  std::string burst;
  for (int i = 0; i < kSmall; ++i) burst += NOTMessage("device.small", "n", cJSON_CreateNumber(i)).frame();
  size_t bytes = burst.size();
  ASSERT_TRUE(bus.sendRaw(burst));
  for (int i = 0; i < kLarge; ++i) {
    NOTMessage large("device.large", "n", cJSON_CreateNumber(i));
    cJSON_AddStringToObject(large.getBody(), "blob", std::string(20000, 'x').c_str());
    bytes += large.frame().size();
    ASSERT_TRUE(bus.send(large));
  }
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return client.receiveCounts().bytes >= held.bytes + bytes; }, 20s))
      << "the receive thread stopped reading while the handler was busy";
  EXPECT_EQ(client.receiveCounts().wakeups, held.wakeups);

  client.release();
  ASSERT_TRUE(client.inbox.waitFor(1 + kSmall + kLarge));
  const auto got = client.inbox.items();
  ASSERT_EQ(got.size(), size_t(1 + kSmall + kLarge));
  for (int i = 0; i < kSmall + kLarge; ++i) {
    const Received& m = got[size_t(1 + i)];
    const bool small = i < kSmall;
    ASSERT_EQ(m.path, small ? "device.small" : "device.large") << i;
    CJSONPtr body = parseCJSONPtr(m.bodyText);
    const cJSON* n = cJSON_GetObjectItem(body.get(), "n");
    ASSERT_TRUE(cJSON_IsNumber(n)) << m.bodyText.substr(0, 80);
    ASSERT_EQ(n->valueint, small ? i : i - kSmall);
  }
  const auto threads = client.threads();
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads.front(); }));
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_TRUE(log.contains("Client message loops limit 100 reached. breaking."));
  EXPECT_EQ(client.receiveCounts().wakeups, held.wakeups);
}

// With handling on the receive thread, a read that finds the queue thread
// asleep is handled where it was read, without waking it; a read that comes
// while a handler runs waits, and everything is still handled one message
// at a time and in order.
TEST(BusClient, HandlingOnTheReceiveThreadKeepsOrderAndOneHandlerAtATime) {
  TestDispatcher bus;
  HoldingClient client(bus.port());
  client.setHandleOnReceiveThread(true);
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));
  // One at a time, each handled before the next is sent.
  constexpr int kSingles = 20;
  for (int i = 0; i < kSingles; ++i) {
    ASSERT_TRUE(bus.send(NOTMessage("device.one", "n", cJSON_CreateNumber(i))));
    ASSERT_TRUE(client.inbox.waitFor(size_t(i + 1))) << i;
  }
  const TolkInternalClient::ReceiveCounts singles = client.receiveCounts();
  EXPECT_LT(singles.wakeups, uint64_t(kSingles) / 2) << "reads of an idle client were handed to the queue thread";

  // A handler holding the receive thread: what comes meanwhile waits in the
  // socket and follows in order once it returns.
  ASSERT_TRUE(bus.send(NOTMessage("device.hold", "v", cJSON_CreateNumber(0))));
  ASSERT_TRUE(client.waitHeld());
  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(bus.send(NOTMessage("device.burst", "n", cJSON_CreateNumber(i))));
  client.release();
  ASSERT_TRUE(client.inbox.waitFor(size_t(kSingles + 1 + kBurst)));
  const auto got = client.inbox.items();
  ASSERT_EQ(got.size(), size_t(kSingles + 1 + kBurst));
  for (int i = 0; i < kSingles + 1 + kBurst; ++i) {
    const Received& m = got[size_t(i)];
    const char* path = i < kSingles ? "device.one" : i == kSingles ? "device.hold" : "device.burst";
    ASSERT_EQ(m.path, path) << i;
    if (i == kSingles) continue;
    CJSONPtr body = parseCJSONPtr(m.bodyText);
    const cJSON* n = cJSON_GetObjectItem(body.get(), "n");
    ASSERT_TRUE(cJSON_IsNumber(n)) << m.bodyText;
    ASSERT_EQ(n->valueint, i < kSingles ? i : i - kSingles - 1);
  }
  EXPECT_EQ(client.overlaps(), 0) << "two handlers ran at once";
}

// Held messages go out in the order they were sent: ahead of another
// thread's message sent meanwhile, the rest at the release. A second thread
// cannot hold while one holds, and a hold that ended with a lost connection
// leaves nothing for the next one.
TEST(BusClient, HeldMessagesGoOutInOrderAheadOfOtherThreadsAndAtTheRelease) {
  TestDispatcher bus;
  RecordingClient client(bus.port());
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(bus.waitForMessages(2));
  const auto send = [&](const char* path, int n) {
    NOTMessage message(path, "n", cJSON_CreateNumber(n));
    return client.sendMessage(message);
  };
  client.holdSends();
  client.holdSends();
  ASSERT_EQ(send("device.held", 1), 0);
  ASSERT_EQ(send("device.held", 2), 0);
  std::thread other([&] {
    client.holdSends();  // none: the main thread holds
    EXPECT_EQ(send("device.other", 3), 0);
    client.releaseSends();
  });
  other.join();
  ASSERT_EQ(send("device.held", 4), 0);
  client.releaseSends();  // still held once
  ASSERT_EQ(send("device.held", 5), 0);
  client.releaseSends();
  client.releaseSends();  // no hold: nothing
  ASSERT_TRUE(bus.waitForMessages(7));
  std::vector<std::string> order;
  for (const auto& m : bus.messages()) {
    if (m.path.rfind("device.", 0) == 0) order.push_back(m.path + " " + m.bodyText);
  }
  ASSERT_EQ(order.size(), 5u);
  const char* expected[5] = {"device.held", "device.held", "device.other", "device.held", "device.held"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(order[size_t(i)].substr(0, order[size_t(i)].find(' ')), expected[i]) << i;
    EXPECT_NE(order[size_t(i)].find("\"n\":" + std::to_string(i + 1)), std::string::npos) << order[size_t(i)];
  }

  client.holdSends();
  ASSERT_EQ(send("device.lost", 6), 0);
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.waitFor([](auto& all) { return ofConnection(all, 2).size() >= 2; }));
  client.releaseSends();
  ASSERT_EQ(send("device.after", 7), 0);
  ASSERT_TRUE(bus.waitFor([](auto& all) {
    for (const auto& m : all)
      if (m.path == "device.after") return true;
    return false;
  }));
  for (const auto& m : bus.messages()) EXPECT_NE(m.path, "device.lost") << "a held message crossed to a new connection";
}

// Neither a blocked receive nor a long reconnect period holds up close().
TEST(BusClient, CloseReturnsPromptly) {
  struct Case {
    const char* name;
    TestDispatcher::Start start;
  };
  for (const Case& c : {Case{"blocked in receive", TestDispatcher::Start::Listening},
                        Case{"waiting to reconnect", TestDispatcher::Start::Bound}}) {
    SCOPED_TRACE(c.name);
    TestDispatcher bus(c.start);
    RecordingClient client(bus.port());
    client.setReconnectPeriod(std::chrono::hours(1));
    client.connect();
    if (c.start == TestDispatcher::Start::Listening) {
      ASSERT_TRUE(bus.waitForMessages(2));
    }
    std::this_thread::sleep_for(20ms);  // let the receive thread block

    std::thread waiter([&] { client.waitTillComplete(); });
    const auto before = std::chrono::steady_clock::now();
    client.disconnect();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.getSocket(), -1);
  }
}

TEST(BusClient, UnresolvableHostIsRetriedNotFatal) {
  LogCapture log;
  RecordingClient client(1, 77, "recorder", TolkInternalClient::kDefaultSendRetries, "");
  EXPECT_EQ(client.connect(), -1);
  EXPECT_TRUE(log.contains("getaddrinfo: "));
  client.close();
}

namespace {

size_t linesWith(const LogCapture& log, const std::string& fragment) {
  const auto lines = log.lines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

}  // namespace

// Attempts every 20 ms for 2.5 s against a report period of 1 s: the first
// failure is said at once, naming where the bus was looked for and why, two
// reminders follow, and the return is said once; reaching it at once says
// nothing.
TEST(BusReachReport, SaysTheFirstFailureThenAtItsPeriodAndTheReturnOnce) {
  LogCapture log;
  BusReachReport report;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  report.setClock([&now] { return now; });
  report.setReportPeriod(1s);
  report.reached("127.0.0.1:15000");
  for (int attempt = 0; attempt < 125; ++attempt) {
    report.failed("127.0.0.1:15000", "Connection refused", 20ms);
    now += 20ms;
  }
  report.reached("127.0.0.1:15000");
  report.reached("127.0.0.1:15000");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "cannot reach the bus at 127.0.0.1:15000 (Connection refused); trying again every 1 s\n",
                             "still cannot reach the bus at 127.0.0.1:15000 (Connection refused) after 1 s\n",
                             "still cannot reach the bus at 127.0.0.1:15000 (Connection refused) after 2 s\n",
                             "reached the bus at 127.0.0.1:15000 after 2 s\n"}));
}

// The client says so from its first attempt, and once it is in, nothing more
// is said about the bus while it stays connected.
TEST(BusClient, AnUnreachableBusIsSaidWithWhereItWasLookedForAndItsReturnOnce) {
  LogCapture log;
  TestDispatcher bus(TestDispatcher::Start::Bound);
  HandlerClient client(bus.port());
  const std::string where = "127.0.0.1:" + std::to_string(bus.port());
  EXPECT_EQ(client.connect(), -1);
  EXPECT_EQ(linesWith(log, "cannot reach the bus at " + where + " ("), 1u) << "the first attempt is not said";

  bus.listen();
  ASSERT_TRUE(bus.waitForMessages(3));
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return linesWith(log, "reached the bus at " + where) == 1; }));
  // A round trip while connected (the dispatcher drops and the client comes
  // back at once) says nothing about reaching it.
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.waitFor([](auto& all) { return ofConnection(all, 2).size() >= 3; }));
  EXPECT_EQ(linesWith(log, "the bus at "), 2u);
}
