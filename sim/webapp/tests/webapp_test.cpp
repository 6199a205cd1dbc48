// The web application stand-in over a real bushub, as tilecaster's side of
// the bus (a raw client here) sees it: the system clocks it answers with.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/BusTestKit.h"
#include "common/util/Utilities.h"

namespace {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

// The "systemClockInfo" of the RSP to a GET with this id; empty when none.
std::string askClocks(RawClient& client, const std::string& id) {
  // The request goes out as connID 6, the one the client logged in with, to 490, which webappsim
  // uses when no --conn-id is given.
  client.sendParts("GET", "controller", 6, 490,
                   R"({"id":")" + id + R"(","param":{"objectName":["systemClockInfo"]}})");
  std::string found;
  // The id is looked for as plain text anywhere in the body, so each request in a test needs an id
  // of its own. A matching RSP without the clocks still ends the wait and leaves the result empty.
  client.waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb != VERB_RSP || m.bodyText().find(id) == std::string_view::npos) return false;
    const cJSON* clocks = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "systemClockInfo");
    if (clocks) found = jsonToString(clocks);
    return true;
  });
  return found;
}

TEST(WebAppOnTheBus, AnswersSystemClockInfoFromItsClockFile) {
  // The hub comes first because its root folder and port are handed to the programs and clients
  // below.
  BushubProcess hub;
  hub.root().write("/zelk/etc/sys_clock.json",
                   R"({"sys_clocks": [{"id": 1, "name": "On air", "type": "countdown", "enableAlarm": 0,)"
                   R"( "timeValue": "0:30:00"}]})");
  RawClient tilecaster{hub.port()};
  tilecaster.loginOk(6, "tilecaster");
  tilecaster.subscribe({"controller"});
  ProgramProcess webapp(hub.root(), "sim/webapp/webappsim",
                        {"--bus-port", std::to_string(hub.port()), "--clocks", "/zelk/etc/sys_clock.json"},
                        "webapp: serving");
  // A GET sent before the subscription exists could find nobody to answer it.
  ASSERT_TRUE(hub.waitForSubscription("webapp", "controller")) << webapp.output();
  // The answer is the array alone, without the "sys_clocks" object around it, and in compact form,
  // so the blanks of the file are gone.
  EXPECT_EQ(askClocks(tilecaster, "c-1"),
            R"([{"id":1,"name":"On air","type":"countdown","enableAlarm":0,"timeValue":"0:30:00"}])")
      << webapp.output();
  // Read afresh for every request.
  hub.root().write("/zelk/etc/sys_clock.json", R"({"sys_clocks": []})");
  // The new id keeps the first answer from satisfying this wait. The program has run on since
  // then, so clocks remembered from the first request would show up here.
  EXPECT_EQ(askClocks(tilecaster, "c-2"), "[]") << webapp.output();
}

// Two clients split the roles: the asker sends the SET and gets its RSP, while the other client
// watches for the NOT that results.
TEST(WebAppOnTheBus, SendsTheLayoutAndBorderNoticesItIsAskedFor) {
  BushubProcess hub;
  RawClient tilecaster{hub.port()};
  tilecaster.loginOk(6, "tilecaster");
  tilecaster.subscribe({"controller"});
  RawClient asker{hub.port()};
  asker.loginOk(61, "asker");
  asker.subscribe({"controller"});
  ProgramProcess webapp(hub.root(), "sim/webapp/webappsim", {"--bus-port", std::to_string(hub.port())},
                        "webapp: serving");
  ASSERT_TRUE(hub.waitForSubscription("webapp", "controller")) << webapp.output();

  // The values are written in the compact form that jsonToString gives, since they are compared as
  // text. They mix quoted and bare numbers, so a change of type on the way would show.
  const struct {
    const char* member;
    const char* value;
  } notices[] = {{"new_layout", R"({"file":"news.lay","uuid":3})"},
                 {"pipBorderInfo", R"({"pipBorder":"4","tallyBorder":"6","autoFit":1})"}};
  for (const auto& notice : notices) {
    // For the first entry this gives {"new_layout":{"file":"news.lay","uuid":3}}, which is both
    // what is asked for and what the notice must carry.
    const std::string param = std::string(R"({")") + notice.member + R"(":)" + notice.value + "}";
    const std::string id = std::string("ask-") + notice.member;
    asker.sendParts("SET", "controller", 61, 490, R"({"id":")" + id + R"(","param":)" + param + "}");
    ASSERT_TRUE(asker.waitForRsp(id)) << notice.member << "\n" << webapp.output();
    EXPECT_NE(asker.last().bodyText().find(R"("statusCode":200)"), std::string_view::npos) << asker.last().bodyText();
    // The SET names the same member on the same path, so the verb and the sender are checked as
    // well to tell the notice from it.
    ASSERT_TRUE(tilecaster.waitFor([&](TolkInternalMessage& m) {
      return m.header.verb == VERB_NOT && m.header.src == 490 && m.bodyText().find(notice.member) != std::string_view::npos;
    })) << notice.member << "\n" << webapp.output();
    const cJSON* sent = cJSON_GetObjectItem(tilecaster.last().getBody(), "param");
    EXPECT_EQ(jsonToString(sent), param);
    EXPECT_EQ(tilecaster.last().header.path, "controller");
  }

  // A member that is not an object is refused and sends nothing: the next
  // notice is the first the controller sees.
  asker.sendParts("SET", "controller", 61, 490, R"({"id":"bad","param":{"new_layout":"news.lay"}})");
  ASSERT_TRUE(asker.waitForRsp("bad")) << webapp.output();
  EXPECT_NE(asker.last().bodyText().find(R"("statusCode":400)"), std::string_view::npos) << asker.last().bodyText();
  asker.sendParts("SET", "controller", 61, 490, R"({"id":"good","param":{"new_layout":{"file":"quad.lay"}}})");
  // Had the refused SET led to a notice, this wait would stop at that one and the comparison below
  // would fail on "news.lay".
  ASSERT_TRUE(tilecaster.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.bodyText().find("new_layout") != std::string_view::npos;
  })) << webapp.output();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(tilecaster.last().getBody(), "param")),
            R"({"new_layout":{"file":"quad.lay"}})");
}

// The head controller subscribes some ticks after its login: with the
// system ready, the notice is sent to it again until it answers with its
// layout list.
TEST(WebAppOnTheBus, TellsAHeadControllerThatLogsInThatTheSystemIsReady) {
  BushubProcess hub;
  ProgramProcess webapp(hub.root(), "sim/webapp/webappsim", {"--bus-port", std::to_string(hub.port()), "--ready"},
                        "webapp: serving");
  // Here the program is up before the client logs in, the reverse of the tests above, so the login
  // happens while it is already subscribed to "system".
  ASSERT_TRUE(hub.waitForSubscription("webapp", "system")) << webapp.output();
  RawClient tilecaster{hub.port()};
  tilecaster.loginOk(6, "tilecaster");
  tilecaster.subscribe({"controller"});
  ASSERT_TRUE(tilecaster.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.header.path == "controller" && m.header.src == 490;
  })) << webapp.output();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(tilecaster.last().getBody(), "param")), R"({"systemReady":true})");
  // The notice is addressed to the connID that has just logged in.
  EXPECT_EQ(tilecaster.last().header.dst, 6);
  tilecaster.sendParts("NOT", "mv", 6, 0, R"({"param":{"all_layouts":[]}})");
}

}  // namespace
