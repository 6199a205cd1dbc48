// The dispatcher as a process: connection limits, time-outs, slow and
// hostile clients, the bus password and the packet log.
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <regex>

#include "common/testing/BusTestKit.h"

using namespace bustest;

TEST(BushubTimeouts, SilentClientsAreDroppedExceptReservedIds) {
  BushubProcess hub({"--login-timeout-ms", "400", "--silence-timeout-ms", "600"});
  RawClient watcher(hub.port());
  watcher.loginOk(2, "watcher");  // reserved: exempt
  watcher.subscribe({"system"});
  RawClient mute(hub.port());      // never logs in
  RawClient reserved(hub.port());
  reserved.loginOk(490, "reserved");
  RawClient ordinary(hub.port());
  ordinary.loginOk(12, "ordinary");

  EXPECT_TRUE(mute.closedByPeer());
  EXPECT_TRUE(ordinary.closedByPeer());
  EXPECT_TRUE(hub.printed("login timeout"));
  EXPECT_TRUE(hub.printed("TolkaServerThread: client ordinary heartbeat timeout"));
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.path == "system" &&
           m.bodyText().find("\"name\":\"ordinary\",\"connID\":12,\"connected\":false") != std::string_view::npos;
  }));
  // The exempt ones outlive the silence of a client that logged in later
  // and was dropped for it.
  RawClient later(hub.port());
  later.loginOk(13, "later");
  EXPECT_TRUE(later.closedByPeer());
  reserved.sendParts("SET", "", 490, 0);
  EXPECT_TRUE(reserved.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK; }));
}

TEST(BushubTimeouts, KeepalivesKeepAClientAlive) {
  BushubProcess hub({"--silence-timeout-ms", "600"});
  RawClient c(hub.port());
  c.loginOk(13, "chatty");
  for (int i = 0; i < 10; ++i) {
    c.sendParts("SET", "", 13, 0);
    ASSERT_TRUE(c.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK; }));
    std::this_thread::sleep_for(150ms);
  }
}

namespace {

// Opens `count` more connections that never log in, in batches the listen
// backlog takes whole, until the dispatcher lists `listedAfter` in all.
void addIdle(BushubProcess& hub, std::vector<std::unique_ptr<RawClient>>& idle, int count, int listedAfter) {
  constexpr int kBatch = 10;
  for (int done = 0; done < count;) {
    const int batch = std::min(kBatch, count - done);
    for (int j = 0; j < batch; ++j) idle.push_back(std::make_unique<RawClient>(hub.port()));
    done += batch;
    ASSERT_TRUE(hub.process().waitForPrinted("Added new connection:[" +
                                             std::to_string(listedAfter - count + done) + "]"));
  }
}

size_t listedConnections(RawClient& asker) {
  const std::string id = asker.newId("connections");
  asker.sendParts("GET", "system", asker.connID(), 0,
                  "{\"id\":\"" + id + "\",\"param\":{\"objectName\":[\"connection\"]}}");
  if (!asker.waitForRsp(id, 200)) return 0;
  size_t n = 0;
  const std::string_view body = asker.last().bodyText();
  for (size_t at = body.find("\"connID\":"); at != std::string_view::npos; at = body.find("\"connID\":", at + 1)) ++n;
  return n;
}

// For a failure message: a sanitizer's report, else the end of a long output.
std::string tail(const std::string& text) {
  const size_t report = text.find("ERROR: AddressSanitizer");
  if (report != std::string::npos) return text.substr(report, 6000);
  return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
}

}  // namespace

TEST(BushubLimits, AtTheCapADaemonStillLogsInInThePlaceOfTheOldestIdleConnection) {
  // The idle ones must not expire on their own while the cap is filled.
  BushubProcess hub({"--login-timeout-ms", "600000"});
  RawClient watcher(hub.port());
  watcher.loginOk(12, "watcher");  // the oldest connection, but logged in
  watcher.subscribe({"system"});
  std::vector<std::unique_ptr<RawClient>> idle;
  addIdle(hub, idle, 199, 200);

  // A daemon restarting now logs in and is served at once.
  RawClient daemon(hub.port());
  daemon.loginOk(3, "protobridge");
  EXPECT_EQ(listedConnections(daemon), 200u);
  EXPECT_TRUE(idle.front()->closedByPeer());
  EXPECT_TRUE(hub.printed("200 connections; closing TLKNative1 from 127.0.0.1, not logged in after"));

  // Each further newcomer closes the next oldest idle connection, never the
  // watcher, which saw every departure and is still served.
  RawClient second(hub.port());
  second.loginOk(13, "second");
  EXPECT_TRUE(idle[1]->closedByPeer());
  EXPECT_EQ(listedConnections(watcher), 200u);
  EXPECT_FALSE(idle[2]->closedByPeer(0ms));
}

