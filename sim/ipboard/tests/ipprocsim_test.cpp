// The fake processor program: started on a loopback address of the board
// network's stand-in, spoken to by the frame daemon's command link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/ipboard/ProcessorScript.h"
#include "sim/ipboard/ProcessorState.h"
#include "zorvixrouter/boards/ZorvixIpBoardConnection.h"

namespace {

using zorvix::boards::IpBoardLinkSettings;
using zorvix::boards::ZorvixIpBoardConnection;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

// Runs the real program and talks to it through the daemon's own link, so it checks both the
// answers the link makes of the bytes and the requests the program prints.
TEST(Ipprocsim, PrintsEachRequestAndAnswersFromItsScript) {
  ScratchRoot root;
  // One command for each sort of answer: a body cut into three writes, a reset connection, a plain
  // failure, a sequence, and "*" for commands without a name here.
  root.write("/script.json", R"({
    "get_system_info": {"body": {"success": true, "systemInfo": {"eth": [{"ipv4": "127.0.12.10"}]}}, "pieces": 3},
    "reboot": "refuse",
    "session_remove": "fail",
    "get_system_clock_info": [{"body": "OK"}, {"body": {"success": true, "status": {"system": {"string": "LOCKED"}}}}],
    "*": {"body": {"success": true, "other": 1}}})");
  // Port 0 takes a free port, so parallel runs do not collide; the group in the pattern picks the
  // port out of the ready line for the settings below.
  ProgramProcess processor(root, "sim/ipboard/ipprocsim",
                           {"--listen", "127.0.12.10", "--port", "0", "--script", root.path("/script.json")},
                           "ipprocsim: listening on 127\\.0\\.12\\.10:(\\d+)");
  IpBoardLinkSettings settings;
  // The link gets just the network prefix, so the address the program listens on must be the one
  // the link derives for 0, 0.
  settings.network = "127.0.12.";
  settings.port = std::stoi(processor.readyText());
  const ZorvixIpBoardConnection link(0, 0, settings);

  struct Exchange {
    const char* command;
    const char* payload;
    int result;
    const char* reply;
  };
  // Order matters for get_system_clock_info: its first request gets the text "OK", which the link
  // turns into result 0 and an empty reply, and the second and third get the last answer of the
  // sequence. JSON bodies come back without spaces, while "fail" keeps the one in its text.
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
  // Printed lines arrive some time after the reply, so the test waits for the last request before
  // it collects them all.
  ASSERT_TRUE(processor.waitForPrinted("request nmos_add_unit"));
  std::vector<std::string> requests;
  // Drops the ready line and whatever else is printed that is not a request.
  for (const std::string& line : processor.lines()) {
    if (line.rfind("request ", 0) == 0) requests.push_back(line);
  }
  // Shows what the link really sends: the empty payload of reboot arrives as {}, and "[1,  2]" has
  // lost its spaces. The program itself changes nothing but line breaks.
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "request get_system_info {}", "request reboot {}", R"(request session_remove {"id":42})",
                          "request get_system_clock_info {}", "request get_system_clock_info {}",
                          "request get_system_clock_info {}", R"(request nmos_add_unit {"units":[1,2]})"}));
  EXPECT_EQ(processor.stop(), 0);
}

// Covers both ways to fail at start: the first three cases stop while options are parsed, the last
// one when the processor is made and throws. Both must end with exit code 1.
TEST(Ipprocsim, RefusesBadOptionsWithOneLine) {
  ScratchRoot root;
  root.write("/bad.json", R"({"reboot": "explode"})");
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  // The missing file's case gives just the start of its message, since the path after it changes
  // with the scratch root.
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

// One bad answer rejects the script, and the message starts with the command it belongs to.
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
    // An empty expected error means the script must load, so this compares the result with that
    // and the next line checks that no reason was left behind.
    EXPECT_EQ(script.loadText(c.script, error), *c.error == '\0') << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
}

// A stateful processor lists back what it was given, in the form the poll
// reads, and refuses what it does not have.
TEST(ProcessorState, KeepsSessionsAndStoredParameters) {
  zorvix::sim::ProcessorState state("127.0.12.10");
  struct Step {
    const char* command;
    const char* payload;
    const char* reply;
  };
  // Replies are compared as text, so member order counts. Changed or added members of a session
  // follow the sent ones, and "redundancy" precedes "ember" because it was stored by the earlier
  // call. "eth2" lands at index 2, behind two nulls.
  const Step steps[] = {
      {"add_sender", R"([{"name": "a", "type": "video", "channel-list": [2], "streams": [{"name": "a"}, {"name": "b"}]}])",
       R"({"session":[{"session-id":1,"streams":[{"id":1},{"id":2}]}],"success":true})"},
      {"add_receiver", R"([{"name": "r", "link-offset": 3, "channel-list": [], "streams": [{"id": 7}]}])",
       R"({"session":[{"session-id":2,"streams":[{"id":7}]}],"success":true})"},
      {"update_sender", R"({"session-id": 1, "name": "a2", "channel-list": [3], "streams": [{"id": 1}]})",
       R"({"session":{"session-id":1,"streams":[{"id":1}]},"success":true})"},
      {"get_list_created_sessions", "{}",
       R"({"list":[{"name":"a2","channel-list":[{"id":3}],"streams":[{"id":1}],"id":1,"direction":"source"},)"
       R"({"name":"r","link-offset":3,"channel-list":[],"streams":[{"id":7}],"id":2,"direction":"destination"}],)"
       R"("success":true})"},
      {"session_remove", R"({"id": 2})", R"({"success": true, "error_string": "", "error": 0})"},
      {"session_remove", R"({"id": 2})", R"({"success": false, "error_string": "not found", "error": -16})"},
      {"update_receiver", R"({"session-id": 9})", R"({"success": false, "error_string": "not found", "error": -16})"},
      {"get_session_status", "", R"({"list":[{"id":1,"alarms":[]}],"success":true})"},
      {"sysmgr_set_system_parameter",
       R"({"add-eth-cfg": {"eth": "eth2", "mode": {"mode": "static"}, "static": {"ip": "10.0.0.1", "mask": "255.0.0.0"}},)"
       R"( "redundancy-enable": true})",
       R"({"success":true})"},
      {"sysmgr_set_system_parameter", R"({"ember-tcp-port": 9100})", R"({"success":true})"},
      {"sysmgr_get_stored_parameters", "{}",
       R"({"stored":{"redundancy":{"enable":true},)"
       R"("ethipv4":[null,null,{"mode":"static","static":{"ip":"10.0.0.1","mask":"255.0.0.0"}}],)"
       R"("ember":{"tcp-port":9100}},"success":true})"},
      {"get_system_info", "{}", R"({"systemInfo":{"eth":[{"ipv4":"127.0.12.10"}]},"success":true})"},
  };
  for (const Step& step : steps) {
    std::string reply;
    // Stops at the first command that is not answered, as later steps would fail merely for lack
    // of it.
    ASSERT_TRUE(state.answer(step.command, step.payload, reply)) << step.command;
    EXPECT_EQ(reply, step.reply) << step.command;
  }
  std::string reply;
  // A command the state does not know must give false, which leaves the answer to someone else.
  EXPECT_FALSE(state.answer("nmos_add_unit", "{}", reply));
}

}  // namespace
