// virovovov as a process on loopback, spoken to over the discovery group by a
// configuration tool's socket. The platform commands are rooted scripts that
// log their runs and print eth0's settings from files the test writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/discovery/DiscoveryClient.h"
#include "virovovov/tests/UdpReceiver.h"

using namespace std::chrono_literals;
using zorvix::sim::DiscoveryClient;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

namespace {

constexpr const char* kDiscoveryGroup = "225.1.1.1";
// MAC0 of the eeprom that layOutUnit() writes, in the form the unit uses on the group: upper case,
// no colons.
constexpr const char* kUnitMac = "001122AABBFF";
constexpr const char* kTool = "0A0B0C0D0E0F";
constexpr auto kAnswerWait = 20000ms;
constexpr const char* kCommandLog = "/tmp/commands.log";

// A platform command: logs "<name> <arguments>" and prints its canned output.
std::string commandScript(const std::string& name) {
  // The shell expands ZORVIX_ROOT when the script runs, so it must be in the daemon's environment.
  // A command without a .out file prints nothing and still succeeds. Without arguments a blank
  // remains after the name, so a reboot is logged as "reboot ".
  return "#!/bin/sh\necho \"" + name + " $*\" >> \"$ZORVIX_ROOT" + kCommandLog + "\"\ncat \"$ZORVIX_ROOT/sim/" +
         name + ".out\" 2>/dev/null\nexit 0\n";
}

// slptool: logs each argument in brackets, one run a line, and fails.
const char* const kSlptool =
    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$ZORVIX_ROOT/tmp/slptool.log\"\n"
    "echo >> \"$ZORVIX_ROOT/tmp/slptool.log\"\nexit 3\n";

void layOutUnit(const ScratchRoot& root) {
  root.write("/tmp/eeprom", "PRODUCT='Zorvix'\nSERIAL='ZX00000001'\nMAC0='00:11:22:aa:bb:ff'\n");
  // The HOSTNAME line is not one the unit writes, so its absence later proves that the file was
  // rewritten.
  root.write("/zelk/etc/network.conf",
             "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\nHOSTNAME=x\n");
  root.write("/zelk/etc/deviceName", "Frame\n");
  root.write("/sys/class/net/eth0/operstate", "up\n");
  for (const char* path : {"/sbin/ifconfig", "/sbin/route", "/etc/init.d/S40network", "/sbin/reboot"}) {
    // The script's name is what follows the last slash: "/etc/init.d/S40network" logs as
    // "S40network".
    const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
    root.write(path, commandScript(name));
    ::chmod(root.path(path).c_str(), 0755);
  }
  root.write("/usr/bin/slptool", kSlptool);
  ::chmod(root.path("/usr/bin/slptool").c_str(), 0755);
}

// What eth0 shows through ifconfig and route.
void eth0Shows(const ScratchRoot& root, const std::string& address, const std::string& mask,
               const std::string& gateway) {
  // Only the address and mask vary. The daemon compares them with its own settings, so a test
  // decides here whether config_ip finds a difference.
  root.write("/sim/ifconfig.out", "eth0      Link encap:Ethernet\n          inet addr:" + address +
                                      "  Bcast:10.0.0.255  Mask:" + mask + "\n");
  root.write("/sim/route.out", "Kernel IP routing table\n0.0.0.0         " + gateway +
                                   "      0.0.0.0         UG    0      0        0 eth0\n");
}

// Replaced in one step, so the daemon never reads a half-written state.
void setOperState(const ScratchRoot& root, const std::string& state) {
  // Both names lie in the same directory, which lets the rename replace the old file atomically.
  root.write("/sys/class/net/eth0/operstate.new", state + "\n");
  std::rename(root.path("/sys/class/net/eth0/operstate.new").c_str(),
              root.path("/sys/class/net/eth0/operstate").c_str());
}

// Builds the datagram expected from the unit: target, unit MAC, 0, operation 4, then index and
// value length in hexadecimal, then the value. For kTool, 8 and "Frame" it is
// "0A0B0C0D0E0F,001122AABBFF,0,4,8,5,Frame".
std::string answer(const std::string& target, int index, const std::string& value) {
  // Just large enough: 5 characters of fixed text, up to 8 digits of index, up to 16 of length,
  // two commas and the terminator make 32.
  char head[32];
  std::snprintf(head, sizeof head, ",0,4,%X,%zX,", index, value.size());
  return target + "," + kUnitMac + head + value;
}

class VirovovovProcessTest : public ::testing::Test {
 protected:
  // The unit's files must be in place before the daemon starts, since it reads them at start-up.
  // The wait at the end also consumes the start announcement, so next() in a test begins with the
  // first answer.
  void SetUp() override {
    layOutUnit(root_);
    eth0Shows(root_, "10.0.0.2", "255.255.255.0", "10.0.0.254");
    // The tool joins first, so the unit's announcement reaches it.
    client_ = std::make_unique<DiscoveryClient>(kDiscoveryGroup, port_, "127.0.0.1");
    // The virtual call reaches a derived fixture's override because SetUp() runs after
    // construction; in the constructor it would not.
    if (withBus()) bus_ = std::make_unique<bustest::BushubProcess>();
    const int busPort = bus_ ? bus_->port() : zorvix::testkit::freePort();
    // The pauses are set to 0 and the receive wait to 20 ms to keep each test short; "listening to
    // mgroup" is the line that marks the daemon as ready.
    daemon_ = std::make_unique<ProgramProcess>(
        root_, "virovovov/virovovov",
        std::vector<std::string>{"--listen", "127.0.0.1", "--port", std::to_string(port_), "--join-pause-ms", "0",
                                 "--receive-ms", "20", "--bus-port", std::to_string(busPort), "--name-port",
                                 std::to_string(names_.port()), "--slp-pause-ms", "0"},
        "listening to mgroup");
    ASSERT_TRUE(client_->receiveHolding(std::string(kUnitMac) + ",0,4,1,1,1", kAnswerWait)) << daemon_->output();
  }