TEST(BushubLimits, WhenEveryPlaceIsLoggedInTheNewcomerIsRefused) {
  // The first to log in stays silent until the last has.
  BushubProcess hub({"--silence-timeout-ms", "600000"});
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<RawClient>(hub.port()));
    clients.back()->loginOk(1000 + i, "client" + std::to_string(i));
  }
  RawClient extra(hub.port());
  EXPECT_TRUE(extra.closedByPeer());
  EXPECT_TRUE(hub.printed("Blocking connection from 127.0.0.1"));
  // The listed ones still work.
  EXPECT_EQ(listedConnections(*clients[199]), 200u);
  clients.front().reset();
  ASSERT_TRUE(hub.process().waitForPrinted("~TolkInternalConnection Disconnected. Done"));
  RawClient again(hub.port());
  again.loginOk(15, "again");
}

TEST(BushubLimits, AtTheCapIdleConnectionsThatSendOrLeaveAsNewcomersTakeTheirPlaceCostNothing) {
  // An unfinished pre-login frame far longer than one read keeps an idle
  // connection readable for many passes: the newcomers that take its place
  // arrive while it still has bytes to be read.
  BushubProcess hub({"--login-timeout-ms", "600000", "--prelogin-frame-limit", "1000000"});
  RawClient watcher(hub.port());
  watcher.loginOk(12, "watcher");
  watcher.subscribe({"system"});
  std::vector<std::unique_ptr<RawClient>> first;
  addIdle(hub, first, 199, 200);
  std::deque<std::unique_ptr<RawClient>> idle(std::make_move_iterator(first.begin()),
                                              std::make_move_iterator(first.end()));
  std::vector<std::unique_ptr<RawClient>> loggedIn;
  const std::string unfinished = "900000:" + std::string(256 * 1024, 'z');
  constexpr int kRounds = 40;
  constexpr int kBatch = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The oldest idle ones send; every other round they also hang up.
    std::vector<std::unique_ptr<RawClient>> leaving;
    for (int i = 0; i < kBatch; ++i) {
      leaving.push_back(std::move(idle.front()));
      idle.pop_front();
      leaving.back()->sendRaw(unfinished);
      if (round % 2 == 1) ::shutdown(leaving.back()->fd(), SHUT_WR);
    }
    for (int i = 0; i < kBatch; ++i) idle.push_back(std::make_unique<RawClient>(hub.port()));
    for (auto& c : leaving) ASSERT_TRUE(c->closedByPeer()) << tail(hub.output());
    // The newest logs in and stays: it is never the one to make room.
    loggedIn.push_back(std::move(idle.back()));
    idle.pop_back();
    const std::string login = loggedIn.back()->login(1000 + round, "newcomer" + std::to_string(round));
    ASSERT_TRUE(loggedIn.back()->waitForRsp(login, 200)) << tail(hub.output());
  }
  EXPECT_EQ(listedConnections(watcher), 200u);
  EXPECT_EQ(listedConnections(*loggedIn.front()), 200u);
  EXPECT_FALSE(hub.printed("AddressSanitizer")) << tail(hub.output());
}

