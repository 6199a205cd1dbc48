// The unit's parameters in process, over a scratch frame: what start-up reads,
// the get, set and reset columns, address checks and the network file, and
// config_ip against recorded platform commands.
#include <gtest/gtest.h>

#include <memory>

#include "platform/CommandRunner.h"
#include "platform/testing/ScratchRoot.h"
#include "common/util/NetworkConfig.h"
#include "virovovov/UnitParameters.h"

using namespace virovovov;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// Agrees with kIfconfig and kRoute in address, mask and gateway, so a unit started from it finds
// eth0 already as configured. Change one of the three and the "no changes" case fails.
const char* const kConf = "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n";
// The inet6 line also begins with "inet" and has to be passed over when the address is read.
const char* const kIfconfig =
    "eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:FF\n"
    "          inet addr:10.0.0.2  Bcast:10.0.0.255  Mask:255.255.255.0\n"
    "          inet6 addr: fe80::211:22ff:fe33:44ff/64 Scope:Link\n";
const char* const kRoute =
    "Kernel IP routing table\n"
    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
    "0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 eth0\n"
    "10.0.0.0        0.0.0.0         255.255.255.0   U     0      0        0 eth0\n";

// Keeps each notice as a line of text.
struct NoticeRecorder : ILocateSignal, IFrameNameNotice, ISlpRegistration {
  void sendLocate(bool on) override { notices.push_back(on ? "locate on" : "locate off"); }
  void announceFrameName(const std::string& name) override { notices.push_back("frame name " + name); }
  void registerService(uint32_t address, int slpPort, const std::string& serial) override {
    notices.push_back("slp " + zorvix::formatIpAddress(address) + ":" + std::to_string(slpPort) + " qz-" + serial);
  }
  std::vector<std::string> notices;
};

class UnitParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The serial has 15 characters and the MAC mixes upper and lower case, so reading them back
    // shows the cut to 12 and the upper-casing without colons.
    root_.write("/tmp/eeprom", "PRODUCT='Zorvix' SERIAL='ZX0000000001234' MAC0='00:11:22:aa:bB:Ff' ASSEMBLY='1-2-3'\n");
    root_.write("/zelk/etc/network.conf", kConf);
    root_.write("/zelk/etc/deviceName", "Studio A\n");
    zorvix::setCommandRunner(runner_);
  }
  // The runner is set outside the fixture, so it has to be taken out again or it would outlast
  // this test.
  void TearDown() override { zorvix::setCommandRunner(nullptr); }

  // One recorder serves as all three notice interfaces, which keeps their notices in a single
  // ordered list. The hooks point into the fixture, so the unit must not outlive it.
  std::unique_ptr<UnitParameters> start() {
    auto unit = std::make_unique<UnitParameters>(UnitHooks{&notices_, &notices_, &notices_, [this] { ++reboots_; }});
    EXPECT_TRUE(unit->init([] { return false; }));
    return unit;
  }
  static std::string get(const UnitParameters& unit, int index) {
    // A get that writes nothing shows up as "unchanged", which keeps it apart from a parameter
    // that reads as empty text.
    std::string text = "unchanged";
    unit.get(index, text);
    return text;
  }
  // ifconfig and route answer as eth0 would with the settings above.
  void eth0Shows(const char* ifconfig = kIfconfig, const char* route = kRoute) {
    // The answers are queued in the order config_ip runs its commands: ifconfig first, then route.
    runner_->script({0, ifconfig});
    runner_->script({0, route});
  }
  std::vector<std::string> commandNames() const {
    std::vector<std::string> names;
    // Commands are recorded with the scratch directory in front; cutting it leaves the plain path,
    // such as "/sbin/route".
    for (const auto& c : runner_->commands()) names.push_back(c[0].substr(root_.dir().size()));
    return names;
  }

  ScratchRoot root_;
  LogCapture log_;
  std::shared_ptr<zorvix::RecordingCommandRunner> runner_ = std::make_shared<zorvix::RecordingCommandRunner>();
  NoticeRecorder notices_;
  int reboots_ = 0;
};

