// The asynchronous bus client against a peer that speaks the bus framing:
// login and subscriptions first, keepalives, moduleReady, master state, and
// the connection states it reports across a restart of the peer.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/AsyncTolkInternalClient.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/testing/LoopThread.h"
#include "common/testing/TestDispatcher.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using qmx::AsyncTolkInternalClient;
using zorvix::testkit::DispatchedMessage;
using zorvix::testkit::LoopThread;
using zorvix::testkit::TestDispatcher;
using zorvix::testkit::waitUntil;

namespace {

// A message as the peer would send it.
TolkInternalMessage fromText(const std::string& text) {
  // The texts passed in are a header line, which is a JSON array of verb, path, source and two
  // more numbers, then a newline and the body. The third element is the source: the query sent
  // with 5 below is answered to destination 5.
  return TolkInternalMessage(std::vector<char>(text.begin(), text.end()));
}

// Parsed and printed again, so the checks don't depend on the spacing of the text on the wire.
std::string bodyOf(const DispatchedMessage& m) { return jsonToString(m.body()); }

// The client on a loop thread of its own, with everything it reports recorded.
class ClientRig {
 public:
  ClientRig(int port, int32_t connID = 8) : client(loop_.io, "127.0.0.1", port, "statewarden", connID) {
    client.tcp().setReconnectPeriod(20ms);
    client.setStateCallback([this](AsyncTolkInternalClient::ConnectionState s, const std::string& reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The state goes in as its number, so a successful connection reads "1 connect OK" and a
      // loss starts with 0.
      states_.push_back(std::to_string(s) + " " + reason);
    });
    client.setMessageCallback([this](TolkInternalMessage& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(m.getPath());
    });
  }
  ~ClientRig() {
    run([this] { client.disconnect(); });
    // The callbacks use mutex_ and the vectors, which are declared after client and so destroyed
    // before it; the loop must have stopped by then.
    loop_.stop();  // before the client goes
  }
  template <typename F>
  void run(F fn) {
    // The tests pass lambdas that capture locals by reference and read the results right after, so
    // they count on call() returning once fn is done.
    loop_.call(fn);
  }
  std::vector<std::string> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  // Declared before client, which is built on loop_.io and must be destroyed first.
  LoopThread loop_;

 public:
  AsyncTolkInternalClient client;

 private:
  std::mutex mutex_;
  std::vector<std::string> states_;
  std::vector<std::string> received_;
};

}  // namespace

TEST(AsyncTolkInternalClient, LogsInThenSubscribesThenExchangesMessages) {
  TestDispatcher server;
  ClientRig rig(server.port());
  rig.run([&] {
    // Added before the connection exists, so both go out in one subscription message after the
    // login, in the order added.
    rig.client.addSubscription("system");
    rig.client.addSubscription("remote.system");
    rig.client.connectToTolkInternal();
  });
  ASSERT_TRUE(server.waitForMessages(2));
  auto messages = server.messages();
  EXPECT_EQ(messages[0].verbText(), "SET");
  EXPECT_EQ(messages[0].path, "system.connection");
  EXPECT_EQ(messages[0].src, 8);
  EXPECT_NE(bodyOf(messages[0]).find("\"param\":{\"login\":{\"name\":\"statewarden\",\"connID\":8,\"version\":1}}"),
            std::string::npos);
  EXPECT_NE(bodyOf(messages[1]).find("\"subscribeList\":[{\"path\":\"system\"},{\"path\":\"remote.system\"}]"),
            std::string::npos);
  EXPECT_EQ(rig.states(), std::vector<std::string>{"1 connect OK"});

  // A new subscription is sent at once, an old one is not sent again.
  rig.run([&] {
    rig.client.subscribe("device");
    rig.client.subscribe("system");
  });
  ASSERT_TRUE(server.waitForMessages(3));
  // Index 2 follows the login and the first subscription, and its list holds "device" alone
  // because "system" was added earlier.
  EXPECT_NE(bodyOf(server.messages()[2]).find("\"subscribeList\":[{\"path\":\"device\"}]"), std::string::npos);

  // Sends may come from another thread; the source is stamped.
  NOTMessage note = NOTMessage::makeParam("system", "frameName", cJSON_CreateString("A"));
  rig.client.sendMessage(note);
  ASSERT_TRUE(server.waitForMessages(4));
  EXPECT_EQ(server.messages()[3].src, 8);

  server.send(fromText("[\"NOT\", \"device\", 1, 0, 0]\n{\"id\":\"x\"}"));
  // A well-formed frame, 21 being the length of its text, whose content is no message. The client
  // must skip it and stay connected, so that the message after it still arrives.
  server.sendRaw("21:this is not a message;");
  server.send(fromText("[\"NOT\", \"system\", 1, 0, 0]\n{\"id\":\"y\"}"));
  ASSERT_TRUE(waitUntil([&] { return rig.received().size() == 2; }));
  EXPECT_EQ(rig.received(), (std::vector<std::string>{"device", "system"}));
}

