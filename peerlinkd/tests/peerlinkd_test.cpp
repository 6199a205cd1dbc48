// peerlinkd as a process between two dispatchers: the local frame's and a
// remote frame's, both on loopback. The remote frame is addressed as
// 127.0.0.2 (also this host), since 127.0.0.1 is this frame and never linked.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/BusTestKit.h"

using namespace bustest;

namespace {

constexpr const char* kDatabases = "/zelk/app/tolka/node/userdata/databases/";

// peerlinkd at the local dispatcher; ready once it has said who it is.
class PeerlinkdProcess : public zorvix::testkit::ProgramProcess {
 public:
  PeerlinkdProcess(const zorvix::testkit::ScratchRoot& root, int localPort, std::vector<std::string> args,
                   const std::string& ready = "Zorvix Remote Interface")
      : ProgramProcess(root, "peerlinkd/peerlinkd", arguments(localPort, std::move(args)), ready) {}

 private:
  static std::vector<std::string> arguments(int localPort, std::vector<std::string> args) {
    std::vector<std::string> argv{"--bus-port", std::to_string(localPort), "--bus-host", "127.0.0.1",
                                  "--reconnect-ms", "50"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

// The name peerlinkd logs in with at this frame's dispatcher, and the last
// path of its subscription list: once that is in force, all of it is. A peer
// link logs in at the remote frame with the connection point's name.
constexpr const char* kLocalName = "zorvixRemote";
constexpr const char* kLastLocalPath = "hvki.system";
constexpr const char* kLastPeerPath = "hvki.system";

// The active database "db1" with these connection points.
void writeDatabase(const zorvix::testkit::ScratchRoot& root, const std::string& points) {
  root.write(std::string(kDatabases) + "activeDatabase.json", "db1\n");
  root.write(std::string(kDatabases) + "db1/connectionPoints.json", "{\"connectionPoint\":[" + points + "]}");
}

std::string remotePoint(const std::string& uniqueID, const std::string& address, int port) {
  return "{\"type\":\"zorvix\",\"name\":\"" + uniqueID + "\",\"uniqueID\":\"" + uniqueID +
         "\",\"phy\":[{\"type\":\"tcp\",\"ipAddress\":\"" + address + "\",\"port\":" + std::to_string(port) + "}]}";
}

// The connIDs logged in at a dispatcher, as it lists them.
std::string connections(RawClient& client) {
  client.sendParts("GET", "system", 0, 0, "{\"id\":\"c\",\"param\":{\"objectName\":[\"connection\"]}}");
  if (!client.waitFor([](TolkInternalMessage& m) {
        return m.header.verb == VERB_RSP && m.bodyText().find("\"connection\"") != std::string_view::npos;
      })) {
    return "";
  }
  return std::string(client.last().bodyText());
}

bool hasConnID(RawClient& client, int connID) {
  return connections(client).find("\"connID\":" + std::to_string(connID) + ",") != std::string::npos;
}

void setMasterState(RawClient& statewarden, const char* state) {
  statewarden.sendParts("SET", "system", 6, 101,
                        std::string("{\"id\":\"ms-") + state + "\",\"param\":{\"hvkMasterState\":\"" + state + "\"}}");
}

TEST(Peerlinkd, IdlesInStandbyThenRelaysBetweenTheFramesWhileActive) {
  BushubProcess remote;
  BushubProcess local;
  writeDatabase(local.root(), remotePoint("r1", "127.0.0.2", remote.port()));
  RawClient onRemote(remote.port());
  onRemote.loginOk(100, "remoteRouter");
  onRemote.subscribe({"route", "system", "db"}, true);
  RawClient onLocal(local.port());
  onLocal.loginOk(490, "web");
  onLocal.subscribe({"route", "db"}, true);
  RawClient statewarden(local.port());
  statewarden.loginOk(6, "statewarden");
  statewarden.subscribe({"system"});

  PeerlinkdProcess peerlinkd(local.root(), local.port(), {"-m"});
  ASSERT_TRUE(local.waitForSubscription(kLocalName, kLastLocalPath));
  EXPECT_FALSE(hasConnID(onRemote, 10000));  // standby: no link

  setMasterState(statewarden, "active");
  ASSERT_TRUE(statewarden.waitFor([](TolkInternalMessage& m) { return isRsp(m, 200); }, kWait));
  ASSERT_TRUE(waitUntil([&] { return hasConnID(onRemote, 10000); }, kWait));
  ASSERT_TRUE(remote.waitForSubscription("r1", kLastPeerPath));
  // The link's coming up asks this frame for its database lists and route status.
  EXPECT_TRUE(onLocal.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_GET && m.header.path == "db" && m.header.src == 101 &&
           m.bodyText().find("logicalSources") != std::string_view::npos;
  }));
  EXPECT_TRUE(onLocal.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_CMD && m.header.path == "route" && m.header.src == 101 &&
           m.bodyText().find("\"stat\"") != std::string_view::npos;
  }));

