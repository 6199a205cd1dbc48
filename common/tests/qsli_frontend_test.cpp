/*
 * Runs the datagram client against a fake daemon over Unix sockets beneath a scratch root. A test
 * gives the daemon a handler that turns a parsed request into zero or more raw replies, calls the
 * client, then checks the result, the caller's buffer, the log text and the bytes that arrived.
 * The client accepts a reply only from the daemon and only with the message id it is waiting for,
 * and the reply path carries the id of the calling thread, so threads can share one client. The
 * daemon has to be up before a request goes out, or the send itself fails.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/qsli/QSLIFrontend.h"
#include "common/testing/FakeLinkDaemon.h"
#include "platform/Log.h"
#include "platform/testing/ScratchRoot.h"

using namespace qsliq;
using qsli_testing::Bytes;
using qsli_testing::FakeLinkDaemon;
using qsli_testing::replyTo;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// Built from the thread id, not the process id, so it must be called on the thread that made the
// transfer.
std::string myReplyPath() { return "/tmp/qsli_lane.rsp." + std::to_string(syscall(SYS_gettid)); }

// Tests that expect a reply wait long, so a loaded machine cannot fail them;
// only the ones that expect a time-out wait briefly.
FrontendSettings waitingFor(std::chrono::milliseconds wait) {
  FrontendSettings s;
  s.replyWait = wait;
  return s;
}
const FrontendSettings kPatient = waitingFor(std::chrono::seconds(5));
const FrontendSettings kBrief = waitingFor(std::chrono::milliseconds(40));

// Answers a read with addr, addr+1, ... and a write with no words.
std::vector<Bytes> registerFile(const Message& req) {
  // Commands other than a plain transfer are refused, so a test that needs another command has to
  // answer it in its own handler.
  if (req.header.cmd != QLSI_LINK_XFER) return {replyTo(req, UNKNOWN_COMMAND, {})};
  if (req.header.type == 1) return {replyTo(req, OK, {})};
  std::vector<uint32_t> words(req.size);
  // The lane goes into the top byte, so a reply shows who asked as well as what: lane 3 at address
  // 0x100 starts with 0x03000100.
  for (uint32_t i = 0; i < req.size; ++i) words[i] = req.header.addr + i + (uint32_t(req.header.lane) << 24);
  return {replyTo(req, OK, words)};
}

class QsliFrontend : public ::testing::Test {
 protected:
  // Socket paths resolve beneath this root, which is why tests ask it about a /tmp path instead of
  // looking in the real directory.
  ScratchRoot root;
  LogCapture log;
};

TEST_F(QsliFrontend, ReadSendsOneExactRequestAndFillsTheWords) {
  FakeLinkDaemon daemon(registerFile);
  Frontend fe(kPatient);
  uint32_t buf[4] = {9, 9, 9, 9};
  ASSERT_EQ(fe.transfer(3, 1, 0x22, 0x100, buf, 3, false), 0);
  EXPECT_EQ(buf[0], 0x03000100u);
  EXPECT_EQ(buf[2], 0x03000102u);
  EXPECT_EQ(buf[3], 9u);  // nothing past the requested words

  const auto got = daemon.received();
  ASSERT_EQ(got.size(), 1u);
  // A read request carries room for the words it asks for: 84 header bytes plus 3 words of 4 bytes
  // make 96.
  ASSERT_EQ(got[0].size(), 84u + 12u);
  const Message req = Message::parse(got[0].data(), got[0].size());
  EXPECT_EQ(std::string(got[0].begin(), got[0].begin() + 4), "qsli");
  EXPECT_EQ(req.header.ver, 1u);
  EXPECT_EQ(req.header.originText(), "qsli_queue");
  EXPECT_EQ(req.header.rspEpText(), myReplyPath());
  EXPECT_EQ(req.header.cmd, uint32_t(QLSI_LINK_XFER));
  EXPECT_EQ(req.header.type, 0);
  EXPECT_EQ(req.header.lane, 3);
  EXPECT_EQ(req.header.device, 1);
  EXPECT_EQ(req.header.block, 0x22);
  EXPECT_EQ(req.header.addr, 0x100u);
  EXPECT_EQ(req.header.ec, 0u);
  EXPECT_EQ(req.size, 3u);
  // The reply socket's file is still there after the transfer has returned.
  EXPECT_TRUE(root.exists(myReplyPath()));
}

TEST_F(QsliFrontend, WriteCarriesTheWordsAndLongerRepliesAreTruncated) {
  FakeLinkDaemon daemon([](const Message& req) -> std::vector<Bytes> {
    if (req.header.type == 1) return {replyTo(req, OK, {})};
    return {replyTo(req, OK, {1, 2, 3, 4, 5})};
  });
  Frontend fe(kPatient);
  uint32_t words[2] = {0xCAFE, 0xBEEF};
  ASSERT_EQ(fe.transfer(0, 0, 0, 8, words, 2, true), 0);
  const Message req = Message::parse(daemon.received()[0].data(), daemon.received()[0].size());
  EXPECT_EQ(req.header.type, 1);
  EXPECT_EQ(req.data, (std::vector<uint32_t>{0xCAFE, 0xBEEF}));
  // A write leaves the caller's words as they were.
  EXPECT_EQ(words[0], 0xCAFEu);

  uint32_t buf[3] = {};
  // The daemon answers with five words where two were asked for. The first two are copied, the
  // third slot stays 0, and the call still succeeds, with the mismatch only logged.
  ASSERT_EQ(fe.transfer(0, 0, 0, 8, buf, 2, false), 0);
  EXPECT_EQ(buf[1], 2u);
  EXPECT_EQ(buf[2], 0u);
  EXPECT_TRUE(log.contains("FRONTEND: SIZE MISMATCH, TRUNCATING, size_words:2, rspMsg.size:5"));
}

TEST_F(QsliFrontend, StaleReplyIsSkippedAndTheMatchingOneTaken) {
  FakeLinkDaemon daemon([](const Message& req) {
    // Looks like an answer but carries the next message id, and it is sent ahead of the real one.
    // A client that took the first datagram would return 666 instead of 42.
    Message stale = req;
    stale.header.msgid = req.header.msgid + 1;
    stale.size = 1;
    stale.data = {666};
    return std::vector<Bytes>{stale.serialize(), replyTo(req, OK, {42})};
  });
  Frontend fe(kPatient);
  uint32_t v = 0;
  ASSERT_EQ(fe.transfer(1, 0, 0, 0, &v, 1, false), 0);
  EXPECT_EQ(v, 42u);
  EXPECT_TRUE(log.contains("FRONTEND: qsli msgid mismatch."));
}

TEST_F(QsliFrontend, ReplyCodesAndTimeOutsBecomeResults) {
  struct Case {
    const char* name;
    FakeLinkDaemon::Handler handler;
    int expected;
    const char* logLine;
  };
  // For a link error the result is the first reply word read as a signed number, so uint32_t(-110)
  // comes back as -110. Without such a word the caller gets EPROTO, and silence or a damaged
  // datagram gives an errno value of its own.
  const Case cases[] = {
      {"link error", [](const Message& r) { return std::vector<Bytes>{replyTo(r, QSLI_ERROR, {uint32_t(-110)})}; },
       -110, "Backend returned QSLI_ERROR, rv=-110"},
      {"unknown command, no result word",
       [](const Message& r) { return std::vector<Bytes>{replyTo(r, UNKNOWN_COMMAND, {})}; }, EPROTO,
       "Backend returned UNKNOWN_COMMAND"},
      {"no reply", [](const Message&) { return std::vector<Bytes>{}; }, ETIMEDOUT, "QSLI read error:"},
      {"reply shorter than a header",
       [](const Message& r) {
         Bytes b = replyTo(r, OK, {});
         // 60 bytes are fewer than the 84 of a header, so there is nothing to parse.
         b.resize(60);
         return std::vector<Bytes>{b};
       },
       EBADMSG, "QSLI read error: Bad Header"},
      {"reply claims more words than it carries",
       [](const Message& r) {
         Bytes b = replyTo(r, OK, {1, 2, 3, 4});
         // The header still announces four words, but only 8 bytes, or two words, follow it.
         b.resize(84 + 8);
         return std::vector<Bytes>{b};
       },
       EBADMSG, "QSLI read error: Short Message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    FakeLinkDaemon daemon(c.handler);
    // Only the case without a reply has to run into its time-out, so only that one gets the short
    // wait.
    Frontend fe(c.expected == ETIMEDOUT ? kBrief : kPatient);
    uint32_t buf[4] = {7, 7, 7, 7};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fe.transfer(2, 0, 0, 0, buf, 4, false), c.expected);
    // The patient wait is 5 seconds. Staying below 4 shows that an error reply or a damaged one
    // ends the call at once instead of being waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // A failed read must not touch the caller's buffer.
    EXPECT_EQ(buf[0], 7u);
    EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
  }
}

TEST_F(QsliFrontend, WaitsTheConfiguredTimeForAReply) {
  FakeLinkDaemon daemon([](const Message&) { return std::vector<Bytes>{}; });
  Frontend fe;  // the default 100 ms
  EXPECT_EQ(fe.settings().replyWait, std::chrono::milliseconds(100));
  uint32_t v = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fe.transfer(0, 0, 0, 0, &v, 1, false), ETIMEDOUT);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound allows a little timer slack below 100 ms, and the upper one is wide so that a
  // busy machine does not fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(95));
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST_F(QsliFrontend, DatagramsFromOtherSendersAreIgnored) {
  FakeLinkDaemon daemon([](const Message& req) {
    // Before answering, a stranger injects a well-formed reply with the
    // right message id into the requester's socket.
    const Bytes forged = replyTo(req, OK, {0xBAD});
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    // The header carries the path as the client knows it, without the scratch root, so it has to
    // be rooted before use.
    const sockaddr_un a = qsli_testing::unixAddress(zorvix::rootedPath(req.header.rspEpText()));
    sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    close(fd);
    // Gives the client time to meet the forged datagram first. It came from a socket not bound to
    // the daemon's path, so the sender is the only thing that gives it away.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::vector<Bytes>{replyTo(req, OK, {0x600D})};
  });
  Frontend fe(kPatient);
  uint32_t v = 0;
  ASSERT_EQ(fe.transfer(0, 0, 0, 0, &v, 1, false), 0);
  EXPECT_EQ(v, 0x600Du);
}

TEST_F(QsliFrontend, FrameInfoNeedsFiveWords) {
  // The call returns 0 for both lengths. With four words the reply is not copied, so the first and
  // last slots stay 0 instead of info being partly filled.
  for (uint32_t words : {4u, 5u}) {
    FakeLinkDaemon daemon([words](const Message& req) {
      std::vector<uint32_t> d = {11, 22, 33, 44, 55};
      d.resize(words);
      return std::vector<Bytes>{replyTo(req, OK, d)};
    });
    Frontend fe(kPatient);
    uint32_t info[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(fe.getFrameInfo(info), 0);
    EXPECT_EQ(info[4], words == 5 ? 55u : 0u);
    EXPECT_EQ(info[0], words == 5 ? 11u : 0u);
    const Message req = Message::parse(daemon.received()[0].data(), daemon.received()[0].size());
    EXPECT_EQ(req.header.cmd, uint32_t(FRAME_GET_INFO));
    EXPECT_EQ(req.header.originText(), "get_frame_info");
    EXPECT_EQ(req.header.type, 0);
    EXPECT_EQ(req.size, 0u);
  }
}

TEST_F(QsliFrontend, CaptionChannelsAndFclCrosspointsTravelAsGiven) {
  FakeLinkDaemon daemon([](const Message& req) { return std::vector<Bytes>{replyTo(req, OK, {})}; });
  Frontend fe(kPatient);
  EXPECT_EQ(fe.registerCaptionChannels({0x41, 0x452}), 0);
  const uint32_t fcl[] = {1, 2, 7, 8};
  EXPECT_EQ(fe.updateFclXpts(fcl, 4), 0);
  const auto got = daemon.received();
  ASSERT_EQ(got.size(), 2u);
  const Message a = Message::parse(got[0].data(), got[0].size());
  EXPECT_EQ(a.header.cmd, uint32_t(REGISTER_CAPTION_CHANNELS));
  // The origin field is 16 bytes wide, from offset 8 to 24. The name fills it completely and is
  // cut there with no terminator, so the raw bytes are compared.
  EXPECT_EQ(std::string(got[0].begin() + 8, got[0].begin() + 24), "registerCaptionC");
  EXPECT_EQ(a.header.type, 1);
  EXPECT_EQ(a.data, (std::vector<uint32_t>{0x41, 0x452}));
  const Message b = Message::parse(got[1].data(), got[1].size());
  EXPECT_EQ(b.header.cmd, uint32_t(UPDATE_FCL_XPTS));
  EXPECT_EQ(b.header.originText(), "updateFclXpts");
  EXPECT_EQ(b.data, (std::vector<uint32_t>{1, 2, 7, 8}));
}

TEST_F(QsliFrontend, ThreadsGetTheirOwnReplies) {
  // Every thread waits while the daemon answers the others; each reply must
  // reach the thread that asked and carry that thread's words.
  FakeLinkDaemon daemon(registerFile);
  Frontend fe(kPatient);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 40; ++i) {
        uint32_t buf[2] = {};
        // Thread and round together make the address unique: thread 2 in round 5 reads 2005. Lanes
        // are shared among threads (t % 3), so a reply that went to the wrong thread shows up in
        // the address part.
        const uint32_t addr = uint32_t(t) * 1000 + i;
        if (fe.transfer(uint8_t(t % 3), 0, 0, addr, buf, 2, false) != 0 ||
            buf[0] != addr + (uint32_t(t % 3) << 24) || buf[1] != buf[0] + 1) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // 8 threads with 40 reads each give exactly 320 requests, so nothing was sent twice.
  EXPECT_EQ(daemon.received().size(), 8u * 40u);
}

TEST_F(QsliFrontend, WritesOfABatchGoOutTogetherInOrderAndEachGetsItsOwnResult) {
  // The daemon answers only when a whole window has arrived, last first: a
  // client that waited for each reply before the next write would time out.
  std::vector<Message> held;
  // The handler keeps a reference to held, which is therefore declared before the daemon and
  // outlives it.
  FakeLinkDaemon daemon([&held](const Message& req) {
    held.push_back(req);
    std::vector<Bytes> replies;
    // Replies are held back until a window is full or the sixth, last write has arrived; without
    // the second condition a final window that is only partly filled would never be answered.
    if (held.size() % Frontend::kWritesInFlight != 0 && held.size() != 6) return replies;
    // Rounds down to the start of the current window. With a window of four, the sixth request
    // gives (6 - 1) / 4 * 4 = 4, so only requests 5 and 4 are answered, in that order.
    const size_t first = (held.size() - 1) / Frontend::kWritesInFlight * Frontend::kWritesInFlight;
    for (size_t i = held.size(); i-- > first;) {
      // Address 20 belongs to the third write (10 * 2). Its refusal must land in results[2] alone
      // and not stop the writes after it.
      const bool refused = held[i].header.addr == 20;
      replies.push_back(refused ? replyTo(held[i], QSLI_ERROR, {uint32_t(-5)}) : replyTo(held[i], OK, {}));
    }
    return replies;
  });
  Frontend fe(kPatient);
  uint32_t words[6][2];
  Frontend::Write writes[6];
  for (uint32_t i = 0; i < 6; ++i) {
    words[i][0] = i;
    words[i][1] = 100 + i;
    writes[i] = {2, 1, 150, 10 * i, words[i], 2};
  }
  // Starts at 1, which is none of the expected results, so a slot that was never filled in shows.
  int results[6] = {1, 1, 1, 1, 1, 1};
  fe.writeAll(writes, 6, results);
  EXPECT_EQ(std::vector<int>(results, results + 6), (std::vector<int>{0, 0, -5, 0, 0, 0}));
  const auto got = daemon.received();
  ASSERT_EQ(got.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    const Message req = Message::parse(got[i].data(), got[i].size());
    EXPECT_EQ(req.header.type, 1);
    EXPECT_EQ(req.header.originText(), "qsli_queue");
    EXPECT_EQ(req.header.lane, 2);
    EXPECT_EQ(req.header.block, 150);
    EXPECT_EQ(req.header.addr, 10 * i);
    EXPECT_EQ(req.data, (std::vector<uint32_t>{i, 100 + i}));
  }
}

TEST_F(QsliFrontend, AReadInABatchGoesInItsPlaceAndGetsItsWordsOnlyWhenAnswered) {
  // Both requests reach the daemon before either is answered; a refused
  // read leaves its buffer alone.
  std::vector<Message> held;
  FakeLinkDaemon daemon([&held](const Message& req) {
    held.push_back(req);
    std::vector<Bytes> replies;
    // Answers come only in pairs, so a client that waited for the write to be confirmed before
    // sending the read would time out.
    if (held.size() % 2 != 0) return replies;
    for (size_t i = held.size() - 2; i < held.size(); ++i) {
      if (held[i].header.addr == 66) {
        replies.push_back(replyTo(held[i], QSLI_ERROR, {uint32_t(-5)}));
      } else {
        replies.push_back(registerFile(held[i]).front());
      }
    }
    return replies;
  });
  Frontend fe(kPatient);
  const uint32_t table[3] = {7, 8, 9};
  for (const uint32_t readAddress : {513u, 66u}) {
    SCOPED_TRACE(readAddress);
    uint32_t word = 0xAAAAAAAAu;
    // The second entry is a read: it has no words to send and names a place for the answer
    // instead. The daemon must see it as type 0, behind the write.
    const Frontend::Write writes[2] = {{0, 0, 150, 0, table, 3}, {0, 0, 150, readAddress, nullptr, 1, &word}};
    int results[2] = {1, 1};
    fe.writeAll(writes, 2, results);
    EXPECT_EQ(results[0], 0);
    if (readAddress == 513) {
      EXPECT_EQ(results[1], 0);
      EXPECT_EQ(word, 513u);
    } else {
      EXPECT_EQ(results[1], -5);
      // The fill pattern shows that a refused read wrote nothing, not even a zero.
      EXPECT_EQ(word, 0xAAAAAAAAu);
    }
  }
  const auto got = daemon.received();
  // Two batches of two requests; only the first batch, the one reading address 513, is taken apart
  // below.
  ASSERT_EQ(got.size(), 4u);
  const Message write = Message::parse(got[0].data(), got[0].size());
  const Message read = Message::parse(got[1].data(), got[1].size());
  EXPECT_EQ(write.header.type, 1);
  EXPECT_EQ(write.data, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(read.header.type, 0);
  EXPECT_EQ(read.header.block, 150);
  EXPECT_EQ(read.header.addr, 513u);
  EXPECT_EQ(read.size, 1u);
}

TEST_F(QsliFrontend, MissingDaemonFailsTheSend) {
  Frontend fe(kPatient);
  uint32_t v = 0;
  const int rv = fe.transfer(0, 0, 0, 0, &v, 1, false);
  // A missing socket file gives ENOENT, and a file that nobody is bound to gives ECONNREFUSED;
  // both mean that there is no daemon.
  EXPECT_TRUE(rv == ENOENT || rv == ECONNREFUSED) << rv;
  EXPECT_TRUE(log.contains("QSLI read error:"));
  Frontend::Write writes[2] = {{0, 0, 0, 0, &v, 1}, {0, 0, 0, 1, &v, 1}};
  // The slots start at 0, the value for success, so the check passes only if writeAll fills in
  // both of them when the send fails.
  int results[2] = {};
  fe.writeAll(writes, 2, results);
  for (const int r : results) EXPECT_TRUE(r == ENOENT || r == ECONNREFUSED) << r;
}

TEST_F(QsliFrontend, ReplyPathLeftByAnEndedProcessIsReclaimed) {
  const std::string stale = root.path(myReplyPath());
  // The directory has to exist beneath the scratch root before bind can create the socket file in
  // it.
  zorvix::testkit::makeDirs(root.path("/tmp"));
  {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    const sockaddr_un a = qsli_testing::unixAddress(stale);
    // Binding creates the file, and closing the socket does not remove it. A second bind to that
    // path would fail with EADDRINUSE, so the client has to clear the old file before it can
    // receive replies here.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    close(fd);  // the file stays, nobody is bound to it
  }
  FakeLinkDaemon daemon(registerFile);
  Frontend fe(kPatient);
  uint32_t v = 0;
  EXPECT_EQ(fe.transfer(0, 0, 0, 5, &v, 1, false), 0);
  EXPECT_EQ(v, 5u);
}

TEST_F(QsliFrontend, PlainEntryPointsUseTheProcessClient) {
  FakeLinkDaemon daemon(registerFile);
  uint32_t v = 0;
  // Before qsli_open there is no process client, so the call fails with ENODEV without reaching
  // the daemon that is already running.
  EXPECT_EQ(qsli_read(0, 0, 0, 1, &v, 1), ENODEV);
  setFrontendSettings(kPatient);
  EXPECT_EQ(qsli_open("/dev/zorvix_module"), 0);
  // Opening again succeeds, even with a null path.
  EXPECT_EQ(qsli_open(nullptr), 0);
  EXPECT_EQ(qsli_start_lane(4), 0);
  EXPECT_EQ(qsli_read(4, 0, 0, 9, &v, 1), 0);
  EXPECT_EQ(v, 0x04000009u);
  EXPECT_EQ(qsli_write(4, 0, 0, 9, &v, 1), 0);
  // A single close ends the client although it was opened twice, so opens are not counted. It also
  // removes the reply path.
  qsli_close();
  EXPECT_FALSE(root.exists(myReplyPath()));
  EXPECT_EQ(qsli_read(0, 0, 0, 1, &v, 1), ENODEV);
}

// The requests a thread sends inside a crosspoint flush say so; those before
// and after it, and another thread's meanwhile, do not.
TEST_F(QsliFrontend, TransfersInsideACrosspointFlushCarryItsOrigin) {
  FakeLinkDaemon daemon([](const Message& req) {
    // The list command needs an answer of its own, since registerFile refuses it.
    if (req.header.cmd == QLSI_LINK_XFER_LIST) return std::vector<Bytes>{replyTo(req, OK, {0, 0})};
    return registerFile(req);
  });
  Frontend fe(kPatient);
  uint32_t word = 5;
  const Frontend::Write one{1, 0, 220, 0, &word, 1};
  int result = -1;
  // Sends one request through each of the three ways out, so a call adds three origins to the list
  // compared at the end.
  const auto sendEach = [&] {
    fe.transfer(1, 0, 220, 0, &word, 1, true);
    fe.transferList(&one, 1, &result, false);
    fe.writeAll(&one, 1, &result);
  };
  sendEach();
  {
    const CrosspointFlush flush;
    {
      const CrosspointFlush nested;
      sendEach();
    }
    // Still inside the outer flush: the end of the nested one must not have cleared the mark.
    sendEach();
    std::thread other(sendEach);
    // Joined while the flush is still open, so the other thread's plain origins prove that the
    // mark belongs to a thread and not to the client.
    other.join();
  }
  sendEach();
  std::vector<std::string> origins;
  for (const Bytes& got : daemon.received()) origins.push_back(MsgHeader::decode(got.data()).originText());
  const std::string q = "qsli_queue", x = kCrosspointOrigin;
  // Five groups of three, in sending order: before the flush, inside the nested one, after the
  // nested one, from the other thread, and after the flush.
  EXPECT_EQ(origins, (std::vector<std::string>{q, q, q, x, x, x, x, x, x, q, q, q, q, q, q}));
}

}  // namespace
