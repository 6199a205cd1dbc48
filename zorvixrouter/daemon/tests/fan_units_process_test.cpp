// The fan-unit server in the running daemon, with the fan-unit stand-in as
// the unit: the fan law's speed reaches it, a taken port stops the start
// with status 2, and SIGTERM ends the daemon with a unit connected.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/testing/ScopedEnvironment.h"
#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"

namespace {

using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

// The daemon listens on `port` and the simulated unit dials in as a client, while `observer` sits
// on the bus to send SETs to the daemon.
class FanUnitsProcess : public routertest::RouterProcessFixture {
 protected:
  void startWithUnit() {
    // The unit starts before the daemon has opened the port, so "connected" can be printed only
    // after `startRouter` has brought the listener up.
    unit = std::make_unique<ProgramProcess>(root, "sim/fanunit/fanunitsim",
                                            std::vector<std::string>{"--port", std::to_string(port)});
    startRouter({"--listen", "127.0.0.1", "--fan-unit-port", std::to_string(port)});
    ASSERT_TRUE(unit->waitForPrinted("fanunitsim: connected")) << unit->output() << router->output();
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"device"});
  }
  ~FanUnitsProcess() override {
    // The router goes first, while the unit is still running. Left to the default order, `unit`, a
    // member of this class, would be destroyed before the base's `router`.
    router.reset();
    unit.reset();
  }

  // Outside the ephemeral range, so the system does not hand the number to some outgoing
  // connection before the daemon binds it.
  const int port = bustest::portOutsideEphemeralRange();
  std::unique_ptr<ProgramProcess> unit;
};

TEST_F(FanUnitsProcess, TheFanLawsSpeedReachesTheUnits) {
  startWithUnit();
  // The 80 in the SET is expected at the unit as 70, so the value is not simply passed through.
  observer->sendParts("SET", "device", 50, 0,
                      R"({"id":"fan-80","param":{"deviceInfo":{"oid":"params.frame.fan_speed_percent","data":80}}})");
  EXPECT_TRUE(unit->waitForPrinted("fanunitsim: speed 70")) << unit->output() << router->output();
}

TEST_F(FanUnitsProcess, SigtermEndsTheDaemonWithAUnitConnected) {
  startWithUnit();
  // Any speed will do: it shows the connection is carrying commands before SIGTERM arrives.
  ASSERT_TRUE(unit->waitForPrinted("fanunitsim: speed")) << unit->output();
  EXPECT_EQ(router->stop(), 0) << router->output();
  EXPECT_TRUE(unit->waitForPrinted("fanunitsim: connection ended")) << unit->output();
}

TEST_F(FanUnitsProcess, APortTakenStopsTheStartWithStatusTwo) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;  // beside the test kit's reservation of the port
  ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening is what makes the port taken: on Linux, sockets that all set SO_REUSEADDR may share
  // a bound port while none of them listens.
  ASSERT_EQ(::listen(taken, 1), 0);
  startLink();
  // The holder stays past the wait for an ending predecessor.
  zorvix::testkit::ScopedEnvironment shortWait("ZORVIX_PREDECESSOR_WAIT_MS", "100");
  // Run directly and without a ready text, since this daemon is expected to exit by itself.
  ProgramProcess process(root, "zorvixrouter/daemon/zorvixrouter",
                         {"--bus-port", std::to_string(hub.port()), "--fan-settle-ms", "0", "--link-reply-ms", "5000",
                          "--listen", "127.0.0.1", "--fan-unit-port", std::to_string(port)});
  EXPECT_EQ(process.waitExit(), 2) << process.output();
  EXPECT_TRUE(process.printed("ZorvicoolCtrlServer: 127.0.0.1:" + std::to_string(port) + " is held by another process; waiting up to"))
      << process.output();
  EXPECT_TRUE(process.printed("ZorvicoolCtrlServer: failed to bind")) << process.output();
  ::close(taken);
}

}  // namespace
