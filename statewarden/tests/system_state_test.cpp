// The "system" parameter device: product, defaults, its file, SETs from the
// bus and the side effects and notifications they cause.
#include <gtest/gtest.h>

#include "platform/testing/WriteBlocker.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/qlp/QLPDevice.h"
#include "common/util/Utilities.h"
#include "platform/CommandRunner.h"
#include "platform/testing/ScratchRoot.h"
#include "statewarden/PlatformSystemActions.h"
#include "statewarden/SystemState.h"

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// Spelled out rather than taken from SystemState::kFilePath, so the tests that read this file
// notice if that path changes.
const char* kFile = "/zelk/etc/configurableSystemDetails.json";

// Records what the device asks of the platform.
class RecordingActions : public SystemActions {
 public:
  // Queries such as this one leave no entry in calls; only the methods that would change the
  // platform do. Tests can then compare the complete list without counting reads.
  void readNetSettings(uint32_t& a, uint32_t& m, uint32_t& g) override {
    a = address;
    m = netmask;
    g = gateway;
  }
  int configIp(uint32_t a, uint32_t m, uint32_t g) override {
    // The addresses are recorded as decimal numbers in the order address, netmask, gateway, and
    // the expected strings in the tests follow that order.
    calls.push_back("configIp " + std::to_string(a) + " " + std::to_string(m) + " " + std::to_string(g));
    return configIpResult;
  }
  void setSshServer(bool on) override { calls.push_back(std::string("ssh ") + (on ? "on" : "off")); }
  void setFtpServer(bool on) override { calls.push_back(std::string("ftp ") + (on ? "on" : "off")); }
  void setVirovovov(bool on) override { calls.push_back(std::string("virovovov ") + (on ? "on" : "off")); }
  int restartNetworking() override {
    calls.push_back("restartNetworking");
    return 0;
  }
  int generateReport() override {
    calls.push_back("generateReport");
    return 0;
  }
  int setActiveEthernet(const EthernetInterfaceStatus& port) override {
    calls.push_back("activeEthernet " + port.name);
    return 1;
  }
  std::string readBuildVersion() override { return "2.4.1(r900)"; }
  int detectFrameType() override { return frameType; }

  uint32_t address = 0x0A000001, netmask = 0xFFFFFF00, gateway = 0x0A0000FE;
  int configIpResult = 0;
  // -1 is also what detectFrameType gives when there is no usable report. A test that wants a
  // known frame sets this before start(), because building the device asks for it.
  int frameType = -1;
  std::vector<std::string> calls;
};

// Gives each test an empty scratch root, a recorder for platform actions and a list of
// notifications. The usual path is to write the files, call start(), send a SET and compare the
// status, the recorded calls, the notifications and the stored file.
class SystemStateTest : public ::testing::Test {
 protected:
  void SetUp() override { zorvix::testkit::makeDirs(root_.path("/zelk/etc")); }
  // A started device: load, label sync, build.
  std::unique_ptr<SystemState> start(const std::string& label = "") {
    // The order follows a real start: stored values first, then the label, which may replace the
    // frame name, then the full parameter table.
    auto state = std::make_unique<SystemState>(SystemState::kFilePath, &actions);
    state->load();
    state->syncDeviceName(label);
    state->buildSystemDevice();
    // Attached only after the build, and the calls are cleared below, so a test sees just what its
    // own SETs cause and not the services applied at start.
    state->setParamChangedCallback([this](QLPParam* p) {
      notified.push_back(p->getOID().getName() + "=" + (p->getValue() ? p->getValue()->toString() : ""));
    });
    actions.calls.clear();
    return state;
  }
  CJSONPtr storedDevice() {
    CJSONPtr root = parseCJSONPtr(root_.read(kFile));
    cJSON* devices = cJSON_GetObjectItem(cJSON_GetObjectItem(root.get(), "systemState"), "devices");
    EXPECT_EQ(cJSON_GetArraySize(devices), 1);
    // The parsed tree is freed when this function returns, so the device is copied with its
    // children before it is handed out.
    return CJSONPtr(cJSON_Duplicate(cJSON_GetArrayItem(devices, 0), true));
  }
  // Returns the value as JSON text, so a stored string keeps its quotes: "\"System\"" and not
  // "System". A parameter that is not in the file reads as "absent".
  static std::string storedValue(const CJSONPtr& device, const std::string& name) {
    cJSON* p = cJSON_GetObjectItem(cJSON_GetObjectItem(device.get(), "params"), ("d_system." + name).c_str());
    return p ? jsonToString(cJSON_GetObjectItem(p, "value")) : "absent";
  }
  static std::string value(SystemState& s, const std::string& name) {
    QLPParam* p = s.findParam(name);
    return p && p->getValue() ? p->getValue()->toString() : "absent";
  }
  // Takes the value as JSON text, so a test can send a wrong type or an out-of-range number just
  // as a client could.
  int set(SystemState& s, const std::string& name, const std::string& json) {
    CJSONPtr item(cJSON_Parse(json.c_str()));
    return s.applyBusSet("system." + name, item.get());
  }

