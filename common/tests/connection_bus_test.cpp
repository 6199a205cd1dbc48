// A manager registered with a real bus client, driven over a socket by the
// stand-in dispatcher, as a daemon's manager is driven by bushub.
#include <gtest/gtest.h>

#include "common/bus/StatusCodes.h"
#include "common/client/AbstractConnectionPointManagerTLKClient.h"
#include "common/testing/TestDispatcher.h"
#include "common/tests/connection_test_support.h"
#include "platform/testing/ScratchRoot.h"

using namespace conntest;
using zorvix::testkit::DispatchedMessage;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::TestDispatcher;

namespace {

// Smallest concrete client. It closes in its own destructor, while getConnID() and setStandby()
// still resolve to this class.
class DaemonClient : public AbstractConnectionPointManagerTLKClient {
 public:
  DaemonClient(int port) : AbstractConnectionPointManagerTLKClient("127.0.0.1", port, "conntest", "/db/") {}
  ~DaemonClient() override { close(); }
  int getConnID() const override { return 120; }
  int setStandby(bool) override { return 0; }
};

// Member order matters: client_ needs the port of bus_, and in reverse order the client closes
// before the dispatcher and the scratch root go away. The three raw pointers are borrowed: the
// client owns the manager, the manager owns the point and the point holds the device.
class DevicePathOverBus : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvix::testkit::makeDirs(root_.path("/tmp"));
    zorvix::testkit::makeDirs(root_.path("/zelk/etc"));
    auto manager = std::make_unique<TestManager>(&client_);
    // Taken before the move, since the unique_ptr is empty afterwards.
    manager_ = manager.get();
    client_.addProtocolHandler(std::move(manager));
    client_.setReconnectPeriod(std::chrono::milliseconds(20));
    ASSERT_EQ(client_.connect(), 0);
    // connect() returning 0 is not enough here; the dispatcher must have seen the connection
    // before the point is added.
    ASSERT_TRUE(bus_.waitForConnection(1));

    auto point = std::make_unique<TestPoint>("test", &client_, manager_);
    point->loadFromJSON(parseCJSONPtr(pointJSON("p1")).get());
    point->connectOnStart = true;
    point_ = point.get();
    // addConnectionPoint() takes a reference to a unique_ptr of the base class, which a unique_ptr
    // to TestPoint cannot bind to, so ownership first moves into a base-typed local.
    std::unique_ptr<ConnectionPoint> owned = std::move(point);
    ASSERT_EQ(manager_->addConnectionPoint(owned), AbstractConnectionPointManager::AddOutcome::Added);
    point_->updateOrAddDevice(DeviceConnectionDetails("p1", "r1", "router", "test", "Router 1"));
    device_ = point_->testDevice("r1");
    ASSERT_NE(device_, nullptr);
    // The device accepts just this parameter. Another name, such as "unknown" below, has no entry
    // and ends as not found.
    device_->results = {{"xpt.dst1", ConnectedDevice::SWITCH_APPLIED}};
    // The device path is subscribed with the dispatcher.
    ASSERT_TRUE(bus_.waitFor([](const std::vector<DispatchedMessage>& all) {
      for (const auto& m : all) {
        if (m.path == "system.connection" && m.bodyText.find(R"({"path":"device.r1"})") != std::string::npos) return true;
      }
      return false;
    }));
  }

  // Sends SET "device.r1" {"param": param} from connection 55 and returns
  // what came back for it.
  std::vector<DispatchedMessage> setDevice(const std::string& param) {
    // Drops the traffic of earlier steps, so that a find() on the result does not pick up an old
    // answer.
    bus_.clearMessages();
    SETMessage set("device.r1", cJSON_Parse(param.c_str()));
    set.header.src = 55;
    const std::string id = set.getUniqueID();
    EXPECT_TRUE(bus_.send(set));
    EXPECT_TRUE(bus_.waitFor([&](const std::vector<DispatchedMessage>& all) {
      for (const auto& m : all) {
        // Matching the id as well as the verb ties the response to this very request.
        if (m.verbText() == "RSP" && m.bodyString("id") == id) return true;
      }
      return false;
    })) << param;
    // Copied as soon as the response is seen. A test that looks for a NOT therefore relies on it
    // having arrived by then.
    return bus_.messages();
  }

  // The first message of that verb (and path, when given). The device's own
  // add announcement on "device" may still arrive after clearMessages().
  static const DispatchedMessage* find(const std::vector<DispatchedMessage>& all, const char* verb,
                                       const char* path = nullptr) {
    // The result points into the caller's vector. It dangles once that vector is reassigned, so
    // callers look up again after each setDevice().
    for (const auto& m : all) {
      if (m.verbText() == verb && (!path || m.path == path)) return &m;
    }
    return nullptr;
  }
  // Gives 0 when the body has no statusCode, which matches none of the expected codes.
  static int statusOf(const DispatchedMessage& m) {
    CJSONPtr body = m.body();
    return cJSON_GetObjectItem(body.get(), "statusCode") ? cJSON_GetObjectItem(body.get(), "statusCode")->valueint : 0;
  }

  ScratchRoot root_;
  TestDispatcher bus_;
  DaemonClient client_{bus_.port()};
  TestManager* manager_ = nullptr;
  TestPoint* point_ = nullptr;
  TestDevice* device_ = nullptr;
};

