// The asynchronous client's stream parser, TCP client and task service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/AsyncTaskService.h"
#include "common/async/NetStringStreamParser.h"
#include "common/async/TCPClientImplAsio.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/testing/LoopThread.h"
#include "common/testing/TestDispatcher.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using qmx::NetStringStreamParser;
using qmx::TCPClientImplAsio;
using zorvix::testkit::TestDispatcher;
using zorvix::testkit::waitUntil;

using zorvix::testkit::LoopThread;

namespace {

std::vector<std::string> feedAll(const std::vector<std::string>& chunks) {
  NetStringStreamParser parser;
  std::vector<std::string> frames;
  parser.setFrameCallback([&](std::vector<char>&& f) {
    EXPECT_FALSE(f.empty());
    EXPECT_EQ(f.back(), '\0');
    frames.emplace_back(f.data(), f.size() - 1);
  });
  for (const auto& c : chunks) parser.feed(c.data(), c.size());
  return frames;
}

}  // namespace

TEST(NetStringStreamParser, CutsFramesFromAnyChunking) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases = {
      {"two frames in one chunk", {"3:abc;2:de;"}, {"abc", "de"}},
      {"split after the digits, inside the text and before ';'", {"5", ":he", "llo", ";"}, {"hello"}},
      {"byte by byte", {"1", "1", ":", "x", ";"}, {}},  // length 11, only 1 byte of text so far
      {"length 0 is no frame", {"0:;3:abc;"}, {"abc"}},
      {"bad footer drops only that frame", {"3:abc!3:def;"}, {"def"}},
      {"stray bytes before a length are harmless", {"xy3:abc;"}, {"abc"}},
      {"a header longer than 15 characters is discarded", {"1234567890123456", "3:abc;"}, {"abc"}},
      {"too long a length resynchronises", {"20000001:3:abc;"}, {"abc"}},
      {"a 20000000-byte frame is allowed", {"20000000:"}, {}},
      {"text may hold ':' and ';'", {"5:a:;b;;"}, {"a:;b;"}},
      {"empty and null input are ignored", {""}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feedAll(c.chunks), c.frames) << c.what;
  }
}

TEST(NetStringStreamParser, FollowingFramesSurviveATruncatedOne) {
  // The first frame claims one byte less than it carries: its footer check
  // fails, and the stream must still deliver everything after it.
  const auto frames = feedAll({"3:abcd;", "5:hello;", "5:world;"});
  EXPECT_EQ(frames, (std::vector<std::string>{"hello", "world"}));
}

TEST(NetStringStreamParser, ResetDropsThePartialFrame) {
  NetStringStreamParser parser;
  std::vector<std::string> frames;
  parser.setFrameCallback([&](std::vector<char>&& f) { frames.emplace_back(f.data(), f.size() - 1); });
  parser.feed("10:abc", 6);
  parser.reset();
  parser.feed("2:ok;", 5);
  EXPECT_EQ(frames, std::vector<std::string>{"ok"});
  parser.feed(static_cast<const uint8_t*>(nullptr), 4);
}

TEST(NetStringStreamParser, FrameGivesThreePieces) {
  EXPECT_EQ(NetStringStreamParser::frame("hello"), (std::vector<std::string>{"5:", "hello", ";"}));
}

// ---- TCP client --------------------------------------------------------------

namespace {

// Runs an io_context on a thread of its own for the life of the object.

std::shared_ptr<TCPClientImplAsio> makeClient(asio::io_context& io, int port) {
  auto client = std::make_shared<TCPClientImplAsio>(io, "127.0.0.1", port);
  client->setName("test");
  client->setReconnectPeriod(20ms);
  return client;
}

// The frame of a NOT on `path`, as the bus client writes it.
TCPClientImplAsio::Buffers messageFrame(const std::string& path) {
  return NetStringStreamParser::frame(TolkInternalMessage(VERB_NOT, path).toString());
}

}  // namespace

