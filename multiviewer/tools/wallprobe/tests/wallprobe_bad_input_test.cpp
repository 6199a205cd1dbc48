// wallprobe given command lines it does not take, run as a process on a
// simulated frame: each is refused with a usage on standard error and status
// 1 before the tool opens the link, fills its hardware model or writes any
// memory of the frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/FrameFile.h"
#include "sim/frame/DevMemPage.h"
#include "sim/frame/FrameLayout.h"

// Named: the folder's tests are compiled as one unit.
namespace wallprobe_bad_input {

using zorvix::testkit::readHostFile;

class WallprobeBadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = zorvix::sim::FrameKind::kFR2;
    options.ioBoards = 2;
    zorvix::sim::layOutFrame(root_.dir(), options);
    zorvix::sim::layOutDevMem(root_.dir());
    root_.write("/in/load.json", R"([{"slot": 1, "dev": 0, "blk": 20, "addr": "0x40", "data": ["0x11"]}])");
    // A frame id the model does not know: a run that filled the model would say so.
    const int fd = ::open(root_.path("/dev/uio0").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint32_t unknownFrame = 0;
    ASSERT_EQ(::pwrite(fd, &unknownFrame, sizeof unknownFrame, 0), ssize_t(sizeof unknownFrame));
    ::close(fd);
    setenv("ZORVIX_SIMULATED", "1", 1);
    setenv("ZORVIX_SEM_KEY_BASE", std::to_string(keyBase_).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVIX_SIMULATED");
    unsetenv("ZORVIX_SEM_KEY_BASE");
    qsliusr_remove_semaphores(keyBase_);
  }

  struct Outcome {
    int status = -1;
    std::string out, err;
  };

  // Standard error goes to a file of its own, apart from standard output.
  Outcome run(const std::vector<std::string>& args) {
    const std::string errFile = root_.path("/wallprobe.err");
    std::vector<std::string> words{"-c", "exec \"$@\" 2>\"$0\"", errFile, program()};
    words.insert(words.end(), args.begin(), args.end());
    zorvix::testkit::ProgramProcess process(root_, "/bin/sh", std::move(words));
    Outcome r;
    r.status = process.waitExit();
    r.out = process.output();
    r.err = readHostFile(errFile);
    return r;
  }

  // The link was opened by some run: opening it makes the links' semaphores.
  bool linkOpened() const {
    const int id = semget(keyBase_, 1, 0);
    return id >= 0 || errno != ENOENT;
  }

  // What a run could have written: the boards' words, the register window,
  // the SRAM and the mailbox page.
  std::string frameMemory() const {
    std::string page(4096, '\0');
    const int fd = ::open(root_.path("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      page.resize(size_t(std::max<ssize_t>(
          0, ::pread(fd, page.data(), page.size(), off_t(zorvix::sim::kMailboxPhysicalAddress)))));
      ::close(fd);
    }
    return readHostFile(root_.path(zorvix::sim::kBoardStorePath)) + readHostFile(root_.path("/dev/uio0")) +
           readHostFile(root_.path("/dev/uio1")) + page;
  }

  static std::string program() { return zorvix::testkit::builtProgram("multiviewer/tools/wallprobe/wallprobe"); }

  zorvix::testkit::ScratchRoot root_;
  const int keyBase_ = 0x5B000000 + (int(getpid()) % 100000) * 64;
};

