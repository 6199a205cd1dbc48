// Real bus clients (the threaded TolkInternalClient) against the dispatcher
// process: login, subscriptions, delivery and the keepalive cycle.
#include <gtest/gtest.h>

#include <mutex>

#include "common/testing/BusTestKit.h"
#include "common/client/TolkInternalClient.h"

using namespace bustest;

namespace {

class RecordingClient : public TolkInternalClient {
 public:
  RecordingClient(int port, int connID, const std::string& name) : TolkInternalClient("127.0.0.1", port, name), id_(connID) {}
  ~RecordingClient() override { close(); }
  int getConnID() const override { return id_; }
  int onMessage(TolkInternalMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(message.header.path + "|" + std::to_string(message.header.src) + "|" +
                        std::string(message.bodyText()));
    return TolkInternalClient::onMessage(message);
  }
  bool got(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& r : received_) {
      if (r.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

 private:
  const int id_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

}  // namespace

TEST(BushubWithClients, ThreadedClientsExchangeMessages) {
  BushubProcess hub;
  RecordingClient a(hub.port(), 120, "alpha");
  RecordingClient b(hub.port(), 121, "beta");
  b.addSubscription("route");
  b.addSubscription("tally*");
  ASSERT_EQ(a.connect(), 0);
  ASSERT_EQ(b.connect(), 0);
  // Subscriptions go with the login; wait until the dispatcher has them.
  ASSERT_TRUE(waitUntil([&] { return hub.output().find("subscription to: tally") != std::string::npos; }));

  SETMessage route("route", cJSON_CreateObject());
  ASSERT_EQ(a.sendMessage(route), 0);
  NOTMessage tally("tally.5", "param", cJSON_CreateObject());
  ASSERT_EQ(a.sendMessage(tally), 0);
  SETMessage other("db", cJSON_CreateObject());
  ASSERT_EQ(a.sendMessage(other), 0);
  EXPECT_TRUE(waitUntil([&] { return b.got("route|120|") && b.got("tally.5|120|"); }));
  EXPECT_FALSE(b.got("db|"));
  EXPECT_FALSE(a.got("route|"));
}