TEST(TCPClientImplAsio, RetriesUntilTheServerListensAndReportsADrop) {
  TestDispatcher server(TestDispatcher::Start::Bound);  // refuses at first
  LoopThread loop;
  auto client = makeClient(loop.io, server.port());
  std::atomic<int> connects{0}, failures{0};
  std::vector<std::string> closes;
  std::mutex closesMutex;
  client->setConnectResultCallback([&](const std::error_code& ec) {
    (ec ? failures : connects)++;
    return ec;
  });
  client->setClosedCallback([&](const std::string& reason) {
    std::lock_guard<std::mutex> lock(closesMutex);
    closes.push_back(reason);
  });
  client->setReconnectPeriod(1ms);
  loop.call([&] { client->connect(); });

  // A dispatcher that is down for long is still waited for: far more refused
  // attempts than a quick restart costs, and the next listen is still found.
  ASSERT_TRUE(waitUntil([&] { return failures >= 300; }));
  server.listen();
  ASSERT_TRUE(waitUntil([&] { return connects == 1 && client->isConnected(); }));
  ASSERT_TRUE(server.waitForConnection(1));  // accepted on the server's side too

  server.dropConnection();
  ASSERT_TRUE(waitUntil([&] { return connects == 2 && client->isConnected(); }));
  {
    std::lock_guard<std::mutex> lock(closesMutex);
    EXPECT_EQ(closes, std::vector<std::string>{"read error"});
  }
  EXPECT_EQ(client->write(messageFrame("after")), std::error_code());
  ASSERT_TRUE(server.waitForMessages(1));
  EXPECT_EQ(server.messages()[0].path, "after");
  EXPECT_EQ(server.messages()[0].connection, 2);
  loop.call([&] { client->stop(); });
}