  // Remote to local: the route controller's traffic passes, a change of this
  // frame's connection points does not.
  onRemote.sendParts("NOT", "route", 100, 0, "{\"id\":\"rn1\",\"v\":1}");
  onRemote.sendParts("SET", "device", 100, 0, "{\"id\":\"rs1\",\"param\":{\"x\":1}}");
  ASSERT_TRUE(onLocal.waitFor([](TolkInternalMessage& m) { return m.getUniqueID() == "rn1"; }));
  EXPECT_EQ(onLocal.last().header.src, 101);
  EXPECT_TRUE(peerlinkd.waitForPrinted("(rule:isConnectionPointConfig)"));

  // Local to remote: system messages only from the web application to 100.
  onLocal.sendParts("NOT", "route", 490, 0, "{\"id\":\"ln1\"}");
  onLocal.sendParts("SET", "system", 490, 100, "{\"id\":\"ls1\",\"param\":{\"y\":1}}");
  onLocal.sendParts("SET", "system", 490, 101, "{\"id\":\"ls2\",\"param\":{\"y\":2}}");
  // peerlinkd hands on one frame's messages in order: by this route NOT,
  // everything before it has been passed or held back.
  onLocal.sendParts("NOT", "route", 490, 0, "{\"id\":\"ln-last\"}");
  std::vector<std::string> arrived;
  for (auto& m : onRemote.untilId("ln-last")) arrived.push_back(m.getUniqueID());
  EXPECT_NE(std::find(arrived.begin(), arrived.end(), "ln1"), arrived.end());
  EXPECT_NE(std::find(arrived.begin(), arrived.end(), "ls1"), arrived.end());
  EXPECT_EQ(std::find(arrived.begin(), arrived.end(), "ls2"), arrived.end());
  EXPECT_TRUE(peerlinkd.printed("Passed System Message:"));
  EXPECT_TRUE(peerlinkd.printed("(rule:isSystemMessage)"));

  // Standby again: the link goes.
  setMasterState(statewarden, "standby");
  EXPECT_TRUE(waitUntil([&] { return !hasConnID(onRemote, 10000); }, kWait));
}

TEST(Peerlinkd, ThisFrameIsNeverARemoteFrameAndRemoteFramesAreListedAsIncoming) {
  BushubProcess remote;
  BushubProcess local;
  writeDatabase(local.root(), remotePoint("self", "127.0.0.1", local.port()) + "," +
                                  remotePoint("r1", "127.0.0.2", remote.port()));
  zorvix::testkit::makeDirs(local.root().path("/tmp/connections"));
  RawClient onRemote(remote.port());
  onRemote.loginOk(100, "remoteRouter");
  RawClient onLocal(local.port());
  onLocal.loginOk(490, "web");

  PeerlinkdProcess peerlinkd(local.root(), local.port(), {});
  ASSERT_TRUE(waitUntil([&] { return hasConnID(onRemote, 10000); }, kWait));
  // The points are started in their order: by the time the second one's
  // link is in force, a link to the first would have logged in too.
  ASSERT_TRUE(remote.waitForSubscription("r1", kLastPeerPath));
  ASSERT_TRUE(local.waitForSubscription(kLocalName, kLastLocalPath));
  // Only peerlinkd itself is at this frame's dispatcher; no link back to it.
  EXPECT_TRUE(hasConnID(onLocal, 101));
  EXPECT_FALSE(hasConnID(onLocal, 10000));

  const std::string incoming = "/tmp/connections/zorvixIncomingClientConnections.json";
  ASSERT_TRUE(waitUntil([&] { return local.root().exists(incoming); }, kWait));
  const std::string text = local.root().read(incoming);
  EXPECT_NE(text.find("\"uniqueID\":\"r1\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"uniqueID\":\"self\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"type\":\"zorvix\""), std::string::npos) << text;
}