  ScratchRoot root_;
  RecordingActions actions;
  std::vector<std::string> notified;
};

TEST_F(SystemStateTest, ProductComesFromTheEepromLinesWithoutAShell) {
  struct Case {
    const char* eeprom;  // nullptr: no file
    const char* product;
    bool frame, kvr, hvki, zorvicore;
  };
  // Surrounding quotes and a leading "export" are removed, and frame, KVR and HVKI names match in
  // either case. "zorvicore" in lower case does not count as Zorvicore, while an empty value or no
  // file falls back to it. The shell text is cut at its first blank and stays plain text.
  const Case cases[] = {
      {"SERIAL=12\nPRODUCT=Zorvix\n", "Zorvix", true, false, false, false},
      {"PRODUCT=\"zorvix-5RU\"\n", "zorvix-5RU", true, false, false, false},
      {"export PRODUCT='ZorvicoreKVR'\n", "ZorvicoreKVR", false, true, false, false},
      {"PRODUCT=hvki\n", "hvki", false, false, true, false},
      {"PRODUCT=zorvicore\n", "zorvicore", false, false, false, false},
      {"PRODUCT=\n", "Zorvicore", false, false, false, true},
      {nullptr, "Zorvicore", false, false, false, true},
      {"PRODUCT=$(touch /tmp/ran)\n", "$(touch", false, false, false, false},
  };
  for (const Case& c : cases) {
    // A new root for each case, so the case without a file does not find the eeprom of the one
    // before.
    ScratchRoot root;
    if (c.eeprom) root.write("/tmp/eeprom", c.eeprom);
    SystemState s(SystemState::kFilePath, &actions);
    EXPECT_EQ(s.product(), c.product) << (c.eeprom ? c.eeprom : "no file");
    EXPECT_EQ(s.isFrameProduct(), c.frame) << c.product;
    EXPECT_EQ(s.isKvrEdition(), c.kvr) << c.product;
    EXPECT_EQ(s.isHvkiProduct(), c.hvki) << c.product;
    EXPECT_EQ(s.isZorvicoreProduct(), c.zorvicore) << c.product;
    EXPECT_FALSE(root.exists("/tmp/ran"));
  }
}

TEST_F(SystemStateTest, WithoutAFileTheDefaultsAreWrittenAtOnce) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  SystemState s(SystemState::kFilePath, &actions);
  // -1 reports that there was nothing to load; the defaults are written all the same, before
  // buildSystemDevice has run.
  EXPECT_EQ(s.load(), -1);
  s.syncDeviceName("");
  ASSERT_TRUE(root_.exists(kFile));
  CJSONPtr device = storedDevice();
  EXPECT_EQ(storedValue(device, "frameName"), "\"Zorvicore\"");
  EXPECT_EQ(storedValue(device, "systemName"), "\"System\"");
  EXPECT_EQ(storedValue(device, "active"), "1");
  EXPECT_EQ(storedValue(device, "zorvicoreProfilesEnabled"), "0");
  EXPECT_EQ(storedValue(device, "zorvicoreUsersEnabled"), "1");
  // Just the five basic parameters exist at this point; the rest of the table is added by
  // buildSystemDevice.
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(device.get(), "params")), 5);
}

