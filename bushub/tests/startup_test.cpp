// bushub's own options and the login's connID, through the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"

using namespace bustest;

// Runs the real program once per row and compares its whole output, so a usage text or a second
// message would fail the row as surely as a wrong one. The path in "missing" lies under the
// scratch root and is not created there, which makes the password file unreadable. In the last row
// "--port" ends the command line, so it has no value to take.
TEST(BushubOptions, ABadValueIsOneLineAndExitStatus1) {
  zorvix::testkit::ScratchRoot root;
  const std::string missing = root.path("/nothing");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--port", "abc"}, "bushub: --port: 'abc' is not a port from 0 to 65535"},
      {{"--port", "70000"}, "bushub: --port: '70000' is not a port from 0 to 65535"},
      {{"--login-timeout-ms", "0"}, "bushub: --login-timeout-ms: '0' is not a number of milliseconds from 1 to 86400000"},
      {{"--tick-ms", "fast"}, "bushub: --tick-ms: 'fast' is not a number of milliseconds from 1 to 86400000"},
      {{"--packet-log-size", "-1"}, "bushub: --packet-log-size: '-1' is not a whole number from 1 to 18446744073709551615"},
      {{"--listen", ""}, "bushub: --listen: needs a value"},
      {{"--password-file", missing}, "bushub: --password-file: cannot read a password from " + missing},
      {{"-d", "--port"}, "bushub: --port: needs a value"},
  };
  for (const auto& c : cases) {
    zorvix::testkit::ProgramProcess hub(root, "bushub/bushub", c.args, "bushub: --");
    EXPECT_EQ(hub.waitExit(), 1);
    EXPECT_EQ(hub.output(), c.line + "\n");
  }
}

// The login goes out as raw JSON so that connID can be 1e300, a number no int holds; the hub
// accepts it with 200 and lists the client under 2147483647, the largest int.
TEST(BushubLogin, AConnIdOutsideTheIntRangeIsClamped) {
  BushubProcess hub;
  RawClient watcher(hub.port());
  watcher.loginOk(20, "watcher");
  RawClient huge(hub.port());
  huge.sendParts("SET", "system.connection", 0, 0,
                 R"({"id":"big","param":{"login":{"name":"huge","connID":1e300,"version":1}}})");
  ASSERT_TRUE(huge.waitForRsp("big", 200));
  watcher.sendParts("GET", "system", 20, 0, R"({"id":"list","param":{"objectName":["connection"]}})");
  ASSERT_TRUE(watcher.waitForRsp("list", 200));
  // The comma closing the searched text keeps a longer number that merely begins with these digits
  // from matching.
  EXPECT_NE(watcher.last().bodyText().find(R"("name":"huge","connID":2147483647,)"), std::string_view::npos)
      << watcher.last().bodyText();
}
