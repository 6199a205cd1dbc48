// A cable pulled from the controller's eth0: swlinkd, watching the switch on
// the simulated link, fails over to eth1 and rewrites /tmp/bond0, and
// statewarden beside it announces the ports' new states on the bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/testing/BusTestKit.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

namespace {

constexpr int kClientID = 78;

// The value a "system" notification gives the parameter, or -1.
int notified(TolkInternalMessage& m, const char* name) {
  // The value -1 covers another verb or path, a missing parameter and one that is not a number,
  // since cJSON lookups return null for what they do not find. A caller testing for 0 therefore
  // matches only a reported 0, not a message that says nothing of the port.
  if (m.header.verb != VERB_NOT || m.header.path != "system") return -1;
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(m.getBody(), "param"), name);
  return cJSON_IsNumber(v) ? v->valueint : -1;
}

TEST(UplinkFailover, StatewardenFollowsSwlinkdWhenEth0LosesItsCable) {
  BushubProcess bus;
  const auto& root = bus.root();
  // Run to its end before the other programs start, so that what it does under the root is
  // finished by then.
  ProgramProcess frame(root, "sim/simframe", {root.dir()});
  ASSERT_EQ(frame.waitExit(), 0) << frame.output();
  root.write("/etc/build.prop", "VERSION=\"demo\"\n");
  root.write("/tmp/zorvixdetect.txt", "Frame Type: 2\nFrame Size: 2\nSlot Count: 4\n");

  // A block of 64 keys per process id keeps test runs side by side off each other's semaphores:
  // pid 1234 starts 78976 above the base. The remainder caps the offset at 6399936, so the sum
  // stays within int.
  const int keyBase = 0x54000000 + (int(getpid()) % 100000) * 64;
  // Set only around swlinkd's start and removed again before statewarden is started from the same
  // environment.
  setenv("ZORVIX_SIMULATED", "1", 1);
  setenv("ZORVIX_SEM_KEY_BASE", std::to_string(keyBase).c_str(), 1);
  setenv("ZORVIX_FOREGROUND", "1", 1);
  ProgramProcess swlinkd(root, "tools/swlinkd/swlinkd", {"damone"});
  unsetenv("ZORVIX_SIMULATED");
  unsetenv("ZORVIX_SEM_KEY_BASE");
  unsetenv("ZORVIX_FOREGROUND");
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return root.exists("/tmp/bond0"); }, zorvix::testkit::kProcessDeadline))
      << swlinkd.output();

  // Subscribed before statewarden starts, so that its first announcement of port 1 cannot be
  // missed.
  RawClient client(bus.port());
  client.loginOk(kClientID, "tester");
  client.subscribe({"system"});
  ProgramProcess statewarden(root, "statewarden/statewarden",
                             {"--bus-port", std::to_string(bus.port()), "--scan-period", "20", "--record-commands",
                              "/tmp/commands.log"});
  // eth0 carries the traffic: port 1 active.
  ASSERT_TRUE(client.waitFor([](TolkInternalMessage& m) { return notified(m, "ethPort1Status") == 1; }))
      << statewarden.output();

  ProgramProcess pull(root, "sim/switch/simswitch", {root.dir(), "unplug", "eth0"});
  ASSERT_EQ(pull.waitExit(), 0) << pull.output();
  // Each flag stays set once seen, so the three values may come in any order, in one message or in
  // several.
  bool port1Down = false, port2Active = false, activeEth1 = false;
  EXPECT_TRUE(client.waitFor([&](TolkInternalMessage& m) {
    port1Down = port1Down || notified(m, "ethPort1Status") == 0;
    port2Active = port2Active || notified(m, "ethPort2Status") == 1;
    activeEth1 = activeEth1 || notified(m, "activeEthernet") == 1;
    return port1Down && port2Active && activeEth1;
  })) << root.read("/tmp/bond0");
  // A search allowed to match only at position 0: the file has to begin with this line.
  EXPECT_EQ(root.read("/tmp/bond0").rfind("Currently Active Slave: eth1\n", 0), 0u);
  // The daemon is stopped first, so that its semaphores are not removed while it still runs.
  swlinkd.stop();
  qsliusr_remove_semaphores(keyBase);
}

}  // namespace
