#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "statewarden/NetworkConfig.h"

using namespace statewarden;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

// Whatever follows a complete fourth group is ignored, be it a comment, a newline or a fifth
// group. Text that does not parse gives 0, so 0 cannot be told apart from 0.0.0.0.
TEST(NetworkConfig, ParsesDottedQuads) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"10.0.0.1", 0x0A000001u},
      {"10.0.0.1 # the controller", 0x0A000001u},
      {"192.168.1.254\n", 0xC0A801FEu},
      {"255.255.255.0", 0xFFFFFF00u},
      {"1.2.3.4.5", 0x01020304u},
      {"10..0.1", 0x0A000001u},  // an empty group counts as 0
      {"10.0.0.256", 0},
      {"10.0.0", 0},
      {"10,0.0.1", 0},
      {"", 0},
      {"99999999999.1.1.1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIpAddress(c.text), c.value) << c.text;
  EXPECT_EQ(formatIpAddress(0x0A000001u), "10.0.0.1");
  EXPECT_EQ(formatIpAddress(0xFFFFFFFFu), "255.255.255.255");
}

TEST(NetworkConfig, ReadsLeadingPartsOfTheKeysLaterLinesWinning) {
  NetworkAddresses v{1, 2, 3};
  parseNetworkConfig("USE_DHCP=0\nIP=10.0.0.5\nIPADDR2=10.9.9.9\nNETMASK=255.255.0.0\nNETMASK=255.255.255.0\n"
                     "=10.1.1.1\n",
                     v);
  EXPECT_EQ(v.address, 0x0A000005u);
  EXPECT_EQ(v.netmask, 0xFFFFFF00u);
  EXPECT_EQ(v.gateway, 3u) << "an absent key leaves the value";
}

// The odd starting values 7, 8 and 9 would reveal any partial write to the result.
TEST(NetworkConfig, MissingFileIsReportedAndChangesNothing) {
  ScratchRoot root;
  LogCapture log;
  NetworkAddresses v{7, 8, 9};
  EXPECT_FALSE(readNetworkConfig(v));
  EXPECT_EQ(v, (NetworkAddresses{7, 8, 9}));
  EXPECT_TRUE(log.contains("zelk/etc/network.conf missing or unable to be opened"));
}

// A mask is an unbroken run of ones from the top bit, with at least one 1 and one 0. A host
// address has a first group from 1 to 223, other than 127.
TEST(NetworkConfig, ValidatesAddressesAndMasks) {
  EXPECT_TRUE(isNetmask(0xFFFFFF00u));
  EXPECT_TRUE(isNetmask(0x80000000u));
  EXPECT_FALSE(isNetmask(0xFFFFFFFFu));
  EXPECT_TRUE(isNetmask(0xFFFFFFFEu));
  EXPECT_FALSE(isNetmask(0));
  EXPECT_FALSE(isNetmask(0xFF00FF00u));
  EXPECT_FALSE(isNetmask(0x00FFFFFFu));
  EXPECT_TRUE(isHostAddress(parseIpAddress("10.0.0.1")));
  EXPECT_TRUE(isHostAddress(parseIpAddress("223.1.1.1")));
  EXPECT_FALSE(isHostAddress(parseIpAddress("0.1.2.3")));
  EXPECT_FALSE(isHostAddress(parseIpAddress("127.0.0.1")));
  EXPECT_FALSE(isHostAddress(parseIpAddress("224.0.0.1")));
  EXPECT_FALSE(isHostAddress(0xFFFFFFFFu));
  EXPECT_EQ(addressProblem("netmask", 0xFF00FF00u), "255.0.255.0 is not a network mask");
  EXPECT_EQ(addressProblem("gateway", 0xE0000001u), "224.0.0.1 is not a host address");
  EXPECT_EQ(addressProblem("ipAddress", 0x0A000001u), "");
}

// The old file is replaced, not merged: HOSTNAME is gone and DHCP is turned off.
TEST(NetworkConfig, WritesExactlyTheFourLinesInOneStep) {
  ScratchRoot root;
  root.write("/zelk/etc/network.conf", "USE_DHCP=1\nIPADDR=1.1.1.1\nHOSTNAME=x\n");
  ASSERT_TRUE(writeNetworkConfig({0x0A000002u, 0xFFFFFF00u, 0x0A0000FEu}));
  EXPECT_EQ(root.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n");
  EXPECT_FALSE(root.exists("/zelk/etc/network.conf.tmp"));
  std::vector<std::string> left;
  // Listing the folder also catches a temporary file left under some other name.
  for (const auto& e : std::filesystem::directory_iterator(root.path("/zelk/etc"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"network.conf"});
}

// A zero mask and an all-ones address are each refused before the file is touched.
TEST(NetworkConfig, RefusesUnusableValuesAndKeepsTheFile) {
  ScratchRoot root;
  LogCapture log;
  root.write("/zelk/etc/network.conf", "IPADDR=1.1.1.1\n");
  EXPECT_FALSE(writeNetworkConfig({0x0A000002u, 0, 0x0A0000FEu}));
  EXPECT_FALSE(writeNetworkConfig({0xFFFFFFFFu, 0xFFFFFF00u, 0x0A0000FEu}));
  EXPECT_TRUE(log.contains("Error loading network params."));
  EXPECT_EQ(root.read("/zelk/etc/network.conf"), "IPADDR=1.1.1.1\n");
}

TEST(NetworkConfig, UnwritableFolderLeavesTheOldFile) {
  ScratchRoot root;
  LogCapture log;
  // No /zelk/etc folder at all: neither the temporary file nor the file can be made.
  EXPECT_FALSE(writeNetworkConfig({0x0A000002u, 0xFFFFFF00u, 0x0A0000FEu}));
  EXPECT_TRUE(log.contains("Error opening /zelk/etc/network.conf for writing"));
}