TEST(TCPClientImplAsio, SilentServerIsDroppedAfterTwoIdlePeriodsAndHeartbeatsRun) {
  TestDispatcher server;  // never sends
  LoopThread loop;
  auto client = makeClient(loop.io, server.port());
  client->setIdlePeriod(60ms);
  std::atomic<int> warnings{0}, beats{0}, connects{0};
  std::atomic<bool> closed{false};
  std::string reason;
  client->setIdleWarningCallback([&] { warnings++; });
  client->setHeartbeat(10ms, [&] { beats++; });
  client->setConnectResultCallback([&](const std::error_code& ec) {
    if (!ec) connects++;
    return ec;
  });
  client->setClosedCallback([&](const std::string& r) {
    reason = r;
    closed = true;
  });
  const auto start = std::chrono::steady_clock::now();
  loop.call([&] { client->connect(); });
  ASSERT_TRUE(waitUntil([&] { return closed.load(); }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reason, "no resp timeout");
  EXPECT_GE(elapsed, 120ms);
  EXPECT_GE(warnings.load(), 1);
  // The heartbeat keeps running through it all (how often it ran in the
  // first 120 ms depends on how busy the machine is).
  const int beatsSoFar = beats.load();
  EXPECT_GE(beatsSoFar, 1);
  EXPECT_TRUE(waitUntil([&] { return beats.load() >= beatsSoFar + 5; }));
  // ... and it comes back.
  ASSERT_TRUE(waitUntil([&] { return connects >= 2; }));
  loop.call([&] { client->stop(); });
}

TEST(TCPClientImplAsio, DataFromTheServerKeepsTheLinkAlive) {
  TestDispatcher server;
  LoopThread loop;
  auto client = makeClient(loop.io, server.port());
  client->setIdlePeriod(100ms);  // closes after 200 ms of silence
  std::atomic<bool> closed{false};
  std::atomic<size_t> received{0};
  std::string reason;
  client->setClosedCallback([&](const std::string& r) {
    reason = r;
    closed = true;
  });
  client->setDataCallback([&](const uint8_t*, size_t n, const TCPClientImplAsio::IpDetails& s) {
    EXPECT_EQ(s.port, server.port());
    received += n;
  });
  loop.call([&] { client->connect(); });
  ASSERT_TRUE(server.waitForConnection(1));
  for (int i = 0; i < 10; ++i) {
    server.sendRaw("x");
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_FALSE(closed.load()) << reason;
  EXPECT_TRUE(waitUntil([&] { return received == 10; }));
  loop.call([&] { client->stop(); });
}

TEST(TCPClientImplAsio, QueueRefusesWithEnobufsOnceFullAndKeepsOrder) {
  TestDispatcher server;
  LoopThread loop;
  auto client = makeClient(loop.io, server.port());
  std::promise<std::vector<std::error_code>> results;
  client->setConnectResultCallback([&](const std::error_code& ec) {
    if (ec) return ec;
    // Still on the loop thread: the first write cannot have completed yet.
    std::vector<std::error_code> r;
    for (int i = 0; i < 400; ++i) r.push_back(client->write(messageFrame("m" + std::to_string(i))));
    results.set_value(r);
    return ec;
  });
  loop.call([&] { client->connect(); });
  const auto r = results.get_future().get();
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(r[i], i < 335 ? std::error_code() : std::make_error_code(std::errc::no_buffer_space)) << i;
  }
  ASSERT_TRUE(server.waitForMessages(335));
  // Once the queue has drained it takes writes again; the next one taken
  // follows the 335 directly, so none of the refused ones went out.
  // (A refused write queues nothing, so trying until one is taken sends one.)
  ASSERT_TRUE(waitUntil([&] {
    std::error_code ec;
    loop.call([&] { ec = client->write(messageFrame("end")); });
    return !ec;
  }));
  ASSERT_TRUE(server.waitForMessages(336));
  const auto messages = server.messages();
  ASSERT_EQ(messages.size(), 336u);
  for (int i = 0; i < 335; ++i) EXPECT_EQ(messages[i].path, "m" + std::to_string(i));
  EXPECT_EQ(messages[335].path, "end");
  loop.call([&] { client->stop(); });
}

TEST(TCPClientImplAsio, WriteWithoutAConnectionAndAfterStopIsRefused) {
  TestDispatcher server;
  LoopThread loop;
  auto client = makeClient(loop.io, server.port());
  EXPECT_EQ(client->write(messageFrame("a")), std::make_error_code(std::errc::not_connected));
  loop.call([&] { client->connect(); });
  ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
  loop.call([&] { client->stop(); });  // the client belongs to its loop
  EXPECT_EQ(client->write(messageFrame("a")), std::make_error_code(std::errc::not_connected));
  ASSERT_TRUE(waitUntil([&] { return !client->isConnected(); }));
  ASSERT_TRUE(server.waitForDisconnect());
  // No reconnect follows a stop.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST(TCPClientImplAsio, InvalidAddressesAreSkippedAndTheListIsWalkedRoundRobin) {
  TestDispatcher server;
  LoopThread loop;
  std::vector<TCPClientImplAsio::IpDetails> servers = {
      {"not-an-address", server.port()}, {"127.0.0.1", 0}, {"127.0.0.1", server.port()}};
  auto client = std::make_shared<TCPClientImplAsio>(loop.io, servers);
  client->setReconnectPeriod(5ms);
  std::vector<std::string> tried;
  client->setConnectingCallback([&](const TCPClientImplAsio::IpDetails& s) { tried.push_back(s.host); });
  loop.call([&] { client->connect(); });
  ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
  loop.call([&] { client->stop(); });
  // Only the valid entry got as far as a connection attempt.
  EXPECT_EQ(tried, std::vector<std::string>{"127.0.0.1"});
}

TEST(TCPClientImplAsio, StoppedClientLetsTheLoopRunOutOfWork) {
  TestDispatcher server;
  asio::io_context io;
  auto client = makeClient(io, server.port());
  client->setHeartbeat(5ms, [] {});
  client->setConnectResultCallback([&](const std::error_code& ec) {
    if (!ec) client->stop();
    return ec;
  });
  client->connect();
  io.run_for(5s);  // returns at once when no work is left
  EXPECT_TRUE(io.stopped());
  EXPECT_FALSE(client->isConnected());
}

// ---- task service ------------------------------------------------------------

TEST(AsyncTaskService, RunsPostedWorkAndAFixedRatePeriodicTaskOnItsThread) {
  qmx::AsyncTaskService service;
  std::atomic<int> runs{0};
  std::atomic<bool> onWorker{true};
  const auto caller = std::this_thread::get_id();
  // The first run overruns fifty periods: a fixed rate runs the ones due
  // meanwhile at once, so the 51st follows the first's end almost at once,
  // where a fixed delay would space them a full second apart. Measured from
  // the first run's end, the bound holds on a loaded machine as well.
  std::atomic<int64_t> firstEnded{0};
  std::atomic<int64_t> fiftyFirst{0};
  const auto nowNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  service.startPeriodic(20ms, [&] {
    if (std::this_thread::get_id() == caller) onWorker = false;
    const int run = runs++;
    if (run == 0) {
      std::this_thread::sleep_for(1000ms);
      firstEnded = nowNs();
    } else if (run == 50) {
      fiftyFirst = nowNs();
    }
  });
  std::promise<std::thread::id> posted;
  service.post([&] { posted.set_value(std::this_thread::get_id()); });
  service.start();
  EXPECT_NE(posted.get_future().get(), caller);
  ASSERT_TRUE(waitUntil([&] { return runs >= 51; })) << "the periodic task ran " << runs.load() << " times";
  EXPECT_LT(std::chrono::nanoseconds(fiftyFirst.load() - firstEnded.load()), 500ms)
      << "the runs due during the first one's overrun did not follow it at once";
  EXPECT_TRUE(onWorker.load());
  service.stop();
  service.join();
  const int after = runs;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), after);
}
