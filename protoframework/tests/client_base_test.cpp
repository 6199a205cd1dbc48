// The framework's bus client against the stand-in dispatcher: what it asks
// for on connecting, how the route controller's answers and announcements
// reach the status cache and its listeners, and when it asks again.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/testing/TestDispatcher.h"
#include "platform/testing/ScratchRoot.h"
#include "protoframework/IThirdPartyServerHandler.h"
#include "protoframework/tests/framework_test_support.h"

using namespace std::chrono_literals;
using frameworktest::Announcements;
using frameworktest::FrameworkTestClient;
using zorvix::testkit::DispatchedMessage;
using zorvix::testkit::LogCapture;
using zorvix::testkit::TestDispatcher;

namespace {

// Leaves out the body and its id, so two requests of the same verb and path look alike here; tests
// that must tell them apart look at the body as well.
std::string describe(const DispatchedMessage& m) { return m.verbText() + " " + m.path; }

std::vector<std::string> describeAll(const std::vector<DispatchedMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(describe(m));
  return out;
}

// The first "CMD route" asks for the system description and the second for the status; only their
// bodies differ. The order is part of what is expected.
const std::vector<std::string> kRouterStateRequests{"CMD route", "CMD route", "GET db"};

// Gives each test a connected client whose six connect messages have been moved to
// connectMessages, so that bus.messages() then shows only what the test itself caused. A test
// speaks as the route controller through send, uses probe to wait until the client has handled it,
// and then looks at the cache, the announcements or the messages that probe returned. Time on the
// client's clock stands still until a test moves nowMs.
class ClientBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before connecting, so the client's first requests are already timed by it.
    client.setClock([this] { return start + std::chrono::milliseconds(nowMs.load()); });
    // Nothing here answers the requests; they are not asked again meanwhile.
    client.getStatusCache()->answers().setAcknowledgeWait(std::chrono::hours(1));
    // Registered before connecting, so that an announcement made during the connection would be
    // recorded too.
    listener = client.getStatusCache()->addListener(announcements.listener());
    ASSERT_EQ(client.connect(), 0);
    // Login, subscriptions, master state, then the router state.
    ASSERT_TRUE(bus.waitForMessages(6));
    // Kept for the tests that check the connect sequence or need the id of a request made in it;
    // the bus is then emptied so that later counts start from zero.
    connectMessages = bus.messages();
    bus.clearMessages();
  }

  // A message from the route controller (connID 1) to the client.
  void send(unsigned verb, const std::string& path, const char* body) {
    // cJSON_Parse gives null for text that is not valid JSON, so a malformed body cannot be sent
    // this way; it has to go through sendRaw.
    TolkInternalMessage message(verb, path, cJSON_Parse(body));
    message.header.src = 1;
    message.header.dst = 3;
    ASSERT_TRUE(bus.send(message));
  }

  // Sends a request that the client answers at once, and returns what the
  // client sent before that answer: the client handles messages in order, so
  // everything that earlier messages caused is then in.
  std::vector<DispatchedMessage> probe() {
    // A new id for each probe (probe1, probe2 and so on) keeps the answer to an earlier probe from
    // being taken for this one's.
    const std::string id = "probe" + std::to_string(++probes);
    TolkInternalMessage ask(VERB_GET, "system",
                            cJSON_Parse(R"({"param": {"objectName": ["moduleReady"]}})"));
    // cJSON replaces only a member that exists, so this relies on the message having put an id
    // into its body when it was built.
    cJSON_ReplaceItemInObject(ask.getBody(), "id", cJSON_CreateString(id.c_str()));
    EXPECT_TRUE(bus.send(ask));
    std::vector<DispatchedMessage> before;
    const bool answered = bus.waitFor([&](const std::vector<DispatchedMessage>& all) {
      for (const auto& m : all) {
        if (m.verb == VERB_RSP && m.path == "system" && m.bodyString("id") == id) return true;
      }
      return false;
    });
    EXPECT_TRUE(answered) << "the probe was not answered";
    // The messages are collected in a second pass because the condition above may run many times
    // while waiting, and collecting there would add the same message repeatedly. The pass stops at
    // the answer; clearing the bus then leaves the next probe with new messages only.
    for (const auto& m : bus.messages()) {
      if (m.verb == VERB_RSP && m.path == "system" && m.bodyString("id") == id) break;
      before.push_back(m);
    }
    bus.clearMessages();
    return before;
  }

  // The bus comes first because the client is built with its port. Members are destroyed in
  // reverse order, so the listener handle goes before the announcements it feeds and before the
  // client that owns the cache.
  TestDispatcher bus;
  FrameworkTestClient client{bus.port()};
  Announcements announcements;
  TolkaStatusCache::Handle listener;
  const AbstractThirdPartyTolkInternalClient::Clock::time_point start =
      AbstractThirdPartyTolkInternalClient::Clock::now();
  std::atomic<int64_t> nowMs{0};
  std::vector<DispatchedMessage> connectMessages;
  int probes = 0;
};

