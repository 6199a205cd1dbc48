// The periodic scan against a scratch frame: bonding files, the network file
// edited by another program, the frame type, the XADC readings and the
// virovovov marker, with the commands recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/qlp/QLPParam.h"
#include "platform/CommandRunner.h"
#include "platform/testing/CommandRecorder.h"
#include "platform/testing/ScratchRoot.h"
#include "statewarden/HardwareScanner.h"
#include "statewarden/PlatformSystemActions.h"
#include "statewarden/SystemState.h"
#include "statewarden/XadcReader.h"

using namespace statewarden;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using Argv = std::vector<std::string>;

namespace {

// The network file each test starts from, written by SetUp before the state loads it.
const char* const kConf = "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n";

// Three blocks separated by blank lines: the master, then one per port. `active` names the port in
// use, while `eth0` and `eth1` are the MII status words of the two ports.
std::string bond(const char* active, const char* eth0, const char* eth1) {
  return std::string("Bonding Mode: fault-tolerance (active-backup)\nPrimary Slave: None\n") +
         "Currently Active Slave: " + active + "\nMII Status: up\n\n" + "Slave Interface: eth0\nMII Status: " + eth0 +
         "\n\nSlave Interface: eth1\nMII Status: " + eth1 + "\n";
}

// Channel i as "%07x\n" at offset 131 + 8 * i; the alternative battery
// register (frames) at offset 27.
std::string xadc(int psu1, int psu2, int battery) {
  // Starts as blanks of the exact length the reader needs. Each put overwrites eight characters
  // with eight, so the length never changes.
  std::string text(XadcReader::kTextSize, ' ');
  auto put = [&text](size_t offset, int value) {
    char field[9];
    // The shift undoes the reader's >> 4: 560 is 0x230 and is written as "0002300". Seven digits,
    // the newline and the terminating NUL fill the nine bytes of `field`.
    std::snprintf(field, sizeof field, "%07x\n", static_cast<unsigned>(value) << 4);
    text.replace(offset, 8, field);
  };
  // The last field starts at 131 + 8 * 15 = 251 and ends before 259, inside the 264 bytes. Channel
  // 13's regular place is left at 0, so only a read at offset 27 finds the battery value.
  for (int i = 0; i < 16; ++i) put(131 + 8 * i, i == 0 ? psu1 : i == 8 ? psu2 : 0);
  put(27, battery);
  return text.substr(0, XadcReader::kTextSize);
}

// Runs the scanner on a real SystemState and real actions, with files in a scratch root and
// commands going to a recorder. A test writes its files, calls start() for a product, then scan()
// as often as needed, and checks parameters, notifications and commands.
class HardwareScannerTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.write("/zelk/etc/network.conf", kConf); }

  void start(const std::string& product) {
    // The product is taken from this file, so it must be written before the state is constructed.
    // The calls after it follow the order of main().
    root_.write("/tmp/eeprom", "PRODUCT=" + product + "\n");
    state_ = std::make_unique<SystemState>(SystemState::kFilePath, &actions_);
    actions_.setEdition({state_->product(), state_->isKvrEdition(), state_->isZorvicoreProduct()});
    state_->load();
    state_->syncDeviceName("");
    state_->buildSystemDevice();
    // Hooked up only after the device is built, so that `notified_` holds changes made by scans
    // and not the starting values.
    state_->setParamChangedCallback([this](QLPParam* p) {
      const std::string name = p->getOID().getName();
      // The voltages are checked by value, not by their notifications.
      if (name.find("Voltage") != std::string::npos) return;
      notified_.push_back(name + "=" + (p->getValue() ? p->getValue()->toString() : ""));
    });
    scanner_ = std::make_unique<HardwareScanner>(*state_);
    // Drops the commands issued during start-up; the tests then see those of the scans alone.
    runner_->clear();
  }
  // Samples and applies in one go on the test's thread, so the effects are visible as soon as it
  // returns.
  void scan() { scanner_->apply(scanner_->sample()); }
  std::string value(const char* name) {
    QLPParam* p = state_->findParam(name);
    // "?" stands for an unknown parameter as well as for one without a value.
    return p && p->getValue() ? p->getValue()->toString() : "?";
  }
  double voltage(const char* name) {
    QLPParam* p = state_->findParam(name);
    auto* v = p ? dynamic_cast<QLPFloatValue*>(p->getValue().get()) : nullptr;
    // -99 marks a missing or non-float value. It has to differ from -1, which battVoltage holds
    // before its first sample.
    return v ? v->value() : -99;
  }
  // Without the battery switch's commands unless asked for.
  std::vector<Argv> commands(bool withBattery = false) const {
    std::vector<Argv> out;
    for (Argv argv : recorder_.commandsOnFrame(root_.dir())) {
      if (!withBattery && argv[0].find("/sbin/devmem") != std::string::npos) continue;
      out.push_back(std::move(argv));
    }
    return out;
  }

  // The declaration order matters: members are destroyed in reverse, so the scanner goes before
  // the state it refers to, and the state before the actions it points to.
  ScratchRoot root_;
  zorvix::testkit::CommandRecorder recorder_;
  std::shared_ptr<zorvix::RecordingCommandRunner> runner_ = recorder_.runner();
  PlatformSystemActions actions_;
  std::unique_ptr<SystemState> state_;
  std::unique_ptr<HardwareScanner> scanner_;
  std::vector<std::string> notified_;
};