TEST(BushubQueues, AStuckSubscriberIsCappedWhileOthersKeepReceiving) {
  // The clients that only read must outlive a slow run.
  BushubProcess hub({"-q", "--silence-timeout-ms", "600000"});
  RawClient stuck(hub.port(), 4096);
  stuck.loginOk(16, "stuck");
  stuck.subscribe({"flood"});
  std::vector<std::unique_ptr<RawClient>> readers;
  const std::vector<std::string> readerNames = {"readerA", "readerB"};
  for (size_t r = 0; r < readerNames.size(); ++r) {
    readers.push_back(std::make_unique<RawClient>(hub.port()));
    readers.back()->loginOk(static_cast<int>(40 + r), readerNames[r]);
    readers.back()->subscribe({"flood"});
  }
  RawClient sender(hub.port());
  sender.loginOk(18, "sender");

  const int total = 40000;
  // The sender stays at most this far ahead of the slower reader, well
  // inside a reader's own queue cap: on a loaded machine the readers may
  // lag, and a lag past the cap would drop their messages too. The stuck one
  // reads nothing, so it still meets its cap.
  const int window = 4000;
  const std::string pad(150, 'x');
  std::atomic<int> got{0};
  std::atomic<bool> quit{false};
  std::thread flood([&] {
    std::string batch;
    for (int i = 0; i < total && !quit; ++i) {
      batch += frameMessage("[\"NOT\", \"flood\", 18, 0, 0]\n{\"id\":\"" + std::to_string(i) + "\",\"p\":\"" +
                            pad + "\"}");
      if (batch.size() > 64 * 1024) {
        sender.sendRaw(batch);
        batch.clear();
        if (!waitUntil([&] { return quit || i + 1 - got < window; })) return;
      }
    }
    sender.sendRaw(batch);
  });
  // Stopped and joined however the checks below end: a failed assertion
  // returns early, and a thread still joinable at its destruction would end
  // the whole test process.
  struct Joiner {
    std::thread& t;
    std::atomic<bool>& quit;
    ~Joiner() {
      quit = true;
      if (t.joinable()) t.join();
    }
  } joiner{flood, quit};
  // Every reader gets every message, in order.
  std::vector<int> counts(readers.size(), 0);
  while (got < total) {
    for (size_t r = 0; r < readers.size(); ++r) {
      if (counts[r] == total) continue;
      auto m = readers[r]->next(20000ms);
      ASSERT_TRUE(m) << readerNames[r] << " stalled after " << counts[r];
      if (m->header.path != "flood") continue;
      ASSERT_EQ(m->getUniqueID(), std::to_string(counts[r])) << readerNames[r];
      ++counts[r];
    }
    got = *std::min_element(counts.begin(), counts.end());
  }
  if (flood.joinable()) flood.join();
  EXPECT_TRUE(hub.printed("Q FULL"));
  // The statistics show the stuck one holding close to, never above, the cap.
  int depth = 0;
  ASSERT_TRUE(waitUntil([&] {
    const std::string stats = hub.root().read("/tmp/dispatcherQStat");
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex("stuck\t\tdepth=(\\d+)"))) return false;
    depth = std::stoi(m[1]);
    return depth > 10000;
  })) << hub.root().read("/tmp/dispatcherQStat");
  EXPECT_LE(depth, 15000);
  // The stuck one's drops are its own.
  const std::string stats = hub.root().read("/tmp/dispatcherQStat");
  for (const std::string& name : readerNames) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stats, m, std::regex(name + "\t\tdepth=\\d+\ttotal=\\d+\tdropped=(\\d+)")))
        << stats;
    EXPECT_EQ(m[1], "0") << name;
  }
  struct stat st;
  ASSERT_EQ(lstat(hub.root().path("/tmp/dispatcherQStat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Once it reads, the stuck one gets what fitted, in order, starting with
  // the first; what arrived while its queue was full is missing.
  // Its end is a marker on the same path: one sent while the queue is still
  // full is dropped like the flood, so another follows as it drains, and the
  // first to arrive comes after everything queued before it.
  int seen = 0;
  int previous = -1;
  int markers = 0;
  auto sendMarker = [&] {
    sender.sendParts("NOT", "flood", 18, 0, "{\"id\":\"end-" + std::to_string(markers++) + "\"}");
  };
  sendMarker();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (true) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "no end marker after " << seen;
    auto m = stuck.next(1000ms);
    if (!m) {
      sendMarker();
      continue;
    }
    if (m->header.path != "flood") continue;
    if (m->getUniqueID().rfind("end-", 0) == 0) break;
    if (seen % 1000 == 999) sendMarker();
    const int id = std::stoi(m->getUniqueID());
    ASSERT_GT(id, previous);
    if (previous < 0) {
      EXPECT_EQ(id, 0);
    }
    previous = id;
    ++seen;
  }
  EXPECT_GE(seen, 15000);
  EXPECT_LT(seen, total);
}

TEST(BushubQueues, ABurstReachesEveryReceiverWholeAndInOrder) {
  BushubProcess hub;
  // A receiver with a small socket that reads only once the whole burst has
  // been routed: its socket fills within the first reads of the burst, and
  // the rest waits in its queue behind what went out.
  RawClient late(hub.port(), 4096);
  late.loginOk(41, "late");
  late.subscribe({"burst"});
  std::vector<std::unique_ptr<RawClient>> eager;
  for (int i = 0; i < 2; ++i) {
    eager.push_back(std::make_unique<RawClient>(hub.port()));
    eager.back()->loginOk(42 + i, "eager" + std::to_string(i));
    eager.back()->subscribe({"burst"});
  }
  RawClient sender(hub.port());
  sender.loginOk(44, "sender");

  // About 3 MB in writes of six messages: the dispatcher reads many
  // messages at a time, and frames straddle its reads when it falls behind.
  const int total = 3000;
  auto body = [](int i) {
    return "{\"id\":\"" + std::to_string(i) + "\",\"p\":\"" + std::string(900 + (i % 13) * 37, 'b') + "\"}";
  };
  std::vector<std::string> writes;
  for (int i = 0; i < total; ++i) {
    if (i % 6 == 0) writes.emplace_back();
    writes.back() += frameMessage("[\"NOT\", \"burst\", 44, 0, 0]\n" + body(i));
  }

  // Every message once, whole, in order; the first fault found, or "".
  auto readAll = [&](RawClient& client) -> std::string {
    int next = 0;
    while (next < total) {
      auto m = client.next(kWait);
      if (!m) return "nothing after " + std::to_string(next);
      if (m->header.path != "burst") continue;
      if (m->getUniqueID() != std::to_string(next)) return "got " + m->getUniqueID() + " for " + std::to_string(next);
      if (m->bodyText() != body(next)) return "message " + std::to_string(next) + " is not whole";
      ++next;
    }
    return "";
  };
  std::vector<std::string> faults(eager.size());
  std::vector<std::thread> reading;
  for (size_t i = 0; i < eager.size(); ++i) reading.emplace_back([&, i] { faults[i] = readAll(*eager[i]); });
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (auto& t : threads) t.join();
    }
  } joiner{reading};
  for (const std::string& bytes : writes) ASSERT_TRUE(sender.sendRaw(bytes));
  // A keepalive round trip: the burst has been routed.
  sender.sendParts("SET", "", 44, 0);
  ASSERT_TRUE(sender.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK; }));
  EXPECT_EQ(readAll(late), "");
  for (auto& t : reading) t.join();
  reading.clear();
  for (size_t i = 0; i < faults.size(); ++i) EXPECT_EQ(faults[i], "") << "eager" << i;
}