// Numbers must be whole and fit the field they go to (a lane of the table, a
// 4-bit device, a 12-bit block, a 16-bit register, a 32-bit word); cut, or
// read as 0, they would reach another board or register.
TEST_F(WallprobeBadInputTest, AWordAnOptionDoesNotTakeGivesTheUsageAndTouchesNothing) {
  const std::string p = program();
  const std::string qsliWr = "Usage: " + p + " [--enable-log] <lane> <dev> <blk> <addr> <data1>  ...\n";
  const std::string qsliRd = "Usage: " + p + " [--enable-log] [--raw] <lane> <dev> <blk> <addr> <size>\n";
  const std::string ruSize = "Usage: " + p + " [--enable-log] <lane> <dev> <addr> <size>\n";
  const std::string ruProtect = "Usage: " + p + " [--enable-log] <lane> <dev> <lock> [<block> <bottom>]\n";
  const std::string load = " [--enable-log] [--lane=N] <file>\n";
  const std::string file = root_.path("/in/load.json");
  const struct {
    std::vector<std::string> args;
    std::string err;
    std::string out = "";
  } cases[] = {
      // Unknown options, and known ones with words they do not take.
      {{"--frobnicate"}, "Usage: " + p + " <option> [<arguments>]\n", " Unrecognised tool option = '--frobnicate;'\n"},
      {{"--version", "now"}, "Usage: " + p + " --version\n"},
      {{"--slots-up", "1"}, "Usage: " + p + " --slots-up\n"},
      {{"--mbx-wakeup", "1"}, "Usage: " + p + " --mbx-wakeup\n"},
      {{"--xpt-diagonal", "1", "0", "0"}, "Usage: " + p + " --xpt-diagonal [<offset> [<second>]]\n"},
      {{"--ddr-test", "1", "0", "5", "0"}, "Usage: " + p + " --ddr-test <lane> <dev> <blk> <addr> <size>\n"},
      {{"--mbx-xpt", "1"}, "Usage: " + p + " --mbx-xpt [<a> <b>]\n"},
      {{"--pl-test", "0x100", "16", "1", "2"}, "Usage: " + p + " --pl-test <offset> <count> [<every>]\n"},
      {{"--qsli-rd", "2", "0", "0", "0", "1", "extra"}, qsliRd},
      {{"--qsli-wr", "2", "0", "0", "4", "7", "--enable-log"}, qsliWr},
      {{"--ru-erase", "1", "0", "0x10000", "0x10000", "0"}, ruSize},
      {{"--rem-fpga", file, "extra"}, "Usage: " + p + " --rem-fpga" + load},
      {{"--qsli-test", "1", "0", "16", "16", "0", "50", "9"},
       "Usage: " + p + " --qsli-test <lane> <dev> <count> <size> <addr> <ms>\n"},
      {{"--hardware-init", "2", "3"}, "Usage: " + p + " --hardware-init <lane>\n"},
      // Words that are no number, or not one that fits.
      {{"--qsli-wr", "2", "0", "0", "4", "junk"}, qsliWr},
      {{"--qsli-wr", "2", "0", "0", "x4", "7"}, qsliWr},
      {{"--qsli-wr", "2", "0", "0", "4", "7abc"}, qsliWr},
      {{"--qsli-wr", "-1", "0", "0", "4", "7"}, qsliWr},
      {{"--qsli-wr", "16", "0", "0", "4", "7"}, qsliWr},
      {{"--qsli-wr", "2", "16", "0", "4", "7"}, qsliWr},
      {{"--qsli-wr", "2", "0", "4096", "4", "7"}, qsliWr},
      {{"--qsli-wr", "2", "0", "0", "0x10000", "7"}, qsliWr},
      {{"--qsli-wr", "2", "0", "0", "4", "0x100000000"}, qsliWr},
      {{"--qsli-rd", "--raw", "2", "0", "0", "08", "1"}, qsliRd},
      {{"--ru-reg-wr", "1", "0", "5", "1.5"}, "Usage: " + p + " [--enable-log] <lane> <dev> <addr> <val>\n"},
      {{"--ru-protect", "1", "0", "1", "16", "0"}, ruProtect},
      {{"--ru-protect", "1", "0", "1", "9", "2"}, ruProtect},
      {{"--cpld-erase", "1", "zero", "1"}, "Usage: " + p + " [--enable-log] <lane> <dev> <factory>\n"},
      {{"--rem-fpga", "--lane=x", file}, "Usage: " + p + " --rem-fpga" + load},
      {{"--ddr-write", "--lane=16", file}, "Usage: " + p + " --ddr-write" + load},
      {{"--xpt-wr", "0", "1", "2", "zz"}, "Usage: " + p + " --xpt-wr <chip> <page> <reg> <value>\n"},
      {{"--gxb-a10-wr-rx", "1", "0", "10", "256", "0x171", "0x1e", "0x16"},
       "Usage: " + p + " --gxb-a10-wr-rx <lane> <dev> <blk> <chn> <off> <mask> <value>\n"},
      {{"--mbx-xpt", "256", "1"}, "Usage: " + p + " --mbx-xpt [<a> <b>]\n"},
      {{"--mbx-xpt-inp-remap", "1", "65536"}, "Usage: " + p + " --mbx-xpt-inp-remap <a> <b>\n"},
      {{"--qsli-reset", "16"}, "Usage: " + p + " --qsli-reset <lane>\n"},
      {{"--hardware-init", "two"}, "Usage: " + p + " --hardware-init <lane>\n"},
      {{"--head-init", "1", "0", "5", "3h"}, "Usage: " + p + " --head-init <lane> <dev> <output> <head>\n"},
  };
  const std::string before = frameMemory();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(linkOpened());
    EXPECT_TRUE(frameMemory() == before) << "the frame's memory changed";
  }

  // The same words, taken: the run opens the link and writes.
  const Outcome good = run({"--qsli-wr", "2", "0", "0", "4", "7"});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_TRUE(linkOpened());
  EXPECT_FALSE(frameMemory() == before);
}

}  // namespace wallprobe_bad_input
