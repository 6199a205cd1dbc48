#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/UioWindow.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

using namespace zorvix;
using testkit::ScratchRoot;

TEST(FrameLayout, WindowsAreSharedBetweenProcessesAndKeptAcrossALayout) {
  ScratchRoot root;
  sim::layOutFrame(root.dir());
  EXPECT_EQ(root.read("/sys/class/uio/uio1/maps/map0/size"), "0x00400000\n");
  EXPECT_EQ(root.read("/tmp/eeprom"), sim::eepromText({}));
  EXPECT_EQ(root.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=192.168.1.10\nNETMASK=255.255.255.0\nGATEWAY=192.168.1.1\n");

  UioWindow sram;
  ASSERT_TRUE(sram.open(1)) << sram.error();
  EXPECT_EQ(sram.size(), 0x400000u);
  UioWindow registers;
  ASSERT_TRUE(registers.open(0)) << registers.error();
  EXPECT_EQ(registers.size(), 0x10000u);

  // Another process writes the SRAM; this one sees it.
  const pid_t child = fork();
  if (child == 0) {
    UioWindow mine;
    if (!mine.open(1)) _exit(1);
    mine.words()[0x7FFFF] = 0x48494748;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(sram.words()[0x7FFFF], 0x48494748u);
  sram.close();

  // Laid out again (the frame restarts): the SRAM keeps what it held.
  root.write("/zelk/etc/network.conf", "IPADDR=10.1.1.1\n");
  sim::layOutFrame(root.dir());
  ASSERT_TRUE(sram.open(1));
  EXPECT_EQ(sram.words()[0x7FFFF], 0x48494748u);
  EXPECT_EQ(root.read("/zelk/etc/network.conf"), "IPADDR=10.1.1.1\n");
}

TEST(FrameLayout, TheProgramLaysOutARootAndRefusesBadOptions) {
  ScratchRoot root;
  const std::string program = std::string(ZORVIX_BINARY_DIR) + "/sim/simframe";
  {
    testkit::ChildProcess run({program, root.path("/frame"), "--sram-bytes", "8192", "--product", "Tolka"},
                              root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
  }
  EXPECT_EQ(root.read("/frame/sys/class/uio/uio1/maps/map0/size"), "0x00002000\n");
  EXPECT_EQ(root.read("/frame/tmp/eeprom").rfind("PRODUCT='Tolka'\n", 0), 0u);
  {
    testkit::ChildProcess run({program, root.path("/frame"), "--sram-bytes", "lots"}, root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(run.output(), "simframe: --sram-bytes: 'lots' is not a whole number from 4096 to 1073741824\n");
  }
}