TEST(BushubQueues, MemoryStaysBoundedUnderAStuckSubscriber) {
  BushubProcess hub({"--silence-timeout-ms", "600000"});
  RawClient stuck(hub.port(), 4096);
  stuck.loginOk(16, "stuck");
  stuck.subscribe({"flood"});
  RawClient sender(hub.port());
  sender.loginOk(18, "sender");
  const std::string body = "{\"id\":\"m\",\"p\":\"" + std::string(4000, 'y') + "\"}";
  const std::string frame = frameMessage("[\"NOT\", \"flood\", 18, 0, 0]\n" + body);
  auto sendMany = [&](int n) {
    std::string batch;
    for (int i = 0; i < n; ++i) {
      batch += frame;
      if (batch.size() > 256 * 1024) {
        sender.sendRaw(batch);
        batch.clear();
      }
    }
    sender.sendRaw(batch);
    // A keepalive round trip: everything before it has been routed.
    sender.sendParts("SET", "", 18, 0);
    ASSERT_TRUE(sender.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK; }, 20000ms));
  };
  // 240 MB through a client that reads nothing: at most 15,000 frames of
  // ~4 kB (~60 MB) stay queued, beside a bounded packet-log queue.
  for (int round = 0; round < 3; ++round) sendMany(20000);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine keeps freed memory resident; only the
  // delivery above is checked there.
  GTEST_SKIP() << "resident size is not meaningful under AddressSanitizer";
#endif
  EXPECT_LT(hub.rssKb(), 160 * 1024);
}

