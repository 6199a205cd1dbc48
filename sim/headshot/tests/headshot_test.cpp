// The head controller shows the 16-PiP fixture (with one PiP left out so the
// background picture shows) on head 0 of a simulated board store and DDR;
// the decoder reads the picture back: background, borders, tally dot,
// meter bars at their levels, label text, clock digits and PiP numbers.
// The PNGs stay in the build folder for a person to look at.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/testing/FontRoot.h"
#include "multiviewer/tilecaster/testing/ControllerRig.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardStore.h"
#include "sim/board/DdrEngines.h"
#include "sim/board/FrameFile.h"
#include "sim/headshot/HeadDecoder.h"
#include "sim/headshot/StoreSource.h"

namespace {

using namespace zorvix::sim;
using namespace zorvix::sim::headshot;

// Link transfers straight into a board store, with the heads' DDR write
// window (block 5) kept here: the rectangle's words go to the DDR file in
// one write per transfer, in the board model's file form.
class StoreLink : public CardLinkBottom {
 public:
  StoreLink(BoardStore& store, std::string folder) : store_(store), folder_(std::move(folder)) {
    dev_set_bottom(this);
  }
  ~StoreLink() override {
    dev_set_bottom(nullptr);
    for (auto& [key, fd] : files_) ::close(fd);
  }
  int open() override { return 0; }
  int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) override {
    if (blk == 5 && write && uint32_t(addr) >= DdrEngines::kDataPort) return writeData(link, dev, data, count);
    for (int i = 0; i < count; ++i) {
      const WordAddress at{uint32_t(link), uint32_t(dev), uint32_t(blk), uint32_t(addr + i)};
      if (write) {
        store_.write(at, data[i]);
        if (blk == 5 && at.address == DdrEngines::kWriteCommand && data[i] == 2) start(link, dev);
      } else if (blk == 5 && at.address == DdrEngines::kWriteCommand) {
        data[i] = 0x410;
      } else {
        data[i] = blk == 5 && at.address == DdrEngines::kWriteClientError ? 0 : store_.read(at);
      }
    }
    return 0;
  }