TEST_F(DevicePathOverBus, ConnectedDeviceAnnouncesAndAnswers200) {
  auto answers = setDevice(R"({"xpt.dst1":"src4"})");
  const DispatchedMessage* note = find(answers, "NOT", "device.r1");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->path, "device.r1");
  // 120 is the connection id of DaemonClient, while the response below goes back to 55, the sender
  // set in setDevice().
  EXPECT_EQ(note->src, 120);
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(note->body().get(), "param")), R"({"xpt.dst1":"src4"})");
  const DispatchedMessage* rsp = find(answers, "RSP");
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(rsp->path, "device.r1");
  EXPECT_EQ(rsp->dst, 55);
  EXPECT_EQ(statusOf(*rsp), 200);
  EXPECT_EQ(rsp->bodyString("requestCommand"), "SET");
}

// Each step takes away one more layer and leaves the earlier ones broken: first an unknown
// parameter, then the device offline, then its point disconnected, then the device removed. The
// status follows the outermost failure, so a disconnected point hides the offline device.
TEST_F(DevicePathOverBus, UnreachableDevicesAnswerWithTheirStatus) {
  // Nothing applies: an error, not a 200 that would claim success.
  auto answers = setDevice(R"({"unknown":"1"})");
  EXPECT_EQ(statusOf(*find(answers, "RSP")), STATUS_NOT_FOUND);

  device_->setOnline(false);
  answers = setDevice(R"({"xpt.dst1":"src4"})");
  EXPECT_EQ(statusOf(*find(answers, "RSP")), STATUS_DEVICE_NOT_FOUND);
  // A change that was not applied must not be announced to others.
  EXPECT_EQ(find(answers, "NOT", "device.r1"), nullptr);

  point_->setConnected(false);
  answers = setDevice(R"({"xpt.dst1":"src4"})");
  EXPECT_EQ(statusOf(*find(answers, "RSP")), STATUS_CONNECTION_POINT_DISCONNECTED);

  point_->removeDevice("r1");
  answers = setDevice(R"({"xpt.dst1":"src4"})");
  // The path is still answered after the device is gone; otherwise setDevice() would wait for a
  // response in vain.
  const DispatchedMessage* rsp = find(answers, "RSP");
  EXPECT_EQ(statusOf(*rsp), STATUS_CONNECTION_POINT_NOT_FOUND);
  EXPECT_NE(rsp->bodyText.find(R"("errorMessage":"IPS Not Found")"), std::string::npos);
}

TEST_F(DevicePathOverBus, BadParametersAreRefusedWithAClearStatus) {
  // The body is valid JSON but a bare string, not an object of parameters.
  auto answers = setDevice(R"("xpt.dst1=src4")");
  const DispatchedMessage* rsp = find(answers, "RSP");
  EXPECT_EQ(statusOf(*rsp), STATUS_BAD_REQUEST);
  EXPECT_NE(rsp->bodyText.find("errorMessage"), std::string::npos);
}

TEST_F(DevicePathOverBus, LoginAnnouncesTheManagerInterface) {
  bool found = false;
  client_.disconnect();
  DaemonClient second(bus_.port());
  // Registered before connect(), so the handler is in place when the client logs in.
  second.addProtocolHandler(std::make_unique<TestManager>(&second, "second"));
  ASSERT_EQ(second.connect(), 0);
  ASSERT_TRUE(bus_.waitFor([&](const std::vector<DispatchedMessage>& all) {
    for (const auto& m : all) {
      // Compares raw text, so the key order and the compact form of the interface entry are part
      // of the check.
      if (m.bodyText.find(R"("interface":[{"name":"ConnectionPointManager","version":1,"details":{"type":"test"}}])") !=
          std::string::npos) {
        found = true;
      }
    }
    return found;
  }));
}

}  // namespace