TEST_F(ClientBaseTest, ConnectingAsksForTheDescriptionTheWholeStatusAndTheLists) {
  ASSERT_EQ(connectMessages.size(), 6u);
  EXPECT_EQ(describe(connectMessages[0]), "SET system.connection");
  const std::string subscriptions = connectMessages[1].bodyText;
  const size_t device = subscriptions.find("\"device\"");
  const size_t db = subscriptions.find("\"db\"");
  const size_t route = subscriptions.find("\"route\"");
  // Only route needs this check: a name that is not found has position npos, the largest value, so
  // the two comparisons below fail by themselves if device or db is missing.
  ASSERT_NE(route, std::string::npos) << subscriptions;
  EXPECT_LT(device, db);
  EXPECT_LT(db, route);

  EXPECT_EQ(describe(connectMessages[2]), "GET system");
  EXPECT_EQ(describe(connectMessages[3]), "CMD route");
  CJSONPtr description = connectMessages[3].body();
  // The test does not know the id the client gave the request, so it is removed before the rest of
  // the body is compared as text.
  cJSON_DeleteItemFromObject(description.get(), "id");
  EXPECT_EQ(jsonToString(description), R"({"systemDescription":0})");

  EXPECT_EQ(describe(connectMessages[4]), "CMD route");
  CJSONPtr stat = connectMessages[4].body();
  cJSON_DeleteItemFromObject(stat.get(), "id");
  std::string levels;
  // Builds "0,1,2" and so on up to 63, with no comma before level 0. The request must name all 64
  // levels, and destinations 0 to 16383, in a single stat entry.
  for (int level = 0; level < 64; ++level) levels += (level ? "," : "") + std::to_string(level);
  EXPECT_EQ(jsonToString(stat), R"({"stat":[{"level":[)" + levels + R"(],"destRange":[0,16383]}],"userID":0})");

  EXPECT_EQ(describe(connectMessages[5]), "GET db");
}