TEST_F(SystemStateTest, BuiltDeviceHoldsTheTableAndPersistsOnlyItsSettings) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  root_.write("/zelk/etc/ftpServerDisabled", "");
  // Set before start(), because the build asks for the frame type once and keeps the answer.
  actions.frameType = 10;
  auto s = start();
  EXPECT_EQ(value(*s, "ipAddress"), "167772161");
  EXPECT_EQ(value(*s, "gateway"), "167772414");
  EXPECT_EQ(value(*s, "version"), "2.4.1(r900)");
  EXPECT_EQ(value(*s, "frameType"), "10");
  EXPECT_TRUE(s->frameTypeKnown());
  EXPECT_EQ(value(*s, "ethPort2Status"), "0");
  EXPECT_EQ(value(*s, "activeEthernet"), "0");
  EXPECT_EQ(value(*s, "battVoltage"), "-1.000000");
  EXPECT_EQ(value(*s, "sshEnabled"), "1");
  // The FTP marker gives 0 here because no stored value exists yet; SSH has no marker and starts
  // at 1.
  EXPECT_EQ(value(*s, "ftpEnabled"), "0");
  EXPECT_EQ(value(*s, "activeHvki"), "1");
  EXPECT_TRUE(s->virovovovStarted());
  EXPECT_EQ(s->serialPorts().size(), 3u);
  ASSERT_NE(s->findParam("serial2"), nullptr);
  EXPECT_EQ(s->findParam("serial2")->getName(), "HBus");

  CJSONPtr ip(s->findParam("ipAddress")->toJSON());
  // The whole text is compared, so the order of the members counts as well as their values.
  EXPECT_EQ(jsonToString(ip), "{\"oid\":\"system.ipAddress\",\"name\":\"IP Address\",\"type\":\"INT32\",\"readonly\":false,"
                              "\"widget\":\"WIDGET_IP_ADDRESS\",\"value\":167772161}");
  CJSONPtr active(s->findParam("activeEthernet")->toJSON());
  EXPECT_NE(jsonToString(active).find("\"choices\":[{\"value\":0,\"name\":\"Port 1\"},{\"value\":1,\"name\":\"Port 2\"}]"),
            std::string::npos);

  s->save(false);
  CJSONPtr device = storedDevice();
  std::vector<std::string> persisted;
  cJSON* p = nullptr;
  cJSON_ArrayForEach(p, cJSON_GetObjectItem(device.get(), "params")) persisted.push_back(p->string);
  // Readings, the version and the frame type are left out because they are found again at each
  // start. The addresses are missing as well; they are read through readNetSettings.
  EXPECT_EQ(persisted, (std::vector<std::string>{"d_system.active", "d_system.activeEthernet", "d_system.frameName",
                                                 "d_system.ftpEnabled", "d_system.generateReport",
                                                 "d_system.restartNetwork", "d_system.sshEnabled",
                                                 "d_system.systemName", "d_system.virovovovEnabled",
                                                 "d_system.zorvicoreProfilesEnabled", "d_system.zorvicoreUsersEnabled"}));
}

TEST_F(SystemStateTest, StoredServiceSettingsWinOverMarkersAndAreAppliedAtStart) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvix\n");
  {
    // The inner block ends the first device before the second one loads, so the values can only
    // have come through the file.
    auto first = start();
    EXPECT_EQ(set(*first, "sshEnabled", "0"), 200);
    EXPECT_EQ(set(*first, "systemName", "\"Studio B\""), 200);
  }
  // No marker file, yet the stored 0 switches SSH off; FTP's stored 1 wins
  // over its marker; virovovov follows its stored 1.
  root_.write("/zelk/etc/ftpServerDisabled", "");
  SystemState again(SystemState::kFilePath, &actions);
  again.load();
  again.syncDeviceName("");
  // start() is not used here because it clears the calls after the build, and the calls made by
  // the build are what this test compares.
  actions.calls.clear();
  again.buildSystemDevice();
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"ssh off", "ftp on", "virovovov on"}));
  EXPECT_EQ(value(again, "systemName"), "Studio B");
  EXPECT_TRUE(again.serialPorts().empty());
  EXPECT_EQ(again.findParam("serial0"), nullptr);
}

