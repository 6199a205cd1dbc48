// The frame file: parsing, its errors, and its round trip.
#include <gtest/gtest.h>

#include "sim/board/FrameFile.h"

namespace zorvix::sim {
namespace {

TEST(FrameFileTest, ParsesEverySetting) {
  // A fatal assertion guards the parse, since every check after it reads what the parse filled in.
  FrameDescription f;
  std::string error;
  ASSERT_TRUE(parseFrameFile("# a 5-RU frame\n"
                             "frame-code 3\n"
                             "pl-revision 0x0104   # latest\n"
                             "region-size 0x40000\n"
                             "active-lanes 0xC7FF\n"
                             "present-lanes 1\n"
                             "\n"
                             "board 2 0x10B1 7\n"
                             "word 14 0 0 3 0xFFF\n",
                             f, &error))
      << error;
  EXPECT_EQ(f.frameCode, 3u);
  EXPECT_EQ(f.plRevision, 0x104u);
  EXPECT_EQ(f.regionSize, 0x40000u);
  EXPECT_EQ(f.activeLanes, 0xC7FFu);
  EXPECT_EQ(f.presentLanes, 1u);
  // Fatal as well, because the lines below index both entries.
  ASSERT_EQ(f.words.size(), 2u);
  EXPECT_EQ(f.words[0].first, (WordAddress{2, 0, 0, 0}));
  // A board line is stored as an ordinary word at its lane's address 0, 0, 0, with the first
  // number in the upper 16 bits and the second in the lower: 0x10B1 << 16 | 7 gives 0x10B10007.
  EXPECT_EQ(f.words[0].second, 0x10B10007u);
  EXPECT_EQ(f.words[1].first, (WordAddress{14, 0, 0, 3}));
  EXPECT_EQ(f.words[1].second, 0xFFFu);

  // The round trip compares formatted text, so it needs no equality operator on FrameDescription.
  FrameDescription back;
  ASSERT_TRUE(parseFrameFile(formatFrameFile(f), back, &error)) << error;
  EXPECT_EQ(formatFrameFile(back), formatFrameFile(f));
}

TEST(FrameFileTest, RefusesBadLinesByNumber) {
  // Each pair holds the input and a fragment its error must contain. Several values sit one past
  // what fits: 0x10000 in 16 bits, 0x100000000 in 32. The region-size case with a leading newline
  // shows that blank lines count towards the number reported.
  const std::pair<const char*, const char*> cases[] = {
      {"frame-code 16\n", "line 1: bad value for frame-code"},
      {"frame-code\n", "line 1: bad value for frame-code"},
      {"\nregion-size 0x40002\n", "line 2: region-size"},
      {"region-size 0x100000\n", "line 1: region-size"},
      {"active-lanes -1\n", "line 1: bad value"},
      {"pl-revision 0x10000\n", "line 1: bad value"},
      {"board 22 1 0\n", "line 1: board needs"},
      {"word 0 16 0 0 1\n", "line 1: word needs"},
      {"word 0 0 4096 0 1\n", "line 1: word needs"},
      {"word 0 0 0 0x10000 1\n", "line 1: word needs"},
      {"word 0 0 0 0 0x100000000\n", "line 1: word needs"},
      {"lanes 22\n", "line 1: unknown setting lanes"},
      {"frame-code 0x\n", "line 1: bad value"},
  };
  for (const auto& [text, why] : cases) {
    FrameDescription f;
    // A marker none of the inputs sets, so a parser that wrote or reset its output before failing
    // would be caught.
    f.frameCode = 99;
    std::string error;
    EXPECT_FALSE(parseFrameFile(text, f, &error)) << text;
    EXPECT_NE(error.find(why), std::string::npos) << text << " gave " << error;
    EXPECT_EQ(f.frameCode, 99u) << "a refused file changes nothing";
  }
}

}  // namespace
}  // namespace zorvix::sim
