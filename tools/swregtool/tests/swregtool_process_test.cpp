// swregtool as a process on the simulated MDIO buses of a scratch frame
// (ZORVIX_SIMULATED=1): the test sets the 98DX, its SMI masters' PHYs and
// the faults in eth1's bus file and looks at what the tool left there. The
// real path runs in a network namespace of its own, where the kernel has no
// eth1.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/mdio/MdioBus.h"

namespace {

using zorvix::sim::MdioBus;
using zorvix::sim::MdioFaults;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

constexpr const char* kTool = "tools/swregtool/swregtool";

struct ToolRun {
  int status;
  std::string output;
};

// The tool's standard input, for the programs started while it is in scope:
// the child inherits this process's descriptor 0.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

class Swregtool : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvix::sim::layOutMdioBuses(root_.dir());
    std::string error;
    ASSERT_TRUE(eth1_.open(root_.path(zorvix::sim::mdioBusPath("eth1")), false, &error)) << error;
    ::setenv("ZORVIX_SIMULATED", "1", 1);
  }
  void TearDown() override { ::unsetenv("ZORVIX_SIMULATED"); }

  ToolRun run(std::vector<std::string> args) {
    ProgramProcess tool(root_, kTool, std::move(args));
    const int status = tool.waitExit();
    return {status, tool.output()};
  }

  // Runs the tool with no arguments, `input` on its standard input: a
  // pseudo-terminal's slave end when `terminal`, else a pipe.
  ToolRun runInteractive(const std::string& input, bool terminal) {
    int in = -1, feed = -1;
    zorvix::testkit::PseudoTerminal pty;
    if (terminal) {
      if (!pty.ok()) return {-2, "no pseudo-terminal"};
      in = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios mode{};
      ::tcgetattr(in, &mode);
      mode.c_lflag &= ~tcflag_t(ECHO);  // nothing for the test to drain
      ::tcsetattr(in, TCSANOW, &mode);
      feed = pty.master();
    } else {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return {-2, std::strerror(errno)};
      in = ends[0];
      feed = ends[1];
    }
    std::unique_ptr<ProgramProcess> tool;
    {
      StdinFrom redirect(in);
      tool = std::make_unique<ProgramProcess>(root_, kTool, std::vector<std::string>{});
    }
    ::close(in);
    EXPECT_EQ(::write(feed, input.data(), input.size()), ssize_t(input.size()));
    if (!terminal) ::close(feed);
    const int status = tool->waitExit();
    return {status, tool->output()};
  }

  std::string usageLine() const {
    return "Usage: " + zorvix::testkit::builtProgram(kTool) +
           " <phy|mv|sphy> <phy address> <register address> [data]\n";
  }

  ScratchRoot root_;
  MdioBus eth1_;
};

