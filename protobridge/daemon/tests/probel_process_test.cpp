// protobridge as a process with its Probel SW-P-08 listener: controllers on
// the port drive a route controller on the bus (a stand-in that takes every
// take at once) and hear the resulting CONNECTED.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "protobridge/probel/tests/probel_test_support.h"

using zorvix::testkit::connectLoopback;

using namespace std::chrono_literals;
using bustest::BushubProcess;
using probeltest::Bytes;
using probeltest::Peer;
using zorvix::testkit::ChildProcess;
using zorvix::testkit::waitUntil;

namespace {

std::string program() { return std::string(ZORVIX_BINARY_DIR) + "/protobridge/protobridge"; }

// A controller on the Probel port whose link is up: its first request has
// been acknowledged.
struct Controller {
  // Retries the connection because the bridge may still be starting and not yet listening. When no
  // connection comes, fd stays negative, the send fails and `ready` ends up false, so a test must
  // assert `ready` before it goes on.
  explicit Controller(int port) {
    waitUntil([&] { return (fd = connectLoopback(port)) >= 0; }, 30s);
    peer = std::make_unique<Peer>(fd);
    const Bytes ask = wrapFrame({1, 0, 0, 127});
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    // Two bytes are the length of an acknowledgement, DLE ACK.
    ready = peer->waitFor([&] { return peer->raw().size() >= 2; }, 30000ms);
    // Drops the opening exchange, so that a test can index the buffer from the answer to its own
    // first request.
    peer->raw().clear();
  }
  ~Controller() { ::close(fd); }
  int fd = -1;
  bool ready = false;
  std::unique_ptr<Peer> peer;
};

}  // namespace

TEST(ProtobridgeProbel, ControllerConnectBecomesATakeAndEveryControllerHearsTheConnected) {
  BushubProcess hub;
  const auto& root = hub.root();
  const int port = bustest::portOutsideEphemeralRange();
  root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "studio\n");
  // Written before the bridge starts, since the bridge's command line names only the bus port and
  // the address to bind, not this listener's port.
  root.write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
             R"({"version": 1, "connectionPointManager": {"type": "Probel SW-P-08", "tcpServer": [{"enabled": true,)"
             R"( "port": )" + std::to_string(port) +
                 R"(, "protocol": "tcp", "type": "Probel", "connectionLimit": 10, "numConnections": 0}]}})");
  probeltest::SwitchboardStandIn switchboard(hub.port(), 300, 300);
  ChildProcess bridge({program(), "--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"}, root.dir(),
                      root.path("/protobridge.out"));

  // Both controllers are up before anything is sent; one that joined after the take could miss the
  // CONNECTED.
  Controller second(port);
  ASSERT_TRUE(second.ready) << bridge.output();
  Controller first(port);
  ASSERT_TRUE(first.ready);
  // A data byte 0x10 is doubled between the DLE STX and DLE ETX marks, but counts once: the data
  // is 02 03 10 48 05, five bytes. The byte before the end mark is the checksum: the data and the
  // count 05 add up to 0x67, and 0x99 brings that to 0x100.
  const Bytes connect{0x10, 0x02, 0x02, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x99, 0x10, 0x03};
  ASSERT_EQ(::send(first.fd, connect.data(), connect.size(), MSG_NOSIGNAL), static_cast<ssize_t>(connect.size()));
  ASSERT_TRUE(first.peer->waitFor([&] { return first.peer->raw().size() >= 2; }, 30000ms));
  EXPECT_EQ(Bytes(first.peer->raw().begin(), first.peer->raw().begin() + 2), (Bytes{0x10, 0x06}));

  // Same framing with 04 in place of 02: the sum is 0x69, so the checksum is 0x97.
  const Bytes connected{0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03};
  for (Controller* c : {&first, &second}) {
    ASSERT_TRUE(c->peer->waitFor([&] { return !c->peer->messages().empty(); }, 30000ms));
    // The peer hands out messages unwrapped: the doubled 0x10 is single again, and count and
    // checksum are gone.
    EXPECT_EQ(c->peer->messages().front(), (Bytes{0x04, 0x03, 0x10, 0x48, 0x05}));
  }
  const Bytes& raw = first.peer->raw();
  ASSERT_GE(raw.size(), 2 + connected.size());
  // Skips the two acknowledgement bytes, then checks the reply as it went over the wire, escapes
  // and checksum included.
  EXPECT_EQ(Bytes(raw.begin() + 2, raw.begin() + 2 + connected.size()), connected);
  ASSERT_FALSE(switchboard.takes().empty());
  // The multiplier byte 0x10 carries 1 for the destination and 0 for the source, in units of 128:
  // destination 1 * 128 + 0x48 = 200, source 0 * 128 + 5 = 5.
  EXPECT_EQ(switchboard.takes().front(), R"([{"level":[3],"status":[[200,[5]]]}])");
  EXPECT_EQ(bridge.stop(), 0);
}
