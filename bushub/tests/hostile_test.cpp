// The dispatcher as a process under careless and hostile clients: each of
// them costs only its own connection (its drops, its closure, a log line at
// most once a second), while well-behaved clients go on as before.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"

using namespace bustest;

namespace {

size_t count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

std::string routeFrame(int src, const std::string& id, size_t padding = 0) {
  return frameMessage("[\"SET\", \"route\", " + std::to_string(src) + ", 0, 0]\n{\"id\":\"" + id + "\",\"p\":\"" +
                      std::string(padding, 'p') + "\"}");
}

bool hasId(TolkInternalMessage& m, const std::string& id) { return m.getUniqueID() == id; }

TEST(BushubHostile, IdleUnauthenticatedConnectionsAreSkippedWithOneLineEach) {
  BushubProcess hub;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(hub.port()));
  ASSERT_TRUE(waitUntil([&] { return hub.printed("Added new connection:[20]"); }));
  RawClient reader(hub.port());
  reader.loginOk(30, "reader");
  reader.subscribe({"route"});
  RawClient sender(hub.port());
  sender.loginOk(31, "sender");
  for (int i = 0; i < 50; ++i) sender.sendRaw(routeFrame(31, "m" + std::to_string(i)));
  ASSERT_TRUE(reader.waitFor([](TolkInternalMessage& m) { return hasId(m, "m49"); }));
  // Every idle connection was passed over by the logins' announcements and
  // the 50 messages, and named once.
  EXPECT_EQ(count(hub.output(), "Not authenticated."), 20u);
}

TEST(BushubHostile, GarbageIsLoggedOnceThenCountedAndALongRunCloses) {
  BushubProcess hub({"--unparseable-limit", "20000"});
  RawClient reader(hub.port());
  reader.loginOk(32, "reader");
  reader.subscribe({"route"});
  for (bool loggedIn : {true, false}) {
    SCOPED_TRACE(loggedIn ? "logged in" : "not logged in");
    const size_t linesBefore = count(hub.output(), "invalid header length");
    RawClient noisy(hub.port());
    if (loggedIn) noisy.loginOk(33, "noisy");
    std::string junk;
    while (junk.size() < 15000) junk += "x:";  // 7,500 frames of no length
    noisy.sendRaw(junk);
    // A good message ends the run; what came before it was logged once.
    if (loggedIn) {
      noisy.sendRaw(routeFrame(33, "after-junk"));
      ASSERT_TRUE(reader.waitFor([](TolkInternalMessage& m) { return hasId(m, "after-junk"); }));
    } else {
      noisy.sendParts("GET", "route", 0, 0);
      ASSERT_TRUE(noisy.waitFor([](TolkInternalMessage& m) { return isRsp(m, 403); }));
    }
    EXPECT_EQ(count(hub.output(), "invalid header length"), linesBefore + 1);

    // Another 15,000 bytes would have been allowed; 25,000 in a row close it.
    noisy.sendRaw(junk + junk.substr(0, 10000));
    EXPECT_TRUE(noisy.closedByPeer(5000ms));
    EXPECT_TRUE(waitUntil([&] { return hub.printed("bytes in a row that make no message; closing"); }));
    EXPECT_EQ(count(hub.output(), "invalid header length"), linesBefore + 1);
    EXPECT_TRUE(waitUntil([&] { return hub.printed("more unparseable frames from"); }));
  }
  // The others go on.
  RawClient sender(hub.port());
  sender.loginOk(34, "sender");
  sender.sendRaw(routeFrame(34, "still-routed"));
  EXPECT_TRUE(reader.waitFor([](TolkInternalMessage& m) { return hasId(m, "still-routed"); }));
}

TEST(BushubHostile, LargeFramesAreRefusedBeforeTheLoginOnly) {
  BushubProcess hub;
  RawClient reader(hub.port());
  reader.loginOk(35, "reader");
  reader.subscribe({"route"});

  // A hundred claims of a 20 MB frame before any login: each is closed at
  // its header and none costs a buffer.
  std::vector<std::unique_ptr<RawClient>> claims;
  for (int i = 0; i < 100; ++i) {
    claims.push_back(std::make_unique<RawClient>(hub.port()));
    claims.back()->sendRaw("19999999:" + std::string(30000, 'z'));
  }
  for (auto& c : claims) EXPECT_TRUE(c->closedByPeer(10000ms));
  EXPECT_TRUE(hub.printed("bytes before its login; closing"));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(hub.rssKb(), 100 * 1024);
#endif

  // After the login the full limit stands, also for a frame that arrives in
  // the same write as the login itself.
  RawClient big(hub.port());
  const std::string login = frameMessage(
      "[\"SET\", \"system.connection\", 36, 0, 0]\n{\"id\":\"login\",\"param\":{\"login\":{\"connID\":36}}}");
  big.sendRaw(login + routeFrame(36, "big", 200000));
  ASSERT_TRUE(reader.waitFor([](TolkInternalMessage& m) { return hasId(m, "big"); }));
  EXPECT_GT(reader.last().bodyText().size(), 200000u);
}