TEST_F(Swregtool, ReadsPrintTheRegisterInHex) {
  ASSERT_TRUE(eth1_.setSwitchRegister(0x01000000, 0x12345678));
  eth1_.setMasterPhyRegister(1, 2, 1, 0xBEEF);
  eth1_.setMasterPhyRegister(0, 5, 3, 0x0C0D);
  eth1_.setMdioRegister(0, 2, 0x0141);
  const struct {
    std::vector<std::string> args;
    const char* printed;
  } cases[] = {
      {{"0x1F", "0x1000000"}, "0x12345678\n"},
      {{"mv", "0x1f", "0x1000000"}, "0x12345678\n"},
      {{"mv", "31", "16777216"}, "0x12345678\n"},
      {{"phy", "0", "2"}, "0x0141\n"},
      {{"sphy", "0x1f", "13", "2", "1"}, "0x0000beef\n"},
      {{"sphy", "0x1f", "11", "5", "3"}, "0x00000c0d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, c.printed);
  }
  // Port 13 is served by the second master, and the read command names PHY 2, register 1.
  EXPECT_EQ(eth1_.lastMasterCommand(1), 0x04220000u);
  EXPECT_EQ(eth1_.lastMasterCommand(0), 0x04650000u);
}

TEST_F(Swregtool, WritesReachTheRegisterAndPrintNothing) {
  const struct {
    std::vector<std::string> args;
    std::function<uint32_t(const MdioBus&)> written;
    uint32_t expected;
  } cases[] = {
      {{"phy", "4", "0", "0x9140"}, [](const MdioBus& b) { return b.mdioRegister(4, 0); }, 0x9140},
      {{"mv", "0x1f", "0x2000", "0xdeadbeef"}, [](const MdioBus& b) { return b.switchRegister(0x2000); }, 0xDEADBEEF},
      {{"0x1f", "0x2004", "010"}, [](const MdioBus& b) { return b.switchRegister(0x2004); }, 8},
      {{"sphy", "0x1f", "2", "6", "0", "0x1200"}, [](const MdioBus& b) { return b.masterPhyRegister(0, 6, 0); }, 0x1200},
      {{"sphy", "0x1f", "12", "6", "0", "0x1200"}, [](const MdioBus& b) { return b.lastMasterCommand(1); }, 0x00061200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(c.written(eth1_), c.expected);
  }
}

TEST_F(Swregtool, FailuresPrintTheFailureLineAndGiveOne) {
  const struct {
    uint32_t faults;
    int accessError;
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {MdioFaults::kStatusNeverSet, 0, {"mv", "0x1f", "0x4004054"}, "Failed to read data from 98DX...\n"},
      {MdioFaults::kStatusNeverSet, 0, {"0x1f", "0x10", "1"}, "Failed to write data to 98DX...\n"},
      {MdioFaults::kMasterStuckBusy, 0, {"sphy", "0x1f", "1", "2", "3"}, "Failed to read data from 98DX...\n"},
      {MdioFaults::kMasterStuckBusy, 0, {"sphy", "0x1f", "1", "2", "3", "4"}, "Failed to write data to 98DX...\n"},
      {MdioFaults::kReadNeverValid, 0, {"sphy", "0x1f", "14", "2", "3"}, "Failed to read data from 98DX...\n"},
      {0, EIO, {"phy", "0", "2"}, "ioctl read: Input/output error\nFailed to read data from mdio...\n"},
      {0, EIO, {"phy", "0", "2", "1"}, "ioctl write: Input/output error\nFailed to write data to mdio\n"},
      {0, EIO, {"mv", "0x1f", "0"}, "ioctl write: Input/output error\nFailed to read data from 98DX...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    eth1_.setFaults(c.faults);
    eth1_.setAccessError(c.accessError);
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.printed);
  }
  // The status was polled its 32 times before the read gave up.
  eth1_.setAccessError(0);
  eth1_.setFaults(MdioFaults::kStatusNeverSet);
  EXPECT_EQ(run({"mv", "0x1f", "0x4004054"}).status, 1);
  EXPECT_EQ(eth1_.statusReads(), 32u);
  // The PHY was not touched while its master stayed busy.
  eth1_.setFaults(MdioFaults::kMasterStuckBusy);
  EXPECT_EQ(run({"sphy", "0x1f", "1", "2", "3", "0x4321"}).status, 1);
  EXPECT_NE(eth1_.masterPhyRegister(0, 2, 3), 0x4321);
}

TEST_F(Swregtool, ShortAndUnknownCommandsAreRefused) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string printed;  // "usage": the usage line
  } cases[] = {
      {{"phy", "1"}, 1, "usage"},
      {{"mv"}, 1, "usage"},
      {{"0x1f"}, 1, "usage"},                      // the shorthand without its register
      {{"sphy", "0x1f", "13"}, 1, "usage"},        // sphy needs four numbers
      {{"sphy", "0x1f", "13", "2"}, 1, "usage"},
      {{"mii", "1"}, 1, "usage"},
      {{"mii", "1", "2"}, 1, "Missing PHY or MV or SPHY\n"},
      {{"#", "phy", "1"}, 0, ""},
      {{"#comment"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " (" + std::to_string(c.args.size()) + " words)");
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.printed == "usage" ? usageLine() : c.printed);
  }
}

