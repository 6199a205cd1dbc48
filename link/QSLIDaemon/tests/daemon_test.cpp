#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "link/QSLIDaemon/Backend.h"
#include "common/qsli/SharedMemoryFile.h"
#include "link/QSLIDaemon/tests/DaemonFixture.h"

namespace qsliq::testing {
namespace {

using zorvix::testkit::waitUntil;

// The daemon's server run in this process over fake boards that log every
// transfer, bound at the daemon's path under the root.
struct InProcessServer {
  explicit InProcessServer(const zorvix::testkit::ScratchRoot& root) : path(root.path("/tmp/qsli_lane")) {
    zorvix::testkit::makeDirs(root.path("/tmp"));
    backend.start();
  }
  FakeContext link;
  Backend backend{&link.ctx, {}};
  const std::string path;
};

TEST_F(DaemonTest, WritesLandOnTheBoardsAndReadBack) {
  startDaemon();
  uint32_t out[4] = {0xA, 0xB, 0xC, 0xD};
  ASSERT_EQ(client().transfer(3, 1, 20, 0x40, out, 4, true), 0);
  EXPECT_EQ(word(3, 1, 20, 0x42), 0xCu);
  uint32_t in[4] = {};
  ASSERT_EQ(client().transfer(3, 1, 20, 0x40, in, 4, false), 0);
  EXPECT_EQ(std::vector<uint32_t>(in, in + 4), std::vector<uint32_t>(out, out + 4));

  uint32_t info[5] = {};
  ASSERT_EQ(client().getFrameInfo(info), 0);
  EXPECT_EQ(std::vector<uint32_t>(info, info + 5), (std::vector<uint32_t>{6, 0x104, 22, 0, 0x3FFFFF}));
}

TEST_F(DaemonTest, FiveRuFrameReportsPresenceFromItsRegister) {
  startDaemon("frame-code 3\nactive-lanes 0xC7FF\nword 14 0 0 3 0xFFF\n");
  uint32_t info[5] = {};
  ASSERT_EQ(client().getFrameInfo(info), 0);
  EXPECT_EQ(info[0], 3u);
  EXPECT_EQ(info[3], 0xC7FFu);
}

TEST_F(DaemonTest, LongTransfersGoInChunksToOneAddress) {
  startDaemon();
  std::vector<uint32_t> out(2500);
  for (uint32_t i = 0; i < out.size(); ++i) out[i] = 0x10000 + i;
  ASSERT_EQ(client().transfer(2, 0, 9, 100, out.data(), 2500, true), 0);
  // 1024, 1024 and 452 words, each starting at address 100: the last chunk
  // covers the first 452 words, the second the rest.
  for (uint32_t i : {0u, 451u}) EXPECT_EQ(word(2, 0, 9, 100 + i), out[2048 + i]) << i;
  for (uint32_t i : {452u, 1023u}) EXPECT_EQ(word(2, 0, 9, 100 + i), out[1024 + i]) << i;
  EXPECT_EQ(word(2, 0, 9, 100 + 1024), 0u);

  // A long read repeats the same 1024 words, each chunk in its own place.
  std::vector<uint32_t> in(2500);
  ASSERT_EQ(client().transfer(2, 0, 9, 100, in.data(), 2500, false), 0);
  for (uint32_t i = 0; i < 2500; ++i) {
    const uint32_t at = i % 1024;
    ASSERT_EQ(in[i], at < 452 ? out[2048 + at] : out[1024 + at]) << i;
  }
}

TEST_F(DaemonTest, UnknownCommandsAndDownLinksAreAnswered) {
  startDaemon();
  for (uint32_t cmd : {16u, 20u, 26u, 0xFFFFFFFFu}) {
    const Message rsp = client().request(cmd, 0, 0, 0, 0, nullptr, 0, 0, "test");
    EXPECT_EQ(rsp.header.ec, uint32_t(UNKNOWN_COMMAND)) << cmd;
    EXPECT_EQ(rsp.size, 0u);
  }
  // A link that cannot be initialised: ec 2 and -19, and the daemon serves on.
  uint32_t w = 0;
  EXPECT_EQ(client().transfer(22, 0, 0, 0, &w, 1, false), -19);
  EXPECT_EQ(client().transfer(200, 0, 0, 0, &w, 1, true), -19);
  const Message rsp = client().request(QLSI_LINK_XFER, 30, 0, 0, 0, &w, 1, 0, "test");
  EXPECT_EQ(rsp.header.ec, uint32_t(QSLI_ERROR));
  ASSERT_EQ(rsp.size, 1u);
  EXPECT_EQ(int32_t(rsp.data[0]), -19);
  EXPECT_EQ(client().transfer(1, 0, 0, 0, &w, 1, false), 0);
}

// A list is taken in order in one request and one reply: a read sees the
// write before it, a lane that is down fails only its own transfer, and a
// list that stops at failures leaves the rest untouched.
TEST_F(DaemonTest, AListOfTransfersIsTakenInOrderAndAnsweredOnce) {
  startDaemon();
  using Write = Frontend::Write;
  const uint32_t table[2] = {0xA1, 0xB2};
  const uint32_t one = 7;
  uint32_t back[3] = {};
  uint32_t missed = 0x55;
  const Write list[] = {{3, 1, 20, 0x40, table, 2},
                        {3, 1, 20, 0x41, nullptr, 3, back},
                        {22, 0, 0, 0, &one, 1},
                        {3, 1, 21, 5, nullptr, 1, &missed},
                        {2, 0, 9, 3, &one, 1}};
  int results[5] = {-1, -1, -1, -1, -1};
  client().transferList(list, 5, results, false);
  EXPECT_EQ(std::vector<int>(results, results + 5), (std::vector<int>{0, 0, -ENODEV, 0, 0}));
  EXPECT_EQ(std::vector<uint32_t>(back, back + 3), (std::vector<uint32_t>{0xB2, 0, 0}));
  EXPECT_EQ(missed, 0u);
  EXPECT_EQ(word(2, 0, 9, 3), 7u);

  const uint32_t two = 2;
  const Write stopping[] = {{2, 0, 9, 4, &two, 1}, {22, 0, 0, 0, &two, 1}, {2, 0, 9, 5, &two, 1}};
  int stopped[3] = {-1, -1, -1};
  client().transferList(stopping, 3, stopped, true);
  EXPECT_EQ(std::vector<int>(stopped, stopped + 3), (std::vector<int>{0, -ENODEV, ECANCELED}));
  EXPECT_EQ(word(2, 0, 9, 4), 2u);
  EXPECT_EQ(word(2, 0, 9, 5), 0u) << "a transfer behind the failure was taken";

  // A list whose last transfer claims more words than follow is not
  // answered, and the daemon serves on.
  const uint32_t cut[] = {1, 9, 0, 4, 1, 2};
  Frontend quick({"/tmp/qsli_lane", std::chrono::milliseconds(200)});
  EXPECT_THROW(quick.request(QLSI_LINK_XFER_LIST, 0, 0, 0, 0, cut, 6, 0, "test"), std::system_error);
  EXPECT_EQ(client().transfer(2, 0, 9, 4, &missed, 1, false), 0);
  EXPECT_EQ(missed, 2u);
}

// A transfer the link fails is answered with the link's own error code and
// the client returns it: never a success. The daemon's handler runs in this
// process over boards whose transfers fail, behind a socket at the daemon's
// path that serves one request at a time.
TEST_F(DaemonTest, AFailedTransferReachesTheClientWithTheLinksErrorCode) {
  FakeContext link;
  ASSERT_EQ(link.open, 0);
  Backend backend(&link.ctx, {});
  zorvix::testkit::makeDirs(root.path("/tmp"));
  RawSocket daemonSocket(root.path("/tmp/qsli_lane"));
  const auto serveOne = [&] {
    const std::vector<uint8_t> request = daemonSocket.receiveBytes();
    const auto reply = backend.handleMsg(request.data(), request.size());
    if (reply) daemonSocket.sendTo(root.path(reply->endpoint), reply->bytes);
  };
  for (const int code : {-EIO, -ENODEV, 0}) {
    for (const bool write : {false, true}) {
      link.boards->failTransfers = code;
      std::thread daemonThread(serveOne);
      uint32_t words[2] = {5, 6};
      EXPECT_EQ(client().transfer(3, 0, 20, 0x40, words, 2, write), code)
          << (write ? "a write" : "a read") << " the link failed with " << code << " is answered otherwise";
      daemonThread.join();
    }
  }
  // A link that cannot be initialised at all (there is no link 22).
  std::thread daemonThread(serveOne);
  uint32_t word = 0;
  EXPECT_EQ(client().transfer(22, 0, 0, 0, &word, 1, false), -ENODEV)
      << "a read on a link that cannot be initialised is answered otherwise";
  daemonThread.join();
}

// A long write moves in chunks, and a request that comes meanwhile from
// another client is served between two of them. One from the long write's
// own client, and another long write, keep their places behind it. The
// daemon's handler runs in this process over boards that log every
// transfer's block; the other requests are sent while the long write's
// first chunk moves.
TEST_F(DaemonTest, RequestsFromOtherClientsPassALongTransferBetweenItsChunks) {
  InProcessServer server(root);
  ASSERT_EQ(server.link.open, 0);
  FakeContext& link = server.link;
  Backend& backend = server.backend;
  const std::string& daemonPath = server.path;
  RawSocket longClient(root.path("/tmp/qsli_lane.rsp.101"));
  RawSocket otherClient(root.path("/tmp/qsli_lane.rsp.102"));
  constexpr uint16_t kLong = 5, kSmall = 20, kOtherLong = 21;
  struct Case {
    const char* what;
    RawSocket* sender;
    const char* replyPath;
    uint16_t block;
    uint32_t words;
    std::vector<uint32_t> blocks;  // the transfers in the order they reach the link
  };
  const Case cases[] = {
      {"a short write of another client passes", &otherClient, "/tmp/qsli_lane.rsp.102", kSmall, 4,
       {kLong, kSmall, kLong, kLong, kLong}},
      {"a short write of the same client waits", &longClient, "/tmp/qsli_lane.rsp.101", kSmall, 4,
       {kLong, kLong, kLong, kLong, kSmall}},
      {"another long write waits", &otherClient, "/tmp/qsli_lane.rsp.102", kOtherLong, 2048,
       {kLong, kLong, kLong, kLong, kOtherLong, kOtherLong}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(link.boards->mutex);
      link.boards->blocks.clear();
      link.boards->hookBlock = kLong;
      link.boards->hook = [&] { ASSERT_TRUE(c.sender->sendTo(daemonPath, write(c.replyPath, 1, c.block, c.words))); };
    }
    ASSERT_TRUE(longClient.sendTo(daemonPath, write("/tmp/qsli_lane.rsp.101", 1, kLong, 4 * Backend::kChunkWords)));
    while (backend.serveOne(200)) {
    }
    EXPECT_EQ(link.boards->blocks, c.blocks) << c.what;
    // Every request is answered, each to its own client, a client's in the
    // order it sent them.
    EXPECT_EQ(longClient.receive().header.block, kLong) << c.what;
    EXPECT_EQ(c.sender->receive().header.block, c.block) << c.what;
  }
}

// A flush is a run of requests, each sent once the one before is answered:
// the next one, coming while the first passes a long transfer, passes it
// too, rather than waiting a chunk for each.
TEST_F(DaemonTest, ARunOfRequestsPassesALongTransferBetweenTwoOfItsChunks) {
  InProcessServer server(root);
  ASSERT_EQ(server.link.open, 0);
  RawSocket picture(root.path("/tmp/qsli_lane.rsp.101"));
  RawSocket flush(root.path("/tmp/qsli_lane.rsp.102"));
  const std::string flushPath = "/tmp/qsli_lane.rsp.102";
  constexpr uint16_t kPicture = 5, kFirst = 220, kSecond = 222, kThird = 224;
  FakeBoards& boards = *server.link.boards;
  // When a transfer starts, the flush's request `next` is sent, and `after`
  // waits for that one's transfer (run on the daemon's thread, inside the
  // fake link with its lock held).
  const auto sending = [&](uint16_t next, std::function<void()> after) {
    return [&, next, after] {
      ASSERT_TRUE(flush.sendTo(server.path, write(flushPath, 3, next, 1)));
      boards.hookBlock = next;
      boards.hook = after;
    };
  };
  {
    std::lock_guard<std::mutex> lock(boards.mutex);
    boards.blocks.clear();
    boards.hookBlock = kPicture;
    boards.hook = sending(kFirst, sending(kSecond, sending(kThird, [] {})));
  }
  ASSERT_TRUE(picture.sendTo(server.path, write("/tmp/qsli_lane.rsp.101", 1, kPicture, 3 * Backend::kChunkWords)));
  while (server.backend.serveOne(200)) {
  }
  EXPECT_EQ(boards.blocks, (std::vector<uint32_t>{kPicture, kFirst, kSecond, kThird, kPicture, kPicture}));
  EXPECT_EQ(picture.receive().header.block, kPicture);
  for (const uint16_t block : {kFirst, kSecond, kThird}) EXPECT_EQ(flush.receive().header.block, block);
}

// A crosspoint flush that comes while a head's picture and a tally write
// wait on the socket, not yet started, is served first; the picture then
// lets the tally write pass between its chunks, and every client gets its
// reply.
TEST_F(DaemonTest, ACrosspointFlushGoesAheadOfMultiviewerTransfersThatWait) {
  InProcessServer server(root);
  ASSERT_EQ(server.link.open, 0);
  const std::string& daemonPath = server.path;
  RawSocket picture(root.path("/tmp/qsli_lane.rsp.101"));
  RawSocket tally(root.path("/tmp/qsli_lane.rsp.102"));
  RawSocket router(root.path("/tmp/qsli_lane.rsp.103"));
  constexpr uint16_t kPicture = 5, kTally = 63, kSdiTable = 150;
  ASSERT_TRUE(picture.sendTo(daemonPath, write("/tmp/qsli_lane.rsp.101", 1, kPicture, 2 * Backend::kChunkWords)));
  ASSERT_TRUE(tally.sendTo(daemonPath, write("/tmp/qsli_lane.rsp.102", 2, kTally, 4)));
  // The SDI table and the look at the trigger, as one list.
  ASSERT_TRUE(router.sendTo(daemonPath, request(QLSI_LINK_XFER_LIST, "/tmp/qsli_lane.rsp.103",
                                                {1, kSdiTable, 0, 2, 7, 8, 0, kSdiTable, 513, 1})));
  while (server.backend.serveOne(200)) {
  }
  EXPECT_EQ(server.link.boards->blocks, (std::vector<uint32_t>{kSdiTable, kSdiTable, kPicture, kTally, kPicture}));
  EXPECT_EQ(router.receive().header.cmd, uint32_t(QLSI_LINK_XFER_LIST));
  EXPECT_EQ(picture.receive().header.block, kPicture);
  EXPECT_EQ(tally.receive().header.block, kTally);
}

// More requests wait than one read of the socket brings in: all of them are
// read before the next is chosen, so a crosspoint request that came last
// still goes first, and every client gets its one reply.
TEST_F(DaemonTest, ACrosspointRequestBehindMoreThanOneReadOfWaitingRequestsGoesFirst) {
  InProcessServer server(root);
  ASSERT_EQ(server.link.open, 0);
  // The socket itself holds a few more than this.
  constexpr uint16_t kWaiting = 9, kFirstBlock = 20, kSdiTable = 150;
  std::vector<std::unique_ptr<RawSocket>> tallies;
  for (uint16_t i = 0; i < kWaiting; ++i) {
    const std::string path = "/tmp/qsli_lane.rsp." + std::to_string(200 + i);
    tallies.push_back(std::make_unique<RawSocket>(root.path(path)));
    ASSERT_TRUE(tallies.back()->sendTo(server.path, write(path, 2, uint16_t(kFirstBlock + i), 4)));
  }
  RawSocket router(root.path("/tmp/qsli_lane.rsp.300"));
  ASSERT_TRUE(router.sendTo(server.path, write("/tmp/qsli_lane.rsp.300", 0, kSdiTable, 4)));
  while (server.backend.serveOne(200)) {
  }
  std::vector<uint32_t> expected{kSdiTable};
  for (uint16_t i = 0; i < kWaiting; ++i) expected.push_back(kFirstBlock + i);
  EXPECT_EQ(server.link.boards->blocks, expected);
  EXPECT_EQ(router.receive().header.block, kSdiTable);
  for (uint16_t i = 0; i < kWaiting; ++i) {
    EXPECT_EQ(tallies[i]->receive().header.block, kFirstBlock + i);
    EXPECT_FALSE(tallies[i]->pending()) << "client " << i << " got a second reply";
  }
}

TEST_F(DaemonTest, FclUpdatesAlternateBanksAndBadPayloadsChangeNothing) {
  startDaemon();
  auto control = [&] { return word(0, 0, 163, 0); };
  const uint32_t none[2] = {0, 0};
  ASSERT_EQ(client().updateFclXpts(none, 2), 0);  // n = 0: answered, bank 0 -> 1
  const uint32_t one[4] = {1, 2, 0x55, 0x66};
  ASSERT_EQ(client().updateFclXpts(one, 4), 0);  // written with bank 1, then 1 -> 0
  EXPECT_EQ(control() & 0x100, 0x100u);
  EXPECT_EQ(word(0, 0, 164, 1), 0x55u);
  EXPECT_EQ(word(0, 0, 164, 2), 0x66u);

  // Malformed: no reply, bank kept at 0. Only the marker sent after them is answered.
  const std::string ep = "/tmp/qsli_lane.rsp.4000003";
  RawSocket raw(root.path(ep));
  const std::vector<std::vector<uint32_t>> bad = {
      {2, 3, 1, 2, 3, 4, 5},   // 7 words where n * m + 2 = 8
      {0x80000000u, 2},        // n * m + 2 wraps to 2 in 32 bits
      {0xFFFFFFFFu, 0},        // no words, but billions of FCLs
      {1},                     // no m
      {},
  };
  for (const auto& payload : bad)
    ASSERT_TRUE(raw.sendTo(root.path("/tmp/qsli_lane"), request(UPDATE_FCL_XPTS, ep, payload, 0, 1)));
  ASSERT_TRUE(raw.sendTo(root.path("/tmp/qsli_lane"), request(16, ep)));
  EXPECT_EQ(raw.receive().header.cmd, 16u);

  const uint32_t again[3] = {1, 1, 0x77};
  ASSERT_EQ(client().updateFclXpts(again, 3), 0);
  EXPECT_EQ(control() & 0x100, 0u);
  EXPECT_EQ(word(0, 0, 164, 1), 0x77u);
}

TEST_F(DaemonTest, EachThreadGetsItsOwnReplies) {
  startDaemon();
  std::atomic<int> failures{0};
  auto worker = [&](uint32_t lane) {
    for (uint32_t i = 0; i < 200; ++i) {
      uint32_t v[2] = {lane << 16 | i, ~(lane << 16 | i)};
      if (client().transfer(uint8_t(lane), 0, 1, i, v, 2, true) != 0) ++failures;
      uint32_t r[2] = {};
      if (client().transfer(uint8_t(lane), 0, 1, i, r, 2, false) != 0 || r[0] != v[0] || r[1] != v[1]) ++failures;
    }
  };
  client();  // created before the threads share it
  std::thread a(worker, 4), b(worker, 5);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(DaemonTest, RepliesGoOnlyToClientReplyPaths) {
  startDaemon();
  RawSocket victim(root.path("/tmp/victim"));
  RawSocket sibling(root.path("/tmp/qsli_lane.rsp.12x"));
  const std::string server = root.path("/tmp/qsli_lane");
  for (const char* ep : {"/tmp/victim", "/tmp/qsli_lane.rsp.12x", "/tmp/qsli_lane.rsp.", "/tmp/qsli_lane", ""})
    ASSERT_TRUE(victim.sendTo(server, request(16, ep)));
  // A marker request answered afterwards: the ones before were handled by then.
  uint32_t w = 0;
  ASSERT_EQ(client().transfer(0, 0, 0, 0, &w, 1, false), 0);
  EXPECT_FALSE(victim.pending());
  EXPECT_FALSE(sibling.pending());

  // A reply path that never reads loses its own replies only.
  RawSocket sink(root.path("/tmp/qsli_lane.rsp.4000000"));
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(sink.sendTo(server, request(16, "/tmp/qsli_lane.rsp.4000000")));
  ASSERT_EQ(client().transfer(0, 0, 0, 0, &w, 1, false), 0);
}

TEST_F(DaemonTest, MalformedDatagramsGetNoReplyAndServingGoesOn) {
  startDaemon();
  RawSocket raw(root.path("/tmp/qsli_lane.rsp.4000001"));
  const std::string server = root.path("/tmp/qsli_lane");
  std::vector<uint8_t> shortHeader(40, 0);
  std::vector<uint8_t> lying = request(QLSI_LINK_XFER, "/tmp/qsli_lane.rsp.4000001", {1, 2}, 1, 1);
  lying[80] = 200;  // claims 200 words, carries 2
  for (const auto& d : {shortHeader, lying, std::vector<uint8_t>{}}) ASSERT_TRUE(raw.sendTo(server, d));
  uint32_t w = 0;
  ASSERT_EQ(client().transfer(0, 0, 0, 0, &w, 1, false), 0);
  EXPECT_FALSE(raw.pending());
  EXPECT_EQ(word(1, 0, 0, 0), 0u);
}

TEST_F(DaemonTest, ARestartLeavesRunningClientsReachable) {
  startDaemon();
  uint32_t w = 5;
  ASSERT_EQ(client().transfer(1, 0, 2, 3, &w, 1, true), 0);
  RawSocket bystander(root.path("/tmp/qsli_lane.rsp.4000002"));
  daemon->stop();
  daemon->start();
  ASSERT_FALSE(daemon->waitForOutput(std::regex("(QSLI serving)"), std::chrono::milliseconds(20000)).empty());
  EXPECT_TRUE(root.exists("/tmp/qsli_lane.rsp.4000002"));
  uint32_t r = 0;
  ASSERT_EQ(client().transfer(1, 0, 2, 3, &r, 1, false), 0);
  EXPECT_EQ(r, 5u);
}

TEST_F(DaemonTest, CaptionsOfARegisteredChannelReachTheRing) {
  // Slot 2 holds an ANC board; its channel 3 of device 1 has a 13-byte packet.
  startDaemon(std::string(kDefaultFrame) + "board 2 0x10B1 1\n"
                  "word 2 1 174 0 0x800D0061\nword 2 1 174 1 1\nword 2 1 174 2 2\n"
                  "word 2 1 174 3 3\nword 2 1 174 4 4\nword 2 1 170 12 0x30000101\n",
              {"--anc-start-ms", "0", "--anc-period-ms", "5"});
  ASSERT_EQ(client().registerCaptionChannels({2 << 6 | 1 << 4 | 3, 0x0412}), 0);
  SharedMemoryFile ring(ringName, 0x40008);
  const auto* words = static_cast<const uint32_t*>(ring.data());
  ASSERT_TRUE(waitUntil([&] { return __atomic_load_n(&words[1], __ATOMIC_SEQ_CST) >= 6; },
                        std::chrono::milliseconds(10000)));
  EXPECT_EQ(std::vector<uint32_t>(words + 2, words + 8),
            (std::vector<uint32_t>{0x00050093, 0x800D0061, 1, 2, 3, 4}));
}

TEST(DaemonOptions, HelpAndBadOptionsEndAtOnce) {
  zorvix::testkit::ScratchRoot root;
  const std::string program = std::string(ZORVIX_BINARY_DIR) + "/link/QSLIDaemon/QSLIDaemon";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string printed;  // usage, or the one line naming the bad value's option
  };
  const std::string usage = "Usage: QSLIDaemon [-d] [-l DEBUG|INFO|WARNING|ERR] [-p] [-h]";
  for (const Case& c : {Case{{"-h"}, 0, usage}, Case{{"-x"}, 1, usage}, Case{{"extra"}, 1, usage},
                        Case{{"--sem-key-base", "abc"}, 1, "QSLIDaemon: --sem-key-base: 'abc'"},
                        Case{{"--ring-name", "../x"}, 1, "QSLIDaemon: --ring-name: '../x'"},
                        Case{{"--anc-period-ms", "0"}, 1, "QSLIDaemon: --anc-period-ms:"},
                        Case{{"--anc-start-ms"}, 1, "QSLIDaemon: --anc-start-ms:"}}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    zorvix::testkit::ChildProcess p(argv, root.dir(), root.path("/out"));
    EXPECT_EQ(p.waitExit(std::chrono::milliseconds(10000)), c.status) << c.args[0];
    EXPECT_TRUE(p.printed(c.printed)) << c.args[0] << ": " << p.output();
  }
}

}  // namespace
}  // namespace qsliq::testing