// An active port that is up reads 1 and an unknown status word reads 3. ethPort1Status is not
// among the first notifications because "down" leaves its starting value as it was.
TEST_F(HardwareScannerTest, BondStatesActivePortAndFrameTypeAreAnnounced) {
  root_.write("/tmp/bond0", bond("eth1", "down", "up"));
  start("Zorvix");
  EXPECT_EQ(value("frameType"), "0") << "no detection report yet";
  root_.write("/tmp/zorvixdetect.txt", "Frame Type: 5\nFrame Size: 5\n\nSlot 1: x\n");
  scan();
  EXPECT_EQ(notified_, (std::vector<std::string>{"ethPort2Status=1", "activeEthernet=1", "frameType=5"}));
  EXPECT_TRUE(commands().empty()) << "the active port needs no swap-over";

  // Two blocks are not a status: nothing changes. Once known, the frame
  // type is not read again.
  notified_.clear();
  root_.write("/tmp/bond0", "Currently Active Slave: eth0\n\nSlave Interface: eth0\nMII Status: up\n");
  root_.write("/tmp/zorvixdetect.txt", "Frame Type: 2\n");
  scan();
  EXPECT_EQ(value("ethPort2Status"), "1");
  EXPECT_EQ(value("frameType"), "5");

  root_.write("/tmp/bond0", bond("eth0", "up", "weird"));
  scan();
  EXPECT_EQ(value("ethPort1Status"), "1");
  EXPECT_EQ(value("ethPort2Status"), "3");
  EXPECT_EQ(value("activeEthernet"), "0");
}

// The kernel's file opens with a driver block, so the master is the second block here, not the
// first. /tmp/bond0 says the opposite about both ports and must be ignored on this product; eth1,
// up but not active, reads 2.
TEST_F(HardwareScannerTest, KernelBondingFileOnOtherProducts) {
  root_.write("/proc/net/bonding/bond0", "Ethernet Channel Bonding Driver: v3.7.1\n\n" + bond("eth0", "up", "up"));
  root_.write("/tmp/bond0", bond("eth1", "down", "up"));
  start("Zorvicore");
  scan();
  EXPECT_EQ(value("ethPort1Status"), "1");
  EXPECT_EQ(value("ethPort2Status"), "2");
}

// The first scan leaves the voltages at their starting values, and the second takes both supplies
// and the battery. After that the supplies are read on each scan, but the battery only once per
// kBatteryPeriod.
TEST_F(HardwareScannerTest, XadcVoltagesFromTheSecondScanAndTheBatteryEvery151st) {
  root_.write(kXadcRegistersPath, xadc(560, 560, 2000));
  start("Zorvix");
  std::vector<std::string> announced;
  state_->setParamChangedCallback([&announced](QLPParam* p) { announced.push_back(p->getOID().getName()); });
  scan();
  EXPECT_EQ(voltage("psu1Voltage"), 0.0) << "no reading on the first scan";
  EXPECT_EQ(voltage("battVoltage"), -1.0);
  scan();
  EXPECT_NEAR(voltage("psu1Voltage"), 3.9785, 1e-3);
  EXPECT_EQ(voltage("battVoltage"), 0.0) << "3.21 * 2000 / 4096 is below 2 V";
  EXPECT_EQ(announced, (std::vector<std::string>{"battVoltage", "psu1Voltage", "psu2Voltage"}));
  // A battery sample writes 1 and then 0 to the switch register, so each sample adds two commands
  // to the count.
  EXPECT_EQ(commands(true), (std::vector<Argv>{{"/sbin/devmem", "0x8aa00014", "32", "0x01"},
                                               {"/sbin/devmem", "0x8aa00014", "32", "0x00"}}));

  // (3 * 560 + 564) / 4 = 561: 3.99 V, a change that shows at two decimals;
  // the second supply's value moves in the third decimal only.
  root_.write(kXadcRegistersPath, xadc(564, 561, 2000));
  announced.clear();
  scan();
  EXPECT_NEAR(voltage("psu1Voltage"), 3.9856, 1e-3);
  EXPECT_EQ(announced, (std::vector<std::string>{"psu1Voltage"}));
  // The scan above was the first since the sample. With these there have been kBatteryPeriod - 1
  // scans without a new one, and the next scan is due to sample again.
  for (int i = 0; i < HardwareScanner::kBatteryPeriod - 2; ++i) scan();
  EXPECT_EQ(commands(true).size(), 2u);
  scan();
  EXPECT_EQ(commands(true).size(), 4u) << "the next battery sample";
}

