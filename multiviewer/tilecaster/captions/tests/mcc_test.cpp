/*
 * Checks MCC caption reading stage by stage: text into entries, an entry's shorthand into bytes,
 * those bytes into a caption distribution packet that a consumer takes, and the time stamp into
 * nanoseconds. Faults of a whole file or packet are thrown as std::runtime_error, which errorOf
 * turns into text to compare. A fault in one entry line goes to the error stream instead, and
 * reading carries on with the next line. Text cases go through read from memory, while cases about
 * opening files or line ends use a scratch directory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/Mcc.h"
#include "multiviewer/tilecaster/captions/testing/MccTestKit.h"
#include "platform/testing/ScratchRoot.h"

namespace multiview {
namespace {

using namespace testkit;
using Bytes = std::vector<uint8_t>;

const std::string kHeader = "File Format=MacCaption_MCC V1.0\n";

// Replaces *errors with all that the stream collected, so an empty string afterwards means nothing
// was reported. Without the pointer, line errors are dropped unseen.
MccFile read(const std::string& text, std::string* errors = nullptr) {
  std::istringstream in(text);
  std::ostringstream err;
  MccFile f = readMccStream(in, "test.mcc", err);
  if (errors) *errors = err.str();
  return f;
}

// An exception of another type escapes and fails the test, so a matching text also proves the type
// thrown.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(Mcc, AHeaderOnlyFileHasNoEntriesAndNoRate) {
  const MccFile f = read("File Format=MacCaption_MCC V1.0");
  EXPECT_EQ(f.format, "MacCaption_MCC V1.0");
  EXPECT_EQ(f.rate, kMccNoRate);
  EXPECT_TRUE(f.entries.empty());
}

TEST(Mcc, FileErrorsEndTheRead) {
  zorvix::testkit::ScratchRoot root;
  const std::string missing = root.dir() + "/none.mcc";
  EXPECT_EQ(errorOf([&] { readMccFile(missing); }), "file not found or error while opening file: " + missing);
  // A directory gets past the open and fails at the read, hence a different message from the one
  // for a missing path.
  EXPECT_EQ(errorOf([&] { readMccFile(root.dir()); }), "error while reading file: " + root.dir());
  // "File Format " without '=' is refused although a well-formed entry follows it, and a // line
  // is a comment even when it holds the right key.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "Empty file"},
           {"\n", "MCC file header not found"},
           {"Format=x\n", "MCC file header not found"},
           {"File Format \n00:00:00:00\tT\n", "MCC file header not found"},
           {"//File Format=x\n", "MCC file header not found"},
       })
    EXPECT_EQ(errorOf([&] { read(text); }), error) << text;
}

TEST(Mcc, HeaderLinesStopAtTheFirstEntry) {
  // The rate stays 25 because the 30 above the entries is commented out and the 30 below the first
  // entry comes too late to be a header. Creation Program has a tab in its value but adds no
  // entry, and neither does the stray x.
  const MccFile f = read(kHeader +
                         "Time Code Rate=25\n"
                         "//Time Code Rate=30\n"
                         "Creation Program=x\tz\n"
                         "00:00:01:02\tZZ\n"
                         "Time Code Rate=30\n"
                         "x\n"
                         "00:00:01:03\tZ\n");
  EXPECT_EQ(f.rate, kMcc25);
  ASSERT_EQ(f.entries.size(), 2u);
  EXPECT_EQ(f.entries[0].data, Bytes({0, 0}));
  EXPECT_EQ(f.entries[0].line, "00:00:01:02\tZZ");
  EXPECT_EQ(f.entries[1].frames, 3);

  // Rates match by exact text, so lower-case df or a leading space gives no rate rather than an
  // exception.
  for (const auto& [value, rate] : std::vector<std::pair<std::string, int32_t>>{
           {"24", kMcc24}, {"25", kMcc25}, {"30", kMcc30}, {"30DF", kMcc30DF}, {"50", kMcc50}, {"60DF", kMcc60DF},
           {"60", kMccNoRate}, {"30df", kMccNoRate}, {" 30", kMccNoRate}})
    EXPECT_EQ(read(kHeader + "Time Code Rate=" + value + "\n").rate, rate) << value;
}

// Letters stand for fixed byte runs and mix freely with hex pairs of either case: HZ is FA 00 00
// twice plus one zero byte, seven in all, and Z0F is a zero byte and then 0x0F.
TEST(Mcc, DataPartsExpand) {
  const Bytes fa{0xFA, 0x00, 0x00};
  Bytes nine;
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), fa.begin(), fa.end());
  for (const auto& [data, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"O", nine},
           {"G", fa},
           {"HZ", {0xFA, 0, 0, 0xFA, 0, 0, 0}},
           {"PQR", {0xFB, 0x80, 0x80, 0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80}},
           {"TSU", {0x61, 0x01, 0x96, 0x69, 0xE1, 0, 0, 0}},
           {"9669ab0F", {0x96, 0x69, 0xAB, 0x0F}},
           {"Z0F", {0x00, 0x0F}},
           {"", {}},
       })
    EXPECT_EQ(expandMccData(data), bytes) << data;
  EXPECT_EQ(expandMccData("O").size(), 27u);
}

TEST(Mcc, BadLinesAreReportedAndSkipped) {
  struct Case {
    std::string line;
    std::string error;
  };
  // AG fails at G, which follows a high digit but is no hex digit; a lone A ends halfway through a
  // byte. A semicolon doesn't separate fields, so 00:00:00;00 has three instead of four. A number
  // must fill its field and fit: 99999999999 exceeds 32 bits, and 00.1 leaves .1 over.
  for (const Case& c : std::vector<Case>{
           {"00:00:00:00\tAG", "invalid upper hex byte received."},
           {"00:00:00:00\tA", "incomplete hex byte received."},
           {"00:00:00:00\t61 01", "Unknown character"},
           {"00:00:00:00\tV", "Unknown character"},
           {"00:00:00;00\tZ", "Timestamp field length error"},
           {"00:00:00:00:00\tZ", "Timestamp field length error"},
           {"x0:00:00:00\tZ", "Error parsing hour value"},
           {"00::00:00\tZ", "Error parsing minute value"},
           {"00:00:-1:00\tZ", "Error parsing second value"},
           {"00:00:00:99999999999\tZ", "Error parsing field value"},
           {"00:00:00:00.1\tZ", "Error parsing field value"},
       }) {
    std::string errors;
    // The bad line sits between two good ones, so two entries, the second with frame 2, show that
    // reading resumed after it.
    const MccFile f = read(kHeader + "00:00:00:01\tZ\n" + c.line + "\n00:00:00:02\tZ\n", &errors);
    EXPECT_EQ(errors, "Error parsing mcc entry: " + c.error + " contents: " + c.line + "\n");
    ASSERT_EQ(f.entries.size(), 2u) << c.line;
    EXPECT_EQ(f.entries[1].frames, 2);
  }
  // A line without a tab is no entry and no error.
  std::string errors;
  EXPECT_TRUE(read(kHeader + "00:00:00:00 ZZ\n", &errors).entries.empty());
  EXPECT_EQ(errors, "");
}

// A carriage return left on a line would spoil the format text, the exact match of the rate and
// the end of the data, so the CRLF file is held against its LF twin.
TEST(Mcc, CrlfLineEndsAreRead) {
  zorvix::testkit::ScratchRoot root;
  const std::vector<Pair> pairs{{0x14, 0x20}, {'H', 'I'}};
  std::ostringstream errors;
  root.write("/lf.mcc", mccFile(pairs, "\n"));
  root.write("/crlf.mcc", mccFile(pairs, "\r\n"));
  const MccFile lf = readMccFile(root.path("/lf.mcc"), errors);
  const MccFile crlf = readMccFile(root.path("/crlf.mcc"), errors);
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(crlf.format, "MacCaption_MCC V1.0");
  EXPECT_EQ(crlf.rate, kMcc30);
  ASSERT_EQ(crlf.entries.size(), 2u);
  ASSERT_EQ(lf.entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(crlf.entries[i].data, lf.entries[i].data);
    EXPECT_EQ(crlf.entries[i].line, lf.entries[i].line);
  }
}

TEST(Mcc, EntriesBecomeCaptionDistributionPackets) {
  MccEntry e;
  // The two bytes of the sequence number differ, so reading them in the wrong order would show.
  e.data = ancPacket(frameCdp(0x1234, {'H', 'I'}));
  const Cdp cdp = mccEntryToCdp(e);
  EXPECT_EQ(cdp.header.identifier, 0x9669);
  EXPECT_EQ(cdp.header.length, cdp.data.size() - 1);  // the ancillary checksum follows the packet
  EXPECT_EQ(cdp.header.frameRate, 4);
  EXPECT_TRUE(cdp.header.ccDataPresent);
  EXPECT_TRUE(cdp.header.captionServiceActive);
  EXPECT_FALSE(cdp.header.timeCodePresent);
  EXPECT_EQ(cdp.header.sequence, 0x1234);
  EXPECT_EQ(cdp.header.ccDataId, 0x72);
  EXPECT_EQ(cdp.header.ccCount, 20);
  // The packet starts at its own identifier: the ancillary DID, SDID and count ahead of it are
  // stripped.
  EXPECT_EQ(Bytes(cdp.data.begin(), cdp.data.begin() + 2), Bytes({0x96, 0x69}));

  auto consumer = std::make_shared<CaptionConsumer>(0, nullptr);
  EXPECT_EQ(consumer->handleCDP(cdp.data), 0);
  EXPECT_EQ(consumer->lastSequence(), 0x1234);
}

TEST(Mcc, MalformedEntriesAreRefused) {
  Bytes good = ancPacket(frameCdp(1, kNoPair));
  // Copies the good packet with one byte changed, so the case breaks a single rule. Index 0 is the
  // DID, 1 the SDID and 4 the second byte of the 0x9669 identifier.
  const auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // The count leaves out the final checksum: it says 5 and six bytes follow, so the count check
  // passes and the header length is what fails.
  Bytes shortHeader{0x61, 0x01, 5, 0x96, 0x69, 0, 0, 0, 0};
  // The low five bits of 0xE2 announce two caption triples, six bytes, but just three come before
  // the checksum.
  Bytes shortCc{0x61, 0x01, 12, 0x96, 0x69, 0, 0, 0, 0, 0, 0, 0xE2, 0, 0, 0, 0};
  // Ten counted bytes follow but no checksum, so the entry has 13 bytes where 14 are needed.
  Bytes thirteen{0x61, 0x01, 10, 0x96, 0x69, 0, 0, 0, 0, 0, 0, 0xE0, 0};
  for (const auto& [bytes, error] : std::vector<std::pair<Bytes, std::string>>{
           {{}, "mcc data line size error"},
           {{0x61, 0x01, 0x00}, "mcc data line size error"},
           {thirteen, "dataCount and line data size mismatch"},
           {with(0, 0x62), "unexpected DID"},
           {with(1, 0x02), "unexpected SDID"},
           {with(4, 0x68), "unexpected CDP ID"},
           {shortHeader, "cdp header buffer length error"},
           {shortCc, "User data type data buffer length error"},
       }) {
    MccEntry e;
    e.data = bytes;
    EXPECT_EQ(errorOf([&] { mccEntryToCdp(e); }), error) << hex(bytes);
  }
}

TEST(Mcc, TimeStampsInNanoseconds) {
  const auto at = [](int32_t h, int32_t m, int32_t s, int32_t f) {
    MccEntry e;
    e.hours = h, e.minutes = m, e.seconds = s, e.frames = f;
    return e;
  };
  struct Case {
    MccEntry entry;
    int32_t rate;
    int64_t ns;
  };
  // One hour and 15 frames at 30 is 3600 s plus 0.5 s. The drop-frame rates divide the same way
  // here, with no correction for skipped frame numbers. An unknown rate gives 0, and the largest
  // hour count, whose nanoseconds overflow 64 bits, is clamped to the maximum.
  for (const Case& c : std::vector<Case>{
           {at(1, 0, 0, 15), kMcc30, 3'600'500'000'000},
           {at(1, 0, 0, 15), kMcc30DF, 3'600'500'000'000},
           {at(0, 1, 2, 12), kMcc24, 62'500'000'000},
           {at(0, 0, 0, 5), kMcc25, 200'000'000},
           {at(0, 0, 0, 10), kMcc50, 200'000'000},
           {at(0, 0, 1, 30), kMcc60DF, 1'500'000'000},
           {at(1, 0, 0, 15), kMccNoRate, 0},
           {at(1, 0, 0, 15), 7, 0},
           {at(1, 0, 0, 15), -1, 0},
           {at(std::numeric_limits<int32_t>::max(), 0, 0, 0), kMcc30, std::numeric_limits<int64_t>::max()},
       })
    EXPECT_EQ(mccTimestampToNanoseconds(c.entry, c.rate), c.ns) << c.entry.hours << " " << c.rate;
}

// Five bytes carry four words, highest bit first, and the low eight bits of each are kept: 0x98
// 0x50 begins 1001100001, which is 0x261 and gives 0x61. The four bytes left over are dropped.
TEST(Mcc, TenBitWordsUnpack) {
  // Words 0x261, 0x101, 0x3FF, 0x0AB, then a partial group.
  EXPECT_EQ(unpack10BitWords({0x98, 0x50, 0x1F, 0xFC, 0xAB, 1, 2, 3, 4}), Bytes({0x61, 0x01, 0xFF, 0xAB}));
  // Fewer than five bytes hold no whole group, so nothing comes out.
  EXPECT_TRUE(unpack10BitWords({1, 2, 3, 4}).empty());
}

}  // namespace
}  // namespace multiview