TEST(AsyncTolkInternalClient, AnswersModuleReadyAndAnnouncesItOnce) {
  TestDispatcher server;
  ClientRig rig(server.port());
  rig.run([&] { rig.client.connectToTolkInternal(); });
  // No subscription was added, yet a second message follows the login, so the first answer is at
  // index 2.
  ASSERT_TRUE(server.waitForMessages(2));
  const std::string query =
      "[\"GET\", \"system\", 5, 0, 0]\n{\"id\":\"q1\",\"param\":{\"objectName\":[\"moduleReady\"]}}";
  server.send(fromText(query));
  ASSERT_TRUE(server.waitForMessages(3));
  rig.run([&] {
    rig.client.setModuleReady();
    rig.client.setModuleReady();
  });
  server.send(fromText(query));
  // Both announcements were queued before the second question came: a wrong
  // second one would arrive before its answer.
  ASSERT_TRUE(server.waitFor([](const std::vector<DispatchedMessage>& ms) {
    return std::count_if(ms.begin(), ms.end(), [](const DispatchedMessage& m) { return m.verb == VERB_RSP; }) == 2;
  }));
  const auto messages = server.messages();
  // Login, the message after it, first answer, announcement, second answer. A repeated
  // announcement would make six.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[2].verbText(), "RSP");
  EXPECT_EQ(messages[2].dst, 5);
  EXPECT_EQ(bodyOf(messages[2]),
            "{\"id\":\"q1\",\"statusCode\":200,\"statusMsg\":\"OK\",\"param\":{\"moduleReady\":{\"name\":"
            "\"statewarden\",\"connID\":8,\"ready\":false}}}");
  EXPECT_EQ(messages[3].verbText(), "NOT");
  EXPECT_NE(bodyOf(messages[3]).find("\"param\":{\"moduleReady\":{\"name\":\"statewarden\",\"connID\":8,\"ready\":true}}"),
            std::string::npos);
  EXPECT_NE(bodyOf(messages[4]).find("\"ready\":true"), std::string::npos);
}

TEST(AsyncTolkInternalClient, FollowsTheMasterStateAndAnswersWithTheCallbacksVerdict) {
  TestDispatcher server;
  ClientRig rig(server.port());
  std::vector<bool> asked;
  rig.run([&] {
    rig.client.setStandbyCallback([&](bool standby) {
      asked.push_back(standby);
      return standby ? 1 : 0;  // refuses standby
    });
    rig.client.connectToTolkInternal();
  });
  ASSERT_TRUE(server.waitForMessages(2));
  // The client counts as standby before it has been told any state.
  EXPECT_TRUE(rig.client.isStandby());
  // The callback returns 1 for standby, so this gets status 400; the active state in the next
  // message gets 0 and so 200, although it comes as an RSP.
  server.send(fromText("[\"SET\", \"system\", 3, 0, 0]\n{\"id\":\"s1\",\"param\":{\"hvkMasterState\":\"standby\"}}"));
  server.send(fromText("[\"RSP\", \"system\", 3, 0, 0]\n{\"id\":\"s2\",\"param\":{\"hvkMasterState\":\"active\"}}"));
  // The state is a number here, not a string: the callback isn't asked and no answer is expected,
  // but the message still reaches the message callback.
  server.send(fromText("[\"SET\", \"system\", 3, 0, 0]\n{\"id\":\"s3\",\"param\":{\"hvkMasterState\":1}}"));
  ASSERT_TRUE(server.waitForMessages(4));
  ASSERT_TRUE(waitUntil([&] { return rig.received().size() == 3; }));  // all three reach the owner too
  const auto messages = server.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_NE(bodyOf(messages[2]).find("\"id\":\"s1\",\"requestCommand\":\"SET\",\"statusCode\":400"),
            std::string::npos);
  EXPECT_NE(bodyOf(messages[3]).find("\"id\":\"s2\",\"requestCommand\":\"RSP\",\"statusCode\":200"),
            std::string::npos);
  // Read on the loop thread, where the standby callback fills it.
  rig.run([&] { EXPECT_EQ(asked, (std::vector<bool>{true, false})); });
  EXPECT_FALSE(rig.client.isStandby());
}