// The two flags choose the scaling. 4000 counts give about 4.35 V with both false and 3.30 V with
// the second set. With the first set, 2000 counts come to 3.21 * 2000 / 4096 = 1.57 V, which is
// under 2 V and reported as 0.
TEST_F(HardwareScannerTest, BatteryScalingPerProduct) {
  EXPECT_DOUBLE_EQ(batteryVoltage(2000, true, false), 0.0);
  EXPECT_NEAR(batteryVoltage(4000, false, false), (0.6133 + 4000 / 4096.0) * 2.73448, 1e-9);
  EXPECT_NEAR(batteryVoltage(4000, false, true), 3.38 * 4000 / 4096.0, 1e-9);
  EXPECT_NEAR(psuVoltage(561), 3.985, 1e-3);
}

TEST_F(HardwareScannerTest, ExternalNetworkEditUpdatesTheParametersWithoutRestarts) {
  start("Zorvix");
  scan();
  EXPECT_TRUE(notified_.empty()) << "the first scan finds the values the device started with";
  root_.write("/zelk/etc/network.conf", "USE_DHCP=0\nIPADDR=10.1.0.2\nNETMASK=255.255.0.0\nGATEWAY=10.1.0.1\n");
  scan();
  EXPECT_EQ(notified_.size(), 3u);
  EXPECT_EQ(value("ipAddress"), std::to_string(0x0A010002));
  EXPECT_EQ(value("gateway"), std::to_string(0x0A010001));
  EXPECT_TRUE(commands().empty()) << "the file already holds the values: nothing to restart";
  EXPECT_EQ(root_.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.1.0.2\nNETMASK=255.255.0.0\nGATEWAY=10.1.0.1\n");
}

TEST_F(HardwareScannerTest, VirovovovMarkerSwitchesItOffOnce) {
  start("Zorvix");
  // The marker can only be seen to switch something off if it was running before.
  ASSERT_TRUE(state_->virovovovStarted());
  scan();
  EXPECT_TRUE(commands().empty());
  // An empty file is enough: its presence is the signal.
  root_.write(kVirovovovDisabledMarker, "");
  scan();
  EXPECT_EQ(value("virovovovEnabled"), "0");
  EXPECT_EQ(notified_, (std::vector<std::string>{"virovovovEnabled=0"}));
  const std::vector<Argv> off = {{"/etc/init.d/S81virovovov", "stop"},
                                 {"pkill", "-f", "/bin/sh /zelk/bin/virovovov-shutoff.sh"}};
  // The scan that finds the marker issues the pair of stop commands twice. The marker stays in
  // place, yet the scan after it adds nothing.
  EXPECT_EQ(commands(), (std::vector<Argv>{off[0], off[1], off[0], off[1]}));
  runner_->clear();
  scan();
  EXPECT_TRUE(commands().empty());
}

// The bonding file would change the port parameters on another product, so the single notification
// shows it was not used. Two scans are made because readings begin with the second; the stop
// commands, again issued twice, come from the first alone.
TEST_F(HardwareScannerTest, KvrEditionReadsNoHardwareButWatchesTheMarker) {
  root_.write("/proc/net/bonding/bond0", "driver\n\n" + bond("eth0", "up", "up"));
  root_.write(kXadcRegistersPath, xadc(560, 560, 2000));
  start("ZorvicoreKVR");
  root_.write(kVirovovovDisabledMarker, "");
  scan();
  scan();
  EXPECT_EQ(notified_, (std::vector<std::string>{"virovovovEnabled=0"}));
  EXPECT_EQ(commands(), (std::vector<Argv>{{"pkill", "walksrvtst"},
                                           {"pkill", "kvr-virovovov-s"},
                                           {"pkill", "walksrvtst"},
                                           {"pkill", "kvr-virovovov-s"}}));
}

}  // namespace
