// The protocol-handler client: every message offered to every handler in
// order, the answer-once rule, the master state and the login's interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "common/testing/TestDispatcher.h"
#include "common/tests/bus_client_support.h"

using namespace std::chrono_literals;
using bustest::HandlerClient;
using bustest::ScriptedHandler;
using zorvix::testkit::DispatchedMessage;
using zorvix::testkit::TestDispatcher;

namespace {

// Runs a HandlerClient against a TestDispatcher and checks what it sends back and what its
// handlers are offered. The fixture registers two scripted handlers, connects and discards the
// connect sequence, so each fixture test starts with an empty message list. Messages go in through
// the bus, handlers note them in a shared log guarded by logMutex, and exchange() gathers the
// answers by sending a probe behind the message. The last test needs no connection and looks only
// at the login parameter.
bool onPath(TolkInternalMessage& m, const char* prefix) { return m.getPath().rfind(prefix, 0) == 0; }

// A client with handlers A and B, connected and past its connect sequence.
class HandlerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A takes "device.*" and "notify.*", answering "device.*" once;
    // B takes "device.*" and answers once; neither takes "ignored.*".
    auto a = std::make_unique<ScriptedHandler>("A", logMutex, log, [](TolkInternalMessage& m) {
      // A is built without the trailing answer count that B gets, and the expectations below show
      // no answer from A itself for a "device." path.
      return onPath(m, "device.") || onPath(m, "notify.") || onPath(m, "silent.");
    });
    // The trailing 1 is what makes B answer each message it takes, including the probe that
    // exchange() relies on.
    auto b = std::make_unique<ScriptedHandler>("B", logMutex, log,
                                               [](TolkInternalMessage& m) { return onPath(m, "device."); }, 1);
    // One entry from A and two from B let the login test see both the handler order and the
    // merging into a single flat array.
    a->interfaces = [] { return parseCJSONPtr(R"([{"name":"a"}])"); };
    b->interfaces = [] { return parseCJSONPtr(R"([{"name":"b1"},{"name":"b2"}])"); };
    client.addProtocolHandler(std::move(a));
    client.addProtocolHandler(std::move(b));
    ASSERT_EQ(client.connect(), 0);
    // The connect sequence is three messages. They must be in before the clear, or a late one
    // would be counted as an answer in a test.
    ASSERT_TRUE(bus.waitForMessages(3));
    bus.clearMessages();
  }

  // Sends the message, then a probe that only B answers: the client handles
  // messages in order, so once the probe's answer is in, everything the
  // message caused is in too. Returns what the message caused.
  std::vector<DispatchedMessage> exchange(TolkInternalMessage&& message, size_t answers) {
    // An answer is addressed to the source of its request, so 40 comes back as dst.
    message.header.src = 40;
    EXPECT_TRUE(bus.send(message));
    EXPECT_TRUE(bus.send(SETMessage("device.probe", cJSON_CreateObject())));
    // A surplus answer arrives ahead of the probe's. With 0 expected and one sent, the list then
    // either ends in something other than "answer.B" or holds two entries, and a check below
    // fails.
    EXPECT_TRUE(bus.waitForMessages(answers + 1));
    auto all = bus.messages();
    bus.clearMessages();
    EXPECT_EQ(all.size(), answers + 1);
    // ASSERT macros return void and cannot be used in a function with a result, hence ADD_FAILURE
    // and an explicit return. The empty check comes first because back() on an empty vector is
    // undefined.
    if (all.empty() || all.back().path != "answer.B") {
      ADD_FAILURE() << "the probe's answer is not last";
      return all;
    }
    all.pop_back();
    return all;
  }

  // Copies and clears under one lock, so an entry added by the client's thread cannot fall between
  // the two steps. After exchange() the log also holds the probe's entries.
  std::vector<std::string> takeLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    auto out = log;
    log.clear();
    return out;
  }

  // Members are destroyed in reverse order: the client goes first, while the log and mutex its
  // handlers refer to still exist. The bus must precede the client, which is initialised with its
  // port.
  TestDispatcher bus;
  std::mutex logMutex;
  ScriptedHandler::Log log;
  HandlerClient client{bus.port()};
};

