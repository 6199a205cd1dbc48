// The fake processor program: started on a loopback address of the board
// network's stand-in, spoken to by the frame daemon's command link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/ipboard/ProcessorScript.h"
#include "zorvixrouter/boards/ZorvixIpBoardConnection.h"

namespace {

using zorvix::boards::IpBoardLinkSettings;
using zorvix::boards::ZorvixIpBoardConnection;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

TEST(Ipprocsim, PrintsEachRequestAndAnswersFromItsScript) {
  ScratchRoot root;
  root.write("/script.json", R"({
    "get_system_info": {"body": {"success": true, "systemInfo": {"eth": [{"ipv4": "127.0.12.10"}]}}, "pieces": 3},
    "reboot": "refuse",
    "session_remove": "fail",
    "get_system_clock_info": [{"body": "OK"}, {"body": {"success": true, "status": {"system": {"string": "LOCKED"}}}}],
    "*": {"body": {"success": true, "other": 1}}})");
  ProgramProcess processor(root, "sim/ipboard/ipprocsim",
                           {"--listen", "127.0.12.10", "--port", "0", "--script", root.path("/script.json")},
                           "ipprocsim: listening on 127\\.0\\.12\\.10:(\\d+)");
  IpBoardLinkSettings settings;
  settings.network = "127.0.12.";
  settings.port = std::stoi(processor.readyText());
  const ZorvixIpBoardConnection link(0, 0, settings);

  struct Exchange {
    const char* command;
    const char* payload;
    int result;
    const char* reply;
  };
  const Exchange exchanges[] = {
      {"get_system_info", "{}", 0, R"({"success":true,"systemInfo":{"eth":[{"ipv4":"127.0.12.10"}]}})"},
      {"reboot", "", -1, "ERROR"},
      {"session_remove", R"({"id":42})", -1, R"({"success": false})"},
      {"get_system_clock_info", "{}", 0, ""},
      {"get_system_clock_info", "{}", 0, R"({"success":true,"status":{"system":{"string":"LOCKED"}}})"},
      {"get_system_clock_info", "{}", 0, R"({"success":true,"status":{"system":{"string":"LOCKED"}}})"},
      {"nmos_add_unit", R"({"units": [1,  2]})", 0, R"({"success":true,"other":1})"},
  };
  for (const Exchange& e : exchanges) {
    std::string reply;
    EXPECT_EQ(link.executeCommand(e.command, e.payload, reply), e.result) << e.command;
    EXPECT_EQ(reply, e.reply) << e.command;
  }
  ASSERT_TRUE(processor.waitForPrinted("request nmos_add_unit"));
  std::vector<std::string> requests;
  for (const std::string& line : processor.lines()) {
    if (line.rfind("request ", 0) == 0) requests.push_back(line);
  }
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "request get_system_info {}", "request reboot {}", R"(request session_remove {"id":42})",
                          "request get_system_clock_info {}", "request get_system_clock_info {}",
                          "request get_system_clock_info {}", R"(request nmos_add_unit {"units":[1,2]})"}));
  EXPECT_EQ(processor.stop(), 0);
}

TEST(Ipprocsim, RefusesBadOptionsWithOneLine) {
  ScratchRoot root;
  root.write("/bad.json", R"({"reboot": "explode"})");
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--port", "abc"}, "ipprocsim: --port: 'abc' is not a port from 0 to 65535"},
      {{"--script", root.path("/bad.json")}, "ipprocsim: --script: reboot: 'explode' is not one of refuse, stall, fail"},
      {{"--script", root.path("/missing.json")}, "ipprocsim: --script: cannot read '"},
      {{"--listen", "not-an-address", "--port", "0"}, "ipprocsim: not an IPv4 address: not-an-address"},
  };
  for (const Case& c : cases) {
    ProgramProcess program(root, "sim/ipboard/ipprocsim", c.args);
    EXPECT_EQ(program.waitExit(), 1) << c.line;
    EXPECT_NE(program.output().find(c.line), std::string::npos) << program.output();
  }
}

TEST(ProcessorScripts, AreCheckedWhole) {
  struct Case {
    const char* script;
    const char* error;  // "" when it loads
  };
  const Case cases[] = {
      {R"({"a": "stall", "b": {"body": "x", "pieces": 2, "pause_ms": 0}, "*": "fail"})", ""},
      {R"([1])", "a script is a JSON object of commands"},
      {R"({"a": []})", "a: an empty list of answers"},
      {R"({"a": {"pieces": 0}})", "a: \"pieces\" must be a whole number from 1 to 100000"},
      {R"({"a": {"status": 1}})", "a: \"status\" must be a text"},
      {R"({"a": 5})", "a: an answer is \"refuse\", \"stall\", \"fail\" or an object"},
      {"{", "the script is not JSON"},
  };
  for (const Case& c : cases) {
    zorvix::sim::ProcessorScript script;
    std::string error;
    EXPECT_EQ(script.loadText(c.script, error), *c.error == '\0') << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
}

}  // namespace