// The route controller's login brings the description and status requests
// once a second has passed on the client's clock, with no other message to
// handle; the lists are asked for with the description's answer.
TEST_F(ClientBaseTest, TheRouteControllersLoginRepeatsTheRequestsASecondLaterWithNoOtherMessage) {
  const char* login = R"({"connection": {"name": "Switchboard", "connID": 1, "connected": true}})";
  send(VERB_NOT, "system", login);
  EXPECT_EQ(describeAll(probe()), std::vector<std::string>{}) << "at the login";
  nowMs = 400;
  EXPECT_EQ(describeAll(probe()), std::vector<std::string>{}) << "0.4 s later";

  nowMs = 1200;
  // Waits on the bus instead of probing, because a probe is itself a message for the client to
  // handle and would hide a timer that fires only when something arrives. The clock went from 0 at
  // the login to 1200 ms, past the one second delay; at 400 ms nothing was due.
  ASSERT_TRUE(bus.waitForMessages(2)) << "nothing asked once the second had passed";
  EXPECT_EQ(describeAll(bus.messages()), (std::vector<std::string>{"CMD route", "CMD route"}));
  EXPECT_EQ(bus.messages()[0].bodyText.find("systemDescription") != std::string::npos, true);
  EXPECT_EQ(bus.messages()[1].bodyText.find("\"stat\"") != std::string::npos, true);
  bus.clearMessages();
  // The clock stays at 1200 ms from here on, so the list request can only come from this answer.
  // The same answer sent again must not bring a second one.
  send(VERB_CMDRSP, "route", R"({"systemDescription": {"levelRange": [[0, 3]]}})");
  EXPECT_EQ(describeAll(probe()), std::vector<std::string>{"GET db"}) << "the description's answer";
  send(VERB_CMDRSP, "route", R"({"systemDescription": {"levelRange": [[0, 3]]}})");
  EXPECT_EQ(describeAll(probe()), std::vector<std::string>{}) << "the lists once only";

  EXPECT_FALSE(client.isResyncPending());
  // Three notices that must not start the delay: a login of another connection, the route
  // controller's connection going down, and a connID given as text instead of a number.
  const char* quiet[] = {
      R"({"connection": {"name": "qz", "connID": 2, "connected": true}})",
      R"({"connection": {"connID": 1, "connected": false}})",
      R"({"connection": {"connID": "1", "connected": true}})",
  };
  for (const char* notice : quiet) {
    send(VERB_NOT, "system", notice);
    EXPECT_EQ(describeAll(probe()), std::vector<std::string>{}) << notice;
    EXPECT_FALSE(client.isResyncPending()) << notice;
  }

  // A login, then the bus connection lost: the reconnection asks at once,
  // and nothing is left for the timer to ask.
  send(VERB_NOT, "system", login);
  // Used only to wait until the login has been handled; without it the connection could drop
  // before the client had read the notice. The bus is empty afterwards, so the six messages
  // awaited below belong to the reconnection.
  probe();
  EXPECT_TRUE(client.isResyncPending());
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.waitForMessages(6));
  EXPECT_FALSE(client.isResyncPending()) << "after the reconnection";
}

// An edit of the source or destination list changes the ranges the route
// controller describes: its notice asks for the description again.
TEST_F(ClientBaseTest, AnEditOfTheSourceOrDestinationListAsksForTheDescriptionAgain) {
  struct Case {
    const char* verb;
    const char* body;
    std::vector<std::string> sent;
  };
  // What counts is a NOT whose param holds one of the source or destination lists, under the long
  // or the short key. Salvos, a paramDelete and an RSP, which answers a request rather than
  // telling of an edit, bring no request.
  const Case cases[] = {
      {"NOT", R"({"param": {"logicalSources": {"hash": {"name": 1}}}})", {"CMD route"}},
      {"NOT", R"({"param": {"logicalDestinations": {"hash": {"name": 1}}}})", {"CMD route"}},
      {"NOT", R"({"param": {"logicalDests": {"logicalDest": [{"id": 2, "name": "PGM"}]}}})", {"CMD route"}},
      {"NOT", R"({"param": {"logicalSalvos": {"logicalSalvo": []}}})", {}},
      {"NOT", R"({"paramDelete": {"logicalSources": {"logicalSource": []}}})", {}},
      {"RSP", R"({"param": {"logicalSources": {"logicalSource": []}}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.body);
    send(std::string(c.verb) == "NOT" ? VERB_NOT : VERB_RSP, "db", c.body);
    const std::vector<DispatchedMessage> sent = probe();
    EXPECT_EQ(describeAll(sent), c.sent);
    if (!sent.empty()) {
      // A status request is also a "CMD route", so the body has to show that it was the
      // description that was asked for.
      EXPECT_NE(sent[0].bodyText.find("systemDescription"), std::string::npos);
    }
  }
}

TEST_F(ClientBaseTest, ReconnectingToTheBusAsksAgain) {
  bus.dropConnection();
  ASSERT_TRUE(bus.waitForConnection(2));
  ASSERT_TRUE(bus.waitForMessages(6));
  std::vector<std::string> sent = describeAll(bus.messages());
  // Skips the login, the subscriptions and the request for the master state, which come first on
  // each connection. Comparing the whole remainder also catches a request too many.
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end()), kRouterStateRequests);
}