  // Operation 1 sets and 3 gets; the unit answers with 4. A get carries no value.
  void send(int operation, int index, std::optional<std::string> value = std::nullopt,
            const std::string& target = kUnitMac, const std::string& source = kTool) {
    client_->send(DiscoveryClient::request(target, source, operation, index, value));
  }
  // The next datagram on the group.
  std::string next() {
    // After a timeout the returned text matches no expected answer and brings the daemon's output
    // into the failure message.
    auto datagram = client_->receive(kAnswerWait);
    return datagram ? *datagram : "(nothing within 20 s)\n" + daemon_->output();
  }
  std::string commands() const { return zorvix::testkit::readHostFile(root_.path(kCommandLog)); }
  // The locate alarm goes to a bushub of the test's own, or to a port nobody listens on.
  virtual bool withBus() const { return true; }

  // Members are destroyed in reverse order, so the daemon goes first, while its bus, its sockets
  // and its files still exist.
  ScratchRoot root_;
  int port_ = zorvix::testkit::freeUdpPort();
  std::unique_ptr<DiscoveryClient> client_;
  std::unique_ptr<bustest::BushubProcess> bus_;
  virovovov::tests::UdpReceiver names_;  // the frame-name datagrams
  std::unique_ptr<ProgramProcess> daemon_;
};

class VirovovovWithoutBus : public VirovovovProcessTest {
 protected:
  bool withBus() const override { return false; }
};

// The body's "param" member `key` of a frame-name datagram, and its "id".
std::pair<std::string, std::string> frameName(const std::optional<std::string>& datagram) {
  if (!datagram) return {"(no datagram)", ""};
  // The JSON body follows the first newline, and the datagram's last byte, which is not part of
  // it, is cut off.
  const size_t body = datagram->find('\n');
  CJSONPtr json(cJSON_Parse(datagram->substr(body + 1, datagram->size() - body - 2).c_str()));
  // The cJSON lookups pass null through, so a body that does not parse ends in the fallback texts
  // below. The strings belong to json and are copied into the pair before it is freed.
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(json.get(), "param");
  const char* name = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(param, "frameName"));
  const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(json.get(), "id"));
  return {name ? name : "(none in " + *datagram + ")", id ? id : ""};
}

TEST_F(VirovovovProcessTest, GetsAreAnsweredToTheRequesterAndOthersIgnored) {
  // The all-zero target addresses every unit; the source is sent in lower case and answered in
  // upper case.
  send(3, 2, std::nullopt, "000000000000", "0a0b0c0d0e0f");
  EXPECT_EQ(next(), answer(kTool, 2, kUnitMac));
  send(3, 8, std::nullopt, "001122aabbff");  // the own MAC in lower case is the same address
  EXPECT_EQ(next(), answer(kTool, 8, "Frame"));
  // This request has 1 in the third field, where the unit's own datagrams have 0, and gets no
  // answer.
  client_->send(std::string("000000000000,") + kTool + ",1,3,8");
  // C and E cannot be read, so both gets stay silent. The get of 6 comes last: an answer to an
  // earlier request would arrive before it and fail the comparison.
  send(3, 0xC, std::nullopt, "000000000000");
  send(3, 0xE, std::nullopt, "000000000000");
  send(3, 6, std::nullopt, "000000000000");
  EXPECT_EQ(next(), answer(kTool, 6, "")) << "an ignored request was answered";
}

