// statewarden as a process beside bushub, under a scratch frame: a client of
// the bus reads and sets the "system" parameters and sees the scan's
// announcements; the platform commands are recorded to a file (the
// --record-commands test seam) instead of being run.
#include <gtest/gtest.h>

#include "platform/testing/WriteBlocker.h"

#include "common/testing/BusTestKit.h"
#include "statewarden/XadcReader.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::waitUntil;
using bustest::RawClient;

namespace {

constexpr int kClientID = 77;
// The starting addresses, also used by the tests that expect the file to be unchanged byte for
// byte.
const char* const kConf = "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n";
const char* const kCommandLog = "/tmp/statewarden-commands.log";

// Builds the three-block form without the driver line. /tmp/bond0 takes it as it is; the kernel's
// file gets the driver block put in front.
std::string bond(const char* active, const char* eth0, const char* eth1) {
  return std::string("Bonding Mode: fault-tolerance (active-backup)\n") + "Currently Active Slave: " + active +
         "\nMII Status: up\n\nSlave Interface: eth0\nMII Status: " + eth0 + "\n\nSlave Interface: eth1\nMII Status: " +
         eth1 + "\n";
}

std::string xadc(int psu1) {
  std::string text(statewarden::XadcReader::kTextSize, ' ');
  for (int i = 0; i < 16; ++i) {
    char field[9];
    // Only channel 0 carries a reading, shifted up four bits as in the register: 560 becomes
    // "0002300". The other fifteen channels are zero.
    std::snprintf(field, sizeof field, "%07x\n", static_cast<unsigned>(i == 0 ? psu1 : 0) << 4);
    text.replace(131 + 8 * i, 8, field);
  }
  return text.substr(0, statewarden::XadcReader::kTextSize);
}

// A frame (product "Zorvix") with every file statewarden reads.
void layOutFrame(const zorvix::testkit::ScratchRoot& root) {
  root.write("/tmp/eeprom", "PRODUCT=Zorvix\n");
  root.write("/zelk/etc/network.conf", kConf);
  root.write("/zelk/etc/deviceName", "old name\n");
  // The marker is empty: its presence alone switches FTP off.
  root.write("/zelk/etc/ftpServerDisabled", "");
  root.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
  // Only the second entry matches the address written above once its colons are removed, so the
  // name file should change from "old name" to "Frame A".
  root.write("/zelk/app/tolka/node/deviceLabels.json",
             R"([{"port":"aabbccddeeff.1","label":"Other"},{"port":"0011223344ff.1","label":"Frame A"}])");
  root.write("/etc/build.prop", "VERSION=\"2.4.1\"\nPROJECT_SVN=900\n");
  root.write("/tmp/zorvixdetect.txt", "Frame Type: 5\nFrame Size: 5\nSlot Count: 12\nPL Rev: 3\n");
  root.write("/tmp/bond0", bond("eth0", "up", "up"));
  // The two bond files disagree on purpose of the data: /tmp/bond0 has eth0 active and the
  // kernel's file eth1, so the announced port tells which of them was read.
  root.write("/proc/net/bonding/bond0", "Ethernet Channel Bonding Driver\n\n" + bond("eth1", "up", "up"));
  root.write(statewarden::kXadcRegistersPath, xadc(560));
}

// Runs the program under a scratch root and reads back what it did. It keeps only a reference to
// the root, so the root must outlive it.
class StatewardenProcess {
 public:
  StatewardenProcess(const zorvix::testkit::ScratchRoot& root, int busPort, std::vector<std::string> args = {})
      : root_(root), process_(root, "statewarden/statewarden", arguments(busPort, std::move(args))) {}

  // SIGTERM; the exit status, or -1 when it had to be killed.
  int stop() { return process_.stop(); }
  std::string output() const { return process_.output(); }
  // The recorded commands, one JSON array per line, less the scan's battery
  // switching, which comes and goes with the scan.
  std::string commands() const {
    std::istringstream all(zorvix::testkit::readHostFile(root_.path(kCommandLog)));
    std::string line, out;
    while (std::getline(all, line)) {
      // The scan runs on its own clock, so its devmem lines can land between any two calls.
      // Without this filter, comparing the text before and after a request, or cutting it at an
      // earlier length, would give different results from run to run.
      if (line.find("/sbin/devmem") == std::string::npos) out += line + "\n";
    }
    return out;
  }