TEST_F(SystemStateTest, FrameNameFollowsTheControllersLabelOnAFrame) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvix-5ru\n");
  LogCapture log;
  auto s = start("Rack 12 Left");
  EXPECT_EQ(value(*s, "frameName"), "Rack 12 Left");
  EXPECT_TRUE(log.contains("*DEBUG* Device Name is mismatched: device[Zorvix-5ru] label[Rack 12 Left]"));
  // The new name is already in the file, without a SET or an explicit save.
  EXPECT_EQ(storedValue(storedDevice(), "frameName"), "\"Rack 12 Left\"");
}

TEST_F(SystemStateTest, BusSetsAreAnsweredWithTheirStatus) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  auto s = start();
  struct Case {
    const char* name;
    const char* json;
    int status;
    const char* after;  // the value afterwards
  };
  // 404 is for an unknown name, 405 for a read-only one, 400 for a value of the wrong type or
  // outside its range or choices. 1e400 is too large for a double, and 1.9 is accepted but loses
  // its fraction. The cases share one device, so a refused value must leave the old one standing
  // for the next row.
  const Case cases[] = {
      {"noSuchParam", "1", 404, "absent"},
      {"primaryIPAddress", "\"10.9.9.9\"", 405, ""},
      {"version", "\"hacked\"", 405, "2.4.1(r900)"},
      {"battVoltage", "3.3", 405, "-1.000000"},
      {"frameName", "12", 400, "Zorvicore"},
      {"frameName", "null", 400, "Zorvicore"},
      {"sshEnabled", "\"0\"", 400, "1"},
      {"sshEnabled", "true", 400, "1"},
      {"sshEnabled", "7", 400, "1"},  // not one of the choices
      {"activeEthernet", "-1", 400, "0"},
      {"activeEthernet", "2", 400, "0"},
      {"ipAddress", "1e400", 400, "167772161"},
      {"serial0", "\"COM9\"", 400, ""},
      {"systemName", "\"Studio A\"", 200, "Studio A"},
      {"zorvicoreProfilesEnabled", "1.9", 200, "1"},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that a notification from an accepted SET is not blamed on a later
    // refusal.
    notified.clear();
    EXPECT_EQ(set(*s, c.name, c.json), c.status) << c.name << " " << c.json;
    EXPECT_EQ(value(*s, c.name), c.after) << c.name << " " << c.json;
    if (c.status != 200) {
      EXPECT_TRUE(notified.empty()) << c.name << " " << c.json;
    }
  }
  EXPECT_EQ(storedValue(storedDevice(), "systemName"), "\"Studio A\"");
}

TEST_F(SystemStateTest, SettingAServiceRunsItsSwitchAgainEvenWithTheSameValue) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  auto s = start();
  // SSH is on already, yet the switch runs and the change is announced. A SET can therefore be
  // used to apply a service again, and skipping equal values would break that.
  EXPECT_EQ(set(*s, "sshEnabled", "1"), 200);
  EXPECT_EQ(set(*s, "sshEnabled", "0"), 200);
  EXPECT_EQ(set(*s, "ftpEnabled", "0"), 200);
  EXPECT_EQ(set(*s, "virovovovEnabled", "0"), 200);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"ssh on", "ssh off", "ftp off", "virovovov off"}));
  EXPECT_EQ(notified, (std::vector<std::string>{"sshEnabled=1", "sshEnabled=0", "ftpEnabled=0", "virovovovEnabled=0"}));
  EXPECT_EQ(storedValue(storedDevice(), "sshEnabled"), "0");
}

TEST_F(SystemStateTest, ReportAndNetworkRestartRunOnceAndReturnToZero) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  auto s = start();
  EXPECT_EQ(set(*s, "generateReport", "1"), 200);
  // The report announces its return to 0, while the network restart below announces only the 1,
  // although its value also reads 0 afterwards.
  EXPECT_EQ(notified, (std::vector<std::string>{"generateReport=1", "generateReport=0"}));
  notified.clear();
  EXPECT_EQ(set(*s, "restartNetwork", "1"), 200);
  EXPECT_EQ(notified, std::vector<std::string>{"restartNetwork=1"});
  EXPECT_EQ(value(*s, "restartNetwork"), "0");
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"generateReport", "restartNetworking"}));
}