TEST_F(VirovovovProcessTest, NameIsSetOnceAndTheEchoStoresNothing) {
  // The answer to a set goes to FFFFFFFFFFFF rather than to the tool that sent it.
  send(1, 8, "Alpha");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 8, "Alpha"));
  EXPECT_EQ(root_.read("/zelk/etc/deviceName"), "Alpha");
  EXPECT_EQ(frameName(names_.receive()), std::make_pair(std::string("Alpha"), std::string("0@walkudp")));
  send(1, 8, "Alpha");
  // The name is refused, and the answer carries the stored one. The two sends bring a single
  // "Alpha"; a second would be read in place of the C answer below.
  send(1, 8, "Name of 17 chars!");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 8, "Alpha")) << "the repeated set was answered";
  send(1, 0xC, "abc");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 0xC, "abc"));
  // A set for every unit re-addresses nobody.
  send(1, 8, "Beta", "000000000000");
  // "Beta" was neither answered nor stored: the next datagram is the answer to this get, still
  // with "Alpha".
  send(3, 8);
  EXPECT_EQ(next(), answer(kTool, 8, "Alpha"));
  EXPECT_EQ(root_.read("/zelk/etc/deviceName"), "Alpha");
  // Only a stored name is announced: the next one is the second notification.
  send(1, 8, "Gamma");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 8, "Gamma"));
  // The number in front of "@walkudp" counts notifications from 0, so 1 shows that the repeated
  // and refused names sent none.
  EXPECT_EQ(frameName(names_.receive()), std::make_pair(std::string("Gamma"), std::string("1@walkudp")));
}

TEST_F(VirovovovProcessTest, AddressChecksKeepTheOldValuesAndLocateTimeIsBounded) {
  send(1, 4, "255.0.255.0");
  // A refused mask is answered with the value that was kept, which tells the tool that its own was
  // not taken.
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 4, "255.255.255.0"));
  EXPECT_TRUE(daemon_->printed("ERROR: Bad mask"));
  // The file is rewritten even though the mask was refused: the values are the old ones, but the
  // HOSTNAME line is gone.
  EXPECT_EQ(root_.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n");
  send(1, 3, "0.0.0.5");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 3, "10.0.0.2"));
  send(1, 3, "10.0.0.255");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 3, "10.0.0.2"));
  EXPECT_TRUE(daemon_->printed("ERROR: net = 0"));
  EXPECT_TRUE(daemon_->printed("ERROR: host = -1"));
  send(1, 0xB, "100000");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 0xB, "ffff"));
}

TEST_F(VirovovovProcessTest, ConfigIpRestartsTheNetworkOnlyForAChange) {
  // eth0 shows the new gateway before it is set, so config_ip finds nothing to change and restarts
  // nothing.
  eth0Shows(root_, "10.0.0.2", "255.255.255.0", "10.0.0.1");
  send(1, 5, "10.0.0.1");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 5, "10.0.0.1"));
  EXPECT_TRUE(daemon_->printed("no changes"));
  // The log is read without waiting, so the commands must have finished before the unit answers.
  EXPECT_EQ(commands(), "ifconfig eth0\nroute -n\n");
  send(1, 3, "10.0.0.9");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 3, "10.0.0.9"));
  EXPECT_EQ(commands(), "ifconfig eth0\nroute -n\nifconfig eth0\nroute -n\nS40network restart\n");
  // The first registration deregisters nothing; the next one the address before.
  const std::string first =
      "[register][service:broadcast-equipment:qzips://10.0.0.9:0][(node-id=qz-ZX00000001),(node-name=raruz)]\n";
  // One line only: the set that changed nothing registered nothing either.
  EXPECT_EQ(zorvix::testkit::readHostFile(root_.path("/tmp/slptool.log")), first);
  // slptool exits with 3, which is printed but does not stop the set from being answered.
  EXPECT_TRUE(daemon_->printed("result = 3"));
  send(1, 3, "10.0.0.10");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 3, "10.0.0.10"));
  EXPECT_EQ(zorvix::testkit::readHostFile(root_.path("/tmp/slptool.log")),
            first + "[deregister][service:broadcast-equipment:qzips://10.0.0.9:0]\n"
                    "[register][service:broadcast-equipment:qzips://10.0.0.10:0][(node-id=qz-ZX00000001),(node-name=raruz)]\n");
}

