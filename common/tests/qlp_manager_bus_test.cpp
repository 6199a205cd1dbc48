// The parameter manager inside a daemon's bus client, with the test
// dispatcher playing statewarden, the owner of "system".
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/client/AbstractConnectionPointManagerTLKClient.h"
#include "common/qlp/QLPParamManager.h"
#include "common/testing/TestDispatcher.h"

using namespace std::chrono_literals;
using zorvix::testkit::DispatchedMessage;
using zorvix::testkit::TestDispatcher;

namespace {

// Tests a QLPParamManager registered as a handler of a real client, with the test sending the
// messages of the "system" owner. On each connection the manager asks for its parameter's
// descriptor; the test answers and sends value changes, and the listener records each reported
// change under a mutex. The test waits for counts of changes before moving on and compares the
// whole list at the end. Bus messages are not cleared, so connection numbers separate the first
// session from the second.
class FollowingClient : public AbstractConnectionPointManagerTLKClient {
 public:
  explicit FollowingClient(int port) : AbstractConnectionPointManagerTLKClient("127.0.0.1", port, "follower", "/zelk/db/") {
    setReconnectPeriod(20ms);
  }
  ~FollowingClient() override { close(); }
  int getConnID() const override { return 55; }
  int setStandby(bool) override { return 0; }
};

// Called on the client's queue thread.
class Owner : public QLPValueChangeListener {
 public:
  // Stores the text at the time of the call, because the same parameter object takes later values.
  // The pointer is kept only to compare identity.
  void valueChanged(QLPParam* p) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back({p, p->getOID().toString() + "=" + (p->getValue() ? p->getValue()->toString() : "?")});
    changed_.notify_all();
  }
  // Returns false after five seconds. The predicate is tested before sleeping, so changes that
  // arrived earlier count too.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return changes_.size() >= count; });
  }
  std::vector<std::pair<QLPParam*, std::string>> changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<QLPParam*, std::string>> changes_;
};

// cJSON_Parse returns null for malformed text, so the bodies passed in must be valid JSON.
TolkInternalMessage fromOwner(unsigned verb, const char* body) {
  TolkInternalMessage m(verb, "system", cJSON_Parse(body));
  m.header.src = 12;
  return m;
}

// The connection number keeps a request from before the drop from satisfying the wait for the one
// after it.
bool isDescriptorGet(const DispatchedMessage& m, int connection) {
  return m.connection == connection && m.verb == VERB_GET && m.path == "system" &&
         m.bodyText.find("paramDescriptor") != std::string::npos;
}

const char* kDescriptor =
    R"({"paramDescriptor": {"frameName": {"oid": "system.frameName", "name": "Frame Name", "type": "STRING", "value": "%s"}}})";

// Swaps the two characters "%s" for the value, without JSON escaping, so the value must contain no
// quotes or backslashes.
std::string descriptorWith(const std::string& value) {
  std::string text = kDescriptor;
  text.replace(text.find("%s"), 2, value);
  return text;
}

}  // namespace

TEST(QlpManagerOnTheBus, FollowsTheOwnersDescriptorsAndChangesAcrossReconnects) {
  TestDispatcher bus;
  FollowingClient client(bus.port());
  Owner owner;
  auto manager = std::make_unique<QLPParamManager>(&client, std::vector<QLPOID>{QLPOID("system.frameName")});
  // The listener has to be set before the manager is moved into the client, as the local pointer
  // is empty afterwards.
  manager->setListener(&owner);
  client.addProtocolHandler(std::move(manager));
  ASSERT_EQ(client.connect(), 0);

  // Waits for the request first, so the answers below are sent on an established connection.
  ASSERT_TRUE(bus.waitFor([](const auto& all) {
    for (const auto& m : all) {
      if (isDescriptorGet(m, 1)) return true;
    }
    return false;
  }));
  for (const DispatchedMessage& m : bus.messages()) {
    if (!isDescriptorGet(m, 1)) continue;
    // The request names the parameter relative to the path: "system.frameName" becomes path
    // "system" and object name "frameName".
    EXPECT_EQ(jsonToString(cJSON_GetObjectItem(m.body().get(), "paramDescriptor")),
              R"({"objectName":["frameName"]})");
  }

  // A value ahead of its descriptor, then the descriptor, then plain and
  // wrapped values; one of them unchanged.
  ASSERT_TRUE(bus.send(fromOwner(VERB_NOT, R"({"param": {"frameName": "Early"}})")));
  ASSERT_TRUE(bus.send(fromOwner(VERB_RSP, descriptorWith("F1").c_str())));
  ASSERT_TRUE(bus.send(fromOwner(VERB_NOT, R"({"param": {"frameName": "F2"}})")));
  ASSERT_TRUE(bus.send(fromOwner(VERB_NOT, R"({"param": {"frameName": {"value": "F2"}}})")));
  ASSERT_TRUE(bus.send(fromOwner(VERB_NOT, R"({"param": {"frameName": {"value": "F3"}}})")));
  // Five messages give three changes: "Early" has no descriptor yet and is not reported, F1 comes
  // with the descriptor, F2 is reported once although sent twice, and F3 is new.
  ASSERT_TRUE(owner.waitFor(3));

  // After a reconnect the descriptor is asked for again and the answer
  // updates the same parameter.
  bus.dropConnection();
  ASSERT_TRUE(bus.waitFor([](const auto& all) {
    for (const auto& m : all) {
      if (isDescriptorGet(m, 2)) return true;
    }
    return false;
  }));
  ASSERT_TRUE(bus.send(fromOwner(VERB_RSP, descriptorWith("F4").c_str())));
  ASSERT_TRUE(owner.waitFor(4));

  const auto changes = owner.changes();
  // waitFor() is satisfied by four or more, so the exact count is what catches a reported "Early"
  // or a repeated F2.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].second, "system.frameName=F1");
  EXPECT_EQ(changes[1].second, "system.frameName=F2");
  EXPECT_EQ(changes[2].second, "system.frameName=F3");
  EXPECT_EQ(changes[3].second, "system.frameName=F4");
  // The second descriptor must update the existing parameter, not replace it, so that pointers
  // held by a listener stay the same.
  for (const auto& c : changes) EXPECT_EQ(c.first, changes[0].first);

  // The manager takes none of these messages, so the client answers none:
  // the only answer is the one to a readiness probe sent after them all.
  ASSERT_TRUE(bus.send(fromOwner(VERB_GET, R"({"param": {"objectName": ["moduleReady"]}})")));
  ASSERT_TRUE(bus.waitFor([](const auto& all) {
    for (const auto& m : all) {
      if (m.verb == VERB_RSP) return true;
    }
    return false;
  }));
  // Counts over both connections, so an unwanted answer to any of the earlier messages would show
  // up here.
  int answers = 0;
  for (const DispatchedMessage& m : bus.messages()) {
    if (m.verb == VERB_RSP) ++answers;
  }
  EXPECT_EQ(answers, 1);
}