TEST(BushubBadInput, GarbageOversizedAndHalfFramesCostOnlyTheirConnection) {
  BushubProcess hub;
  RawClient good(hub.port());
  good.loginOk(19, "good");
  good.subscribe({"route"});
  RawClient sender(hub.port());
  sender.loginOk(22, "sender");

  const std::vector<std::string> attacks = {
      std::string(5000, '\x01'),
      "99999999999999999999:" + std::string(100, 'z'),
      "20000001:abc",
      "5:ab;",                                    // no header line
      "12:[\"SET\", 1]\n;",                       // not a header
      "30:[\"SET\", \"route\", -5, 0, 0]\n{}xxxxx;",  // negative source
      "1000:[\"SET\", \"route\", 1, 0, 0]\n{",     // half a frame, then gone
  };
  for (const auto& bytes : attacks) {
    RawClient bad(hub.port());
    bad.loginOk(23, "bad");
    bad.sendRaw(bytes);
    sender.sendParts("SET", "route", 22, 0);
    ASSERT_TRUE(good.waitFor([](TolkInternalMessage& m) { return m.header.path == "route"; })) << bytes.substr(0, 40);
  }
  // A half frame that then completes is still read.
  RawClient split(hub.port());
  split.loginOk(24, "split");
  const std::string frame = frameMessage("[\"SET\", \"route\", 24, 0, 0]\n{\"id\":\"split\"}");
  split.sendRaw(frame.substr(0, 10));
  std::this_thread::sleep_for(50ms);
  split.sendRaw(frame.substr(10));
  ASSERT_TRUE(good.waitFor([](TolkInternalMessage& m) { return m.getUniqueID() == "split"; }));
  EXPECT_TRUE(hub.printed("exceeds max header size"));
}

TEST(BushubSecurity, ConfiguredPasswordIsRequired) {
  zorvix::testkit::ScratchRoot files;
  files.write("/etc/buspw", "s3cret\n");
  BushubProcess hub({"--password-file", files.path("/etc/buspw")});
  struct Case {
    std::string password;
    bool ok;
  };
  for (const Case& c : {Case{"", false}, Case{"wrong", false}, Case{"s3cre", false}, Case{"s3cret", true}}) {
    SCOPED_TRACE(c.password);
    RawClient client(hub.port());
    client.login(25, "pw", c.password);
    ASSERT_TRUE(client.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_RSP; }));
    EXPECT_EQ(isRsp(client.last(), 200), c.ok);
    EXPECT_EQ(isRsp(client.last(), 403), !c.ok);
  }
}

TEST(BushubSecurity, ReloginPasswordIsRedactedInThePacketLog) {
  BushubProcess hub;
  RawClient c(hub.port());
  c.loginOk(26, "relogin", "first-secret");
  c.loginOk(26, "relogin", "second-secret");
  c.sendParts("SET", "route", 26, 0, R"({"id":"marker"})");
  ASSERT_TRUE(waitUntil([&] {
    return readHostFile(hub.root().path("/tmp/tlk_packets0.log")).find("marker") != std::string::npos;
  }));
  const std::string log = readHostFile(hub.root().path("/tmp/tlk_packets0.log"));
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_NE(log.find("\"password\":\"*****\""), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(hub.root().path("/tmp/tlk_packets0.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(BushubPacketLog, RotatesOverSixFiles) {
  BushubProcess hub({"--packet-log-size", "20000"});
  RawClient c(hub.port());
  c.loginOk(27, "logger");
  const std::string pad(900, 'q');
  for (int i = 0; i < 300; ++i) {
    c.sendParts("SET", "route", 27, 0, "{\"id\":\"n" + std::to_string(i) + "\",\"p\":\"" + pad + "\"}");
  }
  ASSERT_TRUE(waitUntil([&] {
    return readHostFile(hub.root().path("/tmp/tlk_packets0.log")).find("\"n299\"") != std::string::npos;
  }));
  for (int n = 0; n <= 5; ++n) {
    struct stat st;
    ASSERT_EQ(stat(hub.root().path("/tmp/tlk_packets" + std::to_string(n) + ".log").c_str(), &st), 0) << n;
    EXPECT_LE(st.st_size, 20000 + 1100);
  }
  EXPECT_FALSE(hub.root().exists("/tmp/tlk_packets6.log"));
  EXPECT_EQ(readHostFile(hub.root().path("/tmp/tlk_packets5.log")).find("\"n0\""), std::string::npos);
}

TEST(BushubEntry, ProfileModeEndsAtTheFirstHangUp) {
  BushubProcess hub({"-p"});
  EXPECT_TRUE(hub.printed("*****PROFILE MODE ENABLED. WILL SELF DESTRUCT*******"));
  {
    RawClient c(hub.port());
    c.loginOk(28, "once");
  }
  EXPECT_EQ(hub.waitExit(5000ms), 0);
}

TEST(BushubEntry, StopsCleanlyOnSigterm) {
  BushubProcess hub;
  RawClient c(hub.port());
  c.loginOk(29, "x");
  EXPECT_EQ(hub.stop(), 0);
}
