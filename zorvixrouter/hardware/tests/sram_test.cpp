/*
 * Exercises ZorvixSRAMInterface on a simulated SRAM window: named blocks, sharing between
 * processes, the header rule at start and the ways an open can fail. Blocks are taken downwards
 * from word 0x80000 (2 MiB) and may not go below word 0x50000 (byte 0x140000), where Switchboard's
 * part begins. Names belong to one interface object, while the words belong to the shared window,
 * so two users agree on a block only if they add the same blocks in the same order. The header
 * decides whether the router's part is kept or cleared.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <string>

#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

using namespace zorvix;
using namespace zorvix::router;
using testkit::ScratchRoot;

namespace {

class Sram : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test starts with its own scratch root and a
  // freshly laid out frame.
  Sram() { sim::layOutFrame(root.dir()); }
  ScratchRoot root;
};

TEST_F(Sram, BlocksAreCarvedDownFromTwoMebibytesAndBoundedByTheirSize) {
  ZorvixSRAMInterface sram;
  ASSERT_EQ(sram.open(), 0) << sram.error();
  EXPECT_EQ(sram.wordCount(), 0x100000u);
  ASSERT_TRUE(sram.addBlock("sram_header", 32));
  ASSERT_TRUE(sram.addBlock("sdi_xpt", 161));
  // 0x80000 - 32 = 0x7FFE0, and 161 (0xA1) words below that is 0x7FF3F. The order of the addBlock
  // calls therefore fixes the addresses.
  EXPECT_EQ(sram.blockStart("sram_header"), 0x7FFE0);
  EXPECT_EQ(sram.blockStart("sdi_xpt"), 0x7FF3F);
  EXPECT_FALSE(sram.addBlock("sdi_xpt", 4));  // already there

  sram.setWord("sdi_xpt", 160, 0xABCD);
  EXPECT_EQ(sram.getWord("sdi_xpt", 160), 0xABCDu);
  // Both an index past the block and an unknown name read as all ones, which a caller cannot tell
  // from a stored 0xFFFFFFFF.
  EXPECT_EQ(sram.getWord("sdi_xpt", 161), 0xFFFFFFFFu);
  EXPECT_EQ(sram.getWord("nothing", 0), 0xFFFFFFFFu);
  sram.setWord("sdi_xpt", 161, 7);  // would be the header's word 0
  EXPECT_EQ(sram.getWord("sram_header", 0), 0u);

  ASSERT_TRUE(sram.addBlock("fifty", 50));
  std::vector<uint32_t> src(100);
  std::iota(src.begin(), src.end(), 1u);
  // Only 50 - 10 = 40 of the 100 words fit. The source counts from 1, so word 10 holds 1 and word
  // 49 holds 40.
  sram.writeBlock("fifty", 10, 100, src.data());
  std::vector<uint32_t> back(60, 0xEEEEEEEE);
  sram.readBlock("fifty", 0, 60, back.data());
  EXPECT_EQ(back[9], 0u);
  EXPECT_EQ(back[10], 1u);
  EXPECT_EQ(back[49], 40u);
  EXPECT_EQ(back[50], 0xEEEEEEEEu);  // cut at the block's end
  EXPECT_EQ(sram.getWord("sdi_xpt", 0), 0u);  // the block above is untouched

  // A block that would reach into Switchboard's part below byte 0x140000 is refused.
  EXPECT_FALSE(sram.addBlock("huge", sram.top() - 0x50000 + 1));
  // This exact fit also shows that the refused block did not move the top. Afterwards the top is
  // at the floor, and even one word is refused.
  EXPECT_TRUE(sram.addBlock("fits", sram.top() - 0x50000));
  EXPECT_EQ(sram.blockStart("fits"), 0x50000);
  EXPECT_FALSE(sram.addBlock("one", 1));

  // Word access outside the map reads 0 and writes nothing.
  EXPECT_EQ(sram.readWord(0x100000), 0u);
  // 0x100000 equals the word count, so it is the first index past the map.
  sram.writeWord(0x100000, 1);
}

TEST_F(Sram, AnotherProcessMappingTheSramSeesEveryWord) {
  ZorvixSRAMInterface sram;
  ASSERT_EQ(sram.open(), 0);
  ASSERT_TRUE(sram.addBlock("sram_header", 32));
  ASSERT_TRUE(sram.addBlock("sdi_xpt", 161));
  const pid_t child = fork();
  if (child == 0) {
    // The child opens its own mapping instead of using the inherited one, and reports by exit
    // status, since a gtest failure recorded here would not reach the parent.
    ZorvixSRAMInterface mine;
    if (mine.open() != 0 || !mine.addBlock("sram_header", 32) || !mine.addBlock("sdi_xpt", 161)) _exit(1);
    for (uint32_t i = 0; i < 161; ++i) mine.setWord("sdi_xpt", i, 0x1000 + i);
    mine.setWord("sram_header", 31, 0x5A5A);
    mine.writeWord(0, 0x11);  // Switchboard's part
    // _exit skips destructors and exit handlers, so the child does not tear down the scratch root
    // that the parent still uses.
    _exit(0);
  }
  int status = 0;
  // Waiting first makes sure that all the child's writes are done before the parent reads.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (uint32_t i = 0; i < 161; ++i) ASSERT_EQ(sram.getWord("sdi_xpt", i), 0x1000 + i) << i;
  EXPECT_EQ(sram.getWord("sram_header", 31), 0x5A5Au);
  EXPECT_EQ(sram.readWord(0), 0x11u);
}

// The first word in [from, to) that does not hold `expected(word)`, as
// text; "none" when every word does.
template <typename Expected>
std::string firstWordNotHolding(const ZorvixSRAMInterface& sram, size_t from, size_t to, Expected expected) {
  // Stops at the first mismatch, so a wrong range gives one readable message and not one failure
  // per word. The range is half-open and counted in words.
  for (size_t i = from; i < to; ++i) {
    const uint32_t value = sram.readWord(i);
    if (value != expected(i)) {
      char text[64];
      std::snprintf(text, sizeof text, "word 0x%zX holds 0x%08X", i, value);
      return text;
    }
  }
  return "none";
}

TEST_F(Sram, ABadHeaderClearsOnlyTheRoutersPart) {
  {
    ZorvixSRAMInterface sram;
    ASSERT_EQ(sram.open(), 0);
    // Every word marked with its own index; then the header "HEAD" but not "HIGH".
    const auto mark = [](size_t i) { return 0xA5000000u | static_cast<uint32_t>(i); };
    // The index stays below 0x100000 and so never touches the 0xA5 byte; each word has a unique
    // value, and a misplaced write shows up.
    for (size_t i = 0; i < sram.wordCount(); ++i) sram.writeWord(i, mark(i));
    // Word 0x7FFE1 keeps its mark, so the first header word alone matches. That must not be enough
    // for the header to be accepted.
    sram.writeWord(0x7FFE0, 0x48454144);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(sram.applyHeaderRule());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Re-Initializing SRAM\n"), std::string::npos);
    // Switchboard's part below byte 0x140000 and whatever lies from byte
    // 0x200000 up are not the router's to clear.
    EXPECT_EQ(firstWordNotHolding(sram, 0, 0x50000, mark), "none") << "the fresh header cleared below byte 0x140000";
    EXPECT_EQ(firstWordNotHolding(sram, 0x80000, sram.wordCount(), mark), "none")
        << "the fresh header cleared from byte 0x200000 up";
    const auto zero = [](size_t) { return 0u; };
    EXPECT_EQ(firstWordNotHolding(sram, 0x50000, 0x7FFE0, zero), "none") << "the router's part is not cleared";
    // The first three header words are rewritten, so the zero check starts at 0x7FFE3.
    EXPECT_EQ(firstWordNotHolding(sram, 0x7FFE3, 0x80000, zero), "none") << "the header is not cleared";
    EXPECT_EQ(sram.getWord("sram_header", 0), ZorvixSRAMInterface::kHead);
    EXPECT_EQ(sram.getWord("sram_header", 1), ZorvixSRAMInterface::kHigh);
    EXPECT_EQ(sram.getWord("sram_header", 2), 0x4F464620u);  // "OFF "
    sram.setWord("sram_header", 2, ZorvixSRAMInterface::kMarkerOn);
    sram.writeWord(0x60000, 0x42);
  }
  // The next start trusts it and keeps everything.
  ZorvixSRAMInterface again;
  // The first interface has gone out of scope, so what is read here comes from the window itself,
  // as after a restart.
  ASSERT_EQ(again.open(), 0);
  EXPECT_TRUE(again.applyHeaderRule());
  EXPECT_EQ(again.getWord("sram_header", 2), ZorvixSRAMInterface::kMarkerOn);
  EXPECT_EQ(again.readWord(0x60000), 0x42u);
  // The whole-map clear is there for the SRAM clear tool.
  again.clear();
  // Word 0 still held its mark 0xA5000000 after the header rule, so the zero is the work of
  // clear().
  EXPECT_EQ(again.readWord(0), 0u);
}

TEST_F(Sram, WindowsThatCannotServeFailTheOpen) {
  struct Case {
    const char* what;
    std::string sizeText;
    size_t fileBytes;
    const char* error;
  } cases[] = {
      {"small SRAM", "0x00100000\n", 0x100000, "smaller than the 2 MiB"},
      {"no number", "big\n", 0x400000, "could not parse size"},
      {"zero", "0x0\n", 0x400000, "could not parse size"},
      {"short file", "0x00400000\n", 0x1000, "shorter than its map size"},
  };
  for (const Case& c : cases) {
    root.write("/sys/class/uio/uio1/maps/map0/size", c.sizeText);
    // Each case sets both the declared size and the real file length, so no case depends on the
    // one before. A file shorter than its map has to be refused at open, because touching mapped
    // pages past its end raises SIGBUS.
    ASSERT_EQ(truncate(root.path("/dev/uio1").c_str(), off_t(c.fileBytes)), 0);
    ZorvixSRAMInterface sram;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sram.open(), -1) << c.what;
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(sram.isMapped()) << c.what;
    EXPECT_NE(sram.error().find(c.error), std::string::npos) << c.what << ": " << sram.error();
    // After a failed open, reads give the same all-ones value as an unknown block.
    EXPECT_EQ(sram.getWord("sram_header", 0), 0xFFFFFFFFu);
  }
  ASSERT_EQ(unlink(root.path("/sys/class/uio/uio1/maps/map0/size").c_str()), 0);
  ZorvixSRAMInterface sram;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(sram.open(), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(sram.error().find("open /sys/class/uio/uio1/maps/map0/size"), std::string::npos) << sram.error();
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run.
  EXPECT_EXIT(sram.openOrExit(), ::testing::ExitedWithCode(255), "");
}

}  // namespace