TEST_F(ClientBaseTest, DescriptionsAreStoredAndAnnounceReadinessAsTheyShould) {
  struct Step {
    const char* name;
    unsigned verb;
    const char* body;
    int cacheReadyCalls;
    int levelLast;  // last level of the stored description, -1 for none
  };
  // The steps share one client, so the call count and the stored description carry over from step
  // to step and the order matters. The first description is stored without a cacheReady call; each
  // later one that is accepted adds a call, giving 0, 1, 2, 3 for last levels 3, 4, 5, 6. A
  // rejected description changes neither the count nor what is stored.
  const Step steps[] = {
      {"an announcement before any answer", VERB_CMDNOT, R"({"systemDescription": {"levelRange": [[0, 3]]}})", 0,
       3},
      {"a second announcement", VERB_CMDNOT, R"({"systemDescription": {"levelRange": [[0, 4]]}})", 1, 4},
      {"an answer", VERB_CMDRSP, R"({"systemDescription": {"levelRange": [[0, 5]]}, "protocolVersion": "0"})", 2,
       5},
      {"another answer", VERB_CMDRSP, R"({"systemDescription": {"levelRange": [[0, 6]]}})", 3, 6},
      {"an answer without a valid pair", VERB_CMDRSP, R"({"systemDescription": {"sourceRange": [[1, 2, 3]]}})", 3,
       6},
      {"an announcement with an empty list", VERB_CMDNOT, R"({"systemDescription": {"levelRange": []}})", 3, 6},
      {"a description that is no object", VERB_CMDRSP, R"({"systemDescription": 0})", 3, 6},
      {"on another path", VERB_CMDRSP, R"({"systemDescription": {"levelRange": [[0, 9]]}})", 3, 6},
  };
  EXPECT_FALSE(client.getStatusCache()->hasDescription());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The path is chosen by the step's name, so renaming that step would send its description on
    // "route" and change what is tested.
    send(step.verb, std::string(step.name) == "on another path" ? "device.route" : "route", step.body);
    probe();
    EXPECT_EQ(client.cacheReadyCalls.load(), step.cacheReadyCalls);
    auto description = client.getStatusCache()->getDescription();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->levelRanges.ranges.back().second, step.levelLast);
  }
}

TEST_F(ClientBaseTest, TheFirstStatusFillsTheCacheSilentlyAndLaterOnesAnnounceTheDifferences) {
  // Sources are listed in the order of the levels: destination 1 with [3, 4] has source 3 on level
  // 0 and source 4 on level 1. In the protect list, [1, 9] is state 1 with owner 9 on level 0, and
  // the plain 0 is no protect on level 1.
  const char* first = R"({"stat": [
      {"level": [0, 1], "status": [[0, [1, 2]], [1, [3, 4]]], "protect": [[0, [[1, 9], 0]]]},
      {"level": [5], "status": [[2, [7]]]}]})";
  EXPECT_EQ(client.statusLoadedCalls.load(), 0);
  send(VERB_CMDRSP, "route", first);
  probe();
  EXPECT_TRUE(client.isInitialStatusLoaded());
  EXPECT_EQ(client.statusLoadedCalls.load(), 1);
  EXPECT_TRUE(announcements.take().empty());
  TolkaStatusCache& cache = *client.getStatusCache();
  EXPECT_EQ(cache.getSources(1), (std::vector<int>{3, 4}));
  ProtectStatusItem item;
  ASSERT_TRUE(cache.getProtect(0, 0, item));
  EXPECT_EQ(item.owner, 9u);

  // The same status again differs nowhere from the cache, so the listeners hear nothing.
  send(VERB_CMDRSP, "route", first);
  probe();
  EXPECT_TRUE(announcements.take().empty());
  EXPECT_EQ(client.statusLoadedCalls.load(), 1) << "only the first status loads the cache";

  // Three values differ from the first status: destination 1 on level 1 (4 to 8), destination 2 on
  // level 5 (7 to 6) and the protect of destination 0 on level 1. Each is announced with just its
  // own level, although the status covers levels 0 and 1 together, and the protect comes after
  // both routes.
  send(VERB_CMDRSP, "route", R"({"stat": [
      {"level": [0, 1], "status": [[0, [1, 2]], [1, [3, 8]]], "protect": [[0, [[1, 9], [2, 9]]]]},
      {"level": [5], "status": [[2, [6]]]}]})");
  probe();
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{
                                      R"({"level":[1],"status":[[1,[8]]]})",
                                      R"({"level":[5],"status":[[2,[6]]]})",
                                      R"({"level":[1],"protect":[[0,[[2,9]]]]})",
                                  }));
}

