// The heads on the link: which FPGAs are found, how their ingress scalers
// are programmed and how word buffers reach a head's DDR, against a
// recording link over a simulated frame's register window.
#include <gtest/gtest.h>
#include <syslog.h>

#include <set>
#include <tuple>
#include <vector>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/render/Scaler.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace {

using namespace tilecaster;
using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;


// Two simulated sides work together here: the scratch root holds the frame's register window,
// which tells the frame type and the boards present, and the recording link answers reads with
// scripted words and keeps every transfer.
class HeadsOnTheLink : public ::testing::Test {
 protected:
  // An FR5 (frame type 3, nine lanes) with boards on lanes 1 and 2.
  void SetUp() override {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = zorvix::sim::FrameKind::kFR5;
    options.ioBoards = 2;
    zorvix::sim::layOutFrame(root.dir(), options);
    // The frame must be laid out before this opens its register window; TearDown closes it again.
    ASSERT_EQ(uio_open(), 0);
    link.skipPauses();
    log_open("tilecaster-test", 0, LOG_LOCAL6, 7);
  }
  void TearDown() override {
    uio_close();
  }
  // Scripts the answer to a read of word 0 in the FPGA's identity block.
  void identity(int lane, int device, uint32_t word) { link.script(lane, device, kBlockIdentity, 0, {word}); }
  // The (lane, device) pairs that got writes in `block`.
  std::set<std::pair<int, int>> written(int block) const {
    // A set, so repeated writes to one FPGA count once and the order does not matter.
    std::set<std::pair<int, int>> out;
    for (const Transfer& t : link.writes())
      if (t.blk == block) out.insert({t.link, t.dev});
    return out;
  }

  zorvix::testkit::ScratchRoot root;
  RecordingLink link;
  mvl_head heads[kHeadCount];
};

TEST_F(HeadsOnTheLink, EachFpgaWithAMultiviewerIdentityMakesItsTwoHeadsPresent) {
  zorvix::testkit::LogCapture log;
  identity(1, 0, 0x10B10003);
  identity(1, 1, 0x60A70001);
  identity(1, 2, 0x12300000);  // not a multiviewer FPGA
  identity(2, 0, 0x5F900007);
  identity(3, 0, 0x10B10003);  // lane 3 has no board in the present mask
  ASSERT_EQ(detect_lanes(heads), 0);
  std::vector<int> present;
  for (int h = 0; h < kHeadCount; ++h)
    if (heads[h].present) present.push_back(h);
  // Each lane has room for six heads, two for each of three FPGAs. Lane 1 FPGA 1 gives heads 2 and
  // 3, and lane 2 FPGA 0 gives 6 and 7. Lane 3 would start at 12.
  EXPECT_EQ(present, (std::vector<int>{0, 1, 2, 3, 6, 7}));
  EXPECT_TRUE(log.contains("Detected lane 1 FPGA 1"));
  EXPECT_TRUE(log.contains("Detected lane 2 FPGA 0"));
  EXPECT_FALSE(log.contains("Detected lane 1 FPGA 2"));
}

TEST_F(HeadsOnTheLink, AnUnknownFrameTypeDetectsNoHead) {
  // A valid identity is scripted, so only the frame type can be the reason that no head is found.
  identity(1, 0, 0x10B10003);
  uio_write_reg(0, 0x00070000);  // frame code 7: no frame type
  ASSERT_EQ(get_frame_type(), 7);
  detect_lanes(heads);
  for (const mvl_head& h : heads) EXPECT_EQ(h.present, 0);
  // Detection stops before it uses the link at all.
  EXPECT_TRUE(link.transfers.empty());
}

TEST_F(HeadsOnTheLink, IngressScalersGoToTwoFpgasOfA60ABoardAndThreeOfOthers) {
  zorvix::testkit::LogCapture log;
  identity(1, 0, 0x60A70001);
  identity(2, 0, 0x10B10003);
  init_ingress_pips(4, 0, 0, false);
  // Only device 0 has an identity on either lane, yet the further FPGAs are programmed too, so
  // their number follows from the first one.
  EXPECT_EQ(written(mvrender::kScalerBlockSize), (std::set<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}}));
  EXPECT_TRUE(log.contains("Lane 1 Ingress_pip 0 init 2 fpgas"));
  EXPECT_TRUE(log.contains("Lane 2 Ingress_pip 0 init 3 fpgas"));
  EXPECT_TRUE(log.contains("Lane 3 Ingress_pip 0 init skipped, Lane NOT active"));
}

