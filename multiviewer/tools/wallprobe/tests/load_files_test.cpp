// JSON register and DDR loads, dump replay and the 20-bit converter against
// the board model.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tools/wallprobe/LoadFiles.h"
#include "multiviewer/tools/wallprobe/testing/ModelLink.h"
#include "platform/Files.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::sim::WordAddress;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::wallprobetest::ModelLink;
using zorvix::wallprobetest::noSleep;

// Each test starts with an empty scratch root, a log capture and a model link of its own. The
// helpers run a loader on text, and the tests then look at the board's words, the counts and the
// printed lines.
class LoadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("wallprobetest", 0, LOG_USER, 7);
    // The replaced sleep keeps the library's waits from taking real time. TearDown hands back
    // nullptr so the replacement does not outlast the test.
    dev_set_sleep(noSleep);
  }
  void TearDown() override {
    dev_set_sleep(nullptr);
    log_close();
  }

  // The load's standard output.
  std::string load(const std::string& json, LoadMode mode, int lane, LoadCounts* counts) {
    ::testing::internal::CaptureStdout();
    // The loader returns 0 even for malformed JSON and for refused elements, so the tests below
    // judge a load by its counts and its output.
    EXPECT_EQ(json_load_text(json, mode, lane, counts), 0);
    return ::testing::internal::GetCapturedStdout();
  }
  // Writes the text to a dump file, closes it so that everything is on disk, and replays it. A
  // second call in one test would overwrite the first dump.
  std::string replay(const std::string& text, LoadCounts* counts) {
    const std::string path = root.dir() + "/dump.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dump_replay(path.c_str(), counts), 0);
    return ::testing::internal::GetCapturedStdout();
  }
  // Reads the model's store directly instead of through the link, so a check does not depend on
  // the transfer code under test.
  uint32_t word(uint32_t lane, uint32_t dev, uint32_t blk, uint32_t addr) {
    return link.board.store().read(WordAddress{lane, dev, blk, addr});
  }
  // Reads one word of block 5 through the card library's own DDR read, as a rectangle of one word
  // in one line. The expected result 1 is the number of words moved.
  uint32_t ddr(uint32_t lane, uint32_t dev, uint32_t address) {
    std::vector<uint32_t> w(1);
    const qsli_dev d{int(lane), int(dev), 5};
    EXPECT_EQ(ddr_read(&d, w.data(), address, 1, 1, 1), 1);
    return w[0];
  }

  // The members exist before SetUp and are destroyed after TearDown, so log_open and log_close
  // both run while the capture is in place.
  ScratchRoot root;
  LogCapture log;
  ModelLink link;
};

// The first element gives its address and data as hex strings, the second as plain numbers.
// Address "0x10" puts its two words at 0x10 and 0x11, and address 32 puts them at 32 and 33, all
// on lane 4 instead of slot 2.
TEST_F(LoadFiles, RegisterLoadTakesStringsOrNumbersAndTheLaneOverride) {
  LoadCounts c;
  const std::string out = load(R"([
    {"slot": 2, "dev": 1, "blk": 7, "addr": "0x10", "data": ["0x10", "0x20"]},
    {"slot": 2, "dev": 1, "blk": 7, "addr": 32, "data": [16, 32]}])",
                               LoadMode::kRegister, 4, &c);
  EXPECT_EQ(out, "Remote FPGA write 2\nRemote FPGA write 2\nSuccess: 2, Failure 0\n");
  EXPECT_EQ(word(4, 1, 7, 0x10), 0x10u);
  EXPECT_EQ(word(4, 1, 7, 0x11), 0x20u);
  EXPECT_EQ(word(4, 1, 7, 32), 16u);
  EXPECT_EQ(word(4, 1, 7, 33), 32u);
  EXPECT_EQ(word(2, 1, 7, 0x10), 0u) << "the override beats \"slot\"";

  // A lane of -1 means no override. JSON that is valid but not an array counts as neither success
  // nor failure, and its message has no newline before the summary.
  EXPECT_EQ(load(R"({"slot": 1})", LoadMode::kRegister, -1, &c), "Require a JSON arraySuccess: 0, Failure 0\n");
  // A result of 0 from rfind with position 0 means the output starts with the text; what follows
  // depends on the input and is not compared.
  EXPECT_EQ(load("[{\"slot\": ", LoadMode::kRegister, -1, &c).rfind("Error before: [", 0), 0u);
}