TEST_F(HandlerClientTest, EveryHandlerSeesEveryMessageAndClaimedOnesAreAnsweredOnce) {
  struct Case {
    const char* name;
    unsigned verb;
    std::string path;
    std::vector<std::string> answers;  // "path verb" of what comes back
  };
  // For "device.x" B's own NOT is the whole answer. For "notify.y" only A takes the message and
  // stays silent, so the client supplies an RSP on the same path. A message nobody takes stays
  // unanswered.
  const Case cases[] = {
      {"both answer", VERB_SET, "device.x", {"answer.B NOT"}},
      {"taken without answers", VERB_NOT, "notify.y", {"notify.y RSP"}},
      {"taken by nobody", VERB_SET, "ignored.z", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops connection events and the previous case's entries, so that offered[0] belongs to this
    // case.
    takeLog();
    auto got = exchange(TolkInternalMessage(c.verb, c.path), c.answers.size());
    ASSERT_EQ(got.size(), c.answers.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path + " " + got[i].verbText(), c.answers[i]);
      // 321 is the client's own connection ID, the same number the login carries as connID.
      EXPECT_EQ(got[i].src, 321);
    }
    // Handlers in registration order, A offered the message even when it took it.
    auto offered = takeLog();
    // More than two entries are normal, since the probe is logged behind the message.
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], "A:" + c.path);
    EXPECT_EQ(offered[1], "B:" + c.path);
  }
}

TEST_F(HandlerClientTest, AnswersOfTwoHandlersGoOutInHandlerOrderWithoutA200) {
  // With B still registered, each message would also bring an "answer.B", giving six messages
  // instead of four.
  client.clearProtocolHandlers();
  for (const char* name : {"first", "second"}) {
    client.addProtocolHandler(std::make_unique<ScriptedHandler>(
        name, logMutex, log, [](TolkInternalMessage&) { return true; }, 1));
  }
  // Twice: messages are handled in order, so a wrong extra answer to the
  // first would come before the answers to the second.
  ASSERT_TRUE(bus.send(SETMessage("device.router", cJSON_CreateObject())));
  ASSERT_TRUE(bus.send(SETMessage("device.router", cJSON_CreateObject())));
  ASSERT_TRUE(bus.waitForMessages(4));
  auto got = bus.messages();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].path, "answer.first");
  EXPECT_EQ(got[1].path, "answer.second");
  EXPECT_EQ(got[2].path, "answer.first");
  EXPECT_EQ(got[3].path, "answer.second");
}

TEST_F(HandlerClientTest, NotTakenWithoutAnswersGetsRsp200ForTheNot) {
  NOTMessage note("notify.state", "v", cJSON_CreateNumber(3));
  note.header.src = 40;
  // Read before sending, because the answer must echo this ID.
  const std::string id = note.getUniqueID();
  ASSERT_TRUE(bus.send(note));
  ASSERT_TRUE(bus.waitForMessages(1));
  auto rsp = bus.messages()[0];
  EXPECT_EQ(rsp.verb, VERB_RSP);
  EXPECT_EQ(rsp.path, "notify.state");
  EXPECT_EQ(rsp.dst, 40);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(rsp.bodyText, R"({"id":")" + id + R"(","requestCommand":"NOT","statusCode":200,"statusMsg":"OK"})");
}

TEST_F(HandlerClientTest, MasterStateGoesToSetStandby) {
  struct Case {
    const char* name;
    unsigned verb;
    const char* param;
    bool refuse;
    std::vector<bool> standbyCalls;
    int status;               // 0: not answered by the client itself
    bool reachesHandlers;
  };
  // Only a string value is handled by the client itself, in a SET or an RSP alike. A refusal still
  // shows the setStandby call and turns 200 into 400. The number 1 goes on to the handlers, and as
  // neither takes "system", no answer follows.
  const Case cases[] = {
      {"standby", VERB_SET, R"({"hvkMasterState":"standby"})", false, {true}, 200, false},
      {"active", VERB_SET, R"({"hvkMasterState":"active"})", false, {false}, 200, false},
      {"refused", VERB_SET, R"({"hvkMasterState":"standby"})", true, {true}, 400, false},
      {"in an RSP", VERB_RSP, R"({"hvkMasterState":"active"})", false, {false}, 200, false},
      {"numeric", VERB_SET, R"({"hvkMasterState":1})", false, {}, 0, true},
      {"other parameter", VERB_SET, R"({"somethingElse":"standby"})", false, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The list is filled while the client handles a message, so it is touched only under the
      // client's mutex. The inner block releases the lock before the exchange starts.
      std::lock_guard<std::mutex> lock(client.mutex);
      client.standbyCalls.clear();
    }
    // Set in every case, so the refusal in the third does not carry over to the fourth.
    client.refuseStandby = c.refuse;
    takeLog();
    // release() keeps the temporary smart pointer from freeing the tree that the message is given.
    auto got = exchange(TolkInternalMessage(c.verb, "system", parseCJSONPtr(
                                                                   std::string(R"({"param":)") + c.param + "}")
                                                                   .release()),
                        c.status ? 1 : 0);
    if (c.status) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].verb, VERB_RSP);
      CJSONPtr body = got[0].body();
      EXPECT_EQ(cJSON_GetObjectItem(body.get(), "statusCode")->valueint, c.status);
    }
    {
      std::lock_guard<std::mutex> lock(client.mutex);
      EXPECT_EQ(client.standbyCalls, c.standbyCalls);
    }
    auto offered = takeLog();
    // True on both sides when A saw the message once, false on both when the client kept it to
    // itself. The probe has another path and is not counted.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "A:system") == 1, c.reachesHandlers);
  }
}