// A status answer holds what the route controller read when the request
// came; an announcement that overtook it on the way is newer. The answer
// leaves the crosspoints and protects announced since its request went out
// as announced, and sets the rest.
TEST_F(ClientBaseTest, AnAnnouncementThatOvertakesAStatusAnswerIsNotUndoneByIt) {
  // The answer sent below carries this id, which ties it to the status request made on connecting
  // and so tells the client which announcements came after that request.
  const std::string request = connectMessages[4].bodyString("id");
  ASSERT_FALSE(request.empty());
  send(VERB_CMDNOT, "route", R"({"take": [{"level": [0], "status": [[5, [9]]]}],
      "prot": [{"level": [0], "protect": [[5, [[1, 7]]]]}], "userID": 7})");
  const std::string older = R"({"stat": [{"level": [0, 1], "status": [[5, [4, 2]], [6, [3, 3]]],
      "protect": [[5, [0, 0]]]}]})";
  TolkInternalMessage answer(VERB_CMDRSP, "route", cJSON_Parse(older.c_str()));
  cJSON_ReplaceItemInObject(answer.getBody(), "id", cJSON_CreateString(request.c_str()));
  answer.header.src = 1;
  answer.header.dst = 3;
  ASSERT_TRUE(bus.send(answer));
  probe();
  TolkaStatusCache& cache = *client.getStatusCache();
  // Level 0 keeps the announced source 9 instead of the answer's 4, while level 1, which no
  // announcement touched, takes the answer's 2. The choice is made for each crosspoint, not for
  // the whole destination.
  EXPECT_EQ(cache.getSources(5), (std::vector<int>{9, 2}));
  EXPECT_EQ(cache.getSources(6), (std::vector<int>{3, 3}));
  ProtectStatusItem item;
  ASSERT_TRUE(cache.getProtect(5, 0, item));
  EXPECT_EQ(item.state, 1);
  EXPECT_EQ(item.owner, 7u);

  // An answer to a request no longer on its way (this one was answered) is
  // applied whole.
  ASSERT_TRUE(bus.send(answer));
  probe();
  EXPECT_EQ(cache.getSources(5), (std::vector<int>{4, 2}));
}

TEST_F(ClientBaseTest, AnnouncementsApplyTakesBeforeProtectsAndTellTheListeners) {
  // The body lists lock, prot and take in the reverse of the order expected below, so the result
  // cannot come from simply following the keys as they arrive. The route is announced with its
  // userID, the protects without one.
  send(VERB_CMDNOT, "route", R"({
      "lock": [{"level": [2], "protect": [[4, [[2, 7]]]]}],
      "prot": [{"level": [2], "protect": [[3, [[1, 7]]]]}],
      "take": [{"level": [2], "status": [[3, [11]]], "userID": 7}],
      "userID": 7})");
  probe();
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{
                                      R"({"level":[2],"status":[[3,[11]]],"userID":7})",
                                      R"({"level":[2],"protect":[[3,[[1,7]]]]})",
                                      R"({"level":[2],"protect":[[4,[[2,7]]]]})",
                                  }));
  // An unprot is told as a protect with state 0. It leaves the route alone: destination 3 still
  // has source 11 on level 2.
  send(VERB_CMDNOT, "route", R"({"unprot": [{"level": [2], "protect": [[3, [0]]]}], "userID": 7})");
  probe();
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{R"({"level":[2],"protect":[[3,[0]]]})"}));
  EXPECT_EQ(client.getStatusCache()->getSource(3, 2), 11);
}

