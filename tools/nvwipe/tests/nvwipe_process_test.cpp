// nvwipe as a process over a scratch frame's SRAM file (/dev/uio1 and its
// size file), while this process holds the same memory mapped, as
// Switchboard does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/UioWindow.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

// 0x400000 bytes, or 1048576 words of 32 bits.
constexpr size_t kSramBytes = 4 << 20;

// The fill makes each word 0x5a5a5a5a, so a word that the wipe skipped is seen as nonzero.
void layOutSram(const ScratchRoot& root, const std::string& sizeText) {
  root.write("/sys/class/uio/uio1/maps/map0/size", sizeText);
  root.write("/dev/uio1", std::string(kSramBytes, '\x5a'));
}

TEST(NvWipe, ClearsEveryWordSeenByAnotherMapping) {
  // Both spellings must be read as hexadecimal: taken as decimal, 400000 bytes would be 100000
  // words and the count below would not match.
  for (const char* sizeText : {"400000\n", "0x400000\n"}) {
    SCOPED_TRACE(sizeText);
    ScratchRoot root;
    layOutSram(root, sizeText);
    zorvix::UioWindow sram;
    // Mapped before the tool runs, so the zeros counted below show that its writes reach a mapping
    // already in place.
    ASSERT_TRUE(sram.open(1)) << sram.error();
    ASSERT_EQ(sram.wordCount(), 1048576u);
    ProgramProcess wipe(root, "tools/nvwipe/nvwipe", {});
    EXPECT_EQ(wipe.waitExit(), 0) << wipe.output();
    size_t nonZero = 0;
    for (size_t i = 0; i < sram.wordCount(); ++i) nonZero += sram.words()[i] != 0;
    EXPECT_EQ(nonZero, 0u);
  }
}

TEST(NvWipe, FailuresToMapEndWith255) {
  const struct {
    const char* size;  // nullptr: no size file
    bool device;
    const char* printed;
  } cases[] = {
      {"400000\n", false, "open /dev/uio1: No such file or directory\nmmap: Bad file descriptor\n"},
      {"not hex\n", true, "Cound not parse size\n"},
      {nullptr, true, "open /sys/class/uio/uio1/maps/map0/size: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    ScratchRoot root;
    root.write("/dev/.folder", "");
    if (c.size) root.write("/sys/class/uio/uio1/maps/map0/size", c.size);
    // A small file will do, as these cases end before any word is cleared.
    if (c.device) root.write("/dev/uio1", std::string(4096, '\x5a'));
    ProgramProcess wipe(root, "tools/nvwipe/nvwipe", {});
    EXPECT_EQ(wipe.waitExit(), 255);
    EXPECT_EQ(wipe.output(), c.printed);
    if (c.device) {
      EXPECT_EQ(root.read("/dev/uio1"), std::string(4096, '\x5a')) << "mapped without a size";
    }
  }
}

// Any argument stops the wipe before the SRAM is touched; help goes to
// standard output with 0, anything else to standard error with 1.
TEST(NvWipe, AnArgumentPrintsTheUsageAndWipesNothing) {
  // Word 1024 lies at byte 4096, well inside the 4 MiB laid out. One SRAM serves all the cases and
  // the mark is set once, so a wipe by one case would fail those after it too.
  constexpr size_t kMarked = 4096 / 4;
  const struct {
    std::vector<std::string> args;
    int status;
    bool usageOnStdout;
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"-x"}, 1, false},
      {{"foo"}, 1, false},
      {{"--help", "foo"}, 1, false},
  };
  ScratchRoot root;
  layOutSram(root, "400000\n");
  zorvix::UioWindow sram;
  ASSERT_TRUE(sram.open(1)) << sram.error();
  sram.words()[kMarked] = 0xdeadbeef;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " (" + std::to_string(c.args.size()) + " words)");
    // The shell splits the two streams: standard error into a file of its own.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ZORVIX_ROOT/stderr\"",
                                  zorvix::testkit::builtProgram("tools/nvwipe/nvwipe")};
    // After the script, sh takes the first word as $0 (the tool) and the rest as "$@" (the case's
    // arguments). exec puts the tool in the shell's place, so the status is the tool's own.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    zorvix::testkit::ChildProcess wipe(argv, root.dir(), root.path("/stdout"));
    EXPECT_EQ(wipe.waitExit(zorvix::testkit::kProcessDeadline), c.status);
    // The redirection truncates the file at each start, so err holds the text of this case only.
    const std::string out = wipe.output(), err = root.read("/stderr");
    EXPECT_NE((c.usageOnStdout ? out : err).find("usage: nvwipe"), std::string::npos) << out << err;
    EXPECT_EQ(c.usageOnStdout ? err : out, "");
    EXPECT_EQ(sram.words()[kMarked], 0xdeadbeefu) << "the SRAM was wiped";
  }
  // Without arguments the same word is cleared, which shows that the mark would have caught a wipe
  // in the cases above.
  ProgramProcess wipe(root, "tools/nvwipe/nvwipe", {});
  EXPECT_EQ(wipe.waitExit(), 0) << wipe.output();
  EXPECT_EQ(sram.words()[kMarked], 0u);
}

}  // namespace