TEST(AsyncTolkInternalClient, ReportsTheDropAndLogsInAgainOnTheNextConnection) {
  TestDispatcher server;
  ClientRig rig(server.port());
  rig.run([&] {
    rig.client.addSubscription("system");
    rig.client.connectToTolkInternal();
  });
  ASSERT_TRUE(server.waitForMessages(2));
  // Empties the list so that the next two messages are those of the new connection; the server's
  // connection number goes on counting.
  server.clearMessages();
  server.dropConnection();
  ASSERT_TRUE(server.waitForMessages(2));
  const auto messages = server.messages();
  EXPECT_EQ(messages[0].connection, 2);
  EXPECT_NE(bodyOf(messages[0]).find("\"login\""), std::string::npos);
  // The client kept its subscription over the drop; the test does not add it again.
  EXPECT_NE(bodyOf(messages[1]).find("\"subscribeList\":[{\"path\":\"system\"}]"), std::string::npos);
  // Waits for the second connect to be recorded, so that the disconnect below comes fourth in the
  // list.
  ASSERT_TRUE(waitUntil([&] { return rig.states().size() == 3; }));
  rig.run([&] { rig.client.disconnect(); });
  EXPECT_EQ(rig.states(), (std::vector<std::string>{"1 connect OK", "0 read error", "1 connect OK", "0 disconnect"}));
}

TEST(AsyncTolkInternalClient, SendsKeepalivesAndDropsASilentDispatcher) {
  TestDispatcher server;  // never answers
  ClientRig rig(server.port());
  rig.run([&] {
    rig.client.setHeartbeatPeriod(10ms);
    // Eight heartbeat periods fit in the idle period, so keepalives normally go out before the
    // silence is taken for a loss.
    rig.client.tcp().setIdlePeriod(80ms);
    rig.client.connectToTolkInternal();
  });
  // The first keepalive: on a busy machine the silent dispatcher may be
  // dropped, and dialled again with a new login, before it goes out.
  const auto isKeepalive = [](const DispatchedMessage& m) { return m.verb == VERB_SET && m.path.empty(); };
  ASSERT_TRUE(server.waitFor([&](const std::vector<DispatchedMessage>& all) {
    return std::any_of(all.begin(), all.end(), isKeepalive);
  }));
  const auto all = server.messages();
  const auto first = std::find_if(all.begin(), all.end(), isKeepalive);
  ASSERT_NE(first, all.end());
  const DispatchedMessage keepalive = *first;
  // The range ends before the first keepalive, and the connection must match, since a login on an
  // earlier connection would prove nothing.
  EXPECT_TRUE(std::any_of(all.begin(), first, [&](const DispatchedMessage& m) {
    return m.connection == keepalive.connection && m.path == "system.connection";
  })) << "a keepalive before the login";
  CJSONPtr body = keepalive.body();
  ASSERT_EQ(cJSON_GetArraySize(body.get()), 1);
  EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(body.get(), "id")));
  // At least three, not exactly three: the silent server can be dropped and dialled again more
  // than once, so the list may grow while its first entries stay.
  ASSERT_TRUE(waitUntil([&] { return rig.states().size() >= 3; }));
  const auto states = rig.states();
  EXPECT_EQ(states[1], "0 no resp timeout");
  EXPECT_EQ(states[2], "1 connect OK");
}
