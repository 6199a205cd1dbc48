// A configuration tool re-addresses the frame through virovovov while
// statewarden runs beside it: the address set on the discovery group reaches
// network.conf, and statewarden, which follows that file, announces the new
// address on the bus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/testing/BusTestKit.h"
#include "platform/testing/FreePort.h"
#include "sim/discovery/DiscoveryClient.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;

namespace {

constexpr int kClientID = 77;

TEST(DiscoveryChain, StatewardenFollowsAnAddressSetByDiscovery) {
  BushubProcess bus;
  const auto& root = bus.root();
  root.write("/tmp/eeprom", "PRODUCT='Zorvix'\nSERIAL='ZX00000001'\nMAC0='00:11:22:aa:bb:ff'\n");
  root.write("/zelk/etc/network.conf", "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n");
  root.write("/zelk/etc/deviceName", "Frame\n");
  root.write("/tmp/zorvixdetect.txt", "Frame Type: 2\nFrame Size: 2\nSlot Count: 4\n");
  root.write("/sys/class/net/eth0/operstate", "up\n");
  RawClient client(bus.port());
  client.loginOk(kClientID, "tester");
  client.subscribe({"system"});

  zorvix::testkit::ProgramProcess statewarden(
      root, "statewarden/statewarden",
      {"--bus-port", std::to_string(bus.port()), "--scan-period", "20", "--record-commands", "/tmp/commands.log"});
  // Its first words on the bus (the frame name) come after it has read the
  // network file, so the change below is one it sees.
  ASSERT_TRUE(client.waitFor([](TolkInternalMessage& m) {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(m.getBody(), "param");
    return m.header.verb == VERB_NOT && cJSON_GetObjectItemCaseSensitive(param, "frameName") != nullptr;
  })) << statewarden.output();
  const int port = zorvix::testkit::freeUdpPort();
  zorvix::sim::DiscoveryClient tool("225.1.1.1", port, "127.0.0.1");
  zorvix::testkit::ProgramProcess virovovov(root, "virovovov/virovovov",
                                            {"--listen", "127.0.0.1", "--port", std::to_string(port),
                                             "--join-pause-ms", "0", "--receive-ms", "20", "--slp-pause-ms", "0"},
                                            "listening to mgroup");
  ASSERT_TRUE(tool.receiveHolding("001122AABBFF,0,4,1,1,1", 20s)) << virovovov.output();

  tool.send(zorvix::sim::DiscoveryClient::request("001122AABBFF", "0A0B0C0D0E0F", 1, 3, "10.0.0.7"));
  ASSERT_TRUE(tool.receiveHolding(",0,4,3,8,10.0.0.7", 20s)) << virovovov.output();
  EXPECT_EQ(root.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.0.0.7\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n");
  EXPECT_TRUE(client.waitFor([](TolkInternalMessage& m) {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(m.getBody(), "param");
    const cJSON* address = cJSON_GetObjectItemCaseSensitive(param, "ipAddress");
    return m.header.verb == VERB_NOT && m.header.path == "system" && cJSON_IsNumber(address) &&
           address->valuedouble == 0x0A000007;
  })) << statewarden.output();
}

}  // namespace
