// protobridge as a process with its six TSL UMD servers on free ports: a
// bus client's NOT "tally" reaches TCP displays of v3.1 and v4.0 as their
// packets, and a SET "tally" on the bus reaches no display.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "protobridge/tsl/TslPackets.h"
#include "protobridge/tsl/tests/tsl_listener_file.h"

namespace tslprocesstest {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ChildProcess;
using zorvix::testkit::connectLoopback;
using zorvix::testkit::waitUntil;

using Bytes = std::vector<uint8_t>;

std::string program() { return std::string(ZORVIX_BINARY_DIR) + "/protobridge/protobridge"; }

// A display on a TCP port: the bytes it has been sent.
class Display {
 public:
  explicit Display(int port) { waitUntil([&] { return (fd_ = connectLoopback(port)) >= 0; }, 30s); }
  ~Display() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // Waits until at least `count` bytes have come.
  bool waitForBytes(size_t count, std::chrono::milliseconds within) {
    return waitUntil([&] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        uint8_t buffer[1024];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) raw_.insert(raw_.end(), buffer, buffer + n);
      }
      return raw_.size() >= count;
    }, within);
  }
  const Bytes& raw() const { return raw_; }

 private:
  int fd_ = -1;
  Bytes raw_;
};

UMDTallyPacket packet(const std::string& json) {
  UMDTallyPacket out;
  out.loadFromJSON(CJSONPtr(cJSON_Parse(json.c_str())).get());
  return out;
}

TEST(ProtobridgeTsl, ABusTallyReachesTcpDisplaysOfEachVersionAndASetReachesNone) {
  BushubProcess hub;
  const auto& root = hub.root();
  int tcp[3], udp[3];
  for (int v = 0; v < 3; ++v) {
    tcp[v] = bustest::portOutsideEphemeralRange();
    udp[v] = bustest::portOutsideEphemeralRange();
  }
  root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "studio\n");
  root.write("/zelk/etc/active_connectionPoint/TslConnectionPointMgr.json", tsltest::tslListenerFile(tcp, udp));
  probeltest::SwitchboardStandIn switchboard(hub.port(), 300, 300);
  ChildProcess bridge({program(), "--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"}, root.dir(),
                      root.path("/protobridge.out"));
  RawClient tally(hub.port());
  tally.loginOk(77, "tally source");

  Display v31(tcp[0]);
  Display v40(tcp[1]);
  ASSERT_TRUE(v31.connected() && v40.connected()) << bridge.output();
  ASSERT_TRUE(hub.waitForSubscription("GVGTolkInternalClient", "tally"));

  // A SET, then the NOT: only the NOT's items come.
  const std::string items = R"([{"displayID":5,"colorTally":[4,0,2],"logicTally":[1,0,1,0],"brightness":3,"text":"ABCDE"},)"
                            R"({"displayID":6,"text":"F"}])";
  const UMDTallyPacket first = packet(R"({"displayID":5,"colorTally":[4,0,2],"logicTally":[1,0,1,0],"brightness":3,"text":"ABCDE"})");
  const UMDTallyPacket second = packet(R"({"displayID":6,"text":"F"})");
  Bytes expected31 = tsl::encodeV301(first), expected40 = tsl::encodeV400(first);
  const Bytes more31 = tsl::encodeV301(second), more40 = tsl::encodeV400(second);
  expected31.insert(expected31.end(), more31.begin(), more31.end());
  expected40.insert(expected40.end(), more40.begin(), more40.end());
  // The bridge may not have taken the displays in yet: both go again until
  // both displays have heard the NOT; a SET that reached one would come
  // first.
  ASSERT_TRUE(waitUntil([&] {
    tally.sendParts("SET", "tally", 77, 0, R"({"id":"s1","param":{"tally":[{"displayID":9,"text":"SET"}]}})");
    tally.sendParts("NOT", "tally", 77, 0, R"({"param":{"tally":)" + items + "}}");
    return v31.waitForBytes(expected31.size(), 2s) && v40.waitForBytes(expected40.size(), 2s);
  }, 60s)) << bridge.output();
  EXPECT_EQ(Bytes(v31.raw().begin(), v31.raw().begin() + static_cast<long>(expected31.size())), expected31);
  EXPECT_EQ(Bytes(v40.raw().begin(), v40.raw().begin() + static_cast<long>(expected40.size())), expected40);
  EXPECT_EQ(bridge.stop(), 0);
}

}  // namespace tslprocesstest
