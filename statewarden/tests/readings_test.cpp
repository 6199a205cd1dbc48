/*
 * Checks how text from kernel and platform files becomes readings: blank-line separated key/value
 * blocks, bond port states, XADC channel numbers, a build version and a frame type. Pure parsers
 * get string constants directly, while the functions that open files are run against a ScratchRoot
 * that the test fills first. Bond states are computed from the output of the block parser, so a
 * change in how blocks are split also moves those results. An XadcReader carries its earlier
 * reading from one call to the next, which makes the order of parse calls within a test part of
 * the expected numbers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/testing/ScratchRoot.h"
#include "statewarden/BondStatus.h"
#include "statewarden/BuildInfo.h"
#include "statewarden/KeyValueBlocks.h"
#include "statewarden/XadcReader.h"

using namespace statewarden;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// Four blocks: the driver line, the bond itself, then one for each port. The bond block has its
// own "MII Status", so a port's state has to be taken from the port's block and not from the first
// match in the text.
const char* const kKernelBond =
    "Ethernet Channel Bonding Driver: v3.7.1 (April 27, 2011)\n"
    "\n"
    "Bonding Mode: fault-tolerance (active-backup)\n"
    "Primary Slave: None\n"
    "Currently Active Slave: eth1\n"
    "MII Status: up\n"
    "Up Delay (ms): 0\n"
    "\n"
    "Slave Interface: eth0\n"
    "MII Status: down\n"
    "Speed: Unknown\n"
    "\n"
    "Slave Interface: eth1\n"
    "MII Status: up\n"
    "Speed: 1000 Mbps\n";

// The register file: channel i as "%07x\n" at offset 131 + 8 * i, the
// alternative battery register at offset 27.
std::string xadcText(const int (&channels)[16], int alternative13) {
  std::string text(XadcReader::kTextSize, ' ');
  auto put = [&text](size_t offset, int value) {
    char field[9];
    // The reading sits four bits up in the register, so 560 (0x230) is written as "0002300" and a
    // newline, eight characters that replace exactly eight and keep later offsets in place.
    std::snprintf(field, sizeof field, "%07x\n", static_cast<unsigned>(value) << 4);
    text.replace(offset, 8, field);
  };
  for (int i = 0; i < 16; ++i) put(131 + 8 * i, channels[i]);
  put(27, alternative13);
  return text.substr(0, XadcReader::kTextSize);
}

}  // namespace

TEST(KeyValueBlocks, SplitsBlocksAndTrimsValues) {
  // Leading blank lines make no empty block and a run of them separates only once. A line without
  // a colon is dropped without ending its block, the value starts after the first colon ("x: y"),
  // and the later of two equal keys wins.
  const auto blocks = parseKeyValueBlocks(
      "\n\nA: one\nB:\"quoted\"\nnot a pair\nC: x: y\nA: again\n\n\nFrame Type: 3\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blockText(blocks[0], "A"), "again");
  EXPECT_EQ(blockText(blocks[0], "B"), "quoted");
  EXPECT_EQ(blockText(blocks[0], "C"), "x: y");
  EXPECT_EQ(blockText(blocks[0], "missing"), "");
  EXPECT_EQ(parseKeyValueInteger(blocks[1], "Frame Type"), 3);
}

TEST(KeyValueBlocks, IntegerFieldsReportUndecodableValues) {
  LogCapture log;
  KeyValueBlock block{{"n", "42 ms"}, {"empty", ""}, {"word", "none"}, {"huge", "99999999999999999999999"}};
  EXPECT_EQ(parseKeyValueInteger(block, "n"), 42);
  EXPECT_EQ(parseKeyValueInteger(block, "empty"), -1);
  EXPECT_EQ(parseKeyValueInteger(block, "missing"), -1);
  // Empty and missing fields give -1 silently; only text that cannot be decoded, or a number too
  // large, is logged, one line each. That is why the count at the end is 2.
  EXPECT_FALSE(log.contains("error decoding"));
  EXPECT_EQ(parseKeyValueInteger(block, "word"), -1);
  EXPECT_EQ(parseKeyValueInteger(block, "huge"), -1);
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(BondStatus, KernelFileGivesActiveDownAndOtherStates) {
  const std::vector<std::string> ports = {"eth0", "eth1"};
  auto states = portStatesFromBond(parseKeyValueBlocks(kKernelBond), 1, ports, {PORT_UP, PORT_UP});
  ASSERT_TRUE(states);
  EXPECT_EQ(*states, (std::vector<int>{PORT_DOWN, PORT_ACTIVE}));

  std::string odd = kKernelBond;
  // The first "MII Status: down" belongs to eth0, because the bond block above it says "up". An
  // unknown status word becomes PORT_OTHER.
  odd.replace(odd.find("MII Status: down"), 16, "MII Status: going back");
  states = portStatesFromBond(parseKeyValueBlocks(odd), 1, ports, {PORT_DOWN, PORT_DOWN});
  ASSERT_TRUE(states);
  EXPECT_EQ(*states, (std::vector<int>{PORT_OTHER, PORT_ACTIVE}));
}

TEST(BondStatus, SwitchFileHasNoDriverBlockAndTooFewBlocksChangeNothing) {
  // Drops everything ahead of "Bonding Mode", leaving three blocks. The second argument of
  // portStatesFromBond is the number of blocks before the bond's own: 1 for the kernel's text, 0
  // here.
  const std::string switchFile = std::string(kKernelBond).substr(std::strlen(kKernelBond) -
                                                                 std::strlen(std::strstr(kKernelBond, "Bonding Mode")));
  const std::vector<std::string> ports = {"eth0", "eth1"};
  auto states = portStatesFromBond(parseKeyValueBlocks(switchFile), 0, ports, {PORT_DOWN, PORT_DOWN});
  ASSERT_TRUE(states);
  EXPECT_EQ(*states, (std::vector<int>{PORT_DOWN, PORT_ACTIVE}));

  const std::string twoBlocks = switchFile.substr(0, switchFile.find("Slave Interface: eth1"));
  EXPECT_FALSE(portStatesFromBond(parseKeyValueBlocks(twoBlocks), 0, ports, {PORT_UP, PORT_UP}));
  // The kernel's file needs a fourth block.
  EXPECT_FALSE(portStatesFromBond(parseKeyValueBlocks(switchFile), 1, ports, {PORT_UP, PORT_UP}));
}

TEST(XadcReader, SmoothsEveryChannelButTheBattery) {
  int first[16], second[16];
  for (int i = 0; i < 16; ++i) {
    first[i] = 100;
    second[i] = 200;
  }
  XadcReader reader;
  XadcChannels ch{};
  ASSERT_TRUE(reader.parse(xadcText(first, 7).data(), XadcReader::kTextSize, ch, false));
  EXPECT_EQ(ch[0], 100) << "the first reading is taken as it is";
  ASSERT_TRUE(reader.parse(xadcText(second, 7).data(), XadcReader::kTextSize, ch, false));
  // Three parts old to one part new: (3 * 100 + 200) / 4 = 125, and the next step gives (3 * 125 +
  // 200) / 4 = 143 after truncation. Channel 13 skips this and takes 200 at once.
  EXPECT_EQ(ch[0], 125);
  EXPECT_EQ(ch[8], 125);
  EXPECT_EQ(ch[13], 200);
  ASSERT_TRUE(reader.parse(xadcText(second, 4000).data(), XadcReader::kTextSize, ch, true));
  EXPECT_EQ(ch[13], 4000) << "frames and HVKI controllers have the battery elsewhere";
  EXPECT_EQ(ch[0], 143);
}

TEST(XadcReader, ReadsTheRegisterFileAndKeepsThePreviousReadingOnFailure) {
  ScratchRoot root;
  int values[16] = {560, 1, 2, 3, 4, 5, 6, 7, 561, 9, 10, 11, 12, 2000, 14, 15};
  XadcReader reader;
  XadcChannels ch{};
  ch.fill(-5);
  EXPECT_FALSE(reader.read(ch, false));
  EXPECT_EQ(ch[0], -5);

  root.write(kXadcRegistersPath, xadcText(values, 0).substr(0, 200));
  EXPECT_FALSE(reader.read(ch, false));
  EXPECT_EQ(ch[0], -5);

  root.write(kXadcRegistersPath, xadcText(values, 0) + "trailing text past the registers\n");
  ASSERT_TRUE(reader.read(ch, false));
  // Exactly 560 shows that the two failed reads did not count as a first reading; otherwise this
  // one would have been smoothed.
  EXPECT_EQ(ch[0], 560);
  EXPECT_EQ(ch[8], 561);
  EXPECT_EQ(ch[13], 2000);
}

TEST(XadcReader, NumbersStopAtTheEndOfWhatWasRead) {
  // 264 hex digits and nothing after them: the last channel's text runs to
  // the end of the buffer and must not be read past it.
  const std::string digits(XadcReader::kTextSize, 'f');
  // An array of the exact size has no terminator behind it, unlike the string's own buffer, so a
  // memory checker can catch a read one byte too far.
  std::unique_ptr<char[]> exact(new char[digits.size()]);
  std::memcpy(exact.get(), digits.data(), digits.size());
  XadcReader reader;
  XadcChannels ch{};
  ASSERT_TRUE(reader.parse(exact.get(), digits.size(), ch, false));
  EXPECT_EQ(ch[15], 0xFFF);
  EXPECT_FALSE(reader.parse(exact.get(), digits.size() - 1, ch, false));
}

TEST(BuildInfo, VersionFromBuildProperties) {
  EXPECT_EQ(buildVersionFromText("VERSION=\"2.4.1\"\nPROJECT_SVN=8812\n"), "2.4.1(8812)");
  EXPECT_EQ(buildVersionFromText("NAME=x\nVERSION=2.4.1\n"), "2.4.1");
  EXPECT_EQ(buildVersionFromText("NAME=x\n"), "read error");
  ScratchRoot root;
  EXPECT_EQ(readBuildVersion(), "read error");
  root.write(kBuildPropPath, "VERSION=3.0\n");
  EXPECT_EQ(readBuildVersion(), "3.0");
}

TEST(BuildInfo, FrameTypeFromTheDetectionReportsFirstBlock) {
  ScratchRoot root;
  LogCapture log;
  EXPECT_EQ(detectFrameType(), -1);
  const struct {
    const char* report;
    int type;
  } cases[] = {
      {"Frame Type: 5\nFrame Size: 5\nSlot Count: 12\nPL Rev: 3\n\nSlot 1: SDI\n", 5},
      {"Frame Type: -1\nFrame Size: 0\n", -1},
      {"Frame Size: 5\n\nFrame Type: 5\n", -1},
      {"Frame Type: soon\n", -1},
      {"\n\n", -1},
  };
  for (const auto& c : cases) {
    root.write(kFrameDetectPath, c.report);
    EXPECT_EQ(detectFrameType(), c.type) << c.report;
  }
}
