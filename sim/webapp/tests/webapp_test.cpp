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
  client.sendParts("GET", "controller", 6, 490,
                   R"({"id":")" + id + R"(","param":{"objectName":["systemClockInfo"]}})");
  std::string found;
  client.waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb != VERB_RSP || m.bodyText().find(id) == std::string_view::npos) return false;
    const cJSON* clocks = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "systemClockInfo");
    if (clocks) found = jsonToString(clocks);
    return true;
  });
  return found;
}

TEST(WebAppOnTheBus, AnswersSystemClockInfoFromItsClockFile) {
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
  ASSERT_TRUE(hub.waitForSubscription("webapp", "controller")) << webapp.output();
  EXPECT_EQ(askClocks(tilecaster, "c-1"),
            R"([{"id":1,"name":"On air","type":"countdown","enableAlarm":0,"timeValue":"0:30:00"}])")
      << webapp.output();
  // Read afresh for every request.
  hub.root().write("/zelk/etc/sys_clock.json", R"({"sys_clocks": []})");
  EXPECT_EQ(askClocks(tilecaster, "c-2"), "[]") << webapp.output();
}

}  // namespace
