// wallprobe run as a process on a simulated frame (ZORVIX_SIMULATED under a
// scratch root, semaphore keys of the test's own): its standard output and
// error, its exit status, and afterwards the board store's words and the
// mailbox page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/mailbox/MailboxPage.h"
#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/LinkBackend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/board/RemoteUpdateEngines.h"
#include "sim/frame/DevMemPage.h"
#include "sim/frame/FrameLayout.h"

namespace {

using zorvix::sim::WordAddress;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::readHostFile;
using zorvix::testkit::ScratchRoot;

const char kProgram[] = "multiviewer/tools/wallprobe/wallprobe";

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The first line of a text, without its line end.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class WallprobeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layOut(zorvix::sim::FrameKind::kFR2);
    setenv("ZORVIX_SIMULATED", "1", 1);
    setenv("ZORVIX_SEM_KEY_BASE", std::to_string(keyBase_).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVIX_SIMULATED");
    unsetenv("ZORVIX_SEM_KEY_BASE");
    qsliusr_remove_semaphores(keyBase_);
  }

  // The frame, with HD-BNC boards on lanes 1 and 2, and the mailbox page.
  void layOut(zorvix::sim::FrameKind frame) {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = frame;
    options.ioBoards = 2;
    zorvix::sim::layOutFrame(root_.dir(), options);
    zorvix::sim::layOutDevMem(root_.dir());
  }

  // Runs wallprobe with `args`, typed as `typed` (the built program's path
  // when empty), standard error kept apart from standard output. With
  // `interruptOn`, the run is interrupted (SIGINT) once its standard error
  // holds that text.
  Outcome run(std::vector<std::string> args, const std::string& typed = "", const std::string& interruptOn = "") {
    static std::atomic<unsigned> serial{0};
    const std::string errFile = root_.path("/wallprobe-" + std::to_string(++serial) + ".err");
    std::vector<std::string> words{"-c", "exec \"$@\" 2>\"$0\"", errFile,
                                   typed.empty() ? zorvix::testkit::builtProgram(kProgram) : typed};
    words.insert(words.end(), args.begin(), args.end());
    ProgramProcess process(root_, "/bin/sh", std::move(words));
    Outcome r;
    if (!interruptOn.empty()) {
      const bool seen = zorvix::testkit::waitUntil(
          [&] { return readHostFile(errFile).find(interruptOn) != std::string::npos; },
          zorvix::testkit::kProcessDeadline);
      EXPECT_TRUE(seen) << "no \"" << interruptOn << "\" before the interrupt: " << readHostFile(errFile);
      kill(process.pid(), SIGINT);
    }
    r.status = process.waitExit();
    r.out = process.output();
    r.err = readHostFile(errFile);
    return r;
  }

  uint32_t boardWord(uint32_t lane, uint32_t dev, uint32_t blk, uint32_t addr) {
    zorvix::sim::BoardStore store;
    std::string error;
    EXPECT_TRUE(store.open(root_.path(zorvix::sim::kBoardStorePath), &error)) << error;
    return store.read(WordAddress{lane, dev, blk, addr});
  }
  void setBoardWord(uint32_t lane, uint32_t dev, uint32_t blk, uint32_t addr, uint32_t value) {
    zorvix::sim::BoardStore store;
    std::string error;
    ASSERT_TRUE(store.open(root_.path(zorvix::sim::kBoardStorePath), &error)) << error;
    ASSERT_TRUE(store.write(WordAddress{lane, dev, blk, addr}, value));
  }

  // The word the tool last wrote to the mailbox (word 0 of the page in /dev/mem).
  uint32_t mailboxWord(uint32_t index) {
    const int fd = ::open(root_.path("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
    uint32_t value = 0;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, &value, sizeof value, off_t(zorvix::sim::kMailboxPhysicalAddress) + off_t(index) * 4),
              ssize_t(sizeof value));
    ::close(fd);
    return value;
  }

  // A word of the register window, /dev/uio0.
  void setWindowWord(uint32_t index, uint32_t value) {
    const int fd = ::open(root_.path("/dev/uio0").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, sizeof value, off_t(index) * 4), ssize_t(sizeof value));
    ::close(fd);
  }

  // True when this process takes the link's semaphore at once.
  bool linkFree(int link) {
    qsliusr_context ctx;
    ctx.semKeyBase = keyBase_;
    ctx.lockTimeout = std::chrono::milliseconds(200);
    ctx.backend = zorvix::link::makeSimulatedBackend();
    if (qsliusr_open_interface(&ctx, "/dev/zorvix_module") != 0) return false;
    const bool free = qlsiusr_link_hold(&ctx, link) == 0;
    if (free) qlsiusr_link_release(&ctx, link);
    qsliusr_close_interface(&ctx);
    return free;
  }

  std::string program() const { return zorvix::testkit::builtProgram(kProgram); }

  ScratchRoot root_;
  const int keyBase_ = 0x57000000 + (int(getpid()) % 100000) * 64;
};

