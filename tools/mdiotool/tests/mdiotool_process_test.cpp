// mdiotool as a process on the simulated MDIO buses of a scratch frame
// (ZORVIX_SIMULATED=1), and on the kernel's in a network namespace of its
// own, which has neither eth0 nor eth1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/mdio/MdioBus.h"

namespace {

using zorvix::sim::MdioBus;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

constexpr const char* kTool = "tools/mdiotool/mdiotool";

struct ToolRun {
  int status;
  std::string output;
};

// The output is read only after the exit, so it is complete. The tests find text from standard
// output and from standard error alike in this one string.
ToolRun run(const ScratchRoot& root, std::vector<std::string> args) {
  ProgramProcess tool(root, kTool, std::move(args));
  const int status = tool.waitExit();
  return {status, tool.output()};
}

// Keeps both simulated buses open in the test process, so a test can preset registers, run the
// tool and then see what it changed. buses_[i] belongs to eth<i>, the index the tool takes as
// <eth>.
class Mdiotool : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvix::sim::layOutMdioBuses(root_.dir());
    std::string error;
    for (int i = 0; i < 2; ++i) {
      const std::string name = "eth" + std::to_string(i);
      ASSERT_TRUE(buses_[i].open(root_.path(zorvix::sim::mdioBusPath(name)), false, &error)) << error;
    }
    ::setenv("ZORVIX_SIMULATED", "1", 1);
  }
  // Clears whatever value a test left as well; if it stayed set, MdiotoolRealPath would not get
  // the kernel's buses.
  void TearDown() override { ::unsetenv("ZORVIX_SIMULATED"); }

  // The tool prints its own argv[0] in this line, so the expected text needs the path of the built
  // program.
  std::string usageLine() const {
    return "usage: " + zorvix::testkit::builtProgram(kTool) + " phy <eth> <phy> <reg> [<val>]\n";
  }

  ScratchRoot root_;
  MdioBus buses_[2];
};

TEST_F(Mdiotool, ReadsPrintTheRegisterAndWritesNothing) {
  // The same register differs between the two buses, so a read from the wrong one shows.
  buses_[1].setMdioRegister(3, 2, 0x0141);
  buses_[0].setMdioRegister(3, 2, 0xAAAA);
  ToolRun r = run(root_, {"phy", "1", "3", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "1:03:02 = 0141\n");

  // Five words make argc 6, which is a write. 0x3 and 3 must name the same PHY for the read below
  // to find 9140.
  r = run(root_, {"phy", "0", "0x3", "0", "0x9140"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(buses_[0].mdioRegister(3, 0), 0x9140);
  EXPECT_EQ(buses_[1].mdioRegister(3, 0), 0x1140) << "eth1 was written";

  r = run(root_, {"phy", "0", "3", "0"});
  EXPECT_EQ(r.output, "0:03:00 = 9140\n");
}

// Whatever it does not take is refused before the bus is touched: a number
// cut to 16 bits or read as 0 would write another register.
TEST_F(Mdiotool, BadCommandLinesAreRefusedWithOneAndChangeNothing) {
  buses_[0].setMdioRegister(3, 0, 0x1234);
  buses_[0].setMdioRegister(0, 0, 0x4321);  // where a number read as 0 would land
  // The two presets catch a number let through: 0x10003 cut to 16 bits is PHY 3, x3 read as 0 is
  // PHY 0, and 0x19140 cut would write 0x9140.
  const struct {
    std::vector<std::string> args;
    std::string printed;  // "usage": the usage line
  } cases[] = {
      {{"mii", "0", "3", "0"}, "incorrect first argument\n"},
      {{"phy", "0", "3"}, "usage"},
      {{}, "usage"},
      {{"-x"}, "usage"},
      {{"phy", "2", "3", "0"}, "usage"},  // only eth0 and eth1 are in the table
      {{"phy", "-1", "3", "0"}, "usage"},
      {{"phy", "0", "3", "0", "0x9140", "extra"}, "usage"},
      {{"phy", "0", "3", "0", "zz"}, "usage"},
      {{"phy", "0", "3", "0", "0x19140"}, "usage"},
      {{"phy", "0", "x3", "0", "5"}, "usage"},
      {{"phy", "0", "0x10003", "0", "5"}, "usage"},
      {{"phy", "0", "3", "0x10000", "5"}, "usage"},
      {{"phy", "e0", "3", "0", "5"}, "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no words" : ::testing::PrintToString(c.args));
    const ToolRun r = run(root_, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.printed == "usage" ? usageLine() : c.printed);
    EXPECT_EQ(buses_[0].mdioRegister(3, 0), 0x1234);
    EXPECT_EQ(buses_[0].mdioRegister(0, 0), 0x4321);
  }
  ::setenv("ZORVIX_SIMULATED", "yes", 1);
  // The command line is good here, so the refusal comes from opening the bus, before any access.
  const ToolRun r = run(root_, {"phy", "1", "3", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "mdiotool: ZORVIX_SIMULATED=\"yes\" is not 0 or 1\n");
}

TEST_F(Mdiotool, ARefusedAccessPrintsOnlyTheErrorAndGivesOne) {
  // The tool puts the bus's error code in errno for perror, so the text of EIO follows the name of
  // the failed call.
  buses_[1].setAccessError(EIO);
  ToolRun r = run(root_, {"phy", "1", "3", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "mdio_read ioctl: Input/output error\n");
  r = run(root_, {"phy", "1", "3", "2", "7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "mdio_write ioctl: Input/output error\n");
  // A bus the frame does not have.
  ASSERT_EQ(std::remove(root_.path(zorvix::sim::mdioBusPath("eth0")).c_str()), 0);
  // The mdio_read prefix shows that the missing bus is reported by the read itself, not when the
  // tool opens its buses.
  r = run(root_, {"phy", "0", "3", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "mdio_read ioctl: No such device\n");
}

TEST(MdiotoolRealPath, TheKernelRefusesAnInterfaceItDoesNotHave) {
  // Entered before the tool starts, because a child process inherits its parent's network
  // namespace.
  zorvix::testkit::NetworkNamespace ns;
  if (!ns.entered()) GTEST_SKIP() << "no network namespace: " << ns.refusal();
  ScratchRoot root;
  const ToolRun r = run(root, {"phy", "1", "3", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "mdio_read ioctl: No such device\n");
}

}  // namespace
