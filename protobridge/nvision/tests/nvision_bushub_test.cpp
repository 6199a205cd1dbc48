// An NP0016 connection behind a real dispatcher, a raw client standing in
// for the route controller: the status it answers comes from what the
// controller told the cache, and a take is answered only once the
// controller's CMDRSP has come back.
#include <gtest/gtest.h>

#include <atomic>

#include "common/client/ITolkaInternalProtocolHandler.h"
#include "common/testing/BusTestKit.h"
#include "protoframework/tests/router_state_answers.h"
#include "protobridge/nvision/tests/nvision_serial_test_support.h"
#include "protobridge/nvision/tests/nvision_test_support.h"

namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using nvisiontest::bytes;
using nvisiontest::frame;
using zorvix::testkit::waitUntil;

// What the protocol manager does with every bus message: offers it to the
// connection.
class ForwardToConnection : public ITolkaInternalProtocolHandler {
 public:
  ForwardToConnection(std::atomic<NvisionEthernetConnection*>& target,
                      std::atomic<NvisionSerialConnection*>& serialTarget)
      : target_(target), serialTarget_(serialTarget) {}
  bool handleMessage(TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>&) override {
    if (NvisionEthernetConnection* conn = target_.load()) conn->handleTolkResponse(message);
    if (NvisionSerialConnection* conn = serialTarget_.load()) conn->handleTolkResponse(message);
    return false;
  }
  CJSONPtr getSupportedInterfaces() override { return nullptr; }

 private:
  std::atomic<NvisionEthernetConnection*>& target_;
  std::atomic<NvisionSerialConnection*>& serialTarget_;
};

// The dispatcher, the route controller's stand-in and a bridge client whose
// cache the stand-in has filled: destinations 0 and 7 routed from 5 on level 0.
class NvisionBushub : public ::testing::Test {
 protected:
  void SetUp() override {
    router.loginOk(1, "Switchboard");
    router.subscribe({"route"});
    client.addProtocolHandler(std::make_unique<ForwardToConnection>(target, serialTarget));
    ASSERT_EQ(client.connect(), 0);
    ASSERT_TRUE(frameworktest::answerRouterState(
        router,
        R"({"destinationRange":[[0,287]],"sourceRange":[[0,287]],"levelRange":[[0,7]],"salvoRange":[[0,63]]})",
        R"([{"level":[0],"status":[[0,[5]],[7,[5]]]}])"));
    ASSERT_TRUE(waitUntil([&] { return client.isInitialStatusLoaded() && client.getStatusCache()->hasDescription(); },
                          10s));
    link = std::make_unique<nvisiontest::Link>(&client, client.getStatusCache());
    target = link->conn.get();
  }
  void TearDown() override {
    // No bus message reaches the connection once the client's threads end.
    client.close();
    target = nullptr;
    serialTarget = nullptr;
    link.reset();
    serial.reset();
  }

  BushubProcess hub;
  RawClient router{hub.port()};
  frameworktest::FrameworkTestClient client{hub.port()};
  std::atomic<NvisionEthernetConnection*> target{nullptr};
  std::atomic<NvisionSerialConnection*> serialTarget{nullptr};
  std::unique_ptr<nvisiontest::Link> link;
  std::unique_ptr<nvisionserialtest::Link> serial;
};

TEST_F(NvisionBushub, StatusOfARoutedDestination) {
  link->conn->deliver(bytes({0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00,
                             0x00, 0x5E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(link->peer->next(),
            bytes({0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00, 0x28, 0x80, 0x00,
                   0x00, 0x5E, 0x00, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}));
}

TEST_F(NvisionBushub, TakeIsRepliedOnlyAfterTheRouteControllersAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    uint32_t result;
  } cases[] = {
      {"200", R"("statusCode":200)", 0},
      {"490 with a protect item", R"("statusCode":490,"take":[{"level":[1],"protect":[[6,[[1,7]]]]}])", 13},
      {"400", R"("statusCode":400)", 255},
  };
  uint32_t id = 0x40;
  for (const Case& c : cases) {
    ++id;
    link->conn->deliver(frame(id, 0x50, {1, 1, 0, 5, 6}));
    ASSERT_TRUE(router.waitFor([](TolkInternalMessage& m) { return frameworktest::isRouteCommand(m, "take"); }))
        << c.name;
    cJSON* body = router.last().getBody();
    EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(body, "take")),
              R"([{"level":[1],"status":[[6,[5]]],"userID":259}])")
        << c.name;
    EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(body, "userID")), "259") << c.name;
    const std::string commandId = router.last().getUniqueID();

    // Not answered yet: a status request sent now is answered first.
    link->conn->deliver(frame(0x90, 0x5E, {0, 0, 1}));
    const std::string first = link->peer->next();
    ASSERT_FALSE(first.empty()) << c.name << ": no status reply";
    EXPECT_EQ(nvisiontest::words(first).at(3), 0x8000005Eu) << c.name;

    router.sendParts("CMDRSP", "route", 1, 3, R"({"id":")" + commandId + R"(",)" + c.answer + "}");
    EXPECT_EQ(link->peer->next(), frame(id, 0x80000050, {id, 1, c.result})) << c.name;
  }
}

TEST_F(NvisionBushub, SerialQueryTakeAndUnsupportedCommand) {
  serial = std::make_unique<nvisionserialtest::Link>(&client, client.getStatusCache());
  serialTarget = serial->conn.get();
  serial->conn->deliver(bytes({0xFF, 0xFE, 0x00, 0xF0, 0x00, 0x03, 0x51, 0x00, 0x07, 0x49}));
  EXPECT_EQ(serial->peer->next(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD0, 0x00, 0x05, 0x00, 0x07, 0xCF}));
  serial->conn->deliver(bytes({0xFF, 0xFE, 0x00, 0xF0, 0x00, 0x01, 0xFF, 0xEE}));
  EXPECT_EQ(serial->peer->next(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x09, 0xF7}));

  // Take destination 7 from 6: answered with the new source once the route
  // controller has answered and announced it.
  serial->conn->deliver(nvisionserialtest::request(0, 0x50, {0, 6, 0, 7}));
  ASSERT_TRUE(router.waitFor([](TolkInternalMessage& m) { return frameworktest::isRouteCommand(m, "take"); }));
  const std::string commandId = router.last().getUniqueID();
  router.sendParts("CMDNOT", "route", 1, 3, R"({"take":[{"level":[0],"status":[[7,[6]]]}]})");
  router.sendParts("CMDRSP", "route", 1, 3, R"({"id":")" + commandId + R"(","statusCode":200})");
  EXPECT_EQ(serial->peer->next(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD0, 0x00, 0x06, 0x00, 0x07, 0xD0}));
}

}  // namespace