 private:
  // Static because it is called while the members are still being constructed. The 20 ms scan
  // period lets a changed file show up on the bus quickly, and a test's own arguments come after
  // the fixed ones.
  static std::vector<std::string> arguments(int busPort, std::vector<std::string> args) {
    std::vector<std::string> argv{"--bus-port",
                                  std::to_string(busPort),
                                  "--scan-period",
                                  "20",
                                  "--record-commands",
                                  kCommandLog};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  const zorvix::testkit::ScratchRoot& root_;
  zorvix::testkit::ProgramProcess process_;
};

class StatewardenProcessTest : public ::testing::Test {
 protected:
  // The files are laid out and the client subscribed before any test starts statewarden, so the
  // program finds a complete frame and its first announcements are not missed.
  void SetUp() override {
    layOutFrame(bus_.root());
    client_.loginOk(kClientID, "tester");
    client_.subscribe({"system", "remote.system"});
  }

  void startStatewarden(std::vector<std::string> args = {}) {
    // Returning from here means that statewarden has connected and announced its frame name, so a
    // test can send requests at once. The pointer is set before the wait so that a failure can
    // print the program's output.
    statewarden_ = std::make_unique<StatewardenProcess>(bus_.root(), bus_.port(), std::move(args));
    // Its first words on every connection: the frame name.
    ASSERT_TRUE(client_.waitFor([](TolkInternalMessage& m) { return isNot(m, "system", "frameName"); }))
        << statewarden_->output();
  }

  // Anything other than VERB_GET is sent as a SET.
  void send(unsigned verb, const std::string& path, const std::string& body) {
    client_.sendParts(verb == VERB_GET ? "GET" : "SET", path, kClientID, 0, body);
  }
  // Everything statewarden sent here before it answers one more GET: it
  // handles requests in order, so what an earlier request caused is in.
  std::vector<TolkInternalMessage> repliesSoFar() {
    // A fresh id keeps this closing GET apart from earlier requests, whose answers may still be on
    // their way.
    const std::string id = client_.newId("after");
    send(VERB_GET, "system", "{\"id\":\"" + id + "\",\"param\":{\"objectName\":[\"version\"]}}");
    return client_.untilId(id);
  }

  // Tests that the member is present, not what it holds. cJSON's lookups return null for a null
  // object, so a message without "param" simply gives false.
  static bool isNot(TolkInternalMessage& m, const std::string& path, const char* name) {
    return m.header.verb == VERB_NOT && m.header.path == path &&
           cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(m.getBody(), "param"), name) != nullptr;
  }
  // Looks one or two levels into the body. The result points into the message, so it is valid only
  // as long as the message is.
  static const cJSON* item(TolkInternalMessage& m, const char* a, const char* b = nullptr) {
    const cJSON* x = cJSON_GetObjectItemCaseSensitive(m.getBody(), a);
    return b ? cJSON_GetObjectItemCaseSensitive(x, b) : x;
  }
  // Gives -1 for a message that is not a response or has no numeric status, so comparing with a
  // real code also checks the kind of message.
  static int status(TolkInternalMessage& m) {
    const cJSON* s = item(m, "statusCode");
    return m.header.verb == VERB_RSP && cJSON_IsNumber(s) ? s->valueint : -1;
  }

  // The order of these members matters: the client needs the bus's port when it is constructed,
  // and destruction runs backwards, so statewarden goes first and the bus last.
  BushubProcess bus_;
  RawClient client_{bus_.port()};
  std::unique_ptr<StatewardenProcess> statewarden_;
};

}  // namespace