// The route and tally traffic is of use to peerlinkd only to relay it: a
// frame with no remote frame to link to does not send it to peerlinkd, one
// with a remote frame does from before the link is up.
TEST(Peerlinkd, AsksForTheRouteAndTallyTrafficOnlyWithARemoteFrame) {
  for (const bool withRemote : {false, true}) {
    SCOPED_TRACE(withRemote ? "a remote frame" : "only this frame");
    BushubProcess remote;
    BushubProcess local;
    std::string points = remotePoint("self", "127.0.0.1", local.port());
    if (withRemote) points += "," + remotePoint("r1", "127.0.0.2", remote.port());
    writeDatabase(local.root(), points);
    PeerlinkdProcess peerlinkd(local.root(), local.port(), {});
    // An active controller loads the database before it connects: the list
    // it subscribes with at its login is the whole of it.
    ASSERT_TRUE(local.waitForSubscription(kLocalName, kLastLocalPath));
    if (withRemote) {
      EXPECT_TRUE(local.waitForSubscription(kLocalName, "route"));
      EXPECT_TRUE(local.waitForSubscription(kLocalName, "tally"));
    } else {
      EXPECT_EQ(local.subscriptionsTaken(kLocalName, "route"), 0u);
      EXPECT_EQ(local.subscriptionsTaken(kLocalName, "tally"), 0u);
    }
  }
}

TEST(Peerlinkd, GivesEachDispatcherItsOwnPassword) {
  zorvix::testkit::ScratchRoot files;
  files.write("/etc/localpw", "l0cal\n");
  files.write("/etc/remotepw", "rem0te\n");
  BushubProcess remote({"--password-file", files.path("/etc/remotepw")});
  BushubProcess local({"--password-file", files.path("/etc/localpw")});
  writeDatabase(local.root(), remotePoint("r1", "127.0.0.2", remote.port()));
  RawClient onRemote(remote.port());
  onRemote.loginOk(100, "remoteRouter", "rem0te");
  onRemote.subscribe({"route"}, true);
  RawClient onLocal(local.port());
  onLocal.loginOk(490, "web", "l0cal");
  onLocal.subscribe({"route"}, true);

  PeerlinkdProcess peerlinkd(local.root(), local.port(),
                             {"--password-file", files.path("/etc/localpw"), "--peer-password-file",
                              files.path("/etc/remotepw")});
  ASSERT_TRUE(local.waitForSubscription(kLocalName, kLastLocalPath)) << local.output();
  // The NOT below is lost unless the link's subscription is in force.
  ASSERT_TRUE(remote.waitForSubscription("r1", kLastPeerPath)) << remote.output();
  onRemote.sendParts("NOT", "route", 100, 0, "{\"id\":\"rn1\",\"v\":1}");
  ASSERT_TRUE(onLocal.waitFor([](TolkInternalMessage& m) { return m.getUniqueID() == "rn1"; }));
  for (const std::string& text : {peerlinkd.output(), local.output(), remote.output()}) {
    EXPECT_EQ(text.find("l0cal"), std::string::npos);
    EXPECT_EQ(text.find("rem0te"), std::string::npos);
  }
}

TEST(Peerlinkd, BadSettingsStopTheStartWithOneLine) {
  BushubProcess local;
  const std::string missing = local.root().path("/nothing");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--peer-password-file", missing}, "peerlinkd: --peer-password-file: cannot read a password from " + missing},
      {{"--password-file", missing}, "peerlinkd: --password-file: cannot read a password from " + missing},
      {{"--bus-port", "abc"}, "peerlinkd: --bus-port: 'abc' is not a port from 1 to 65535"},
      {{"--reconnect-ms", "-5"}, "peerlinkd: --reconnect-ms: '-5' is not a number of milliseconds from 1 to 86400000"},
  };
  for (const auto& c : cases) {
    PeerlinkdProcess peerlinkd(local.root(), local.port(), c.args, "peerlinkd: --");
    EXPECT_EQ(peerlinkd.waitExit(), 1);
    EXPECT_EQ(peerlinkd.output(), c.line + "\n");
  }
}

}  // namespace