TEST_F(LoadFiles, ElementsThatCannotBeWrittenAreRefusedUnsent) {
  const char* refused[] = {
      R"({"dev": 0, "blk": 0, "addr": 0, "data": [1]})",                       // no slot
      R"({"slot": 1, "dev": 16, "blk": 0, "addr": 0, "data": [1]})",           // device the link cannot name
      R"({"slot": 1, "dev": 0, "blk": 4096, "addr": 0, "data": [1]})",         // block the link cannot name
      R"({"slot": 16, "dev": 0, "blk": 0, "addr": 0, "data": [1]})",           // lane
      R"({"slot": 1, "dev": 0, "blk": 0, "addr": 0, "data": ["0x1", 2]})",     // mixed kinds
      R"({"slot": 1, "dev": 0, "blk": 0, "addr": 0, "data": [1.5]})",          // not a word
      R"({"slot": 1, "dev": 0, "blk": 0, "addr": 0, "data": []})",             // nothing to write
      R"({"slot": 1, "dev": 0, "blk": 0, "addr": [1], "data": [1]})",          // no address
      R"(7)",
  };
  const auto expectRefused = [&](const std::string& element, LoadMode mode, int lane) {
    LoadCounts c;
    // The link serves every case in the list, so the transfer count is taken afresh before each
    // load and compared after it.
    const int before = link.transfers;
    load("[" + element + "]", mode, lane, &c);
    EXPECT_EQ(link.transfers, before) << element;
    EXPECT_EQ(c.refused, 1) << element;
    // A refused element is counted twice, once as refused and once in the failure total.
    EXPECT_EQ(c.failure, 1) << element;
  };
  for (const char* element : refused)
    for (LoadMode mode : {LoadMode::kRegister, LoadMode::kDdr}) expectRefused(element, mode, -1);
  // Registers past 0xffff would wrap to the block's first ones; a lane
  // override names a lane too.
  expectRefused(R"({"slot": 1, "dev": 0, "blk": 0, "addr": 65535, "data": [1, 2]})", LoadMode::kRegister, -1);
  // Slot 1 is in range here, so the refusal can come only from checking the override itself.
  expectRefused(R"({"slot": 1, "dev": 0, "blk": 0, "addr": 0, "data": [1]})", LoadMode::kRegister, 16);
}