TEST_F(StatewardenProcessTest, StartsFromTheFrameFilesAndAnswersGets) {
  startStatewarden({"-p", "remote"});
  EXPECT_EQ(bus_.root().read("/zelk/etc/deviceName"), "Frame A");
  // The stored services were applied: SSH on, FTP off by its marker,
  // virovovov switched off and on.
  const std::string commands = statewarden_->commands();
  // Each fragment is the tail of a recorded JSON array, from the script's name to the closing
  // bracket, so the scratch root's path in front of it does not matter.
  EXPECT_NE(commands.find(R"(S50dropbear","restart"])"), std::string::npos) << commands;
  EXPECT_NE(commands.find(R"(S56tcpsvd","stop"])"), std::string::npos) << commands;
  EXPECT_NE(commands.find(R"(S81virovovov","start"])"), std::string::npos) << commands;

  // Four names are asked for and each known one is answered in a response of its own, so the wait
  // ends at three.
  send(VERB_GET, "system", R"({"id":"g1","param":{"objectName":["ipAddress","paramDescriptor","noSuchThing","version"]}})");
  std::vector<std::string> names;
  EXPECT_TRUE(client_.waitFor([&](TolkInternalMessage& m) {
    // Skips announcements and responses meant for others; both reach this client while it waits.
    if (m.header.verb != VERB_RSP || m.header.dst != kClientID) return false;
    EXPECT_EQ(status(m), 200);
    const cJSON* param = item(m, "param");
    if (param && param->child) names.push_back(param->child->string);
    if (cJSON_GetObjectItemCaseSensitive(param, "ipAddress")) {
      EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(param, "ipAddress")->valuedouble, 0x0A000002);
    }
    if (cJSON_GetObjectItemCaseSensitive(param, "version")) {
      EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(param, "version")->valuestring, "2.4.1(900)");
    }
    if (const cJSON* d = cJSON_GetObjectItemCaseSensitive(param, "paramDescriptor")) {
      // Only persisted parameters are described.
      const std::string text = jsonToString(d);
      EXPECT_NE(text.find("sshEnabled"), std::string::npos);
      EXPECT_EQ(text.find("psu1Voltage"), std::string::npos);
    }
    return names.size() == 3;
  }));
  // The unknown name is not answered.
  for (auto& m : repliesSoFar()) EXPECT_FALSE(m.header.verb == VERB_RSP && m.header.dst == kClientID);
  // The answers come in the order in which the names were asked for.
  EXPECT_EQ(names, (std::vector<std::string>{"ipAddress", "paramDescriptor", "version"}));

  // The tunnelled copy describes itself on its own path.
  send(VERB_GET, "remote.system", R"({"id":"g2","paramDescriptor":{"objectName":["ipAddress"]}})");
  ASSERT_TRUE(client_.waitForRsp("g2"));
  // Descriptors are keyed by "d_" and the full path, so the copy's key and oid must both carry the
  // prefix.
  const cJSON* d = item(client_.last(), "paramDescriptor", "d_remote.system.ipAddress");
  ASSERT_NE(d, nullptr) << client_.last().toString();
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(d, "oid")->valuestring, "remote.system.ipAddress");

  EXPECT_EQ(statewarden_->stop(), 0);
  EXPECT_NE(statewarden_->output().find("statewarden caught signal:15"), std::string::npos);
}

TEST_F(StatewardenProcessTest, AddressSetRewritesTheNetworkFileAndRestartsTheNetwork) {
  startStatewarden();
  // The command log only grows, so its length now marks where the commands caused by this SET
  // begin.
  const size_t before = statewarden_->commands().size();
  // 10.0.0.3 and gateway 10.0.0.1, in one SET: one answer per member.
  send(VERB_SET, "system", R"({"id":"s1","param":{"ipAddress":167772163,"gateway":167772161}})");
  // Answers and announcements may interleave, so they are counted separately and the wait ends
  // only when both pairs are in.
  int ok = 0, nots = 0;
  EXPECT_TRUE(client_.waitFor([&](TolkInternalMessage& m) {
    if (m.header.dst == kClientID && status(m) == 200) ++ok;
    if (isNot(m, "system", "ipAddress") || isNot(m, "system", "gateway")) ++nots;
    return ok == 2 && nots == 2;
  })) << ok << " answers, " << nots << " announcements";
  // The restarts follow the file within the same change.
  EXPECT_TRUE(waitUntil([&] { return statewarden_->commands().find("S80node") != std::string::npos; }));
  EXPECT_EQ(bus_.root().read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.0.0.3\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.1\n");
  const std::string added = statewarden_->commands().substr(before);
  // The slpreg fragment has the closing bracket right after the script's name, so that script must
  // be run without an argument.
  for (const char* expected : {R"(/etc/init.d/S40network","restart"])", R"(/etc/init.d/S53slpreg"])",
                               R"(/etc/init.d/S54openslp","restart"])", R"(/etc/init.d/S80node","restart"])",
                               R"(/etc/init.d/S81virovovov","start"])"}) {
    EXPECT_NE(added.find(expected), std::string::npos) << expected << " in " << added;
  }
}