// The route controller announces all the routes one answer completed (a
// salvo's thousand) in one CMDNOT: every operation of its list is applied
// and told.
TEST_F(ClientBaseTest, AnAnnouncementOfManyOperationsAppliesEach) {
  // Joins 200 operations with commas, the first being {"level":[0],"status":[[1,[2]]]}. Each
  // destination gets its own source, destination + 1, so a skipped or misplaced operation shows up
  // in the cache check.
  std::string take;
  for (int destination = 1; destination <= 200; ++destination) {
    take += std::string(take.empty() ? "" : ",") + R"({"level":[0],"status":[[)" + std::to_string(destination) +
            ",[" + std::to_string(destination + 1) + "]]]}";
  }
  send(VERB_CMDNOT, "route", (R"({"take":[)" + take + R"(],"userID":3})").c_str());
  probe();
  EXPECT_EQ(announcements.take().size(), 200u);
  for (int destination = 1; destination <= 200; ++destination) {
    EXPECT_EQ(client.getStatusCache()->getSource(destination, 0), destination + 1) << destination;
  }
}

TEST_F(ClientBaseTest, ElementsThatAreNoRouteOperationAreLoggedAndTheRestApplied) {
  LogCapture log;
  struct Case {
    const char* name;
    unsigned verb;
    const char* path;
    const char* body;
    std::vector<std::string> announced;
  };
  // A bad element costs only itself: the number, the entry without levels and the one with a text
  // as source are dropped, while destinations 20 and 23 around them are applied. The other cases
  // announce nothing. Each case uses destinations of its own, so none can pass on what an earlier
  // one left in the cache.
  const Case cases[] = {
      {"a bad element between two good ones", VERB_CMDNOT, "route",
       R"({"take": [{"level": [0], "status": [[20, [1]]]}, 5, {"status": [[21, [1]]]},
                    {"level": [0], "status": [[22, ["x"]]]}, {"level": [0], "status": [[23, [1]]]}]})",
       {R"({"level":[0],"status":[[20,[1]]]})", R"({"level":[0],"status":[[23,[1]]]})"}},
      {"a take that is no list", VERB_CMDNOT, "route", R"({"take": {"level": [0]}})", {}},
      {"levels out of range", VERB_CMDNOT, "route", R"({"take": [{"level": [1e10], "status": [[24, [1]]]}]})", {}},
      {"a protect list of strings", VERB_CMDNOT, "route", R"({"prot": ["a", "b"]})", {}},
      {"a stat that is a number", VERB_CMDRSP, "route", R"({"stat": 5})", {}},
      {"a body that is no JSON", VERB_CMDNOT, "route", "{", {}},
      {"a body that is an array", VERB_CMDNOT, "route", "[1]", {}},
      {"a take on another path", VERB_CMDNOT, "device.x", R"({"take": [{"level": [0], "status": [[25, [1]]]}]})",
       {}},
      {"a take as a plain command", VERB_CMD, "route", R"({"take": [{"level": [0], "status": [[26, [1]]]}]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bodies that are not a JSON object, here "{" and "[1]", are framed by hand with the same
    // sender and receiver as in send. The probe that follows also shows that the client still
    // answers after such a message.
    if (std::string(c.body).front() == '{' && std::string(c.body).size() > 1) {
      send(c.verb, c.path, c.body);
    } else {
      ASSERT_TRUE(bus.sendRaw(frameMessage(std::string("[\"") + verbText(c.verb) + "\", \"" + c.path +
                                           "\", 1, 3, 0]\n" + c.body)));
    }
    probe();
    EXPECT_EQ(announcements.take(), c.announced);
  }
  EXPECT_TRUE(log.contains("RouteOperation load error"));
  // Destination 25 was named only in the take on another path, so -1 shows that the cache was not
  // changed silently either.
  EXPECT_EQ(client.getStatusCache()->getSource(25, 0), -1);
}

