/*
 * Drives a connection point manager directly, without a socket, against a client that records what
 * is sent and a scratch directory tree. Points go in through add(), which hands ownership to the
 * manager and returns a raw pointer that is good only until the manager removes the point.
 * Requests go in through handle(), which checks whether the manager took the message and returns
 * its responses. Cleanup of marked points is either called by hand or left to the manager's own
 * thread with a shortened period, and then the tests must wait for the result.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/bus/StatusCodes.h"
#include "common/tests/connection_test_support.h"
#include "platform/CommandRunner.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

using namespace conntest;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;
using Outcome = AbstractConnectionPointManager::AddOutcome;

namespace {

// The members must stay in this order. root_ sets up the scratch tree, layout_ makes the
// directories in it, and only then is manager_ constructed, because its constructor already
// creates /tmp/connections.
class ManagerTest : public ::testing::Test {
 protected:
  // The frame always has /zelk/etc and /tmp; the manager is made after them.
  ManagerTest() : layout_(root_) {}

  // Builds a point that is not yet known to the manager; the caller owns it until an add succeeds.
  std::unique_ptr<ConnectionPoint> clientPoint(const std::string& uniqueID, bool deletable = true) {
    auto point = std::make_unique<TestPoint>("test", &client_, &manager_, deletable);
    point->loadFromJSON(parseCJSONPtr(pointJSON(uniqueID, true)).get());
    return point;
  }
  ConnectionPoint* add(std::unique_ptr<ConnectionPoint> point) {
    // Read before the call, because a successful add empties the unique_ptr.
    ConnectionPoint* raw = point.get();
    EXPECT_EQ(manager_.addConnectionPoint(point), Outcome::Added);
    return raw;
  }
  // expectHandled is the return value wanted from handleMessage(). False means the manager leaves
  // the message alone. True with an empty list is also possible, as for an accepted SET of the
  // configuration.
  MessageList handle(unsigned verb, const std::string& path, const std::string& body, bool expectHandled = true) {
    TolkInternalMessage message = makeRequest(verb, path, body);
    MessageList responses;
    EXPECT_EQ(manager_.handleMessage(message, responses), expectHandled) << path << " " << body;
    return responses;
  }
  // The cast is unchecked, so pass only responses returned by handle().
  static int status(TolkInternalMessage& message) { return static_cast<RSPMessage&>(message).getStatusCode(); }
  static std::string param(TolkInternalMessage& message) {
    return jsonToString(cJSON_GetObjectItem(message.getBody(), "param"));
  }
  std::string incomingFile() const { return root_.read("/tmp/connections/testIncomingClientConnections.json"); }

  // Exists for its constructor alone, which lets the directories be made between two member
  // initialisers.
  struct Layout {
    explicit Layout(ScratchRoot& root) {
      zorvix::testkit::makeDirs(root.path("/zelk/etc"));
      zorvix::testkit::makeDirs(root.path("/tmp"));
    }
  };

  ScratchRoot root_;
  Layout layout_;
  RecordingClient client_;
  TestManager manager_{&client_};
};

// ---- files --------------------------------------------------------------------------

TEST_F(ManagerTest, ContainerRoundTripsUnderThePathRoot) {
  manager_.loadFromJSON(parseCJSONPtr(R"({"tcpServer":[)"
                                      R"({"enabled":true,"port":5194,"protocol":"tcp","connectionLimit":4,"numConnections":0},)"
                                      R"({"enabled":false,"port":5194,"protocol":"udp","type":"nv","connectionLimit":1,"numConnections":0}]})")
                            .get());
  // A list given in the JSON keeps the manager from making default servers.
  EXPECT_EQ(manager_.defaultServerCalls, 0);
  ASSERT_EQ(manager_.save(false), 0);
  const std::string file = "/zelk/etc/active_connectionPoint/testConnectionPointMgr.json";
  ASSERT_TRUE(root_.exists(file));

  TestManager reloaded(&client_);
  ASSERT_EQ(reloaded.load(), 0);
  // Comparing the whole printed JSON covers every field that toJSON() writes, not just the types
  // checked below.
  EXPECT_EQ(jsonToString(makeCJSONPtr(reloaded.toJSON())), jsonToString(makeCJSONPtr(manager_.toJSON())));
  auto servers = reloaded.getTCPServers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].getType(), "test");  // an empty type takes the manager's
  EXPECT_EQ(servers[1].getType(), "nv");
  EXPECT_EQ(reloaded.defaultServerCalls, 0);

  // This manager has a different type and so looks for a file of its own, which was not saved.
  // Load then reports -1 but still leaves one default server in place.
  TestManager fresh(&client_, "other");
  fresh.addDefaults = true;
  EXPECT_EQ(fresh.load(), -1);  // no file yet
  EXPECT_EQ(fresh.defaultServerCalls, 1);
  EXPECT_EQ(fresh.getTCPServers().size(), 1u);
}

// The port does not identify a server. Both entries are tcp without a type, so the second one,
// with port 200, replaces the 100 of the first and the list stays at one.
TEST_F(ManagerTest, SameServerTwiceKeepsOneAndUpdatesIt) {
  const char* entry = R"({"enabled":true,"port":%d,"protocol":"tcp","connectionLimit":4,"numConnections":0})";
  char text[256];
  snprintf(text, sizeof text, entry, 100);
  EXPECT_TRUE(manager_.addOrUpdateTCPServer(parseCJSONPtr(text).get()));
  snprintf(text, sizeof text, entry, 200);
  EXPECT_TRUE(manager_.addOrUpdateTCPServer(parseCJSONPtr(text).get()));
  auto servers = manager_.getTCPServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].getPort(), 200);
  // An entry without protocol and limits is refused.
  EXPECT_FALSE(manager_.addOrUpdateTCPServer(parseCJSONPtr(R"({"enabled":true,"port":1})").get()));
}

TEST_F(ManagerTest, IncomingConnectionsFileFollowsTheServerPoints) {
  struct stat st {};
  ASSERT_EQ(stat(root_.path("/tmp/connections").c_str(), &st), 0);
  // The mask 07777 keeps the sticky bit in view, which 0777 would cut off. Everyone may create
  // files in the folder, but with that bit a user cannot remove those of others.
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  add(clientPoint("c1"));
  EXPECT_FALSE(root_.exists("/tmp/connections/testIncomingClientConnections.json"));  // no server point yet
  add(manager_.makeIncoming("s1", true));
  CJSONPtr file = parseCJSONPtr(incomingFile());
  // One entry, although two points exist: the client point c1 is not listed.
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(file.get(), "serverConnectionPoint")), 1);
  EXPECT_STREQ(cJSON_GetObjectItem(file.get(), "type")->valuestring, "test");
  ASSERT_EQ(stat(root_.path("/tmp/connections/testIncomingClientConnections.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The last server point cleaned up leaves an empty list, not a stale one.
  ConnectionPoint* s1 = manager_.findConnectionPoint("s1");
  // Both steps are needed, because cleanup passes over a marked point that is still connected.
  s1->setConnected(false);
  s1->markForDeletion(1);
  // s1 dangles from here on.
  manager_.cleanupMarkedConnectionPoints();
  EXPECT_EQ(incomingFile(), R"({"serverConnectionPoint":[],"type":"test"})");

  // Only whole files ever appear: no temporaries are left behind.
  DIR* dir = opendir(root_.path("/tmp/connections").c_str());
  // Skips the "." and ".." entries, so the one name left is the JSON file.
  int entries = 0;
  while (dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
  closedir(dir);
  EXPECT_EQ(entries, 1);
}

TEST_F(ManagerTest, SharedFolderIsMadeWithoutAShell) {
  auto recorder = std::make_shared<zorvix::RecordingCommandRunner>();
  // Installed before the manager is constructed, since the folder is made in the constructor. A
  // shell command run through the command runner would show up in the recorder.
  zorvix::setCommandRunner(recorder);
  // A second root takes over path lookups from root_. It gets only /tmp, so the folder below it
  // can come only from the new manager.
  ScratchRoot other;
  zorvix::testkit::makeDirs(other.path("/tmp"));
  TestManager manager(&client_);
  zorvix::setCommandRunner(nullptr);
  EXPECT_TRUE(recorder->commands().empty());
  EXPECT_TRUE(other.exists("/tmp/connections"));
}

// ---- the limit and the cleanup thread ----------------------------------------------

TEST_F(ManagerTest, TwentyFirstConnectedServerPointIsRefusedUntilOneIsCleanedUp) {
  // A short period lets the manager's thread do the removal while the test waits.
  manager_.setCleanupPeriod(std::chrono::milliseconds(10));
  std::vector<ConnectionPoint*> servers;
  // s0 to s19 fill the limit of 20 exactly, and each of these adds must still succeed.
  for (int i = 0; i < 20; ++i) servers.push_back(add(manager_.makeIncoming("s" + std::to_string(i), true)));
  EXPECT_EQ(manager_.countConnectedServerPoints(), 20u);

  LogCapture log;
  auto extra = manager_.makeIncoming("s20", true);
  // Stays usable after the refusal because extra keeps ownership.
  auto* extraPoint = static_cast<TestPoint*>(extra.get());
  EXPECT_EQ(manager_.addConnectionPoint(extra), Outcome::Refused);
  ASSERT_TRUE(extra);  // still the caller's: nothing leaks
  // A refused point is stopped by the manager, though not destroyed.
  EXPECT_EQ(extraPoint->stops, 1);
  EXPECT_TRUE(log.contains("Add ConnectionPoint s20 refused, Too Many."));
  // Every kind of point is refused while the limit is reached.
  auto client = clientPoint("c1");
  EXPECT_EQ(manager_.addConnectionPoint(client), Outcome::Refused);

  servers[3]->setConnected(false);
  servers[3]->markForDeletion(1);
  // Polls by name and not through servers[3], which may already be freed by the cleanup thread.
  ASSERT_TRUE(waitUntil([&] { return manager_.findConnectionPoint("s3") == nullptr; }));
  // The same object is offered again. This time ownership moves and extra ends up empty.
  EXPECT_EQ(manager_.addConnectionPoint(extra), Outcome::Added);
  EXPECT_FALSE(extra);
  CJSONPtr file = parseCJSONPtr(incomingFile());
  // 20 points, less s3, plus s20, makes 20 again.
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(file.get(), "serverConnectionPoint")), 20);
}

// One point for each reason to stay: s1 is marked but connected, s3 is disconnected but unmarked,
// and c1 is marked but not a server point. Only s2 meets all the conditions, so 3 of 4 remain.
TEST_F(ManagerTest, CleanupTakesOnlyDisconnectedMarkedServerPoints) {
  ConnectionPoint* connected = add(manager_.makeIncoming("s1", true));
  ConnectionPoint* idle = add(manager_.makeIncoming("s2", false));
  ConnectionPoint* unmarked = add(manager_.makeIncoming("s3", false));
  ConnectionPoint* clientSide = add(clientPoint("c1"));
  connected->markForDeletion(1);
  idle->markForDeletion(1);
  clientSide->markForDeletion(1);
  (void)unmarked;
  testing::internal::CaptureStdout();
  manager_.cleanupMarkedConnectionPoints();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Found client marked for deletion: s2"), std::string::npos);
  EXPECT_EQ(manager_.size(), 3u);
  EXPECT_EQ(manager_.findConnectionPoint("s2"), nullptr);
}

TEST_F(ManagerTest, BusyLockSkipsACleanupPass) {
  ConnectionPoint* idle = add(manager_.makeIncoming("s1", false));
  idle->markForDeletion(1);
  {
    // Cleanup has to give up when the lock is taken. A pass that waited would never return,
    // because the lock is released only at the end of this block.
    std::lock_guard<std::mutex> hold(manager_.pointsMutex());
    testing::internal::CaptureStdout();
    manager_.cleanupMarkedConnectionPoints();
    manager_.cleanupMarkedConnectionPoints();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CANT ACQUIRE LOCK = attempt 2"), std::string::npos);
  }
  // Each skipped pass counts once, and the first pass that gets the lock sets the count back to 0.
  EXPECT_EQ(manager_.getFailedLockCount(), 2);
  manager_.cleanupMarkedConnectionPoints();
  EXPECT_EQ(manager_.getFailedLockCount(), 0);
  EXPECT_EQ(manager_.size(), 0u);
}

// One thread keeps building the three JSON lists while this one adds points and the cleanup thread
// frees them, so the lists have to be built under the same protection as the removal.
TEST_F(ManagerTest, ListsStaySafeWhileTheCleanupThreadRemovesPoints) {
  manager_.setCleanupPeriod(std::chrono::milliseconds(1));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      CJSONPtr clients(manager_.getClientConnectionPointsJSON());
      CJSONPtr servers(manager_.getServerConnectionPointsJSON());
      CJSONPtr devices(manager_.getDeviceConnectionsJSON(true));
    }
  });
  for (int round = 0; round < 30; ++round) {
    ConnectionPoint* point = add(manager_.makeIncoming("s" + std::to_string(round), false));
    // Must be the last use of the pointer. Once marked, a disconnected server point can be freed
    // at any moment.
    point->markForDeletion(1);
  }
  // The reader is stopped only after the last removal, so it competes with all of them.
  EXPECT_TRUE(waitUntil([&] { return manager_.size() == 0; }));
  stop = true;
  // The lambda holds references to stop and the fixture, so the thread has to end before the test
  // returns.
  reader.join();
}

// ---- bus object "device" ---------------------------------------------------------------

TEST_F(ManagerTest, SetReplacesTheConfiguredPointsAndKeepsIncomingOnes) {
  // B is a configured point missing from the new list, so SET removes it. C came in by itself and
  // stays, although the list does not name it either.
  add(clientPoint("B"));
  manager_.findConnectionPoint("B")->updateOrAddDevice(DeviceConnectionDetails("B", "dev1", "f", "test", "D"));
  add(manager_.makeIncoming("C", true));
  // Drops the messages caused by the setup, so that only those of the SET are counted.
  client_.clear();

  auto responses = handle(VERB_SET, "device", R"({"param":{"connectionPoint":[)" + pointJSON("A") + "]}}");
  EXPECT_TRUE(responses.empty());  // the bus client answers a bare 200
  EXPECT_NE(manager_.findConnectionPoint("A"), nullptr);
  EXPECT_EQ(manager_.findConnectionPoint("B"), nullptr);
  EXPECT_NE(manager_.findConnectionPoint("C"), nullptr);
  EXPECT_EQ(static_cast<TestPoint*>(manager_.findConnectionPoint("A"))->starts, 1);
  int deleteNotices = 0;
  // Adds 1 for each message whose body contains paramDelete.
  for (const auto& sent : client_.sent()) deleteNotices += sent.body.find("paramDelete") != std::string::npos;
  EXPECT_EQ(deleteNotices, 2);  // B's device, then B itself
  // An accepted configuration is saved at once.
  EXPECT_TRUE(root_.exists("/zelk/etc/active_connectionPoint/testConnectionPointMgr.json"));
}

TEST_F(ManagerTest, BadConfigurationIsRefusedAndChangesNothing) {
  add(clientPoint("B"));
  // In order: a port of 70000, above the limit of 65535; a point without a name; an object where a
  // list is needed; a server entry without protocol and limits; and a server list that is no list.
  const std::string bad[] = {
      R"({"param":{"connectionPoint":[{"type":"test","name":"x","uniqueID":"A","phy":[{"type":"tcp","port":70000}]}]}})",
      R"({"param":{"connectionPoint":[{"type":"test","uniqueID":"A","phy":[{"type":"tcp"}]}]}})",
      R"({"param":{"connectionPoint":{"type":"test"}}})",
      R"({"param":{"connectionPointManager":{},"tcpServer":[{"enabled":true,"port":1}]}})",
      R"({"param":{"connectionPoint":[],"tcpServer":{"port":1}}})",
  };
  for (const std::string& body : bad) {
    auto responses = handle(VERB_SET, "device", body);
    ASSERT_EQ(responses.size(), 1u) << body;
    EXPECT_EQ(status(*responses[0]), 400) << body;
    EXPECT_NE(jsonToString(responses[0]->getBody()).find("errorMessage"), std::string::npos);
  }
  // The whole body is checked before anything is applied. The last bad body shows why: its empty
  // connectionPoint list is valid by itself and would have removed B before the faulty tcpServer
  // was found.
  EXPECT_NE(manager_.findConnectionPoint("B"), nullptr);
  EXPECT_EQ(manager_.size(), 1u);
  EXPECT_FALSE(root_.exists("/zelk/etc/active_connectionPoint/testConnectionPointMgr.json"));

  // Entries of other managers' types are not this manager's to judge.
  auto responses = handle(VERB_SET, "device",
                          R"({"param":{"connectionPoint":[{"type":"other","bogus":1},)" + pointJSON("B") + "]}}");
  // No response means accepted, as for any good SET, despite the unknown key in the foreign entry.
  EXPECT_TRUE(responses.empty());
}

TEST_F(ManagerTest, GetAnswersEachNamedList) {
  add(clientPoint("c1"));
  manager_.findConnectionPoint("c1")->updateOrAddDevice(DeviceConnectionDetails("c1", "d1", "f", "test", "D"));
  auto responses = handle(VERB_GET, "device", R"({"objectName":["connectionPoint","deviceConnection","x"]})");
  // Three names were asked for, but "x" is no list of the manager and gets no answer.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_NE(param(*responses[0]).find(R"({"connectionPoint":[{"type":"test","name":"N-c1")"), std::string::npos);
  EXPECT_NE(param(*responses[1]).find(R"({"deviceConnection":[{"name":"D","connectionPoint":"c1")"),
            std::string::npos);
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(responses[1]->getBody(), "interface")),
            R"("test.ConnectionPointManager")");

  // With no server point there is nothing to list, so the request counts as not handled.
  handle(VERB_GET, "device", R"({"objectName":["serverConnectionPoint"]})", false);
  add(manager_.makeIncoming("s1", true));
  // The names may also stand inside "param". The answers come in the manager's own order:
  // connectionPointManager is first although it was asked for second.
  responses = handle(VERB_GET, "device", R"({"param":{"objectName":["serverConnectionPoint","connectionPointManager"]}})");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_NE(param(*responses[0]).find(R"("connectionPointManager":[{"type":"test","phy":[],"serverConnectionPoint":[)"),
            std::string::npos);
  EXPECT_NE(param(*responses[1]).find(R"({"serverConnectionPoint":[{"type":"test","name":"N-s1")"),
            std::string::npos);
  handle(VERB_GET, "other", R"({"objectName":["connectionPoint"]})", false);
}

TEST_F(ManagerTest, DelRemovesDevicesAndDeletablePoints) {
  add(clientPoint("p1"));
  add(clientPoint("p2", false));
  manager_.findConnectionPoint("p1")->updateOrAddDevice(DeviceConnectionDetails("p1", "d1", "f", "test", "D"));
  // An objectBase of "label" is not the manager's, and an empty list of names deletes nothing;
  // both leave the message unhandled.
  handle(VERB_DEL, "device", R"({"objectBase":"label","objectName":["d1"]})", false);
  handle(VERB_DEL, "device", R"({"objectName":[]})", false);
  // A plain name deletes a device, while the prefix "connectionPoint." selects a point.
  handle(VERB_DEL, "device", R"({"objectBase":"deviceConnection","objectName":["d1","connectionPoint.p1"]})");
  EXPECT_EQ(manager_.findConnectionPoint("p1"), nullptr);
  // p2 was built with deletable set to false, so nothing is deleted and the message stays
  // unhandled.
  handle(VERB_DEL, "device", R"({"objectName":["connectionPoint.p2"]})", false);  // not deletable
  EXPECT_NE(manager_.findConnectionPoint("p2"), nullptr);
}

TEST_F(ManagerTest, DeviceConnectionsAreAppliedToTheirPoints) {
  ConnectionPoint* point = add(clientPoint("p1"));
  auto responses = handle(VERB_SET, "device",
                          R"({"deviceConnection":[{"type":"test","name":"D","uniqueID":"d1","connectionPoint":"p1"},)"
                          R"({"type":"test","name":"D","uniqueID":"d2","connectionPoint":"nowhere"},)"
                          R"({"type":"test","uniqueID":"d3","connectionPoint":"p1"}]})");
  // Only d1 is applied: d2 names a point that does not exist and d3 has no name. One success is
  // enough for a single 200.
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(status(*responses[0]), 200);
  EXPECT_TRUE(point->hasDevice("d1"));
  EXPECT_EQ(point->deviceCount(), 1u);

  client_.clear();
  // Here deviceConnection is a single object instead of a list, and that is accepted too.
  responses = handle(VERB_UPDATE, "device",
                     R"({"deviceConnection":{"type":"test","name":"E","uniqueID":"d4","connectionPoint":"p1"}})");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(point->hasDevice("d4"));
  EXPECT_EQ(client_.sent().size(), 1u);  // UPDATE announces new devices
  // No entry can be applied, so the message is not handled at all, in contrast to the partial
  // success above.
  handle(VERB_SET, "device", R"({"deviceConnection":[{"type":"test","name":"D","uniqueID":"x","connectionPoint":"none"}]})",
         false);
}

TEST_F(ManagerTest, DevicePathsReachThePointHoldingTheDevice) {
  ConnectionPoint* point = add(clientPoint("p1"));
  // Needed to get as far as the device; a disconnected point answers with a status of its own.
  point->setConnected(true);
  point->updateOrAddDevice(DeviceConnectionDetails("p1", "d1", "f", "test", "D"));
  auto responses = handle(VERB_SET, "device.d1", R"({"param":{"a":"1"}})");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(status(*responses[0]), 404);  // the test device knows no parameter "a"

  // Nothing was ever known under this name, so the message is left alone. The same goes for an
  // empty name.
  handle(VERB_SET, "device.unheard", R"({"param":{"a":"1"}})", false);
  handle(VERB_SET, "device.", R"({"param":{"a":"1"}})", false);
  point->removeDevice("d1");
  // Unlike an unheard name, a removed device is still answered, with 480, so the manager has to
  // remember which names it once held.
  responses = handle(VERB_SET, "device.d1", R"({"param":{"a":"1"}})");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(status(*responses[0]), 480);
}

TEST_F(ManagerTest, ConnectionPointsFileReadsSupportedEntries) {
  root_.write("/db/connectionPoints.json",
              R"({"connectionPoint":[)" + pointJSON("a") + "," + pointJSON("b", true, "other") +
                  R"(,{"name":"no type"},{"type":"test","name":"broken"}]})");
  auto points = manager_.readConnectionPointsFile("/db/connectionPoints.json");
  // Only "a" survives: "b" has another type, the third entry has no type, and "broken" lacks
  // required fields. A bad entry does not spoil the rest of the file.
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0]->getUniqueID(), "a");
  manager_.addConnectionPoints(points);
  EXPECT_NE(manager_.findConnectionPoint("a"), nullptr);

  LogCapture log;
  // A missing file gives an empty list and a log entry, not a failure the caller must handle.
  EXPECT_TRUE(manager_.readConnectionPointsFile("/db/missing.json").empty());
  EXPECT_TRUE(log.contains("Error loading DB connectionPoints"));
}

TEST_F(ManagerTest, UpdatingAKnownPointStartsOrStopsIt) {
  TestPoint* point = static_cast<TestPoint*>(add(clientPoint("p1")));
  EXPECT_EQ(point->starts, 1);
  std::unique_ptr<ConnectionPoint> again = clientPoint("p1");
  // The id is already known, so the existing object is updated and returned, and pointers held
  // elsewhere stay good.
  EXPECT_EQ(manager_.addOrUpdateConnectionPoint(again), point);
  EXPECT_EQ(point->starts, 2);  // enabled and not connected

  auto disabled = std::make_unique<TestPoint>("test", &client_, &manager_);
  disabled->loadFromJSON(parseCJSONPtr(R"({"type":"test","name":"n","uniqueID":"p1","enabled":false,)"
                                       R"("phy":[{"type":"tcp","ipAddress":"127.0.0.1","port":5000,"server":true}]})")
                             .get());
  std::unique_ptr<ConnectionPoint> owned = std::move(disabled);
  EXPECT_EQ(manager_.addOrUpdateConnectionPoint(owned), point);
  // The old point takes over the disabled flag from the new description and is stopped for it.
  EXPECT_FALSE(point->isEnabled());
  EXPECT_GE(point->stops, 1);

  std::unique_ptr<ConnectionPoint> foreign = std::make_unique<TestPoint>("alien", &client_, &manager_);
  EXPECT_EQ(manager_.addConnectionPoint(foreign), Outcome::Unsupported);
  // Like a refused point, one of an unsupported type stays with the caller.
  EXPECT_TRUE(foreign);
}

}  // namespace
