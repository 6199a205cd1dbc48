// What a person sees of the news layout on head 0: the layout is shown on a
// simulated frame through the link daemon and the head's picture is decoded
// back from the board store and DDR the daemon wrote (headshot's decoder).
// PiP 1's source-name label gives no font size; its audio meter has four
// bars with their channel numbers below them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/RouterMessages.h"
#include "multiviewer/tilecaster/testing/SimulatedHead.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/headshot/HeadDecoder.h"

namespace head_picture_test {

using namespace tilecaster;
using zorvix::sim::headshot::HeadPicture;
using zorvix::testkit::LogCapture;

using tilecaster::testing::pixelsOf;
using tilecaster::testing::Rect;

// news.lay: PiP 1's label band, its meter's bars and the channel numbers
// under them.
constexpr Rect kLabelBand{0, 500, 960, 40};
constexpr Rect kMeterBars{900, 20, 40, 400};
constexpr Rect kMeterNumbers{900, 420, 40, 16};

// Pixels light enough to be text.
int litPixels(const HeadPicture& p, const Rect& r) {
  int n = 0;
  for (const uint32_t rgb : pixelsOf(p, r)) n += zorvix::sim::headshot::lumaOf(rgb) > 160;
  return n;
}

// Meter pixels of the graphics plane, and how many of them show the meter's
// dim normal colour (rgb(0,128,0)): a bar with no level.
int meterPixels(const HeadPicture& p, const Rect& r, int* dimGreen) {
  int n = 0;
  *dimGreen = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) {
      if (p.graphicsAt(x, y) != 992) continue;
      ++n;
      const uint32_t rgb = p.at(x, y);
      const int red = rgb >> 16 & 0xFF, green = rgb >> 8 & 0xFF, blue = rgb & 0xFF;
      *dimGreen += green > 100 && green < 160 && red < 20 && blue < 20;
    }
  return n;
}

class NewsOnAHead : public tilecaster::testing::SimulatedHeadTest {
 protected:
  // The router names the source on PiP 1.
  void routeToPip1(const std::string& name) {
    CJSONPtr status(cJSON_Parse((R"([{"lane": 1, "device": 0, "status": [{"pip": 1, "src": 4, "srcName": ")" + name +
                                 R"(", "srcTallyId": "4"}]}])")
                                    .c_str()));
    ASSERT_TRUE(status);
    handle_pip_src_status(status.get());
  }
};

TEST_F(NewsOnAHead, ALabelWithoutAFontSizeShowsItsSourceAndTheMeterIsDrawn) {
  LogCapture log;
  show("news.lay");
  EXPECT_EQ(mvc().mvl[0].active->labels[0].font_size, mvrender::kDefaultFontSize);
  const HeadPicture empty = picture();
  EXPECT_EQ(litPixels(empty, kLabelBand), 0);
  int dim = 0;
  EXPECT_GT(meterPixels(empty, kMeterBars, &dim), 4 * 8 * 300) << "four bars of 8 x 400 pixels";
  EXPECT_GT(dim, 4 * 8 * 200) << "the bars' lower part shows the dim normal colour";
  EXPECT_GT(litPixels(empty, kMeterNumbers), 0) << "channel numbers under the bars";

  routeToPip1("Server A");
  const HeadPicture named = picture();
  EXPECT_NE(pixelsOf(named, kLabelBand), pixelsOf(empty, kLabelBand));
  EXPECT_GT(litPixels(named, kLabelBand), 100) << "the source name is drawn";
  EXPECT_EQ(pixelsOf(named, kMeterBars), pixelsOf(empty, kMeterBars));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("load font"), std::string::npos) << line;

  std::string error;
  const std::string kept = std::string(ZORVIX_BINARY_DIR) + "/multiviewer/tilecaster/news-head0.png";
  EXPECT_TRUE(zorvix::sim::headshot::writePng(named, kept, &error)) << error;
}

// The band is drawn first, so that a label left as an earlier layout drew it
// shows there.
TEST_F(NewsOnAHead, ALabelWhoseFontCannotBeLoadedIsLeftBlankAndLoggedOnce) {
  show("news.lay");
  routeToPip1("Server A");
  ASSERT_GT(litPixels(picture(), kLabelBand), 100) << "the source name is drawn";
  LogCapture log;
  show("news.lay", 1, [](mvrender::mv_layout& L) { L.labels[0].font = "NoSuchFamily/"; });
  routeToPip1("Server B");
  routeToPip1("Server C");
  std::vector<std::string> failures;
  for (const std::string& line : log.lines())
    if (line.find("Couldn't load font") != std::string::npos) failures.push_back(line);
  ASSERT_EQ(failures.size(), 1u) << "one line for the label, not one per change";
  EXPECT_NE(failures[0].find("layout news.lay"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("label label1"), std::string::npos) << failures[0];

  // The band stays empty; the rest of the head is drawn.
  const HeadPicture p = picture();
  EXPECT_EQ(litPixels(p, kLabelBand), 0);
  int dim = 0;
  EXPECT_GT(meterPixels(p, kMeterBars, &dim), 4 * 8 * 300);
  EXPECT_GT(litPixels(p, kMeterNumbers), 0);
  EXPECT_EQ(p.pipAt(480, 270), 1);
  EXPECT_EQ(p.pipAt(1440, 270), 2);
}

}  // namespace head_picture_test

namespace head_picture_test {

// The built-in layout a head shows when the one asked for does not exist:
// its dark grey raster carries the head's name (not the file's placeholder
// text).
class BuiltInLayout : public tilecaster::testing::SimulatedHeadTest {};

TEST_F(BuiltInLayout, ShowsTheHeadsNameOnItsDarkGreyRaster) {
  constexpr Rect kNameBox{50, 50, 500, 75};
  ASSERT_GT(layout_write_default(kNoLayoutSelected, 8, 4), 0);
  mvc().mvl[0].name = "Studio Wall";
  show(kNoLayoutSelected);
  const HeadPicture p = picture();
  EXPECT_GT(litPixels(p, kNameBox), 100) << "the head's name is drawn";
  EXPECT_EQ(litPixels(p, Rect{600, 200, 1300, 850}), 0) << "nothing else is drawn";
  const uint32_t grey = p.at(1000, 700);
  EXPECT_TRUE((grey >> 16 & 0xFF) < 40 && (grey >> 8 & 0xFF) < 40 && (grey & 0xFF) < 40) << std::hex << grey;

  mvc().mvl[0].name = "Unknown";
  show(kNoLayoutSelected, 1);
  EXPECT_TRUE(pixelsOf(picture(), kNameBox) != pixelsOf(p, kNameBox)) << "another head name draws another text";
}

}  // namespace head_picture_test
