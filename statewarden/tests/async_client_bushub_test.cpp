// The asynchronous bus client against the real dispatcher process: two
// clients log in, subscribe and exchange a message through bushub; they
// reconnect when bushub restarts on the same port; their keepalives hold the
// link open past bushub's (shortened) silence limit.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/AsyncTolkInternalClient.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/testing/BusTestKit.h"
#include "common/testing/LoopThread.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using qmx::AsyncTolkInternalClient;
using zorvix::testkit::LoopThread;
using zorvix::testkit::waitUntil;

namespace {

// Two clients on one loop thread.
class Pair {
 public:
  // connIDs 8 and 99 are those of statewarden and virovovov.
  explicit Pair(int port, int32_t idA = 8, int32_t idB = 99) {
    loop_.call([&] {
      a = std::make_unique<AsyncTolkInternalClient>(loop_.io, "127.0.0.1", port, "statewarden", idA);
      b = std::make_unique<AsyncTolkInternalClient>(loop_.io, "127.0.0.1", port, "Virovovov", idB);
    });
    for (auto* c : {a.get(), b.get()}) {
      c->tcp().setReconnectPeriod(20ms);
      c->setStateCallback([this, c](AsyncTolkInternalClient::ConnectionState s, const std::string& reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.push_back(c->name() + " " + std::to_string(s) + " " + reason);
      });
    }
    a->setMessageCallback([this](TolkInternalMessage& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      // bushub itself announces connections on "system" (from 0).
      if (m.getVerb() == VERB_NOT && m.header.src != 0) {
        received_.push_back(m.getPath() + " from " + std::to_string(m.header.src));
      }
    });
    a->addSubscription("system");
  }
  ~Pair() {
    run([this] {
      a.reset();
      b.reset();
    });
  }
  template <typename F>
  void run(F fn) {
    loop_.call(fn);
  }
  std::vector<std::string> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  size_t connects() { return connectsOf(""); }
  // Logins of the client named `name` (every client's when empty).
  size_t connectsOf(const std::string& name) {
    size_t n = 0;
    for (const auto& s : states()) {
      n += s.rfind(name, 0) == 0 && s.find(" 1 connect OK") != std::string::npos;
    }
    return n;
  }
  // b announces on "system" until a has seen one more announcement.
  bool deliver() {
    const size_t before = received().size();
    return waitUntil([&] {
      NOTMessage note = NOTMessage::makeParam("system", "frameName", cJSON_CreateString("Rack 1"));
      b->sendMessage(note);
      return waitUntil([&] { return received().size() > before; }, 50ms);
    });
  }

  std::unique_ptr<AsyncTolkInternalClient> a, b;

 private:
  LoopThread loop_;
  std::mutex mutex_;
  std::vector<std::string> states_;
  std::vector<std::string> received_;
};

}  // namespace

TEST(AsyncClientWithBushub, LogsInSubscribesAndReceivesThroughTheDispatcher) {
  bustest::BushubProcess bus;
  Pair pair(bus.port());
  pair.run([&] {
    pair.a->connectToTolkInternal();
    pair.b->connectToTolkInternal();
  });
  ASSERT_TRUE(waitUntil([&] { return pair.connects() == 2; }));
  ASSERT_TRUE(pair.deliver());
  EXPECT_EQ(pair.received().front(), "system from 99");
}

TEST(AsyncClientWithBushub, ReconnectsWhenTheDispatcherRestarts) {
  // A port no other test can be given while the dispatcher is down.
  const int port = bustest::portOutsideEphemeralRange();
  auto bus = std::make_unique<bustest::BushubProcess>(std::vector<std::string>{"--port", std::to_string(port)});
  Pair pair(port);
  pair.run([&] {
    pair.a->connectToTolkInternal();
    pair.b->connectToTolkInternal();
  });
  ASSERT_TRUE(waitUntil([&] { return pair.connects() == 2; }));
  ASSERT_TRUE(pair.deliver());

  bus.reset();  // SIGTERM: both links drop
  ASSERT_TRUE(waitUntil([&] { return pair.a->state() == AsyncTolkInternalClient::DISCONNECTED &&
                                     pair.b->state() == AsyncTolkInternalClient::DISCONNECTED; }));
  // A retry can land in the backlog of the dispatcher that is shutting down
  // and count as a login that drops again, so the logins are counted from
  // here, where that dispatcher is gone and nothing answers.
  const size_t aBefore = pair.connectsOf("statewarden");
  const size_t bBefore = pair.connectsOf("Virovovov");
  bus = std::make_unique<bustest::BushubProcess>(std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_EQ(bus->port(), port);
  ASSERT_TRUE(waitUntil([&] {
    return pair.connectsOf("statewarden") > aBefore && pair.connectsOf("Virovovov") > bBefore;
  }));
  // The subscription was sent again with the new login.
  ASSERT_TRUE(pair.deliver());
}

TEST(AsyncClientWithBushub, KeepalivesHoldTheLinkPastTheSilenceLimit) {
  // The limit is 40 heartbeats of a: on a machine with every core busy a
  // heartbeat may come a few hundred milliseconds late, and a must not be
  // dropped for that.
  bustest::BushubProcess bus({"--silence-timeout-ms", "2000"});
  Pair pair(bus.port(), 12, 13);  // connIDs that the silence limit applies to
  pair.run([&] {
    pair.a->setHeartbeatPeriod(50ms);
    pair.b->setHeartbeatPeriod(60s);  // the control: silent after its login
    pair.a->connectToTolkInternal();
    pair.b->connectToTolkInternal();
  });
  ASSERT_TRUE(waitUntil([&] { return pair.connects() == 2; }));
  // b is dropped by the silence limit; a keeps its link all along.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& s : pair.states()) {
      if (s.rfind("Virovovov 0", 0) == 0) return true;
    }
    return false;
  }));
  // A client that logs in now and stays silent is dropped a silence limit
  // later: by then a has lived through it on its heartbeats.
  bustest::RawClient later(bus.port());
  later.loginOk(14, "later");
  ASSERT_TRUE(later.closedByPeer());
  for (const auto& s : pair.states()) {
    if (s.rfind("statewarden", 0) == 0) {
      EXPECT_EQ(s, "statewarden 1 connect OK");
    }
  }
}