TEST_F(StatewardenProcessTest, MalformedAddressesAreRefusedAndChangeNoFile) {
  startStatewarden();
  const std::string commandsBefore = statewarden_->commands();
  // 4278255360 is 0xFF00FF00, a mask with a gap. The string would put a second GATEWAY line into
  // the file if it were copied there. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits,
  // and 2130706433 is 0x7F000001, the loopback address.
  const struct {
    const char* member;
    const char* error;
  } cases[] = {
      {R"("netmask":4278255360)", "255.0.255.0 is not a network mask"},
      {R"("ipAddress":"10.0.0.9\nGATEWAY=1.1.1.1")", "must be a number"},
      {R"("ipAddress":0)", "0.0.0.0 is not a host address"},
      {R"("gateway":4294967297)", "unsigned 32-bit integer"},
      {R"("ipAddress":167772163.5)", "unsigned 32-bit integer"},
      {R"("gateway":2130706433)", "127.0.0.1 is not a host address"},
  };
  for (const auto& c : cases) {
    const std::string id = client_.newId("bad");
    send(VERB_SET, "system", R"({"id":")" + id + R"(","param":{)" + c.member + "}}");
    ASSERT_TRUE(client_.waitForRsp(id)) << c.member;
    TolkInternalMessage& m = client_.last();
    EXPECT_EQ(status(m), 400) << c.member;
    const cJSON* error = item(m, "details", "error");
    ASSERT_TRUE(cJSON_IsString(error)) << m.toString();
    EXPECT_NE(std::string(error->valuestring).find(c.error), std::string::npos) << error->valuestring;
  }
  // Comparing the whole file and the whole command log after the loop covers all six cases at
  // once: a single accepted value would show in one of them.
  EXPECT_EQ(bus_.root().read("/zelk/etc/network.conf"), kConf);
  EXPECT_EQ(statewarden_->commands(), commandsBefore);
}

TEST_F(StatewardenProcessTest, AddressThatCannotBeWrittenIsAnsweredAsAFailure) {
  {
    // statewarden starts on a full disk: no file can grow, even as root.
    zorvix::testkit::WriteBlocker fullDisk;
    // The blocker is gone from this process when the block ends, but the child keeps the limit it
    // was started with. That is why its write still fails at the SET below, while the test itself
    // can write again.
    startStatewarden();
  }
  const std::string commandsBefore = statewarden_->commands();
  send(VERB_SET, "system", R"({"id":"s4","param":{"ipAddress":167772163}})");
  ASSERT_TRUE(client_.waitForRsp("s4"));
  TolkInternalMessage& answer = client_.last();
  // 494 tells a change that could not be carried out from a value that was refused, which gets 400
  // in the test above.
  EXPECT_EQ(status(answer), 494) << answer.toString();
  const cJSON* error = item(answer, "details", "error");
  ASSERT_TRUE(cJSON_IsString(error)) << answer.toString();
  EXPECT_NE(std::string(error->valuestring).find("network.conf"), std::string::npos) << error->valuestring;
  // Collecting messages up to a later answer makes the absence meaningful: an announcement caused
  // by the SET would have arrived by then.
  for (auto& m : repliesSoFar()) EXPECT_FALSE(isNot(m, "system", "ipAddress")) << m.toString();

  // The parameter still reads as the file does.
  send(VERB_GET, "system", R"({"id":"g4","param":{"objectName":["ipAddress"]}})");
  ASSERT_TRUE(client_.waitForRsp("g4"));
  EXPECT_EQ(item(client_.last(), "param", "ipAddress")->valuedouble, 0x0A000002);
  EXPECT_EQ(bus_.root().read("/zelk/etc/network.conf"), kConf);
  EXPECT_EQ(statewarden_->commands(), commandsBefore);
}

TEST_F(StatewardenProcessTest, ServiceSwitchedOffRunsItsStopCommandAndPersists) {
  startStatewarden({"-p", "remote"});
  const size_t before = statewarden_->commands().size();
  // One known and one unknown member in the same SET: each gets its own status, and the unknown
  // one does not stop the other from being applied.
  send(VERB_SET, "system", R"({"id":"s2","param":{"sshEnabled":0,"noSuchParam":1}})");
  std::vector<int> statuses;
  int nots = 0;
  EXPECT_TRUE(client_.waitFor([&](TolkInternalMessage& m) {
    if (m.header.dst == kClientID && m.header.verb == VERB_RSP) statuses.push_back(status(m));
    if (isNot(m, "system", "sshEnabled") || isNot(m, "remote.system", "sshEnabled")) ++nots;
    return statuses.size() == 2 && nots == 2;
  }));
  EXPECT_EQ(statuses, (std::vector<int>{200, 404}));
  EXPECT_EQ(nots, 2) << "announced on the object and on its tunnelled copy";
  // An exact comparison, so a second command or a restart in place of the stop would fail. The
  // recorded path includes the scratch root.
  EXPECT_EQ(statewarden_->commands().substr(before), "[\"" + bus_.root().path("/etc/init.d/S50dropbear") +
                                                         "\",\"stop\"]\n");
  const std::string stored = bus_.root().read("/zelk/etc/configurableSystemDetails.json");
  CJSONPtr json = parseCJSONPtr(stored);
  const std::string text = jsonToString(json.get());
  EXPECT_NE(text.find(R"("oid":"system.sshEnabled")"), std::string::npos) << text;
  // statewarden reads the marker files but never makes them.
  EXPECT_FALSE(bus_.root().exists("/zelk/etc/sshServerDisabled"));
}

