// A Probel controller's connect reaching the route controller through a real
// dispatcher, and the CONNECTED message that the cache update brings back,
// byte for byte on the link.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/testing/BusTestKit.h"
#include "protoframework/tests/framework_test_support.h"
#include "protobridge/probel/tests/probel_test_support.h"

namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using probeltest::Bytes;
using zorvix::testkit::waitUntil;

// Follows one connect through both directions: controller bytes in, a "take" out on the bus, then
// a cache change that comes back as CONNECTED. The update is applied straight to the cache here,
// so the logged-in router client only listens and never answers.
TEST(ProbelBushub, ConnectBecomesRouteTakeAndCacheUpdateBecomesConnected) {
  BushubProcess hub;
  RawClient router(hub.port());
  router.loginOk(1, "Switchboard");
  router.subscribe({"route"});

  frameworktest::FrameworkTestClient client{hub.port()};
  ASSERT_EQ(client.connect(), 0);
  ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }, 10s));

  TolkaStatusCache cache;
  cache.setDescription(probeltest::describe(300, 300));
  ThirdPartyDBCache labels;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    // Declared after cache and labels, whose addresses it is given, and inside its own scope, so
    // that it and the peer are gone before the two descriptors are closed.
    probeltest::SocketProbelConnection conn(&client, fds[0]);
    conn.setStatusCache(&cache);
    conn.setLabelCache(&labels);
    conn.setDoNotWaitForAckResponse(true);
    conn.start();
    conn.setConnected(true);
    probeltest::Peer peer(fds[1]);

    // Destination 200 is 1 * 128 + 0x48, its 0x10 byte doubled on the wire; BTC 5 does not count
    // the doubling. The bytes 02 03 10 48 05 05 sum to 0x67, so CHK is 0x99.
    const Bytes connect{0x10, 0x02, 0x02, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x99, 0x10, 0x03};
    conn.receive(connect.data(), connect.size());
    ASSERT_TRUE(peer.waitFor([&] { return peer.raw().size() >= 2; }));
    EXPECT_EQ(peer.raw(), (Bytes{0x10, 0x06}));

    ASSERT_TRUE(router.waitFor(
        [](TolkInternalMessage& m) {
          return m.getVerb() == VERB_CMD && m.bodyText().find("\"take\"") != std::string_view::npos;
        },
        10s));
    cJSON* body = router.last().getBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(body, "take")),
              R"([{"level":[3],"status":[[200,[5]]]}])");
    EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(body, "userID")), "0");
    EXPECT_EQ(router.last().getPath(), "route");

    // The route controller's announcement, as the bus client applies it.
    peer.raw().clear();
    probeltest::route(cache, 200, 3, 5, true);
    // Differs from the connect only in command 4 and in CHK, 0x97 for a sum of 0x69. The
    // acknowledgement was cleared above, so the whole raw stream must equal this frame.
    const Bytes connected{0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03};
    ASSERT_TRUE(peer.waitFor([&] { return peer.raw().size() >= connected.size(); }));
    EXPECT_EQ(peer.raw(), connected);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
