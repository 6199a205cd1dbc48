/*
 * Checks the mapping of a UIO device by laying out ordinary files under a scratch root: a size
 * file as sysfs has it and a device file to map. open() takes the length from the first and maps
 * the second, and a failure is reported as a step and a message. Since the device is a plain file,
 * mapped words can be read back from it afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"

using namespace zorvix;
using testkit::ScratchRoot;

namespace {

// The announced size and the real length are separate so that a device can be made too short. The
// file must exist before it can be resized, and growing it fills it with zeros.
void layOut(const ScratchRoot& root, int device, const std::string& sizeText, size_t fileBytes) {
  root.write(uioSizePath(device, 0), sizeText);
  root.write(uioDevicePath(device), "");
  std::filesystem::resize_file(root.path(uioDevicePath(device)), fileBytes);
}

}  // namespace

TEST(UioWindow, MapsTheRootedDeviceSizedFromSysfs) {
  ScratchRoot root;
  layOut(root, 1, "0x00010000\n", 0x10000);
  UioWindow window;
  ASSERT_TRUE(window.open(1)) << window.error();
  EXPECT_EQ(window.size(), 0x10000u);
  EXPECT_EQ(window.wordCount(), 0x4000u);
  // 0x10000 bytes make 0x4000 words of four, so this is the last one, at byte 0xFFFC.
  window.words()[0x3FFF] = 0x48454144;

  // A second mapping, as another daemon has it, sees the same memory, and the
  // file keeps it after both are gone.
  UioWindow other;
  ASSERT_TRUE(other.open(1));
  EXPECT_EQ(other.words()[0x3FFF], 0x48454144u);
  other.words()[0] = 7;
  EXPECT_EQ(window.words()[0], 7u);
  window.close();
  other.close();
  EXPECT_FALSE(window.isMapped());
  const std::string bytes = root.read("/dev/uio1");
  ASSERT_EQ(bytes.size(), 0x10000u);
  // A little-endian host stores the low byte first: 0x44, 0x41, 0x45, 0x48 read as "DAEH".
  EXPECT_EQ(bytes.substr(0xFFFC), std::string("DAEH"));
}

TEST(UioWindow, SizeFileForms) {
  ScratchRoot root;
  // The text is hexadecimal with or without its prefix, so "400000" is 0x400000. Blanks after the
  // number are accepted, other characters are not, and neither is a size of zero.
  const struct {
    const char* text;
    size_t size;  // 0: refused
  } cases[] = {
      {"0x400000\n", 0x400000}, {"400000", 0x400000}, {"0X1000 \n", 0x1000}, {"", 0},
      {"zz", 0},               {"0x", 0},            {"0", 0},              {"0x1000 junk", 0},
  };
  for (const auto& c : cases) {
    root.write(uioSizePath(0, 0), c.text);
    UioStep step = UioStep::kNone;
    EXPECT_EQ(readUioMapSize(0, 0, &step), c.size) << c.text;
    EXPECT_EQ(step, c.size ? UioStep::kNone : UioStep::kBadSize) << c.text;
  }
}

// Supplies one missing piece at a time, so each open() gets one step further than the last. The
// messages show paths without the scratch root.
TEST(UioWindow, EachMissingPieceIsNamed) {
  ScratchRoot root;
  UioWindow window;
  EXPECT_FALSE(window.open(0));
  EXPECT_EQ(window.failedStep(), UioStep::kNoSizeFile);
  EXPECT_EQ(window.error(), "open /sys/class/uio/uio0/maps/map0/size: No such file or directory");

  root.write(uioSizePath(0, 0), "nothing\n");
  EXPECT_FALSE(window.open(0));
  EXPECT_EQ(window.failedStep(), UioStep::kBadSize);
  EXPECT_EQ(window.error(), "/sys/class/uio/uio0/maps/map0/size: could not parse size");

  root.write(uioSizePath(0, 0), "0x2000\n");
  EXPECT_FALSE(window.open(0));
  EXPECT_EQ(window.failedStep(), UioStep::kNoDevice);
  EXPECT_EQ(window.error(), "open /dev/uio0: No such file or directory");

  // Touching the end of a short file would fault; it is refused up front.
  layOut(root, 0, "0x2000\n", 0x1000);
  EXPECT_FALSE(window.open(0));
  EXPECT_EQ(window.failedStep(), UioStep::kShortDevice);
  EXPECT_EQ(window.error(), "/dev/uio0: 4096 bytes, shorter than its map size 8192");
  EXPECT_FALSE(window.isMapped());

  std::filesystem::resize_file(root.path("/dev/uio0"), 0x2000);
  EXPECT_TRUE(window.open(0)) << window.error();
  // A successful open() clears the step left by the failures before it.
  EXPECT_EQ(window.failedStep(), UioStep::kNone);
}
