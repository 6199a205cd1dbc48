// The device access through the real link daemon over the simulated boards:
// the DDR windows of the boards' model take what the transfers carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/tests/DaemonFixture.h"
#include "multiviewer/cardlib/DevAccess.h"

namespace {

class CardDevicesOverTheLink : public qsliq::testing::DaemonTest {
 protected:
  void SetUp() override {
    startDaemon();
    dev_set_bottom(nullptr);
    dev_set_reply_wait(std::chrono::milliseconds(2000));
  }
  void TearDown() override { qsli_close(); }

  // A word of lane 1 device 0's DDR file, 0 where none was written.
  uint32_t ddr(uint32_t address) {
    uint32_t value = 0;
    const int fd = ::open(root.path("/sim/link/ddr.1.0").c_str(), O_RDONLY);
    if (fd >= 0) {
      if (::pread(fd, &value, 4, off_t(address) * 4) != 4) value = 0;
      ::close(fd);
    }
    return value;
  }
};

TEST_F(CardDevicesOverTheLink, ARectangleLandsInTheDdrAndReadsBack) {
  const qsli_dev d{1, 0, 0};
  std::vector<uint32_t> pixels(40 * 5);
  std::iota(pixels.begin(), pixels.end(), 0x100u);
  ASSERT_EQ(ddr_write_rect(&d, 0x1000, pixels.data(), 10, 5, 40), 200);
  for (int line = 0; line < 40; ++line)
    for (int col = 0; col < 5; ++col)
      ASSERT_EQ(ddr(0x1000 + static_cast<uint32_t>(line * 16 + col)), pixels[static_cast<size_t>(line * 5 + col)])
          << "line " << line << " word " << col << ", at the stride of 16";
  std::vector<uint32_t> back(200, 0);
  EXPECT_EQ(ddr_read(&d, back.data(), 0x1000, 16, 5, 40), 200);
  EXPECT_EQ(back, pixels);

  std::vector<uint32_t> burst(3000);
  std::iota(burst.begin(), burst.end(), 1u);
  EXPECT_EQ(ddr_write_burst(&d, 0x20000, burst.data(), 3000), 2048);
  EXPECT_EQ(ddr(0x20000 + 2047), 2048u);
  EXPECT_EQ(ddr(0x20000 + 2048), 0u) << "words past 2048 are not written";
}

}  // namespace