 private:
  struct Window {
    uint32_t address = 0, stride = 0, width = 0, done = 0;
  };
  void start(int link, int dev) {
    Window& w = windows_[{link, dev}];
    w.address = store_.read({uint32_t(link), uint32_t(dev), 5, DdrEngines::kWriteWindow});
    w.stride = store_.read({uint32_t(link), uint32_t(dev), 5, DdrEngines::kWriteWindow + 1});
    w.width = store_.read({uint32_t(link), uint32_t(dev), 5, DdrEngines::kWriteWindow + 2}) & 0xFFFF;
    w.done = 0;
  }
  int writeData(int link, int dev, const uint32_t* data, int count) {
    Window& w = windows_[{link, dev}];
    int& fd = files_[{link, dev}];
    if (fd == 0)
      fd = ::open((folder_ + "/ddr." + std::to_string(link) + "." + std::to_string(dev)).c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The writer sends whole lines whose stride equals their width.
    if (w.width == 0 || w.stride != w.width) return -5;
    const off_t at = off_t(w.address + w.done) * 4;
    if (::pwrite(fd, data, size_t(count) * 4, at) != ssize_t(count) * 4) return -5;
    w.done += uint32_t(count);
    return 0;
  }
  BoardStore& store_;
  std::string folder_;
  std::map<std::pair<int, int>, Window> windows_;
  std::map<std::pair<int, int>, int> files_;
};

int near(uint32_t rgb, int r, int g, int b) {
  return std::abs(int(rgb >> 16 & 0xFF) - r) + std::abs(int(rgb >> 8 & 0xFF) - g) + std::abs(int(rgb & 0xFF) - b);
}

class Headshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_open("headshot-test", 0, LOG_LOCAL6, 4);
    fonts_ = new mvrender::testing::FontRoot();
    ASSERT_TRUE(fonts_->ok()) << "Bitstream Vera fonts missing";
    const auto& root = fonts_->root();
    zorvix::testkit::makeDirs(root.path("/sim/link"));
    zorvix::testkit::makeDirs(root.path(tilecaster::kLayoutDir));
    zorvix::testkit::makeDirs(root.path("/zelk/img/layout_backgrounds"));
    // The background picture: a colour no other part of the layout has.
    HeadPicture picture;
    picture.width = 1920;
    picture.height = 1080;
    picture.rgb.assign(1920 * 1080, 0x005AB4);
    std::string error;
    ASSERT_TRUE(writePng(picture, root.path("/zelk/img/layout_backgrounds/blue.png"), &error)) << error;
    // Sixteen without its last PiP, on the picture.
    std::ifstream in(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/sixteen.lay");
    std::stringstream text;
    text << in.rdbuf();
    CJSONPtr layout = makeCJSONPtr(cJSON_Parse(text.str().c_str()));
    ASSERT_TRUE(layout);
    cJSON_DeleteItemFromArray(cJSON_GetObjectItem(layout.get(), "pip"), 15);
    cJSON_ReplaceItemInObject(layout.get(), "graphic", cJSON_CreateString("blue.png"));
    char* printed = cJSON_Print(layout.get());
    ASSERT_GT(tilecaster::layout_write_file(nullptr, "fifteen.lay", printed), 0);
    cJSON_free(printed);

    BoardStore store;
    ASSERT_TRUE(store.open(root.path(kBoardStorePath), &error)) << error;
    StoreLink link(store, root.path("/sim/link"));
    showOnHeadZero("fifteen.lay");
    // Levels of block 92: channel 0 full, channel 1 silent.
    store.write({1, 0, 92, 0}, 0x0000FFFF);
    StoreSource source;
    ASSERT_TRUE(source.open(root.dir(), &error)) << error;
    picture_ = new HeadPicture();
    ASSERT_TRUE(decodeHead(source, 0, 1920, 1080, picture_, &error)) << error;
    const std::string kept = std::string(ZORVIX_BINARY_DIR) + "/sim/headshot/fifteen-head0.png";
    EXPECT_TRUE(writePng(*picture_, kept, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete picture_;
    delete fonts_;
    tilecaster::mvc_reset();
  }
  static void showOnHeadZero(const std::string& name) {
    using namespace tilecaster;
    mvc_reset();
    mvrender::ddr_map_init();
    tilecaster::testing::ControllerRig rig;
    ASSERT_TRUE(rig.open(false));
    mvc().bus.state = 2;
    mvc().mvg.applied.scaler_a = 8;
    mvc().mvg.applied.scaler_b = 4;
    mvc().mvl[0].present = 1;
    mvc().mvl[0].used_as_source = true;
    ASSERT_TRUE(load_pending_layout(0, name, -1, false));
    mvc().mvl[0].activate = 1;
    ASSERT_EQ(testAndActivateLayout(0, 0), 1);
  }
  static mvrender::testing::FontRoot* fonts_;
  static HeadPicture* picture_;
};

mvrender::testing::FontRoot* Headshot::fonts_ = nullptr;
HeadPicture* Headshot::picture_ = nullptr;

TEST_F(Headshot, ThePipMapAndTheBackgroundPicture) {
  const HeadPicture& p = *picture_;
  EXPECT_EQ(p.output, 0x701u);
  EXPECT_EQ(p.pipAt(1600, 900), kBackground);
  EXPECT_LT(near(p.at(1600, 900), 0x00, 0x5A, 0xB4), 12) << std::hex << p.at(1600, 900);
  EXPECT_EQ(p.pipAt(720, 405), 6);
  for (const int n : {1, 6, 11, 15}) {
    const int x = (n - 1) % 4 * 480, y = (n - 1) / 4 * 270;
    EXPECT_EQ(readNumber(p, x, y, 480, 270, 0xFFFFFF), n) << "PiP " << n;
  }
}

TEST_F(Headshot, BordersTallyDotsAndMeterBars) {
  const HeadPicture& p = *picture_;
  // PiP 6's border, line 2, rgb(200, 200, 200).
  EXPECT_LT(near(p.at(481, 405), 200, 200, 200), 8) << std::hex << p.at(481, 405);
  EXPECT_EQ(p.graphicsAt(482, 405), 1007);
  // PiP 1's tally dots with nothing on air: the red one dim red, the green
  // one dim green, over the tile.
  ASSERT_NE(p.graphicsAt(450, 250), 1007);
  const uint32_t red = p.at(450, 250), green = p.at(467, 250);
  EXPECT_GT(int(red >> 16 & 0xFF), int(red >> 8 & 0xFF) + 15) << std::hex << red;
  EXPECT_LT(int(red >> 16 & 0xFF), 160) << "not lit: " << std::hex << red;
  EXPECT_GT(int(green >> 8 & 0xFF), int(green >> 16 & 0xFF) + 10) << std::hex << green;
  EXPECT_LT(int(green >> 8 & 0xFF), 160) << "not lit: " << std::hex << green;
  // Meter 1: channel 0 at full level shows the alert colour lit, channel 1
  // (silent) the unlit alert colour.
  ASSERT_EQ(p.graphicsAt(9, 21), 992);
  EXPECT_LT(near(p.at(9, 21), 255, 0, 0), 12) << std::hex << p.at(9, 21);
  ASSERT_EQ(p.graphicsAt(21, 21), 992);
  EXPECT_LT(near(p.at(21, 21), 128, 0, 0), 12) << std::hex << p.at(21, 21);
}

TEST_F(Headshot, LabelTextAndClockDigits) {
  const HeadPicture& p = *picture_;
  // "Camera 1": white text on a label at (40, 236), 400 x 30.
  int brightest = 0, darkest = 255;
  for (int y = 236; y < 266; ++y)
    for (int x = 40; x < 440; ++x) {
      ASSERT_NE(p.labelAt(x, y), 1007) << x << "," << y;
      brightest = std::max(brightest, lumaOf(p.at(x, y)));
      darkest = std::min(darkest, lumaOf(p.at(x, y)));
    }
  EXPECT_GT(brightest, 200);
  EXPECT_LT(darkest, 120);
  // The clock (1600, 10, 300 x 48) shows 00:00:00 in white.
  int lit = 0;
  for (int y = 10; y < 58; ++y)
    for (int x = 1600; x < 1900; ++x) lit += lumaOf(p.at(x, y)) > 200;
  EXPECT_GT(lit, 100);
}

TEST_F(Headshot, TheToolWritesThePng) {
  const std::string out = fonts_->root().path("/head0.png");
  zorvix::testkit::ChildProcess child({std::string(ZORVIX_BINARY_DIR) + "/sim/headshot/headshot",
                                       fonts_->root().dir(), "0", out},
                                      fonts_->root().dir(), fonts_->root().path("/headshot.out"));
  child.start();
  ASSERT_EQ(child.waitExit(std::chrono::seconds(60)), 0) << child.output();
  std::ifstream png(out, std::ios::binary);
  char signature[8] = {};
  png.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  // Head 1 shares head 0's FPGA, and so its output word, but was never
  // given a layout: refused, not drawn as a blank picture.
  const std::string tool = std::string(ZORVIX_BINARY_DIR) + "/sim/headshot/headshot";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string printed;
  } cases[] = {
      {{tool, fonts_->root().dir(), "2", out}, 1, "headshot: the head's output is off"},
      {{tool, fonts_->root().dir(), "1", out}, 1, "headshot: head 1 is not in use: no layout was ever shown on it"},
      {{tool, "--help"}, 0, "usage: headshot ROOT HEAD OUTPUT.png [WIDTHxHEIGHT]"},
      {{tool, "-h"}, 0, "usage: headshot ROOT HEAD OUTPUT.png [WIDTHxHEIGHT]"},
      {{tool, fonts_->root().dir()}, 1, "usage: headshot ROOT HEAD OUTPUT.png [WIDTHxHEIGHT]"},
      {{tool, fonts_->root().dir(), "99", out}, 1, "headshot: HEAD 99 is no head (0 to 53)\n"},
      {{tool, fonts_->root().dir(), "abc", out}, 1, "headshot: HEAD 'abc' is not a number (0 to 53)\n"},
      {{tool, fonts_->root().dir(), "0", out, "1920x1080x"}, 1,
       "headshot: raster '1920x1080x' is not WIDTHxHEIGHT, each 1 to 4096\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    zorvix::testkit::ChildProcess run(c.args, fonts_->root().dir(), fonts_->root().path("/run.out"));
    run.start();
    EXPECT_EQ(run.waitExit(std::chrono::seconds(60)), c.status) << run.output();
    EXPECT_NE(run.output().find(c.printed), std::string::npos) << run.output();
  }
}

}  // namespace
