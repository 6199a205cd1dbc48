// Backgrounds: the plain colour, pictures scaled to the raster, the PiP map
// with its inset, the background stream, and picture names that must not
// lead out of the backgrounds folder.
#include "multiviewer/tilecaster/render/Background.h"

#include <Imlib2.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "platform/testing/ScratchRoot.h"

namespace mvrender {
namespace {

using zorvix::testkit::LogCapture;

class Backgrounds : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 7);
    zorvix::testkit::makeDirs(root_.path(kBackgroundDir));
    layout_.width = 192;
    layout_.height = 108;
    setColour(22, 22, 22);
  }
  void setColour(int r, int g, int b) {
    layout_.bg_red = static_cast<uint8_t>(r);
    layout_.bg_green = static_cast<uint8_t>(g);
    layout_.bg_blue = static_cast<uint8_t>(b);
    layout_.bg_alpha = 255;
  }
  // A picture of one colour saved as PNG in the backgrounds folder.
  void savePicture(const std::string& name, int w, int h, int r, int g, int b) {
    Image image(imlib_create_image(w, h));
    ASSERT_TRUE(image);
    imlib_context_set_image(image.get());
    imlib_context_set_color(r, g, b, 255);
    imlib_image_fill_rectangle(0, 0, w, h);
    imlib_image_set_format("png");
    imlib_save_image(root_.path(std::string(kBackgroundDir) + name).c_str());
  }
  Argb firstBackgroundPixel() {
    EXPECT_EQ(retrieve_bkgd_info(&layout_, 0), 0);
    EXPECT_FALSE(layout_.bkgd_stream.empty());
    const std::vector<uint32_t> px = v210_to_argb(layout_.bkgd_stream.data(), 6, 1);
    return argb_split(px.at(0));
  }

  zorvix::testkit::ScratchRoot root_;
  mv_layout layout_;
};

TEST_F(Backgrounds, NoneGivesThePlainColour) {
  layout_.graphic = "none";
  const Argb p = firstBackgroundPixel();
  EXPECT_NEAR(p.r, 22, 2);
  EXPECT_NEAR(p.g, 22, 2);
  EXPECT_NEAR(p.b, 22, 2);
  // 192 x 108 pixels of v210 in one row, padded to whole 1024-word lines.
  EXPECT_EQ(layout_.bkgd_stream.size() % 1024, 0u);
}

TEST_F(Backgrounds, APictureOfAnotherSizeIsLoggedAndScaled) {
  LogCapture log;
  savePicture("blue.png", 128, 72, 0, 0, 255);
  layout_.graphic = "blue.png";
  const Argb p = firstBackgroundPixel();
  EXPECT_GT(p.b, 200);
  EXPECT_LT(p.r, 40);
  EXPECT_TRUE(log.contains("incorrect size(128,72). Resizing to (192,108)"));
}

// The words as the FPGA reads them, not read back through our own decoder:
// red (Y 250, Cb 409, Cr 960) in v210's component order, each chroma sample
// in its own place.
TEST_F(Backgrounds, ARedBackgroundsWordsCarryCbAndCrInTheirPlaces) {
  const uint32_t y = 250, cb = 409, cr = 960;
  const std::vector<uint32_t> group = {cb | y << 10 | cr << 20, y | cb << 10 | y << 20, cr | y << 10 | cb << 20,
                                       y | cr << 10 | y << 20};
  savePicture("red.png", 192, 108, 255, 0, 0);
  setColour(255, 0, 0);
  for (const char* graphic : {"red.png", "none"}) {
    layout_.graphic = graphic;
    ASSERT_EQ(retrieve_bkgd_info(&layout_, 0), 0) << graphic;
    ASSERT_GE(layout_.bkgd_stream.size(), 4u) << graphic;
    EXPECT_EQ(std::vector<uint32_t>(layout_.bkgd_stream.begin(), layout_.bkgd_stream.begin() + 4), group) << graphic;
  }
}

TEST_F(Backgrounds, NamesOutsideTheFolderAndLinksGiveThePlainColour) {
  savePicture("blue.png", 192, 108, 0, 0, 255);
  zorvix::testkit::makeDirs(root_.path("/zelk/img/elsewhere"));
  savePicture("../elsewhere/red.png", 192, 108, 255, 0, 0);
  ASSERT_EQ(::symlink("blue.png", root_.path(std::string(kBackgroundDir) + "link.png").c_str()), 0);
  for (const char* name : {"../elsewhere/red.png", "link.png", "..", "", "missing.png"}) {
    layout_.graphic = name;
    const Argb p = firstBackgroundPixel();
    EXPECT_NEAR(p.r, 22, 2) << name;
    EXPECT_NEAR(p.b, 22, 2) << name;
  }
}

// Rasters are kept between builds: what they were made from must decide,
// down to a picture rewritten in place at the same size and a new colour.
TEST_F(Backgrounds, AChangedPictureOrColourIsDrawnAnew) {
  layout_.graphic = "cached.png";
  savePicture("cached.png", 192, 108, 0, 0, 255);
  EXPECT_GT(firstBackgroundPixel().b, 200);
  savePicture("cached.png", 192, 108, 255, 0, 0);
  Argb p = firstBackgroundPixel();
  EXPECT_GT(p.r, 200);
  EXPECT_LT(p.b, 40);
  layout_.graphic = "none";
  EXPECT_NEAR(firstBackgroundPixel().g, 22, 2);
  setColour(0, 200, 0);
  EXPECT_GT(firstBackgroundPixel().g, 180);
  layout_.graphic = "cached.png";
  p = firstBackgroundPixel();
  EXPECT_GT(p.r, 200);
  EXPECT_LT(p.g, 40);
}

TEST_F(Backgrounds, AFullRasterPipLeavesAnEmptyStream) {
  mv_pip p;
  p.display_num = 1;
  p.width = 192;
  p.height = 108;
  layout_.pips.push_back(p);
  ASSERT_EQ(retrieve_bkgd_info(&layout_, 0), 0);
  EXPECT_TRUE(layout_.bkgd_stream.empty());
  EXPECT_FALSE(layout_.pip_map.empty());
}

TEST(PipMap, TheOverlapInsetShrinksEachPip) {
  mv_layout l;
  l.width = 1920;
  l.height = 1080;
  mv_pip p;
  p.display_num = 7;
  p.x = p.y = 100;
  p.width = 480;
  p.height = 270;
  l.pips.push_back(p);
  const mv_index_map m = build_pip_map(l, 4);
  auto at = [&](int x, int y) { return m.values[static_cast<size_t>(y) * m.width + x]; };
  EXPECT_EQ(at(104, 104), 7u);
  EXPECT_EQ(at(575, 365), 7u);
  EXPECT_EQ(at(103, 104), kBackgroundIndex);
  EXPECT_EQ(at(576, 365), kBackgroundIndex);
  EXPECT_EQ(at(575, 366), kBackgroundIndex);
  EXPECT_EQ(multiple_of_48(96), 0);
  EXPECT_EQ(multiple_of_48(72), -1);
}

}  // namespace
}  // namespace mvrender
