// The packet log's line format and the hex text of byte payloads.
#include <gtest/gtest.h>

#include <regex>

#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protoframework/ThirdPartyCommsLog.h"

using namespace std::chrono_literals;

// The tx flag alone picks TX or RX, and the text ends in one newline. No time appears here,
// because the log puts it in front when it writes the line.
TEST(CommsLog, EntryLineCarriesDirectionBetweenIdAndType) {
  CommsLogEntry entry{"nv1", true, "NvisionNP0016", "00 ff"};
  EXPECT_EQ(entry.toString(), "nv1\tTX\tNvisionNP0016\t00 ff\n");
  entry.tx = false;
  EXPECT_EQ(entry.toString(), "nv1\tRX\tNvisionNP0016\t00 ff\n");
}

TEST(CommsLog, HexDump) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0x00, 0xFF}, "00 ff"},
      {{0x0A}, "0a"},
      {{0x80, 0x7F, 0x10}, "80 7f 10"},
      {{}, ""},
  };
  // The empty vector gives length 0 and possibly a null data(), and must yield empty text.
  for (const auto& c : cases) EXPECT_EQ(hexDump(c.bytes.data(), c.bytes.size()), c.text);
}

TEST(CommsLog, FileLineIsTimeThenTheEntryWithoutATrailingTab) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  {
    ThirdPartyCommsLog log;
    log.log(CommsLogEntry{"p8", false, "Probel", "10 02"});
    log.log(CommsLogEntry{"p8", true, "Probel", "10 06"});
    // Entries reach the file some time after log() returns, so the test waits for the second one.
    ASSERT_TRUE(zorvix::testkit::waitUntil(
        [&] { return root.read("/tmp/thirdparty_packet0.log").find("10 06") != std::string::npos; }, 10s));
  }
  const std::string text = root.read("/tmp/thirdparty_packet0.log");
  // regex_match must cover the whole text, so a third line, swapped entries or a tab before a
  // newline would fail.
  const std::regex lines(R"(\d\d:\d\d:\d\d\.\d{3}\tp8\tRX\tProbel\t10 02\n\d\d:\d\d:\d\d\.\d{3}\tp8\tTX\tProbel\t10 06\n)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}