TEST_F(UnitParametersTest, StartReadsIdentityNetworkFileAndName) {
  auto unit = start();
  const struct {
    int index;
    const char* text;
  } cases[] = {
      {1, "1"}, {2, "001122AABBFF"}, {3, "10.0.0.2"}, {4, "255.255.255.0"}, {5, "10.0.0.254"}, {6, ""},
      {7, "Zorvix"}, {8, "Studio"},  // the first word only
      {9, "ZX0000000001"},           // at most 12 characters
      {10, "0"}, {11, "3c"}, {13, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(get(*unit, c.index), c.text) << c.index;
  std::string text;
  // 12 and 14 have no get: the call returns -1 and leaves the text as it was.
  EXPECT_EQ(unit->get(12, text), -1);
  EXPECT_EQ(unit->get(14, text), -1);
  EXPECT_EQ(text, "");
  // Start-up only reads files; the network is not touched before a set, a reset or configIp().
  EXPECT_TRUE(runner_->commands().empty());
}

TEST_F(UnitParametersTest, MissingFilesGiveDefaultsAndAFreshNetworkFile) {
  // Created after the fixture's root, so start() reads from this one, which has the directory for
  // network.conf but no files.
  ScratchRoot bare;
  zorvix::testkit::makeDirs(bare.path("/zelk/etc"));
  LogCapture log;
  auto unit = start();
  EXPECT_EQ(get(*unit, 2), "000000000000");
  EXPECT_EQ(get(*unit, 7), "TolkaConnect");
  EXPECT_EQ(get(*unit, 8), "Tolka-X");
  EXPECT_EQ(get(*unit, 3), "192.168.20.150");
  EXPECT_TRUE(log.contains("/temp/eeprom not found."));
  EXPECT_TRUE(log.contains("/zelk/etc/deviceName not found."));
  EXPECT_EQ(bare.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=192.168.20.150\nNETMASK=255.255.255.0\nGATEWAY=192.168.20.1\n");
}

TEST_F(UnitParametersTest, DefaultAddressDependsOnTheProduct) {
  const struct {
    const char* eeprom;
    const char* address;
  } cases[] = {
      {"PRODUCT='TolkaConnect'", "192.168.20.150"},
      {"PRODUCT='ZORVIX-5ru'", "192.168.20.140"},
      {"SERIAL='1'", "192.168.20.150"},  // the product stays TolkaConnect
  };
  // Start-up takes the address from network.conf, so the product's default becomes visible only
  // through reset(3).
  for (const auto& c : cases) {
    root_.write("/tmp/eeprom", c.eeprom);
    auto unit = start();
    eth0Shows();
    EXPECT_EQ(unit->reset(3), 0);
    EXPECT_EQ(get(*unit, 3), c.address) << c.eeprom;
    EXPECT_EQ(get(*unit, 4), "255.255.255.0");
  }
}

TEST_F(UnitParametersTest, AddressChangesAreCheckedStoredAndApplied) {
  const struct {
    int index;
    const char* text;
    const char* error;   // printed and logged; nullptr: accepted
    const char* stored;  // the parameter afterwards
    bool written;        // network.conf rewritten and config_ip run
  } cases[] = {
      {3, "10.0.0.7", nullptr, "10.0.0.7", true},
      {3, "10.0.0.8abc", nullptr, "10.0.0.8", true},
      {5, "10.0.0.1", nullptr, "10.0.0.1", true},
      {4, "255.0.255.0", "ERROR: Bad mask", "255.255.255.0", true},
      {4, "255.255.255.255", "ERROR: mask = -1", "255.255.255.0", true},
      {3, "0.0.0.5", "ERROR: net = 0", "10.0.0.2", true},
      {3, "10.0.0.255", "ERROR: host = -1", "10.0.0.2", true},
      {3, "x", "ERROR: not an address", "10.0.0.2", false},
      {3, "10.1.300.3", "ERROR: not an address", "10.0.0.2", false},
      {5, "0.0.0.0", "ERROR: not an address", "10.0.0.254", false},
      {5, "255.255.255.255", "ERROR: not an address", "10.0.0.254", false},
      {3, "10.0.0.2", nullptr, "10.0.0.2", false},  // unchanged: nothing to do
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The HOSTNAME line is a marker: the unit writes only its own four keys, so a rewrite removes
    // it. Writing the file again also starts each case from 10.0.0.2.
    root_.write("/zelk/etc/network.conf", std::string(kConf) + "HOSTNAME=x\n");
    auto unit = start();
    // Cleared after start-up, so the checks below see only what the set itself ran and logged.
    runner_->clear();
    log_.clear();
    EXPECT_EQ(unit->set(c.index, c.text), c.error && !c.written ? -1 : 0);
    EXPECT_EQ(get(*unit, c.index), c.stored);
    if (c.error) {
      EXPECT_TRUE(log_.contains(c.error));
    }
    const bool rewritten = root_.read("/zelk/etc/network.conf").find("HOSTNAME") == std::string::npos;
    EXPECT_EQ(rewritten, c.written);
    EXPECT_EQ(!runner_->commands().empty(), c.written);
  }
}

TEST_F(UnitParametersTest, ConfigIpRestartsTheNetworkOnlyWhenEth0Differs) {
  auto unit = start();
  eth0Shows();
  // configIp() returns 1 when eth0 already matches and 0 after a network restart.
  EXPECT_EQ(unit->configIp(), 1);
  EXPECT_TRUE(log_.contains("no changes"));
  EXPECT_EQ(commandNames(), (std::vector<std::string>{"/sbin/ifconfig", "/sbin/route"}));
  EXPECT_EQ(runner_->commands()[0][1], "eth0");
  EXPECT_EQ(runner_->commands()[1][1], "-n");

  // Newer ifconfig output without the "addr:" prefixes reads the same.
  runner_->clear();
  eth0Shows("eth0: flags=4163<UP>\n        inet 10.0.0.2  netmask 255.255.255.0  broadcast 10.0.0.255\n");
  EXPECT_EQ(unit->configIp(), 1);

  // A different address and an ifconfig that prints nothing both count as a difference.
  for (const char* ifconfig : {"          inet addr:10.0.0.3  Bcast:10.0.0.255  Mask:255.255.255.0\n", ""}) {
    runner_->clear();
    eth0Shows(ifconfig);
    EXPECT_EQ(unit->configIp(), 0) << ifconfig;
    EXPECT_EQ(commandNames(), (std::vector<std::string>{"/sbin/ifconfig", "/sbin/route", "/etc/init.d/S40network"}));
    EXPECT_EQ(runner_->commands()[2][1], "restart");
  }
  // The restart is followed by an SLP registration; the port is 0 because none has been set.
  EXPECT_EQ(notices_.notices.back(), "slp 10.0.0.2:0 qz-ZX0000000001");
}

TEST_F(UnitParametersTest, NameLocateStateAndSlpPort) {
  auto unit = start();
  // Start-up reads only the first word of the file, so this name would come back as "Studio" after
  // a restart.
  EXPECT_EQ(unit->set(8, "Studio B 123456"), 0);  // a blank is stored whole
  EXPECT_EQ(root_.read("/zelk/etc/deviceName"), "Studio B 123456");
  // Seventeen characters are too many, and the escape character in the next name is refused too;
  // neither replaces the stored name.
  EXPECT_EQ(unit->set(8, "12345678901234567"), -1);
  EXPECT_EQ(unit->set(8, "bad\x1b[2Jname"), -1);
  EXPECT_EQ(get(*unit, 8), "Studio B 123456");
  for (int index : {2, 6, 7, 9, 12, 13}) EXPECT_EQ(unit->set(index, "1"), -1) << index;
  for (int index : {2, 7, 9, 12}) EXPECT_EQ(unit->reset(index), -1) << index;

  // The locate time is held to ffff at most and reads back in hexadecimal, so the default 3c is
  // 60.
  EXPECT_EQ(unit->set(11, "100000"), 0);
  EXPECT_EQ(get(*unit, 11), "ffff");
  EXPECT_EQ(unit->set(11, "-3"), 0);
  EXPECT_EQ(get(*unit, 11), "ffff");
  // Two ticks of locate time: the first tickLocate() below leaves the locate on, the second ends
  // it.
  EXPECT_EQ(unit->set(11, "2"), 0);
  EXPECT_EQ(unit->set(10, "yes"), -1);
  EXPECT_EQ(unit->set(10, "1"), 0);
  EXPECT_EQ(get(*unit, 10), "1");
  unit->tickLocate();
  EXPECT_EQ(get(*unit, 10), "1");
  unit->tickLocate();
  EXPECT_EQ(get(*unit, 10), "0");
  EXPECT_EQ(unit->reset(10), 0);  // already off: no second notice
  EXPECT_EQ(unit->reset(11), 0);
  EXPECT_EQ(get(*unit, 11), "3c");
  // The whole list is compared, so a notice for a refused name or a second "locate off" would fail
  // here.
  EXPECT_EQ(notices_.notices,
            (std::vector<std::string>{"frame name Studio B 123456", "locate on", "locate off"}));

  // Only "0" asks for a reboot; other text is accepted without one.
  EXPECT_EQ(unit->set(1, "x"), 0);
  EXPECT_EQ(reboots_, 0);
  EXPECT_EQ(unit->set(1, "0"), 0);
  EXPECT_EQ(get(*unit, 1), "0");
  EXPECT_EQ(reboots_, 1);
  EXPECT_EQ(unit->reset(1), 0);
  EXPECT_EQ(get(*unit, 1), "1");

  // The port goes from 0 to 5000 here, a change that is applied through config_ip, hence the
  // scripted answers.
  eth0Shows();
  EXPECT_EQ(unit->reset(13), 0);
  EXPECT_EQ(unit->settings().slpPort, 5000);
  runner_->clear();
  EXPECT_EQ(unit->reset(13), 0);
  EXPECT_TRUE(runner_->commands().empty()) << "an unchanged port is not applied again";
}

}  // namespace
