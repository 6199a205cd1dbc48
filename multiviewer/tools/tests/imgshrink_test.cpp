// imgshrink run as a process on small pictures the test draws with Imlib2.
#include <Imlib2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"

namespace {

using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

// How one run of the tool ended: its exit status and the text it printed, which the tests show
// when a check fails.
struct Shrunk {
  int status;
  std::string output;
};

// Waits for the exit before collecting the output, so the text belongs to a finished run.
Shrunk imgshrink(const ScratchRoot& root, std::vector<std::string> args) {
  ProgramProcess process(root, "multiviewer/tools/imgshrink", std::move(args));
  const int status = process.waitExit();
  return Shrunk{status, process.output()};
}

struct Size {
  int width = 0;
  int height = 0;
};

// The size of a picture as Imlib2 loads it; 0 by 0 when it cannot.
Size pictureSize(const std::string& path) {
  // Decodes the pixels at once instead of deferring them, so a damaged body behind a good header
  // counts as a failed load.
  Imlib_Image image = imlib_load_image_immediately(path.c_str());
  if (image == nullptr) return {};
  imlib_context_set_image(image);
  const Size size{imlib_image_get_width(), imlib_image_get_height()};
  imlib_free_image();
  return size;
}

class Imgshrink : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 4:3 picture with some colour in it.
    Imlib_Image image = imlib_create_image(40, 30);
    // A fatal failure in SetUp keeps the test body from running on a missing source picture.
    ASSERT_NE(image, nullptr);
    imlib_context_set_image(image);
    imlib_context_set_color(200, 30, 30, 255);
    imlib_image_fill_rectangle(0, 0, 20, 30);
    imlib_save_image(source_.c_str());
    imlib_free_image();
    // imlib_save_image reports no error, so reading the file back is what shows that the save
    // worked.
    ASSERT_EQ(pictureSize(source_).width, 40);
  }

  ScratchRoot root_;
  // Initialised from root_, so it must stay declared after it.
  std::string source_ = root_.path("/in.png");
};

TEST_F(Imgshrink, TwoArgumentsConvertByTheOutputName) {
  const std::string out = root_.path("/out.jpg");
  const Shrunk run = imgshrink(root_, {source_, out});
  ASSERT_EQ(run.status, 0) << run.output;
  // The size checks would also pass for a PNG under a .jpg name; the leading bytes prove the
  // format changed.
  EXPECT_EQ(root_.read("/out.jpg").substr(0, 3), "\xff\xd8\xff") << "not a JPEG";
  EXPECT_EQ(pictureSize(out).width, 40);
  EXPECT_EQ(pictureSize(out).height, 30);
}

// The source is 4:3 and 960 by 540 is 16:9, so both checks hold only if width and height are
// stretched independently.
TEST_F(Imgshrink, FourArgumentsScaleToTheGivenSizeWhateverTheAspect) {
  const std::string out = root_.path("/out.png");
  const Shrunk run = imgshrink(root_, {source_, out, "960", "540"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(pictureSize(out).width, 960);
  EXPECT_EQ(pictureSize(out).height, 540);
}

TEST_F(Imgshrink, BadCommandLinesAndFilesFailWithStatus1) {
  const std::string out = root_.path("/out.png");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{source_, out, "960"}, "Usage: "},
      {{source_}, "Usage: "},
      {{source_, out, "0", "540"}, "Usage: "},
      {{source_, out, "960", "-5"}, "Usage: "},
      {{source_, out, "wide", "540"}, "Usage: "},
      {{root_.path("/missing.png"), out}, "Unable to load " + root_.path("/missing.png")},
      {{source_, root_.path("/no/such/folder/out.png")}, "Unable to save " + root_.path("/no/such/folder/out.png")},
  };
  // One table covers wrong argument counts, sizes that are zero, negative or not numeric, an
  // unreadable input and an unwritable output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Shrunk run = imgshrink(root_, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // Checked after the whole table: no failing run may leave a picture behind, even where the input
  // was good.
  EXPECT_FALSE(root_.exists("/out.png"));
}

}  // namespace