TEST_F(SystemStateTest, AddressChangesAreAppliedOnlyWhenAllThreeAreValid) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  auto s = start();
  EXPECT_EQ(set(*s, "ipAddress", "167772170"), 200);  // 10.0.0.10
  // One changed address sends all three to the platform, and virovovov is started again afterwards
  // because it is enabled.
  EXPECT_EQ(actions.calls,
            (std::vector<std::string>{"configIp 167772170 4294967040 167772414", "virovovov on"}));

  actions.calls.clear();
  // With this marker in place the gateway change below still runs configIp, but virovovov is no
  // longer switched on after it.
  root_.write("/zelk/etc/virovovovDisabled", "");
  EXPECT_EQ(set(*s, "gateway", "167772161"), 200);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"configIp 167772170 4294967040 167772161"});

  actions.calls.clear();
  // Zero, all 32 bits set, a negative number and 2^33, which does not fit in 32 bits. Each SET is
  // answered with 200, but none of them reaches configIp.
  for (const char* bad : {"0", "4294967295", "-5", "8589934592"}) {
    EXPECT_EQ(set(*s, "netmask", bad), 200) << bad;
  }
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(SystemStateTest, AddressThatCannotBeStoredIsRefusedAndKeptAsInTheFile) {
  // The real platform actions, with the commands recorded instead of run.
  auto runner = std::make_shared<zorvix::RecordingCommandRunner>();
  // The runner is global to the process, so it is put back with a null at the end; otherwise later
  // tests would go on using this one.
  zorvix::setCommandRunner(runner);
  const char* conf = "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n";
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  root_.write("/zelk/etc/network.conf", conf);
  statewarden::PlatformSystemActions platform;
  SystemState s(SystemState::kFilePath, &platform);
  s.load();
  s.syncDeviceName("");
  s.buildSystemDevice();
  s.setParamChangedCallback([this](QLPParam* p) { notified.push_back(p->getOID().getName()); });
  // Drops the commands run while the device was built, so an empty list after the failed SET means
  // that the SET itself ran nothing.
  runner->clear();

  LogCapture log;
  std::string reason;
  CJSONPtr address(cJSON_CreateNumber(167772163));  // 10.0.0.3
  {
    // As on a full or failing disk.
    zorvix::testkit::WriteBlocker fullDisk;
    EXPECT_EQ(s.applyBusSet("system.ipAddress", address.get(), &reason), 494);
  }
  EXPECT_NE(reason.find("/zelk/etc/network.conf"), std::string::npos) << reason;
  // The value goes back to what the file holds, so the bus never reports an address that the frame
  // does not use.
  EXPECT_EQ(value(s, "ipAddress"), "167772162");  // still 10.0.0.2, as in the file
  EXPECT_EQ(root_.read("/zelk/etc/network.conf"), conf);
  EXPECT_TRUE(notified.empty()) << "a change the frame does not have was announced";
  EXPECT_TRUE(runner->commands().empty()) << "nothing restarts for a change that was not made";
  EXPECT_TRUE(log.contains("System param Set failed: system.ipAddress"));

  // Once the file can be written, the same SET goes through and is announced.
  reason.clear();
  EXPECT_EQ(s.applyBusSet("system.ipAddress", address.get(), &reason), 200);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(value(s, "ipAddress"), "167772163");
  EXPECT_EQ(root_.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.0.0.3\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n");
  EXPECT_EQ(notified, std::vector<std::string>{"ipAddress"});
  EXPECT_FALSE(runner->commands().empty());
  zorvix::setCommandRunner(nullptr);
}

TEST_F(SystemStateTest, ActiveEthernetSwapsOnlyToAPortThatIsNotActive) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  auto s = start();
  // Marks eth1 as active by hand, as no scan runs here. Asking for port 1 is then accepted but
  // needs no platform call; asking for port 0 does.
  s->ethernetPorts()[1].status = EthernetInterfaceStatus::ACTIVE;
  EXPECT_EQ(set(*s, "activeEthernet", "1"), 200);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(set(*s, "activeEthernet", "0"), 200);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"activeEthernet eth0"});

  // An index from elsewhere than the bus is put back silently.
  LogCapture log;
  notified.clear();
  // Setting the parameter directly skips the range check of applyBusSet, which would have answered
  // 400.
  s->findParam("activeEthernet")->setValueFrom(QLPIntegerValue(5));
  EXPECT_TRUE(log.contains("Set Active Ethernet invalid interface index: 5"));
  // The value comes back as 1, the port whose status is ACTIVE, and not as the 0 that was set
  // last. The correction itself is not announced, so the list holds only the 5.
  EXPECT_EQ(value(*s, "activeEthernet"), "1");
  EXPECT_EQ(notified, std::vector<std::string>{"activeEthernet=5"});
}