TEST_F(HandlerClientTest, HandlersHearConnectionChangesAndTheLoginCarriesTheirInterfaces) {
  // Removes what the first connection logged, leaving only the drop and the reconnect.
  takeLog();
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.waitForMessages(3));
  // SetUp cleared the first connection's messages, so index 0 is the login of the second one.
  auto login = bus.messages()[0].body();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(login.get(), "param")),
            R"({"login":{"name":"handlers","connID":321,"version":1},)"
            R"("interface":[{"name":"a"},{"name":"b1"},{"name":"b2"}]})");
  auto events = takeLog();
  std::vector<std::string> changes;
  for (auto& e : events)
    if (e.find(":up") != std::string::npos || e.find(":down") != std::string::npos) changes.push_back(e);
  // Both handlers hear of the loss before either hears of the new connection, each time in
  // registration order.
  EXPECT_EQ(changes, (std::vector<std::string>{"A:down", "B:down", "A:up", "B:up"}));
}

TEST_F(HandlerClientTest, AHandlerMayWalkTheHandlerListDuringADispatch) {
  int walked = 0;
  auto walker = std::make_unique<ScriptedHandler>("W", logMutex, log, [](TolkInternalMessage&) { return false; });
  // Walks the list from inside a handler's callback, while the client is itself going through its
  // handlers. A list lock that the same thread could not take again would hang here.
  walker->onMessage = [&](TolkInternalMessage&) {
    client.forEachProtocolHandler([&](ITolkaInternalProtocolHandler&) { ++walked; });
  };
  client.addProtocolHandler(std::move(walker));
  exchange(SETMessage("ignored.walk", cJSON_CreateObject()), 0);
  // One walk visits A, B and W, which makes 3. The probe is offered to W too and can add another
  // 3, so the count is a minimum.
  EXPECT_GE(walked, 3);
}

TEST(ProtocolHandlerLogin, InterfaceKeyOnlyWhenSomeHandlerHasInterfaces) {
  struct Case {
    const char* name;
    std::vector<const char*> lists;  // one handler per entry; nullptr: no list
    const char* expected;
  };
  // An empty array counts the same as no list: the key appears only once there is an entry.
  // Entries are carried over unchanged, so the plain string "y" follows the object "x", and the
  // null list between them leaves no gap.
  const Case cases[] = {
      {"no handlers", {}, R"({"login":{"name":"handlers","connID":321,"version":1}})"},
      {"null list", {nullptr}, R"({"login":{"name":"handlers","connID":321,"version":1}})"},
      {"empty list", {"[]"}, R"({"login":{"name":"handlers","connID":321,"version":1}})"},
      {"collected in order",
       {"[{\"name\":\"x\",\"version\":2}]", nullptr, "[\"y\"]"},
       R"({"login":{"name":"handlers","connID":321,"version":1},"interface":[{"name":"x","version":2},"y"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerClient client(1);
    std::mutex m;
    ScriptedHandler::Log log;
    for (const char* list : c.lists) {
      auto h = std::make_unique<ScriptedHandler>("h", m, log, [](TolkInternalMessage&) { return false; });
      // A nullptr entry leaves the handler's interfaces callback as constructed.
      if (list) h->interfaces = [list] { return parseCJSONPtr(list); };
      client.addProtocolHandler(std::move(h));
    }
    EXPECT_EQ(client.hasNoProtocolHandlers(), c.lists.empty());
    EXPECT_EQ(jsonToString(client.getLoginParam()), c.expected);
  }
}

}  // namespace