TEST_F(WallprobeProcessTest, RuEraseDoesNothingWithoutWordsAndPrintsItsUsageAsTypedWithTooFew) {
  const Outcome none = run({"--ru-erase"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");

  // The program path as the user typed it, not as the system found it.
  const std::string typed = root_.path("/bin/wp");
  std::filesystem::create_directories(root_.path("/bin"));
  std::filesystem::create_symlink(program(), typed);
  const Outcome three = run({"--ru-erase", "1", "0", "0"}, typed);
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.out, "");
  EXPECT_EQ(three.err, "Usage: " + typed + " [--enable-log] <lane> <dev> <addr> <size>\n");
}

TEST_F(WallprobeProcessTest, MbxXptPrintsAloneAndSetsACrosspointWithTwoNumbers) {
  const Outcome print = run({"--mbx-xpt"});
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_NE(print.out.find("Executing xpt print cmd...\n"), std::string::npos) << print.out;
  EXPECT_EQ(mailboxWord(0), 0x10000000u);

  const Outcome set = run({"--mbx-xpt", "1", "2"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Executing xpt cmd @ 1:2\n");
  EXPECT_EQ(mailboxWord(0), 0x02010002u);
}

TEST_F(WallprobeProcessTest, AnOptionOfAFixedWordCountWithAnotherCountFillsTheModelAndIsUnrecognised) {
  setWindowWord(0, 0);  // a frame id the model does not know: filling it says so
  const Outcome r = run({"--ddr-test", "1", "0", "5", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " Unrecognised tool option = '--ddr-test;'\n");
  EXPECT_NE(r.err.find("Invalid Frame ID"), std::string::npos) << r.err;

  // An option tested before the model is filled does not read the frame id.
  const Outcome before = run({"--qsli-wr", "2", "0", "0", "4"});
  EXPECT_EQ(before.err.find("Invalid Frame ID"), std::string::npos) << before.err;
}

TEST_F(WallprobeProcessTest, BistAndAncProducerAreAcceptedSilently) {
  for (const char* word : {"--bist", "--anc-producer", "--anc-producer=/usr/bin/ancfeeder"}) {
    SCOPED_TRACE(word);
    const Outcome r = run({word, "anything"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  const Outcome longer = run({"--bistro"});
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(longer.out, " Unrecognised tool option = '--bistro;'\n");
}

TEST_F(WallprobeProcessTest, QsliRdTakesRawAndEnableLogInEitherOrder) {
  for (uint32_t i = 0; i < 9; ++i) setBoardWord(2, 0, 0, 0x10 + i, 0xA0 + i);
  const std::string words =
      "0x000000a0 0x000000a1 0x000000a2 0x000000a3 0x000000a4 0x000000a5 0x000000a6 0x000000a7 \n0x000000a8 \n";
  const Outcome raw = run({"--qsli-rd", "--raw", "--enable-log", "2", "0", "0", "0x10", "9"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, words);

  const Outcome headed = run({"--qsli-rd", "--enable-log", "2", "0", "0", "16", "2"});
  EXPECT_EQ(headed.status, 0) << headed.err;
  EXPECT_EQ(headed.out, "Lane 2 dev 0 blk 0 addr 0x10:\n0x000000a0 0x000000a1 \n");
}

TEST_F(WallprobeProcessTest, RuProtectWithBlockAndBottomProtectsWithTheirValue) {
  const Outcome r = run({"--ru-protect", "--enable-log", "3", "1", "1", "9", "1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(boardWord(3, 1, 2, zorvix::sim::RemoteUpdateEngines::kProtection), 12u << 8 | 0x19);
}

TEST_F(WallprobeProcessTest, QsliWrWritesItsWordsInAnyBaseAndSaysOk) {
  const Outcome one = run({"--qsli-wr", "2", "0", "0", "4", "7"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "WR: Lane 2 dev 0 blk 0 addr 0x4:\nOK\n");
  EXPECT_EQ(boardWord(2, 0, 0, 4), 7u);

  const Outcome bases = run({"--qsli-wr", "0x2", "0", "0", "0x10", "0x10", "010", "8", "junk"});
  EXPECT_EQ(bases.status, 0) << bases.err;
  EXPECT_EQ(bases.out, "WR: Lane 2 dev 0 blk 0 addr 0x10:\nOK\n");
  EXPECT_EQ(boardWord(2, 0, 0, 0x10), 16u);
  EXPECT_EQ(boardWord(2, 0, 0, 0x11), 8u);
  EXPECT_EQ(boardWord(2, 0, 0, 0x12), 8u);
  EXPECT_EQ(boardWord(2, 0, 0, 0x13), 0u);
  // Every run let the link go: this process takes its semaphores at once.
  EXPECT_TRUE(linkFree(0));
  EXPECT_TRUE(linkFree(2));
}

TEST_F(WallprobeProcessTest, VersionGoesToStandardError) {
  const Outcome r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("wallmaster Version 1\\.0 build unknown \\d\\d:\\d\\d:\\d\\d [A-Z][a-z]{2} [ 1-3]\\d \\d{4} \n")))
      << r.err;
}

}  // namespace