TEST_F(SystemStateTest, ControllerDetailsUpdateTheirParametersAndOnlyActiveHvkiNotifies) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  auto s = start();
  MasterSystemDetails details;
  details.primary = {"10.0.0.1", true, true, "2.4"};
  details.secondary = {"10.0.0.2", true, false, "2.3"};
  s->applyControllerDetails(details);
  // activeHvki starts at 1 and becomes 0 when the primary is the active one. The other details
  // change their parameters without a notification.
  EXPECT_EQ(notified, std::vector<std::string>{"activeHvki=0"});
  EXPECT_EQ(value(*s, "primaryIPAddress"), "10.0.0.1");
  EXPECT_EQ(value(*s, "primaryActive"), "1");
  EXPECT_EQ(value(*s, "secondaryVersion"), "2.3");
  s->clearControllerDetails();
  EXPECT_EQ(s->controllerDetails().primary.ipAddress, "");
  // Clearing empties the stored details but leaves the parameters at their last values, so clients
  // go on reading the old address.
  EXPECT_EQ(value(*s, "primaryIPAddress"), "10.0.0.1");
}

TEST_F(SystemStateTest, SerialPortFollowsItsConnectionPoint) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  auto s = start();
  EXPECT_EQ(set(*s, "serial1",
                "{\"_d_connectionPoint\":{\"name\":\"Active Connection\",\"type\":\"STRING\",\"value\":\"probel-1\"}}"),
            200);
  EXPECT_EQ(s->serialPorts()[1].connectionPoint, "probel-1");
  EXPECT_EQ(s->serialPorts()[0].connectionPoint, "");
  // The connection point is kept with the port and not as the parameter's value, so the
  // notification carries an empty value. Port 0 stays as it was.
  EXPECT_EQ(notified, std::vector<std::string>{"serial1="});
}

TEST_F(SystemStateTest, DamagedFileFallsBackToDefaultsAndIsKeptAside) {
  root_.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
  // Three kinds of damage: JSON that breaks off, valid JSON without the expected section, and a
  // device entry that lacks its contents.
  const std::vector<std::string> damaged = {
      "{\"version\": 0, \"systemState\": {\"devices\": [",
      "{\"version\": 0, \"somethingElse\": {}}",
      "{\"version\": 0, \"systemState\": {\"devices\": [{\"type\": \"device\"}]}}",
  };
  for (const auto& text : damaged) {
    // Each text gets its own root, so a ".bad" copy left by one pass cannot satisfy the check in
    // the next.
    ScratchRoot root;
    root.write("/tmp/eeprom", "PRODUCT=Zorvicore\n");
    root.write(kFile, text);
    actions.calls.clear();
    LogCapture log;
    SystemState s(SystemState::kFilePath, &actions);
    s.load();
    s.syncDeviceName("");
    s.buildSystemDevice();
    EXPECT_TRUE(log.contains("is damaged")) << text;
    // The copy must equal the damaged text exactly, since the file itself is replaced by the
    // defaults.
    EXPECT_EQ(root.read(std::string(kFile) + ".bad"), text);
    EXPECT_EQ(value(s, "systemName"), "System") << text;
    CJSONPtr saved = parseCJSONPtr(root.read(kFile));
    EXPECT_NE(cJSON_GetObjectItem(saved.get(), "systemState"), nullptr) << text;
  }
}

}  // namespace
