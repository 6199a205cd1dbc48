/*
 * Checks how the card finds its own IPv4 and MAC addresses: the first by running ifconfig and
 * parsing its text, the second from the address file under /sys. Commands and files are both
 * faked, so the machine's real interfaces play no part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/EthIdentity.h"
#include "platform/testing/CommandRecorder.h"
#include "platform/testing/ScratchRoot.h"

namespace {

// The older output writes "inet addr:" and the newer a bare "inet". An inet6 line must not be
// taken for either, even when it comes first, and without an IPv4 line the result is empty.
TEST(EthIdentity, TheInetAddressIsTakenFromEitherIfconfigForm) {
  const struct {
    const char* output;
    const char* address;
  } cases[] = {
      {"eth0      Link encap:Ethernet  HWaddr 00:11:22:AA:BB:CC\n"
       "          inet addr:192.168.1.5  Bcast:192.168.1.255  Mask:255.255.255.0\n"
       "          inet6 addr: fe80::211:22ff:feaa:bbcc/64 Scope:Link\n",
       "192.168.1.5"},
      {"eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
       "        inet6 fe80::1  prefixlen 64  scopeid 0x20<link>\n"
       "        inet 10.0.0.7  netmask 255.0.0.0  broadcast 10.255.255.255\n",
       "10.0.0.7"},
      {"eth0      Link encap:Ethernet\n          inet6 addr: fe80::1/64 Scope:Link\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ifconfig_inet_address(c.output), c.address) << c.output;
}

TEST(EthIdentity, IfconfigRunsAsAnArgumentVector) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::CommandRecorder commands;
  commands.runner()->script({0, "          inet addr:10.1.2.3  Bcast:10.1.255.255\n"});
  commands.runner()->script({-1, ""});
  EXPECT_EQ(eth_ipv4_address(0), "10.1.2.3");
  EXPECT_EQ(eth_ipv4_address(1), "") << "a command that cannot run gives no address";
  EXPECT_EQ(commands.commandsOnFrame(root.dir()),
            (std::vector<std::vector<std::string>>{{"/sbin/ifconfig", "eth0"}, {"/sbin/ifconfig", "eth1"}}));
}

TEST(EthIdentity, TheMacAddressIsShownWithColons) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::LogCapture log;
  // The MAC text is cached, so it is cleared before and after to keep tests apart. The empty
  // answer is not cached: once the file exists, the next call finds it.
  clearHostMacTextCache();
  EXPECT_EQ(eth_mac_address(), "");
  root.write("/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
  EXPECT_EQ(eth_mac_address(), "00:11:22:aa:bb:cc");
  clearHostMacTextCache();
}

}  // namespace