// A word a command does not take gives the usage and touches no register: a
// number cut to its field, or read as 0, would write another one.
TEST_F(Swregtool, WordsACommandDoesNotTakeAreRefusedAndChangeNothing) {
  ASSERT_TRUE(eth1_.setSwitchRegister(0x2000, 0x11111111));
  ASSERT_TRUE(eth1_.setSwitchRegister(0, 0x22222222));
  eth1_.setMdioRegister(4, 0, 0x3333);
  eth1_.setMasterPhyRegister(0, 6, 0, 0x4444);
  const std::vector<std::vector<std::string>> cases = {
      {"phy", "4", "0", "0x9140", "extra"},
      {"phy", "4", "0", "zz"},
      {"phy", "4", "0", "0x19140"},
      {"phy", "0x10004", "0", "1"},
      {"mv", "0x1f", "0x2000", "0xdeadbeef", "1"},
      {"mv", "0x1f", "0x2000", "-1"},
      {"mv", "0x1f", "x2000", "5"},
      {"0x1f", "0x2000", "5", "6"},
      {"0x1f", "0x100002000", "5"},
      {"sphy", "0x1f", "2", "6", "0", "0x1200", "7"},
      {"sphy", "0x1f", "2", "38", "0", "0x1200"},  // PHY 6 with a bit in the register field
      {"sphy", "0x1f", "2", "6", "32", "0x1200"},
      {"sphy", "0x1f", "2", "6", "0", "0x11200"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, usageLine());
    EXPECT_EQ(eth1_.switchRegister(0x2000), 0x11111111u);
    EXPECT_EQ(eth1_.switchRegister(0), 0x22222222u);
    EXPECT_EQ(eth1_.mdioRegister(4, 0), 0x3333);
    EXPECT_EQ(eth1_.masterPhyRegister(0, 6, 0), 0x4444);
  }
}

TEST_F(Swregtool, InteractiveLinesRunUntilTheFirstFailure) {
  eth1_.setMdioRegister(0, 2, 0x0141);
  const std::string lines = "# a comment\n\nphy 0 2\nphy 1\nphy 0 3 0x5555\n";
  const struct {
    bool terminal;
    const char* prompt;
  } inputs[] = {{true, "mv98dx> "}, {false, ""}};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.terminal ? "terminal" : "pipe");
    const ToolRun r = runInteractive(lines, in.terminal);
    EXPECT_EQ(r.status, 1);
    const std::string p = in.prompt;
    EXPECT_EQ(r.output, p + p + p + "0x0141\n" + p + usageLine());
    EXPECT_NE(eth1_.mdioRegister(0, 3), 0x5555) << "a line after the failing one was run";
  }
}

TEST_F(Swregtool, TheEndOfInputEndsWithZero) {
  const ToolRun terminal = runInteractive("phy 0 2\n\x04", true);
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(terminal.output, "mv98dx> 0x0141\nmv98dx> ");
  const ToolRun pipe = runInteractive("phy 0 2", false);  // a last line without its line feed
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.output, "0x0141\n");
}

TEST_F(Swregtool, LongAndBinaryLinesAreCutNotRunInPieces) {
  // The cut-off tail of a long line, and what follows a carriage return or a
  // NUL on a line, would write register 0 of PHY 5 if it ran.
  std::string longLine = "phy 0 2";
  longLine.resize(127, ' ');
  const std::string input = longLine + "phy 5 0 0x77\n" + std::string("phy 0 3\rphy 5 0 0x77\n") +
                            std::string("phy 0 2\0phy 5 0 0x77\n", 21) + "\xff\x01 \x80\n";
  const ToolRun r = runInteractive(input, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "0x0141\n0x0dd1\n0x0141\n" + usageLine()) << "the last line's two binary words are too few";
  EXPECT_EQ(eth1_.mdioRegister(5, 0), 0x1140);
}

TEST(SwregtoolRealPath, TheKernelRefusesTheIoctlWhereThereIsNoEth1) {
  zorvix::testkit::NetworkNamespace ns;
  if (!ns.entered()) GTEST_SKIP() << "no network namespace: " << ns.refusal();
  ScratchRoot root;
  ProgramProcess tool(root, kTool, {"phy", "0", "2"});
  EXPECT_EQ(tool.waitExit(), 1);
  EXPECT_EQ(tool.output(), "ioctl read: No such device\nFailed to read data from mdio...\n");
}

}  // namespace