// DDR goes out in whole lines of 1024 words. The 1030 words of the first element need two lines,
// so 2048 words are written and the last 1018 are zero padding.
TEST_F(LoadFiles, DdrLoadPadsTheLastLineWithZerosAndStopsAtTheFirstFailure) {
  // Stale words where the load's last line will end.
  std::vector<uint32_t> stale(2048, 0xEEEEEEEE);
  const qsli_dev d{3, 0, 5};
  // The nonzero filler covers exactly the two lines the load will write, from 0x4000 to 0x47FF.
  // Without it, padding could not be told from memory that was left alone.
  ASSERT_EQ(ddr_write_rect(&d, 0x4000, stale.data(), 1024, 1024, 2), 2048);

  std::string data;
  // The values run from 1 to 1030, so no data word is zero and the word at offset 1029 must be
  // 1030.
  for (int i = 0; i < 1030; ++i) data += (i ? "," : "") + std::to_string(i + 1);
  LoadCounts c;
  const std::string out = load(R"([{"slot": 3, "dev": 0, "blk": 5, "addr": "0x4000", "data": [)" + data + R"(]},
      {"slot": 3, "dev": 0, "blk": 5, "addr": "0x1000000", "data": [1], "extra": 1},
      {"slot": 3, "dev": 0, "blk": 5, "addr": 0, "data": [9]}])",
                               LoadMode::kDdr, -1, &c);
  EXPECT_NE(out.find("getting data object ...Done datasize 1030\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DDR write h 1024 v 2\nDDR write 2048\n"), std::string::npos) << out;
  EXPECT_EQ(ddr(3, 0, 0x4000), 1u);
  EXPECT_EQ(ddr(3, 0, 0x4000 + 1029), 1030u);
  EXPECT_EQ(ddr(3, 0, 0x4000 + 1030), 0u);
  EXPECT_EQ(ddr(3, 0, 0x4000 + 2047), 0u);
  // All three elements count, which also shows that the unknown member "extra" does not spoil an
  // element.
  EXPECT_EQ(c.success, 3);

  // A load that fails stops the list.
  link.board.store().write(WordAddress{3, 0, 5, zorvix::sim::DdrEngines::kWriteFaultStatus}, 0x10);
  const std::string failed = load(R"([{"slot": 3, "dev": 0, "blk": 5, "addr": 64, "data": [5]},
      {"slot": 3, "dev": 0, "blk": 5, "addr": 0, "data": [9]}])",
                                  LoadMode::kDdr, -1, &c);
  // The summary shows 0 successes although the same LoadCounts held 3 from the load before, so a
  // load starts its counts again.
  EXPECT_NE(failed.find("DDR write: failure -1\nSuccess: 0, Failure 1\n"), std::string::npos) << failed;
  // The "Done datasize" text appears when an element's data has been taken in. Searching from the
  // failure onwards shows that the second element was not begun.
  EXPECT_EQ(failed.find("Done datasize", failed.find("DDR write: failure")), std::string::npos);
}

// Two of the six lines are complete and in range. The four others lack a data word, hold no
// numbers, run to 600 digits, or name block 99999; the long line counts as one failure, not as
// several pieces.
TEST_F(LoadFiles, DumpReplaySkipsLinesThatDoNotMatch) {
  LoadCounts c;
  const std::string out = replay("2 1 4 0x0010 0x0000abcd\n"
                                 "2 1 4 0x0011\n"
                                 "garbage\n" +
                                     std::string(600, '9') +
                                     "\n"
                                     "2 1 99999 0x0012 0x00000001\n"
                                     "3 0 4 0x0020 0x12345678\n",
                                 &c);
  EXPECT_EQ(c.success, 2);
  EXPECT_EQ(c.failure, 4);
  EXPECT_EQ(link.writeTransfers, 2) << "nothing written again for a line that does not match";
  EXPECT_EQ(word(2, 1, 4, 0x10), 0xABCDu);
  // The line for 0x11 has no data field. A zero here shows that the value 0xabcd from the line
  // before was not used for it.
  EXPECT_EQ(word(2, 1, 4, 0x11), 0u);
  EXPECT_EQ(word(3, 0, 4, 0x20), 0x12345678u);
  EXPECT_NE(out.find("success 2 failure 4\n"), std::string::npos) << out;
}

// Three 20-bit words fill 60 bits, 30 in each of two output words. The first takes all of fffff
// and the low ten bits of 003ff, giving 0x3fffffff; the second takes the remaining zero bits and
// 00001 shifted up by ten, giving 0x00000400. Two zero words follow in the output.
TEST_F(LoadFiles, TwentyBitWordsPackThreeToTwo) {
  const std::string in = root.dir() + "/in.txt", out = root.dir() + "/out.json";
  std::FILE* f = std::fopen(in.c_str(), "w");
  std::fputs("fffff\n003ff\n00001\n", f);
  std::fclose(f);
  EXPECT_EQ(b20to32(in.c_str(), out.c_str()), 0);
  EXPECT_EQ(*zorvix::readWholeFile(out),
            "[\n{\"slot\": 1, \"dev\": 0, \"blk\": 3, \"addr\": \"0x400000\", \"data\": [\n"
            "\"0x3fffffff\",\n\"0x00000400\",\n\"0x00000000\",\n\"0x00000000\"]}\n]");

  ::testing::internal::CaptureStdout();
  // An input that cannot be opened gives 1 and a message without a newline.
  EXPECT_EQ(b20to32((root.dir() + "/missing").c_str(), out.c_str()), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to open a file");
}

}  // namespace