TEST_F(VirovovovProcessTest, Eth0DownThenUpMakesTheSocketAgainAndAnnounces) {
  setOperState(root_, "down");
  // Waiting for the message ensures that the daemon has seen "down"; set back to "up" too soon,
  // the change could pass unnoticed.
  ASSERT_TRUE(daemon_->waitForPrinted("Network status changed. Network is DOWN.")) << daemon_->output();
  setOperState(root_, "up");
  EXPECT_EQ(next(), std::string("FFFFFFFFFFFF,") + kUnitMac + ",0,4,1,1,1");
  // The first "listening to mgroup" came from start-up, so the second shows that the socket was
  // made again.
  EXPECT_TRUE(daemon_->waitForPrinted("listening to mgroup", 2));
}

TEST_F(VirovovovProcessTest, LocateGoesOnTheBusAndEndsAfterItsTime) {
  bustest::RawClient watcher(bus_->port());
  watcher.loginOk(77, "watcher");
  // Subscribed before the locate is switched on, so the first alarm cannot be missed.
  watcher.subscribe({"system"});
  const auto locate = [&](bool active) {
    return watcher.waitFor([active](TolkInternalMessage& m) {
      const cJSON* alarm = cJSON_GetObjectItemCaseSensitive(
          cJSON_GetObjectItemCaseSensitive(m.getBody(), "alarm"), "alarm");
      return m.header.verb == VERB_NOT && m.header.src == 99 &&
             cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(alarm, "active")) == active;
    });
  };
  // The short time is set first, so the locate started next ends by itself while the test waits.
  send(1, 0xB, "2");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 0xB, "2"));
  send(1, 0xA, "1");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 0xA, "1"));
  EXPECT_TRUE(locate(true)) << daemon_->output();
  EXPECT_TRUE(locate(false)) << daemon_->output();
  send(3, 0xA);
  EXPECT_EQ(next(), answer(kTool, 0xA, "0"));
}

TEST_F(VirovovovWithoutBus, LocateOnWithoutABusStillTakesEffect) {
  send(1, 0xA, "1");
  EXPECT_EQ(next(), answer("FFFFFFFFFFFF", 0xA, "1"));
  EXPECT_TRUE(daemon_->printed("Connect timeout. Stopping service.")) << daemon_->output();
  send(3, 0xA);
  // The failed bus connection does not undo the locate, and with the default time of 3c it is
  // still running.
  EXPECT_EQ(next(), answer(kTool, 0xA, "1"));
}

TEST_F(VirovovovProcessTest, StateZeroAnnouncesStoppingAndReboots) {
  send(1, 1, "0");
  // The announcement of state 0 is read first; the reboot is then awaited in the command log, as
  // it may run after the datagram is sent.
  EXPECT_EQ(next(), std::string("FFFFFFFFFFFF,") + kUnitMac + ",0,4,1,1,0");
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return commands().find("reboot \n") != std::string::npos; }))
      << commands();
}

// The frame's own defaults (any interface, port 5555, the 5 s join pause) in
// a network namespace of the test's own, found by the tool on the group.
TEST(VirovovovNamespace, DefaultsServeTheGroupInANamespace) {
  // The default port and group could meet other programs on the host, so the test is skipped where
  // no namespace can be entered.
  zorvix::testkit::NetworkNamespace ns;
  if (!ns.entered()) GTEST_SKIP() << "no network namespace: " << ns.refusal();
  ScratchRoot root;
  layOutUnit(root);
  DiscoveryClient client(kDiscoveryGroup, 5555);
  ProgramProcess daemon(root, "virovovov/virovovov", {}, "listening to mgroup");
  // The wait has to cover the default 5 s join pause.
  ASSERT_TRUE(client.receiveHolding(std::string(kUnitMac) + ",0,4,1,1,1", kAnswerWait)) << daemon.output();
  ProgramProcess tool(root, "sim/discovery/discoveryclient", {"--count", "1", "get", "7"});
  EXPECT_EQ(tool.waitExit(), 0) << tool.output();
  // In the answer 7 is the index and 6 the length of "Zorvix".
  EXPECT_NE(tool.output().find("received: 0A0B0C0D0E0F,001122AABBFF,0,4,7,6,Zorvix"), std::string::npos)
      << tool.output();
}

}  // namespace