TEST_F(StatewardenProcessTest, ScanAnnouncesChangedReadings) {
  startStatewarden();
  // Waiting for a first reading makes sure that the scan has run on the original files, so what
  // follows is a change and not a first announcement.
  ASSERT_TRUE(client_.waitFor([](TolkInternalMessage& m) { return isNot(m, "system", "psu1Voltage"); }));
  // Before this, eth0 was active and eth1 merely up. Now eth0 is down and eth1 active, so both
  // port states and the active port change together.
  bus_.root().write("/tmp/bond0", bond("eth1", "down", "up"));
  bool port1 = false, port2 = false, active = false;
  // The three may come in any order or in separate messages, so each is remembered until all have
  // been seen.
  ASSERT_TRUE(client_.waitFor(
      [&](TolkInternalMessage& m) {
        port1 = port1 || isNot(m, "system", "ethPort1Status");
        port2 = port2 || isNot(m, "system", "ethPort2Status");
        active = active || isNot(m, "system", "activeEthernet");
        return port1 && port2 && active;
      }));

  // The reader smooths this channel, so the jump is not seen at once: from 560 the next reading is
  // (3 * 560 + 1400) / 4 = 770. The wait therefore passes over the lower voltages announced on the
  // way up.
  bus_.root().write(statewarden::kXadcRegistersPath, xadc(1400));
  ASSERT_TRUE(client_.waitFor(
      [](TolkInternalMessage& m) {
        if (!isNot(m, "system", "psu1Voltage")) return false;
        return item(m, "param", "psu1Voltage")->valuedouble > 5.0;
      }));
}

TEST_F(StatewardenProcessTest, ControllerPairDetailsAndMasterState) {
  startStatewarden({"-p", "remote"});
  // Until the pair is known the primary counts as inactive; once it is
  // reported active, the primary is asked to be master.
  client_.sendParts("NOT", "system", kClientID, 0,
                    R"({"id":"n1","param":{"hvkMasterSystemDetails":{)"
                    R"("primary":{"ipAddress":"10.0.0.2","present":true,"active":true,"version":"2.4"},)"
                    R"("secondary":{"ipAddress":"10.0.0.3","present":true,"active":false,"version":"2.4"}}}})");
  // This SET comes from statewarden itself and not as an answer to the client, so it is recognised
  // by its verb and member instead of an id.
  ASSERT_TRUE(client_.waitFor([](TolkInternalMessage& m) {
    const cJSON* master = item(m, "param", "hvkActiveMaster");
    return m.header.verb == VERB_SET && cJSON_IsString(master) && std::string(master->valuestring) == "primary";
  }));
  send(VERB_GET, "system", R"({"id":"g3","param":{"objectName":["primaryIPAddress"]}})");
  ASSERT_TRUE(client_.waitForRsp("g3"));
  EXPECT_STREQ(item(client_.last(), "param", "primaryIPAddress")->valuestring, "10.0.0.2");

  // Becoming master asks for the pair again, refreshes the tunnelled copy,
  // and the member itself is no parameter.
  send(VERB_SET, "system", R"({"id":"s3","param":{"hvkMasterState":"active"}})");
  bool asked = false, refreshed = false;
  // -1 stands for no answer yet. The request, the refresh and the answer can arrive in any order,
  // and the wait needs all three.
  int answer = -1;
  EXPECT_TRUE(client_.waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb == VERB_GET && jsonToString(item(m, "param")).find("hvkMasterSystemDetails") != std::string::npos) {
      asked = true;
    }
    if (isNot(m, "remote.system", "ipAddress")) refreshed = true;
    if (m.header.verb == VERB_RSP && m.header.dst == kClientID) answer = status(m);
    return asked && refreshed && answer != -1;
  }));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(refreshed);
  // The member is acted on and still answered with 404, because no parameter of that name exists.
  EXPECT_EQ(answer, 404);
}
