// The simulated MDIO bus: the 98DX's indirect access as a second process
// would see it through the file, and the layout of the controller's buses.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/testing/ScratchRoot.h"
#include "sim/mdio/MdioBus.h"

namespace {

using zorvix::sim::MdioBus;
using zorvix::testkit::ScratchRoot;

// Two MdioBus objects open one eth1 file, `tool` as the program under test and `test` as the side
// that sets things up, so what one sees of the other has passed through the shared mapping.
TEST(MdioBus, TheSwitchShowsItsStatusAfterTheSetReadsThroughEitherOpening) {
  ScratchRoot root;
  zorvix::sim::layOutMdioBuses(root.dir());
  const std::string path = root.path(zorvix::sim::mdioBusPath("eth1"));
  MdioBus tool, test;
  std::string error;
  ASSERT_TRUE(tool.open(path, false, &error)) << error;
  ASSERT_TRUE(test.open(path, false, &error)) << error;
  ASSERT_TRUE(test.setSwitchRegister(0x01000000, 0xCAFEF00D));

  // Read 0x01000000: address high and low, then the status until bit 0.
  ASSERT_EQ(tool.write(0x1F, 4, 0x0100), 0);
  ASSERT_EQ(tool.write(0x1F, 5, 0x0000), 0);
  uint16_t status = 0xFFFF;
  for (int read = 1; read <= 3; ++read) {
    ASSERT_EQ(tool.read(0x1F, 31, &status), 0);
    // The layout shows the status after 3 reads: reads 1 and 2 give 0, read 3 gives 1, the read
    // done bit.
    EXPECT_EQ(status, read < 3 ? 0 : 1) << "read " << read;
  }
  uint16_t high = 0, low = 0;
  ASSERT_EQ(tool.read(0x1F, 6, &high), 0);
  ASSERT_EQ(tool.read(0x1F, 7, &low), 0);
  EXPECT_EQ(uint32_t(high) << 16 | low, 0xCAFEF00Du);

  // A write is seen by the other opening.
  for (uint16_t reg : {0, 1, 2, 3}) ASSERT_EQ(tool.write(0x1F, reg, uint16_t(0x10 + reg)), 0);
  // Registers 0 to 3 got 0x10, 0x11, 0x12 and 0x13, hence address 0x00100011 and data 0x00120013;
  // the write to 3 came last because it starts the operation.
  EXPECT_EQ(test.switchRegister(0x00100011), 0x00120013u);

  test.setAccessError(EIO);
  EXPECT_EQ(tool.read(0, 2, &status), EIO);
  // The set errno wins over the address check, so address 32 gives EINVAL only once the fault is
  // cleared.
  EXPECT_EQ(tool.read(32, 0, &status), EIO);
  test.setAccessError(0);
  EXPECT_EQ(tool.read(32, 0, &status), EINVAL) << "there are 32 addresses";
}

TEST(MdioBus, ALayoutKeepsBusesAlreadyThereAndRefusesOtherFiles) {
  ScratchRoot root;
  zorvix::sim::layOutMdioBuses(root.dir());
  const std::string path = root.path(zorvix::sim::mdioBusPath("eth0"));
  {
    MdioBus bus;
    ASSERT_TRUE(bus.open(path, false, nullptr));
    EXPECT_EQ(bus.mdioRegister(7, 2), 0x0141);
    // PHYs are laid out at 0..7, so 8 is the first address still reading 0.
    EXPECT_EQ(bus.mdioRegister(8, 2), 0);
    // A value the layout does not write: it would be lost if the second layout made the file anew.
    bus.setMdioRegister(0, 0, 0x9140);
  }
  zorvix::sim::layOutMdioBuses(root.dir());
  MdioBus bus;
  ASSERT_TRUE(bus.open(path, false, nullptr));
  EXPECT_EQ(bus.mdioRegister(0, 0), 0x9140);

  root.write("/sim/mdio/eth2", "not a bus");
  std::string error;
  EXPECT_FALSE(bus.open(root.path("/sim/mdio/eth2"), false, &error));
  EXPECT_NE(error.find("not an MDIO bus file"), std::string::npos) << error;
  // With `create` false a missing file is refused too, not made.
  EXPECT_FALSE(bus.open(root.path("/sim/mdio/eth3"), false, &error));
}

}  // namespace
