// frontpaneld as a process on the simulated panel (--simulated-panel): its
// one-shot modes, and the daemon beside bushub and statewarden over a
// simulated frame's files. Keys go in through the panel's key file and what
// it shows comes back through its view file, as a person at the demo sees it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/testing/BusTestKit.h"
#include "frontpaneld/FrontpaneldOptions.h"
#include "sim/frontpanel/FrontPanelModel.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

namespace {

const char* const kProgram = "frontpaneld/frontpaneld";

std::string view(const ScratchRoot& root) {
  return root.exists(zorvix::sim::FrontPanelFiles::kView) ? root.read(zorvix::sim::FrontPanelFiles::kView) : "";
}

bool waitForView(const ScratchRoot& root, const std::string& fragment) {
  return zorvix::testkit::waitUntil([&] { return view(root).find(fragment) != std::string::npos; },
                                    zorvix::testkit::kProcessDeadline);
}

TEST(FrontpaneldProcess, OneShotModesEndWithTheirStatusAndLeaveThePanelSo) {
  const struct {
    const char* product;  // none: no /tmp/eeprom
    std::vector<std::string> args;
    int status;
    std::vector<std::string> printed;
    std::vector<std::string> shown;  // in the view file
    std::vector<std::string> notShown;
  } cases[] = {
      {"Zorvix", {"-m", "hello"}, 0, {}, {"|hello           |"}, {"rgb 0,255,0"}},
      {"Zorvix", {"-m", "text", "-c", "00FF00"}, 0, {}, {"|text            |", "wave 1  rgb 0,255,0", "wave 2  rgb 0,255,0"}, {}},
      {"Zorvix", {"-c", "FF0000", "-t"}, 0, {}, {"wave 1  rgb 255,0,0", "|                |"}, {"test"}},
      {"ZORVIX-5RU", {"-c", "0000FF"}, 0, {"Zorvix-5ru device detected."}, {"wave 5  rgb 0,0,255"}, {}},
      {"ZORVIX-5RU", {"-u", "2", "-c", "0000FF"}, 0, {"Force device type = Zorvix 2RU"}, {"wave 2  rgb 0,0,255"}, {"wave 5"}},
      {"Other", {"-u", "5", "-c", "0000FF"}, 0, {"Force device type = Zorvix 5RU"}, {"wave 5  rgb 0,0,255"}, {}},
      {"Zorvix", {"-u", "3", "-c", "0000FF"}, 2, {"Invalid Zorvix frame size. Try 1, 2 or 5"}, {}, {"rgb 0,0,255"}},
      {nullptr, {"-m", "x"}, 2, {"ERROR, unknown product"}, {}, {"|x"}},
      {"Zorvix", {"-w"}, 0, {"WaveLED test mode..."}, {"wave 1  rgb 0,0,0"}, {}},
      {"Zorvix", {"-e"}, 0, {"Ethernet LED test mode...", "Testing Row: 0", "Testing Row: 1"}, {"eth 3  rgb 0,0,0"}, {}},
      {"Zorvix", {"-g", "Nope", "--bus-port", "1"}, 1, {"Error loading configuration: Nope. Aborting."}, {}, {}},
      {"Zorvix", {"--bus-port", "abc"}, 1, {"frontpaneld: --bus-port: "}, {}, {}},
      {"Zorvix", {"--time-scale-percent", "0"}, 1, {"frontpaneld: --time-scale-percent: "}, {}, {}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    ScratchRoot root;
    if (c.product) root.write("/tmp/eeprom", std::string("PRODUCT='") + c.product + "'\n");
    std::vector<std::string> args{"--simulated-panel", "--time-scale-percent", "1"};
    if (c.args[0].rfind("--", 0) == 0) args.clear();
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramProcess process(root, kProgram, args);
    EXPECT_EQ(process.waitExit(), c.status) << process.output();
    for (const auto& p : c.printed) EXPECT_TRUE(process.printed(p)) << p << "\n" << process.output();
    const std::string shown = view(root);
    for (const auto& s : c.shown) EXPECT_NE(shown.find(s), std::string::npos) << s << "\n" << shown;
    for (const auto& s : c.notShown) EXPECT_EQ(shown.find(s), std::string::npos) << s << "\n" << shown;
  }
}

TEST(FrontpaneldProcess, AnyOtherOptionPrintsTheHelpExactly) {
  ScratchRoot root;
  ProgramProcess process(root, kProgram, {"-x"});
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.output(), zorvix::frontpanel::kFrontpaneldHelp);
}

TEST(FrontpaneldProcess, AnInvalidMenuFileIsKeptAsBadAndReplacedAndDashRRewritesBothFiles) {
  ScratchRoot root;
  root.write("/tmp/eeprom", "PRODUCT=Zorvix\n");
  root.write("/zelk/etc/runningAppsPath", "/apps\n");
  const std::vector<std::string> args{"--simulated-panel", "--bus-port", "1"};
  std::string builtIn;
  // Junk, empty and truncated: each is kept as it was beside the built-in menus.
  for (const std::string& unreadable :
       {std::string("{not json"), std::string(), std::string(R"({"lcdMenuStructure": {"configurations": {"Zor)")}) {
    SCOPED_TRACE(unreadable);
    root.write("/apps/lcd_ui_menus.json", unreadable);
    ::unlink(root.path("/apps/lcd_ui_menus.json.bad").c_str());
    ProgramProcess panel(root, kProgram, args, "panel running");
    EXPECT_TRUE(panel.printed("Error loading /apps/lcd_ui_menus.json: Error parsing JSON string. Creating default structure"))
        << panel.output();
    ASSERT_TRUE(root.exists("/apps/lcd_ui_menus.json.bad"));
    EXPECT_EQ(root.read("/apps/lcd_ui_menus.json.bad"), unreadable);
    builtIn = root.read("/apps/lcd_ui_menus.json");
    EXPECT_NE(builtIn.find("\"ZorviCore\""), std::string::npos) << builtIn;
  }
  // A menu file of its own and LED settings of its own: -r puts back both defaults.
  const std::string own = R"({"lcdMenuStructure": {"configurations": {"ZorviCore": {"name": "", "menu": [{"oid": "system.frameName"}]}}}})";
  root.write("/apps/lcd_ui_menus.json", own);
  const std::string defaults = root.read("/zelk/etc/displayConfiguration.json");
  root.write("/zelk/etc/displayConfiguration.json", R"({"version": 1, "displayConfiguration": {"waveLedIntensity": 0}})");
  {
    ProgramProcess kept(root, kProgram, args, "panel running");
    EXPECT_EQ(root.read("/apps/lcd_ui_menus.json"), own);
  }
  ProgramProcess recreated(root, kProgram, {"--simulated-panel", "--bus-port", "1", "-r"}, "panel running");
  EXPECT_TRUE(recreated.printed("Re-creating lcd menu structures...")) << recreated.output();
  EXPECT_EQ(root.read("/apps/lcd_ui_menus.json"), builtIn);
  EXPECT_EQ(root.read("/zelk/etc/displayConfiguration.json"), defaults);
}

// The banner comes before the keypad is set up, and setting it up drops the
// keys already waiting, so a key queued on seeing the banner may be dropped
// too. "up" presses are queued one at a time until one is printed: from then
// on the program reads, and the keys under test follow.
TEST(FrontpaneldProcess, ButtonTestDropsStaleKeysAndPrintsTheQueuedOnes) {
  ScratchRoot root;
  root.write("/tmp/eeprom", "PRODUCT=Zorvix\n");
  ASSERT_TRUE(zorvix::sim::queueKeyInFolder(root.dir(), "press", "left"));  // before the start: dropped
  ProgramProcess process(root, kProgram, {"--simulated-panel", "-b"}, "Button test mode");
  const auto keysTaken = [&] { return root.read(zorvix::sim::FrontPanelFiles::kKeys).empty(); };
  ASSERT_TRUE(zorvix::testkit::waitUntil(
      [&] {
        if (process.printed("press up")) return true;
        if (keysTaken()) {
          EXPECT_TRUE(zorvix::sim::queueKeyInFolder(root.dir(), "press", "up"));
        }
        return false;
      },
      zorvix::testkit::kProcessDeadline))
      << process.output();
  ASSERT_TRUE(zorvix::sim::queueKeyInFolder(root.dir(), "press", "down"));
  ASSERT_TRUE(zorvix::sim::queueKeyInFolder(root.dir(), "release", "down"));
  ASSERT_TRUE(process.waitForPrinted("release down")) << process.output();
  EXPECT_EQ(process.stop(), 0);

  // The banner, the presses of "up" the program read, then the two keys in order.
  std::vector<std::string> lines = process.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Button test mode...");
  lines.erase(lines.begin());
  while (!lines.empty() && lines.front() == "press up") lines.erase(lines.begin());
  EXPECT_EQ(lines, (std::vector<std::string>{"press down", "release down"})) << process.output();
}

// bushub on a port of its own (kept across a restart), statewarden over a
// simulated FR2 frame's files, and frontpaneld on the simulated panel.
class PanelOnTheBus : public ::testing::Test {
 protected:
  PanelOnTheBus() : port_(bustest::portOutsideEphemeralRange()), bus_({"--port", std::to_string(port_)}) {
    const ScratchRoot& root = bus_.root();
    ProgramProcess frame(root, "sim/simframe", {root.dir(), "--ip-address", "10.0.0.2"});
    if (frame.waitExit() != 0) throw std::runtime_error("simframe failed:\n" + frame.output());
    root.write("/etc/build.prop", "VERSION=\"demo\"\n");
    root.write("/tmp/zorvixdetect.txt", "Frame Type: 2\nFrame Size: 2\nSlot Count: 4\n");
    root.write("/tmp/bond0",
               "Currently Active Slave: eth0\nMII Status: up\n\nSlave Interface: eth0\nMII Status: up\n\n"
               "Slave Interface: eth1\nMII Status: up\n");
    statewarden_ = std::make_unique<ProgramProcess>(
        root, "statewarden/statewarden",
        std::vector<std::string>{"--bus-port", std::to_string(port_), "--scan-period", "20", "--record-commands",
                                 "/tmp/commands.log"});
    panel_ = std::make_unique<ProgramProcess>(
        root, kProgram,
        std::vector<std::string>{"--bus-port", std::to_string(port_), "--simulated-panel", "--time-scale-percent", "10"},
        "panel running");
  }
  ~PanelOnTheBus() override {
    panel_.reset();
    statewarden_.reset();
  }

  const ScratchRoot& root() const { return bus_.root(); }
  std::string output() const { return panel_->output() + "\n--- statewarden:\n" + statewarden_->output(); }
  // A press and its release, as a finger makes them.
  void key(const char* name) {
    ASSERT_TRUE(zorvix::sim::queueKeyInFolder(root().dir(), "press", name));
    ASSERT_TRUE(zorvix::sim::queueKeyInFolder(root().dir(), "release", name));
  }

  int port_;
  BushubProcess bus_;
  std::unique_ptr<ProgramProcess> statewarden_;
  std::unique_ptr<ProgramProcess> panel_;
};

TEST_F(PanelOnTheBus, ShowsTheFrameAndFollowsAlarmsAndTheBus) {
  ASSERT_TRUE(waitForView(root(), "|Zorvix          |\n|10.0.0.2        |")) << view(root()) << output();
  // On a 2 RU frame port 1 (active) is LED 3 and port 2 (standby) LED 2.
  EXPECT_TRUE(waitForView(root(), "eth 3  rgb 0,255,255")) << view(root()) << output();
  EXPECT_TRUE(waitForView(root(), "eth 2  rgb 0,4,4")) << view(root()) << output();

  RawClient client(port_);
  client.loginOk(77, "tester");
  client.subscribe({"system"});
  client.sendParts("NOT", "system", 77, 0,
                   R"({"alarm": {"Locate": {"severity": "MESSAGE", "message": "Locate", "active": true,
                       "blink": [{"color": "255,255,255", "duration": 250}, {"color": "0,0,0", "duration": 250}]}}})");
  EXPECT_TRUE(waitForView(root(), "wave 1  rgb 255,255,255")) << view(root());
  EXPECT_TRUE(waitForView(root(), "wave 1  rgb 0,0,0")) << view(root());
  client.sendParts("NOT", "system", 77, 0,
                   R"({"alarm": {"Locate": {"severity": "MESSAGE", "message": "Locate", "active": false}}})");
  // Back to the frame's own colour: neither blink step.
  EXPECT_TRUE(zorvix::testkit::waitUntil(
      [&] {
        const std::string v = view(root());
        return v.find("wave 1  rgb 0,") != std::string::npos && v.find("wave 1  rgb 0,0,0 ") == std::string::npos;
      },
      zorvix::testkit::kProcessDeadline))
      << view(root());
  client.close();

  // The bus goes: the alarm alternates with the name and the LEDs turn red.
  ASSERT_EQ(bus_.stop(), 0);
  EXPECT_TRUE(waitForView(root(), "|Int Conn Error  |")) << view(root()) << output();
  EXPECT_TRUE(waitForView(root(), "wave 1  rgb 255,0,0")) << view(root());
  EXPECT_TRUE(waitForView(root(), "|Zorvix          |")) << view(root());

  // It comes back: the panel logs in, asks for its values again, and the
  // alarm clears. The panel may ask before any watcher of ours could log in
  // to the new bus, so its question is looked for in the bus's packet log
  // (kept across the restart): one more than before.
  const auto panelAsked = [&] {
    const std::string log = zorvix::testkit::readHostFile(root().path("/tmp/tlk_packets0.log"));
    const std::string get = R"(["GET", "system", 7, )";
    const std::string names = R"("objectName":["ipAddress","frameName","ethPort1Status","ethPort2Status","frameType"])";
    size_t count = 0;
    for (size_t at = log.find(get); at != std::string::npos; at = log.find(get, at + 1)) {
      const size_t end = log.find('\n', at);
      if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find(names) != std::string::npos)
        ++count;
    }
    return count;
  };
  const size_t askedBefore = panelAsked();
  bus_.restart();
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return panelAsked() > askedBefore; },
                                         zorvix::testkit::kProcessDeadline))
      << "asked " << askedBefore << " times before the restart\n"
      << zorvix::testkit::readHostFile(root().path("/tmp/tlk_packets0.log")) << output();
  EXPECT_TRUE(waitForView(root(), "wave 1  rgb 0,")) << view(root());
}

