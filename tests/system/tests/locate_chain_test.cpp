// A configuration tool presses "locate": discoveryclient sets the locate
// parameter on virovovov, whose alarm goes through bushub to frontpaneld, and
// the simulated panel's wave LEDs cycle red, green, blue until the locate
// time runs out, then show the frame's own colour again. statewarden gives
// the panel its home screen, as on a frame.
#include <gtest/gtest.h>

#include <regex>

#include "common/testing/BusTestKit.h"
#include "platform/testing/FreePort.h"
#include "sim/frontpanel/FrontPanelModel.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

namespace {

constexpr const char* kUnitMac = "001122334455";  // simframe's

std::string view(const ScratchRoot& root) {
  return root.exists(zorvix::sim::FrontPanelFiles::kView) ? root.read(zorvix::sim::FrontPanelFiles::kView) : "";
}

bool waitForView(const ScratchRoot& root, const std::string& fragment) {
  return zorvix::testkit::waitUntil([&] { return view(root).find(fragment) != std::string::npos; },
                                    zorvix::testkit::kProcessDeadline);
}

TEST(LocateChain, DiscoveryLocateBlinksThePanelUntilTheLocateTimeEnds) {
  BushubProcess bus;
  const ScratchRoot& root = bus.root();
  ProgramProcess frame(root, "sim/simframe", {root.dir(), "--ip-address", "10.0.0.2"});
  ASSERT_EQ(frame.waitExit(), 0) << frame.output();
  root.write("/etc/build.prop", "VERSION=\"demo\"\n");
  root.write("/tmp/zorvixdetect.txt", "Frame Type: 2\nFrame Size: 2\nSlot Count: 4\n");
  root.write("/tmp/bond0", "Currently Active Slave: eth0\nMII Status: up\n\nSlave Interface: eth0\nMII Status: up\n");
  root.write("/sys/class/net/eth0/operstate", "up\n");
  const std::string busPort = std::to_string(bus.port());
  ProgramProcess statewarden(root, "statewarden/statewarden",
                             {"--bus-port", busPort, "--scan-period", "20", "--record-commands", "/tmp/commands.log"});
  ProgramProcess panel(root, "frontpaneld/frontpaneld", {"--bus-port", busPort, "--simulated-panel"}, "panel running");
  // The home screen: the panel has the frame's values and shows its own
  // colour (the frame's configuration's, not the starting-up one).
  ASSERT_TRUE(waitForView(root, "|10.0.0.2        |")) << view(root) << panel.output();
  std::string ownColour;
  ASSERT_TRUE(zorvix::testkit::waitUntil(
      [&] {
        std::smatch found;
        const std::string shown = view(root);
        if (!std::regex_search(shown, found, std::regex("wave 1  (rgb [0-9]+,[0-9]+,[0-9]+)"))) return false;
        ownColour = found[1];
        return ownColour != "rgb 200,200,0";
      },
      zorvix::testkit::kProcessDeadline))
      << view(root);

  const int port = zorvix::testkit::freeUdpPort();
  ProgramProcess virovovov(root, "virovovov/virovovov",
                           {"--listen", "127.0.0.1", "--port", std::to_string(port), "--join-pause-ms", "0",
                            "--receive-ms", "200", "--bus-port", busPort, "--name-port",
                            std::to_string(zorvix::testkit::freeUdpPort()), "--slp-pause-ms", "0"},
                           "listening to mgroup");
  const auto discovery = [&](std::vector<std::string> request) {
    std::vector<std::string> args{"--listen", "127.0.0.1", "--port", std::to_string(port), "--target", kUnitMac,
                                  "--count", "1", "--wait-ms", "20000"};
    args.insert(args.end(), request.begin(), request.end());
    ProgramProcess tool(root, "sim/discovery/discoveryclient", args);
    EXPECT_EQ(tool.waitExit(), 0) << tool.output() << virovovov.output();
    return tool.output();
  };
  // 30 ticks of 200 ms: long enough to see the whole cycle on a loaded machine.
  EXPECT_NE(discovery({"set", "B", "30"}).find(",0,4,B,2,1e"), std::string::npos);
  EXPECT_NE(discovery({"set", "A", "1"}).find(",0,4,A,1,1"), std::string::npos);

  for (const char* colour : {"rgb 255,0,0", "rgb 0,255,0", "rgb 0,0,255", "rgb 255,0,0"}) {
    EXPECT_TRUE(waitForView(root, std::string("wave 1  ") + colour)) << colour << "\n" << view(root) << virovovov.output();
  }
  // The locate time ends: the alarm clears and the frame's colour comes back.
  EXPECT_TRUE(virovovov.waitForPrinted("Message send timer complete. Stopping service.", 2)) << virovovov.output();
  EXPECT_TRUE(waitForView(root, "wave 1  " + ownColour)) << ownColour << "\n" << view(root);
  EXPECT_NE(discovery({"get", "A"}).find(",0,4,A,1,0"), std::string::npos);
}

}  // namespace