TEST(BushubHostile, ABurstOfConnectsIsAdmittedAtOnceTheOldestIdleMakingRoom) {
  BushubProcess hub({"--login-timeout-ms", "600000"});
  std::vector<std::unique_ptr<RawClient>> burst;
  for (int i = 0; i < 250; ++i) burst.push_back(std::make_unique<RawClient>(hub.port()));
  // Past the cap of 200 each newcomer closes the oldest connection that has
  // not logged in: the first 50 are closed, the last 200 greeted.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(burst[i]->closedByPeer(10000ms)) << i;
  for (int i = 50; i < 250; ++i) {
    auto welcome = burst[i]->next(10000ms);
    ASSERT_TRUE(welcome) << i;
    EXPECT_NE(welcome->bodyText().find("\"welcome\""), std::string_view::npos);
  }
  RawClient daemon(hub.port());
  daemon.loginOk(3, "daemon");
  EXPECT_TRUE(burst[50]->closedByPeer(10000ms));
  for (int i = 51; i < 250; ++i) EXPECT_FALSE(burst[i]->closedByPeer(0ms)) << i;
}

TEST(BushubHostile, AStalledSubscriberOfLargeMessagesIsCappedInBytes) {
  // The byte cap at its floor, one largest frame (about 20 MB). The clients
  // that only read must outlive a slow run.
  BushubProcess hub({"-q", "--send-queue-bytes", "1", "--silence-timeout-ms", "600000"});
  RawClient stalled(hub.port(), 4096);
  stalled.loginOk(37, "stalled");
  stalled.subscribe({"route"});
  RawClient reader(hub.port());
  reader.loginOk(38, "reader");
  reader.subscribe({"route"});
  RawClient sender(hub.port());
  sender.loginOk(39, "sender");

  // 800 messages of 64 kB (51 MB) in rounds the reader keeps up with; far
  // below the 15,000-message cap, so only the byte cap holds the stalled
  // one back.
  const int rounds = 16;
  const int perRound = 50;
  for (int r = 0; r < rounds; ++r) {
    std::string batch;
    for (int i = 0; i < perRound; ++i) batch += routeFrame(39, std::to_string(r * perRound + i), 64000);
    sender.sendRaw(batch);
    for (int i = 0; i < perRound; ++i) {
      const std::string id = std::to_string(r * perRound + i);
      ASSERT_TRUE(reader.waitFor([&](TolkInternalMessage& m) { return m.header.path == "route"; }, 30000ms))
          << "reader stalled before " << id;
      ASSERT_EQ(reader.last().getUniqueID(), id);
    }
  }
  EXPECT_TRUE(hub.printed("Q FULL by bytes"));
  size_t dropped = 0;
  size_t droppedBytes = 0;
  ASSERT_TRUE(waitUntil([&] {
    const std::string stats = hub.root().read("/tmp/dispatcherQStat");
    std::smatch m;
    if (!std::regex_search(stats, m,
                           std::regex("stalled\t\tdepth=\\d+\ttotal=\\d+\tdropped=(\\d+)\tdroppedBytes=(\\d+)"))) {
      return false;
    }
    dropped = std::stoul(m[1]);
    droppedBytes = std::stoul(m[2]);
    return dropped > 0;
  }, 10000ms)) << hub.root().read("/tmp/dispatcherQStat");
  EXPECT_GE(droppedBytes, dropped * 64000);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(hub.rssKb(), 150 * 1024);
#endif
  // What it holds comes out in order once it reads.
  int previous = -1;
  int seen = 0;
  while (auto m = stalled.next(1000ms)) {
    if (m->header.path != "route") continue;
    const int id = std::stoi(m->getUniqueID());
    ASSERT_GT(id, previous);
    previous = id;
    ++seen;
  }
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, rounds * perRound);
}

}  // namespace