TEST_F(PanelOnTheBus, KeysEditTheNetmaskAndStatewardenRewritesTheNetworkFile) {
  ASSERT_TRUE(waitForView(root(), "|10.0.0.2        |")) << view(root()) << output();
  key("right");  // the menu: Config
  key("right");  // into Config: Network, System
  key("right");  // into Network
  ASSERT_TRUE(waitForView(root(), "|>IP Address     |")) << view(root()) << output();
  // Entering Network asked statewarden for the values the panel lacked, and a
  // leaf whose value has not come opens nothing: the keys wait for its answer.
  const auto packets = [&] { return zorvix::testkit::readHostFile(root().path("/tmp/tlk_packets0.log")); };
  ASSERT_TRUE(zorvix::testkit::waitUntil(
      [&] {
        const std::string log = packets();
        for (size_t at = log.find(R"(["RSP", "system", 8, 7, )"); at != std::string::npos;
             at = log.find(R"(["RSP", "system", 8, 7, )", at + 1)) {
          if (log.substr(at, log.find('\n', at) - at).find(R"("d_system.netmask")") != std::string::npos) return true;
        }
        return false;
      },
      zorvix::testkit::kProcessDeadline))
      << packets() << output();
  key("down");
  ASSERT_TRUE(waitForView(root(), "| IP Address     |\n|>")) << view(root());  // the netmask, on line 2
  key("right");  // the editor
  ASSERT_TRUE(waitForView(root(), "255.255.255.000")) << view(root()) << output() << "\n--- packets:\n" << packets();
  // statewarden takes only a network mask: the third octet's units, 255 -> 254.
  for (int column = 0; column < 8; ++column) key("right");
  key("down");
  key("centre");
  EXPECT_TRUE(zorvix::testkit::waitUntil(
      [&] { return root().read("/zelk/etc/network.conf").find("NETMASK=255.255.254.0") != std::string::npos; },
      zorvix::testkit::kProcessDeadline))
      << root().read("/zelk/etc/network.conf") << output();
}

}  // namespace