// A protocol manager as the base sees it: a handler with servers.
class ServerHandler : public ITolkaInternalProtocolHandler, public IThirdPartyServerHandler {
 public:
  // The log is held by reference and written to by the destructor, so it must outlive the handler;
  // the test declares it before the client that owns the handlers.
  ServerHandler(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~ServerHandler() override { log_.push_back(name_ + " deleted"); }
  bool handleMessage(TolkInternalMessage&, std::vector<std::unique_ptr<TolkInternalMessage>>&) override {
    return false;
  }
  CJSONPtr getSupportedInterfaces() override { return nullptr; }
  void stopServers() override { log_.push_back(name_ + " stopped"); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

// Has no server interface, so it must be passed over when the servers are stopped and still be
// deleted with the others.
class PlainHandler : public ITolkaInternalProtocolHandler {
 public:
  explicit PlainHandler(std::vector<std::string>& log) : log_(log) {}
  ~PlainHandler() override { log_.push_back("plain deleted"); }
  bool handleMessage(TolkInternalMessage&, std::vector<std::unique_ptr<TolkInternalMessage>>&) override {
    return false;
  }
  CJSONPtr getSupportedInterfaces() override { return nullptr; }

 private:
  std::vector<std::string>& log_;
};

// A description or status request that is neither acknowledged nor
// answered went to nobody (a route controller that logged in just before
// this client, unheard, and had not subscribed yet): both are asked again
// after the resync delay, until one is answered.
TEST(ClientBaseRequestsTest, RequestsThatWentToNobodyAreMadeAgain) {
  TestDispatcher bus;
  FrameworkTestClient client(bus.port());
  // Both waits are shortened before connecting so that they apply to the first requests. The
  // client runs on its own clock here, since the test sets none.
  client.getStatusCache()->answers().setAcknowledgeWait(100ms);
  client.setResyncDelay(10ms);
  ASSERT_EQ(client.connect(), 0);
  // Counts by a key in the body, because the description and status requests share verb and path.
  auto count = [](const std::vector<DispatchedMessage>& messages, const char* key) {
    size_t n = 0;
    for (const auto& m : messages) {
      CJSONPtr body = m.body();
      if (m.verb == VERB_CMD && m.path == "route" && cJSON_HasObjectItem(body.get(), key)) ++n;
    }
    return n;
  };
  // The first request of each kind comes from connecting, so a count of two proves a repeat. Both
  // kinds must reach it, as one being asked again does not show that the other was.
  EXPECT_TRUE(bus.waitFor([&](const std::vector<DispatchedMessage>& messages) {
    return count(messages, "systemDescription") >= 2 && count(messages, "stat") >= 2;
  })) << "asked " << count(bus.messages(), "systemDescription") << " and " << count(bus.messages(), "stat")
      << " times";
}

TEST(ClientBaseHandlersTest, LeavingTheThirdPartySystemStopsEveryServerThenDropsEveryHandler) {
  std::vector<std::string> log;
  // The client is never connected in this test, so no dispatcher is needed behind the port.
  FrameworkTestClient client(1);
  client.addProtocolHandler(std::make_unique<ServerHandler>(log, "a"));
  client.addProtocolHandler(std::make_unique<PlainHandler>(log));
  client.addProtocolHandler(std::make_unique<ServerHandler>(log, "b"));
  client.disconnectFromThirdPartySystem();
  // Both servers stop before the first handler is deleted; a single pass would have put "a
  // deleted" ahead of "b stopped". Each pass follows the order in which the handlers were added.
  EXPECT_EQ(log, (std::vector<std::string>{"a stopped", "b stopped", "a deleted", "plain deleted", "b deleted"}));
  EXPECT_TRUE(client.hasNoProtocolHandlers());
}

}  // namespace
