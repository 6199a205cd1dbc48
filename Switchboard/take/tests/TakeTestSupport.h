#pragma once
// Test support of take execution: the take room (a route database shaped for
// the take cases), and the route controller's take client on a test
// dispatcher, spoken to as the requester (connID 1000) and as the tie-line
// service.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/server/tests/ServerTestSupport.h"
#include "Switchboard/take/SwitchboardTakeClient.h"
#include "Switchboard/take/testing/TakeRoom.h"
#include "common/testing/TestDispatcher.h"
#include "platform/testing/WaitUntil.h"

namespace taketest {

using namespace std::chrono_literals;
using zorvix::testkit::DispatchedMessage;

constexpr int kRequester = 1000;
constexpr int kTieline = 120;

// Answers never time out unless a test says so.
inline TakeSettings patientSettings() {
  TakeSettings settings;
  settings.setPause = 0ms;
  settings.answerPeriod = 60000ms;
  return settings;
}

class TakeFixture : public ::testing::Test {
 public:
  explicit TakeFixture(const zorvix::testkit::RouteDatabase& room = zorvix::testkit::takeRoom()) {
    zorvix::testkit::writeRouteDatabase(root, room);
    zorvix::testkit::makeDirs(root.path("/zelk/etc"));
    stores = std::make_unique<servertest::Stores>(root);
  }
  ~TakeFixture() override { client.reset(); }

  RouteStatus& store() { return stores->routeStatus; }
  SwitchboardDB& database() { return *stores->database; }

  void follow(int destination, int leader) {
    ASSERT_TRUE(database().followStore()->setFollow(destination, leader));
    database().loadDestFollow();
  }

  void start(const TakeSettings& settings = patientSettings()) {
    client = std::make_unique<SwitchboardTakeClient>("127.0.0.1", bus.port(), "Switchboard", database(), store(),
                                                     settings);
    client->setReconnectPeriod(20ms);
    client->connect();
    // Logged in, subscribed and announced ready: nothing more comes unasked.
    ASSERT_TRUE(bus.waitFor([](const std::vector<DispatchedMessage>& all) {
      bool subscribed = false;
      bool ready = false;
      for (const auto& m : all) {
        subscribed = subscribed || (m.verb == VERB_SET && m.bodyText.find("subscribeList") != std::string::npos &&
                                    m.bodyText.find("tally") != std::string::npos);
        ready = ready || (m.verb == VERB_NOT && m.bodyText.find("moduleReady") != std::string::npos);
      }
      return subscribed && ready;
    }, 20000ms));
    seen_ = bus.messageCount();
  }

  void sendText(const std::string& verb, const std::string& path, int src, int dst, const std::string& body) {
    ASSERT_TRUE(bus.sendRaw(frameMessage("[\"" + verb + "\", \"" + path + "\", " + std::to_string(src) + ", " +
                                         std::to_string(dst) + ", 0]\n" + body)));
  }
  // A CMD "route" from the requester.
  void command(const std::string& body) { sendText("CMD", "route", kRequester, 1, body); }
  // An answer of the tie-line service on "device.tieline".
  void tieline(const std::string& verb, const std::string& body) {
    sendText(verb, "device.tieline", kTieline, verb == "NOT" ? 0 : 1, body);
  }

  // The messages the client sent since the last call, up to the answer to a
  // marker command sent now: the client handles one message after the other,
  // so whatever its message thread sends for earlier requests comes before.
  std::vector<DispatchedMessage> untilMarker() {
    const std::string id = "marker-" + std::to_string(++markers_);
    command(R"({"id":")" + id + R"(","systemDescription":true})");
    std::vector<DispatchedMessage> out;
    const bool answered = bus.waitFor(
        [&](const std::vector<DispatchedMessage>& all) {
          for (size_t i = seen_; i < all.size(); ++i) {
            if (all[i].verb == VERB_CMDRSP && all[i].bodyString("id") == id) return true;
          }
          return false;
        },
        20000ms);
    EXPECT_TRUE(answered) << "marker " << id;
    const auto all = bus.messages();
    size_t i = seen_;
    for (; i < all.size(); ++i) {
      if (all[i].verb == VERB_CMDRSP && all[i].bodyString("id") == id) break;
      out.push_back(all[i]);
    }
    seen_ = i + 1;
    return out;
  }

  // Waits for the first message after those already taken that `match`es;
  // everything up to it counts as taken.
  DispatchedMessage next(const std::function<bool(const DispatchedMessage&)>& match,
                         std::chrono::milliseconds timeout = 20000ms) {
    DispatchedMessage found;
    size_t at = 0;
    const bool ok = bus.waitFor(
        [&](const std::vector<DispatchedMessage>& all) {
          for (size_t i = seen_; i < all.size(); ++i) {
            if (match(all[i])) {
              found = all[i];
              at = i;
              return true;
            }
          }
          return false;
        },
        timeout);
    EXPECT_TRUE(ok) << "expected message did not come";
    if (ok) seen_ = at + 1;
    return found;
  }
  DispatchedMessage nextSet() {
    return next([](const DispatchedMessage& m) { return m.verb == VERB_SET && m.path == "device.tieline"; });
  }
  DispatchedMessage nextReply(int status) {
    return next([status](const DispatchedMessage& m) {
      return m.verb == VERB_CMDRSP && m.bodyText.find("\"statusCode\":" + std::to_string(status)) != std::string::npos;
    });
  }

  static std::string paramOf(const DispatchedMessage& m) {
    const CJSONPtr body = m.body();
    return jsonToString(cJSON_GetObjectItemCaseSensitive(body.get(), "param"));
  }
  // "CMDRSP {body}" etc., with the fresh id of a CMDNOT left out.
  static std::string line(const DispatchedMessage& m) {
    CJSONPtr body = m.body();
    if (m.verb == VERB_CMDNOT || m.verb == VERB_SET) cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    return m.verbText() + " " + jsonToString(body);
  }

  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::TestDispatcher bus;
  std::unique_ptr<servertest::Stores> stores;
  std::unique_ptr<SwitchboardTakeClient> client;

 private:
  size_t seen_ = 0;
  int markers_ = 0;
};

}  // namespace taketest