TEST_F(HeadsOnTheLink, ABorderInsetShrinksTheScalerOnBothSides) {
  identity(1, 0, 0x10B10003);
  identity(2, 0, 0x10B10003);
  // The border is taken off on both sides: 480 - 2 * 8 = 464 and 270 - 2 * 8 = 254.
  init_ingress_pips(4, 1, 8, false);  // 480 x 270, overlap with an 8-pixel border
  // Keeps block, address and words in the order written, so the comparison covers the sequence as
  // well as the values.
  auto onLane1Device0 = [](const std::vector<Transfer>& all) {
    std::vector<std::tuple<int, int, std::vector<uint32_t>>> out;
    for (const Transfer& t : all)
      if (t.write && t.link == 1 && t.dev == 0) out.emplace_back(t.blk, t.addr, t.words);
    return out;
  };
  const auto programmed = onLane1Device0(link.transfers);
  link.transfers.clear();
  const qsli_dev device{1, 0, 0};
  // The expected writes come from the scaler code itself, so this test checks the size passed on
  // and not the register values.
  mvrender::scaler_program(&device, 1, 1, 464, 254, false);
  const auto expected = onLane1Device0(link.transfers);
  // Without this, two empty lists would compare as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(programmed, expected) << "programmed as 464 x 254";
}

TEST_F(HeadsOnTheLink, DdrWordsGoOutAsWholeLinesThePartOneZeroPadded) {
  link.script(1, 1, kBlockDdr, 783, {0x410});  // every write finishes cleanly
  std::vector<uint32_t> words(1025);
  // Counts from 1, so no source word is zero and the padding can be told from the data.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i + 1);
  // The result is the number of words asked for, without the padding that fills the second line.
  EXPECT_EQ(ddr_write_words(0x4000, words.data(), 1025, 3, 0), 1025);  // head 3: lane 1, FPGA 1
  std::vector<uint32_t> data;
  for (const Transfer& t : link.writes())
    if (t.blk == kBlockDdr && t.addr == 2048) data.insert(data.end(), t.words.begin(), t.words.end());
  ASSERT_EQ(data.size(), 2048u) << "two lines of 1024 words";
  // The last source word opens the second line; the 1023 words after it are padding.
  EXPECT_EQ(data[1024], 1025u);
  EXPECT_EQ(std::vector<uint32_t>(data.begin() + 1025, data.end()), std::vector<uint32_t>(1023, 0));

  link.transfers.clear();
  const uint32_t entries[3] = {1, 2, 3};
  // With the last argument 1 the entries are packed and the result is a whole line of 1024, not
  // the 3 entries passed in.
  EXPECT_EQ(ddr_write_words(0, entries, 3, 3, 1), 1024) << "three packed entries fill one line";
  EXPECT_EQ(ddr_write_words(0, entries, 0, 3, 0), 0);
}

TEST(HeadRecords, AddressingUsabilityAndTheOutputWord) {
  // 53 / 6 = 8 gives lane 9, counted from 1, and the remainder 5 is the second head of FPGA 2.
  const qsli_dev d = head_device(53, kBlockHeadOutput);
  EXPECT_EQ(std::make_tuple(d.lane, d.dev, d.blk), std::make_tuple(9, 2, kBlockHeadOutput));
  mvl_head h;
  h.present = 1;
  // Being present is not enough; the head also needs its output set.
  EXPECT_FALSE(mvl_head_usable(h));
  h.output = 1;
  EXPECT_TRUE(mvl_head_usable(h));
  // The second flag alone is 0x200, as the next check shows, so the first and third together add
  // 0x501.
  EXPECT_EQ(head_output_word(true, true, true), 0x701u);
  EXPECT_EQ(head_output_word(false, true, false), 0x200u);
}

}  // namespace
