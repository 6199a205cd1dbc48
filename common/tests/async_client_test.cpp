// The asynchronous bus client against a peer that speaks the bus framing:
// login and subscriptions first, keepalives, moduleReady, master state, and
// the connection states it reports across a restart of the peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/AsyncTolkInternalClient.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/tests/AsyncTestServer.h"

using namespace std::chrono_literals;
using qmx::AsyncTolkInternalClient;
using zorvix::testkit::AsyncTestServer;
using zorvix::testkit::waitUntil;

namespace {

// A received frame as a message.
TolkInternalMessage parse(const std::string& text) { return TolkInternalMessage(std::vector<char>(text.begin(), text.end())); }

std::string bodyOf(const std::string& text) {
  TolkInternalMessage m = parse(text);
  return jsonToString(m.getBody());
}

// The client on a loop thread of its own, with everything it reports recorded.
class ClientRig {
 public:
  ClientRig(int port, int32_t connID = 8)
      : guard_(asio::make_work_guard(io)), client(io, "127.0.0.1", port, "statewarden", connID) {
    client.tcp().setReconnectPeriod(20ms);
    client.setStateCallback([this](AsyncTolkInternalClient::ConnectionState s, const std::string& reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(std::to_string(s) + " " + reason);
    });
    client.setMessageCallback([this](TolkInternalMessage& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(m.getPath());
    });
    thread_ = std::thread([this] { io.run(); });
  }
  ~ClientRig() {
    run([this] { client.disconnect(); });
    guard_.reset();
    io.stop();
    thread_.join();
  }
  template <typename F>
  void run(F fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::vector<std::string> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;

 public:
  AsyncTolkInternalClient client;

 private:
  std::mutex mutex_;
  std::vector<std::string> states_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace

TEST(AsyncTolkInternalClient, LogsInThenSubscribesThenExchangesMessages) {
  AsyncTestServer server;
  ClientRig rig(server.port());
  rig.run([&] {
    rig.client.addSubscription("system");
    rig.client.addSubscription("remote.system");
    rig.client.connectToTolkInternal();
  });
  ASSERT_TRUE(server.waitForFrames(2));
  auto frames = server.frames();
  EXPECT_EQ(parse(frames[0]).header.toString(), "[\"SET\", \"system.connection\", 8, 0, 0]\n");
  EXPECT_NE(bodyOf(frames[0]).find("\"param\":{\"login\":{\"name\":\"statewarden\",\"connID\":8,\"version\":1}}"),
            std::string::npos);
  EXPECT_NE(bodyOf(frames[1]).find("\"subscribeList\":[{\"path\":\"system\"},{\"path\":\"remote.system\"}]"),
            std::string::npos);
  EXPECT_EQ(rig.states(), std::vector<std::string>{"1 connect OK"});

  // A new subscription is sent at once, an old one is not sent again.
  rig.run([&] {
    rig.client.subscribe("device");
    rig.client.subscribe("system");
  });
  ASSERT_TRUE(server.waitForFrames(3));
  EXPECT_NE(bodyOf(server.frames()[2]).find("\"subscribeList\":[{\"path\":\"device\"}]"), std::string::npos);

  // Sends may come from another thread; the source is stamped.
  NOTMessage note = NOTMessage::makeParam("system", "frameName", cJSON_CreateString("A"));
  rig.client.sendMessage(note);
  ASSERT_TRUE(server.waitForFrames(4));
  EXPECT_EQ(parse(server.frames()[3]).header.src, 8);

  server.sendFrame("[\"NOT\", \"device\", 1, 0, 0]\n{\"id\":\"x\"}");
  server.sendFrame("this is not a message");
  server.sendFrame("[\"NOT\", \"system\", 1, 0, 0]\n{\"id\":\"y\"}");
  ASSERT_TRUE(waitUntil([&] { return rig.received().size() == 2; }));
  EXPECT_EQ(rig.received(), (std::vector<std::string>{"device", "system"}));
}

TEST(AsyncTolkInternalClient, AnswersModuleReadyAndAnnouncesItOnce) {
  AsyncTestServer server;
  ClientRig rig(server.port());
  rig.run([&] { rig.client.connectToTolkInternal(); });
  ASSERT_TRUE(server.waitForFrames(2));
  const std::string query = "[\"GET\", \"system\", 5, 0, 0]\n{\"id\":\"q1\",\"param\":{\"objectName\":[\"moduleReady\"]}}";
  server.sendFrame(query);
  ASSERT_TRUE(server.waitForFrames(3));
  rig.run([&] {
    rig.client.setModuleReady();
    rig.client.setModuleReady();
  });
  server.sendFrame(query);
  ASSERT_TRUE(server.waitForFrames(5));
  std::this_thread::sleep_for(30ms);
  const auto frames = server.frames();
  ASSERT_EQ(frames.size(), 5u);
  TolkInternalMessage first = parse(frames[2]);
  EXPECT_EQ(first.getVerb(), VERB_RSP);
  EXPECT_EQ(first.getDst(), 5);
  EXPECT_EQ(jsonToString(first.getBody()),
            "{\"id\":\"q1\",\"statusCode\":200,\"statusMsg\":\"OK\",\"param\":{\"moduleReady\":{\"name\":"
            "\"statewarden\",\"connID\":8,\"ready\":false}}}");
  TolkInternalMessage announce = parse(frames[3]);
  EXPECT_EQ(announce.getVerb(), VERB_NOT);
  EXPECT_NE(jsonToString(announce.getBody()).find("\"param\":{\"moduleReady\":{\"name\":\"statewarden\",\"connID\":8,\"ready\":true}}"),
            std::string::npos);
  EXPECT_NE(bodyOf(frames[4]).find("\"ready\":true"), std::string::npos);
}

TEST(AsyncTolkInternalClient, FollowsTheMasterStateAndAnswersWithTheCallbacksVerdict) {
  AsyncTestServer server;
  ClientRig rig(server.port());
  std::vector<bool> asked;
  rig.run([&] {
    rig.client.setStandbyCallback([&](bool standby) {
      asked.push_back(standby);
      return standby ? 1 : 0;  // refuses standby
    });
    rig.client.connectToTolkInternal();
  });
  ASSERT_TRUE(server.waitForFrames(2));
  EXPECT_TRUE(rig.client.isStandby());
  server.sendFrame("[\"SET\", \"system\", 3, 0, 0]\n{\"id\":\"s1\",\"param\":{\"hvkMasterState\":\"standby\"}}");
  server.sendFrame("[\"RSP\", \"system\", 3, 0, 0]\n{\"id\":\"s2\",\"param\":{\"hvkMasterState\":\"active\"}}");
  server.sendFrame("[\"SET\", \"system\", 3, 0, 0]\n{\"id\":\"s3\",\"param\":{\"hvkMasterState\":1}}");
  ASSERT_TRUE(server.waitForFrames(4));
  ASSERT_TRUE(waitUntil([&] { return rig.received().size() == 3; }));  // all three reach the owner too
  const auto frames = server.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_NE(bodyOf(frames[2]).find("\"id\":\"s1\",\"requestCommand\":\"SET\",\"statusCode\":400"), std::string::npos);
  EXPECT_NE(bodyOf(frames[3]).find("\"id\":\"s2\",\"requestCommand\":\"RSP\",\"statusCode\":200"), std::string::npos);
  rig.run([&] { EXPECT_EQ(asked, (std::vector<bool>{true, false})); });
  EXPECT_FALSE(rig.client.isStandby());
}

TEST(AsyncTolkInternalClient, ReportsTheDropAndLogsInAgainAfterARestart) {
  AsyncTestServer server;
  const int port = server.port();
  ClientRig rig(port);
  rig.run([&] {
    rig.client.addSubscription("system");
    rig.client.connectToTolkInternal();
  });
  ASSERT_TRUE(server.waitForFrames(2));
  server.stop();
  ASSERT_TRUE(waitUntil([&] { return rig.states().size() == 2; }));
  EXPECT_EQ(rig.client.state(), AsyncTolkInternalClient::DISCONNECTED);
  server.clearFrames();
  server.start(port);
  ASSERT_TRUE(server.waitForFrames(2));
  const auto frames = server.frames();
  EXPECT_NE(bodyOf(frames[0]).find("\"login\""), std::string::npos);
  EXPECT_NE(bodyOf(frames[1]).find("\"subscribeList\":[{\"path\":\"system\"}]"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return rig.states().size() == 3; }));
  rig.run([&] { rig.client.disconnect(); });
  EXPECT_EQ(rig.states(), (std::vector<std::string>{"1 connect OK", "0 read error", "1 connect OK", "0 disconnect"}));
}

TEST(AsyncTolkInternalClient, SendsKeepalivesAndDropsASilentDispatcher) {
  AsyncTestServer server;  // never answers
  ClientRig rig(server.port());
  rig.run([&] {
    rig.client.setHeartbeatPeriod(10ms);
    rig.client.tcp().setIdlePeriod(80ms);
    rig.client.connectToTolkInternal();
  });
  ASSERT_TRUE(server.waitForFrames(5));
  TolkInternalMessage keepalive = parse(server.frames()[2]);
  EXPECT_EQ(keepalive.getVerb(), VERB_SET);
  EXPECT_EQ(keepalive.getPath(), "");
  cJSON* body = keepalive.getBody();
  ASSERT_EQ(cJSON_GetArraySize(body), 1);
  EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(body, "id")));
  ASSERT_TRUE(waitUntil([&] { return rig.states().size() >= 3; }));
  const auto states = rig.states();
  EXPECT_EQ(states[1], "0 no resp timeout");
  EXPECT_EQ(states[2], "1 connect OK");
}
