// The transmit thread over a socketpair: its end of the pair is read by a
// stream parser that passes DLE ACK to the thread, as the connection does;
// the test plays the peer on the other end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/probel/ProbelTxThread.h"
#include "protobridge/probel/SWP08Frame.h"
#include "protobridge/probel/SWP08StreamParser.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using zorvix::testkit::LogCapture;
using zorvix::testkit::waitUntil;

// Writes to the socket and records every transmission; can hold the next
// transmission until released, to keep the thread busy.
class SocketLink : public ProbelTxLink {
 public:
  explicit SocketLink(int fd) : fd_(fd) {}

  void transmit(const Bytes& bytes) override {
    std::unique_lock<std::mutex> lock(mutex_);
    writes_.push_back(bytes);
    gateCond_.wait(lock, [this] { return !holdNext_; });
    lock.unlock();
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  bool doNotWaitForAckResponse() const override { return noWait.load(); }
  // The write that never waits: takes at most the bytes allowed (none unless
  // a test allows some) and records them with the thread that wrote them.
  size_t tryTransmit(const Bytes& bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = std::min(bytes.size(), directAllowed_);
    if (n == 0) return 0;
    const ssize_t sent = ::send(fd_, bytes.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent <= 0) return 0;
    directAllowed_ -= size_t(sent);
    direct_.push_back({Bytes(bytes.begin(), bytes.begin() + sent), std::this_thread::get_id()});
    return size_t(sent);
  }
  void allowDirect(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    directAllowed_ = bytes;
  }
  struct DirectWrite {
    Bytes bytes;
    std::thread::id writer;
  };
  std::vector<DirectWrite> directWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return direct_;
  }

  void holdNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdNext_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdNext_ = false;
    gateCond_.notify_all();
  }
  std::vector<Bytes> writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

  std::atomic<bool> noWait{false};

 private:
  const int fd_;
  mutable std::mutex mutex_;
  std::condition_variable gateCond_;
  bool holdNext_ = false;
  std::vector<Bytes> writes_;
  size_t directAllowed_ = 0;
  std::vector<DirectWrite> direct_;
};

class TxThreadTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }

  void TearDown() override {
    if (tx_) {
      link_->release();
      tx_->end();
      tx_->join();
    }
    ::shutdown(fds_[0], SHUT_RDWR);
    if (receiver_.joinable()) receiver_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // Builds the thread with the given acknowledgement wait and starts it with
  // the receive side that feeds the peer's bytes to a parser.
  void start(std::chrono::milliseconds ackWait) {
    link_ = std::make_unique<SocketLink>(fds_[0]);
    tx_ = std::make_unique<ProbelTxThread>(*link_, ackWait);
    parser_.setEventHandler([this](SWP08StreamParser::EventType type, const Bytes&) {
      if (type == SWP08StreamParser::kAck) tx_->ackReceived();
      if (type == SWP08StreamParser::kNak) ++naks_;
    });
    receiver_ = std::thread([this] {
      uint8_t buf[256];
      ssize_t n;
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) parser_.processByte(buf[i]);
      }
    });
    ASSERT_TRUE(tx_->start());
  }

  // Exactly `n` bytes from the peer's end, or fewer if they do not come.
  Bytes peerRead(size_t n) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds_[1], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t got = ::read(fds_[1], buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  void peerSend(const Bytes& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  static Bytes message(uint8_t n) { return {0x01, 0x00, 0x02, n}; }
  static Bytes frame(uint8_t n) { return wrapFrame(message(n)); }

  int fds_[2] = {-1, -1};
  std::unique_ptr<SocketLink> link_;
  std::unique_ptr<ProbelTxThread> tx_;
  SWP08StreamParser parser_;
  std::atomic<int> naks_{0};
  std::thread receiver_;
};

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

std::vector<std::string> linesWith(const LogCapture& log, const std::string& fragment) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.find(fragment) != std::string::npos) out.push_back(l);
  }
  return out;
}

TEST_F(TxThreadTest, AckedFramesGoOutOnceInOrder) {
  LogCapture log;
  start(30s);
  for (uint8_t n = 1; n <= 3; ++n) ASSERT_TRUE(tx_->queueMessage(message(n)));
  for (uint8_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(peerRead(frame(n).size()), frame(n)) << "frame " << int(n);
    peerSend({0x10, 0x06});
  }
  // The last ACK is taken before the next frame leaves.
  ASSERT_TRUE(tx_->queueMessage(message(4)));
  EXPECT_EQ(peerRead(frame(4).size()), frame(4));
  EXPECT_EQ(link_->writes().size(), 4u);
  EXPECT_TRUE(linesWith(log, "Timeout").empty());
  EXPECT_EQ(linesWith(log, "Probel Tx: ACK received\n").size(), 3u);
}

TEST_F(TxThreadTest, SilentPeerGetsEachFrameSixTimes) {
  LogCapture log;
  start(20ms);
  // The second frame waits behind the six copies of the first.
  ASSERT_TRUE(tx_->queueMessage(message(1)));
  ASSERT_TRUE(tx_->queueMessage(message(2)));
  Bytes expected;
  for (int i = 0; i < 6; ++i) append(expected, frame(1));
  append(expected, frame(2));
  EXPECT_EQ(peerRead(expected.size()), expected);

  std::vector<std::string> expectedLines;
  for (int i = 1; i <= 6; ++i)
    expectedLines.push_back("Probel Tx: Timeout waiting for physical switch responses. (" + std::to_string(i) + ")\n");
  expectedLines.push_back("Probel Tx: Maximum retries exceeded.\n");
  std::vector<std::string> got = linesWith(log, "Probel Tx: ");
  got.resize(std::min(got.size(), expectedLines.size()));
  EXPECT_EQ(got, expectedLines);
}

// An idle link's frame is written by the caller; the peer's ACK frees the
// link without the thread, which sends the frame queued meanwhile.
TEST_F(TxThreadTest, AnIdleLinksFrameLeavesOnTheCallersThreadAndItsAckFreesTheLink) {
  LogCapture log;
  start(30s);
  link_->allowDirect(SIZE_MAX);
  ASSERT_TRUE(tx_->queueMessage(message(1)));
  const auto direct = link_->directWrites();
  ASSERT_EQ(direct.size(), 1u) << "written before queueMessage returned";
  EXPECT_EQ(direct[0].bytes, frame(1));
  EXPECT_EQ(direct[0].writer, std::this_thread::get_id());
  EXPECT_EQ(peerRead(frame(1).size()), frame(1));

  // Queued behind the frame awaiting its ACK, and sent once that comes.
  ASSERT_TRUE(tx_->queueMessage(message(2)));
  peerSend({0x10, 0x06});
  EXPECT_EQ(peerRead(frame(2).size()), frame(2));
  EXPECT_EQ(link_->writes(), std::vector<Bytes>{frame(2)});
  peerSend({0x10, 0x06});
  ASSERT_TRUE(waitUntil([&] { return linesWith(log, "Probel Tx: ACK received\n").size() == 2; }));
  ASSERT_TRUE(tx_->queueMessage(message(3)));
  EXPECT_EQ(peerRead(frame(3).size()), frame(3));
  EXPECT_TRUE(linesWith(log, "Timeout").empty());
  EXPECT_EQ(link_->directWrites().size() + link_->writes().size(), 3u) << "each frame went once";
}

TEST_F(TxThreadTest, ADirectFrameLeftUnacknowledgedIsResentByTheThread) {
  LogCapture log;
  start(20ms);
  link_->allowDirect(SIZE_MAX);
  ASSERT_TRUE(tx_->queueMessage(message(1)));
  ASSERT_TRUE(tx_->queueMessage(message(2)));
  Bytes expected;
  for (int i = 0; i < 6; ++i) append(expected, frame(1));
  append(expected, frame(2));
  EXPECT_EQ(peerRead(expected.size()), expected);
  EXPECT_EQ(link_->directWrites().size(), 1u);
  const auto writes = link_->writes();
  ASSERT_GE(writes.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(writes[i], frame(1)) << "resend " << i + 1;
  std::vector<std::string> got = linesWith(log, "Probel Tx: ");
  got.resize(std::min<size_t>(got.size(), 7));
  EXPECT_EQ(got.back(), "Probel Tx: Maximum retries exceeded.\n");
}

TEST_F(TxThreadTest, WhatTheLinkDoesNotTakeAtOnceTheThreadSendsBeforeItWaits) {
  LogCapture log;
  start(30s);
  link_->allowDirect(3);
  ASSERT_TRUE(tx_->queueMessage(message(1)));
  const Bytes first = frame(1);
  EXPECT_EQ(peerRead(first.size()), first);
  EXPECT_EQ(link_->writes(), std::vector<Bytes>{Bytes(first.begin() + 3, first.end())});
  ASSERT_TRUE(tx_->queueMessage(message(2)));
  peerSend({0x10, 0x06});
  EXPECT_EQ(peerRead(frame(2).size()), frame(2)) << "the whole first frame was acknowledged";
  EXPECT_TRUE(linesWith(log, "Timeout").empty());
}

TEST_F(TxThreadTest, NakBringsTheResendOnlyWhenTheWaitRunsOut) {
  LogCapture log;
  start(300ms);
  ASSERT_TRUE(tx_->queueMessage(message(1)));
  ASSERT_EQ(peerRead(frame(1).size()), frame(1));
  peerSend({0x10, 0x15});
  ASSERT_TRUE(waitUntil([&] { return naks_ == 1; }));
  ASSERT_EQ(peerRead(frame(1).size()), frame(1));
  // The resend comes from the timeout, which is logged before it goes out.
  EXPECT_TRUE(log.contains("Probel Tx: Timeout waiting for physical switch responses. (1)\n"));
}

TEST_F(TxThreadTest, AcknowledgementsAreNotWaitedFor) {
  start(30s);
  const Bytes ackFrame = wrapFrame({0x10, 0x06});  // DLE STX DLE DLE ACK ...
  ASSERT_FALSE(tx_->put({0x10, 0x06}));
  ASSERT_FALSE(tx_->put({0x10, 0x15}));
  ASSERT_FALSE(tx_->put(ackFrame));
  ASSERT_TRUE(tx_->queueMessage(message(1)));
  Bytes expected{0x10, 0x06, 0x10, 0x15};
  append(expected, ackFrame);
  append(expected, frame(1));
  EXPECT_EQ(peerRead(expected.size()), expected);
}

TEST_F(TxThreadTest, NoWaitModeSendsEverythingQueuedInOneWrite) {
  start(30s);
  link_->noWait = true;
  link_->holdNext();
  ASSERT_TRUE(tx_->queueMessage(message(0)));
  ASSERT_TRUE(waitUntil([&] { return link_->writes().size() == 1; }));
  Bytes batch;
  for (uint8_t n = 1; n <= 10; ++n) {
    ASSERT_TRUE(tx_->queueMessage(message(n)));
    append(batch, frame(n));
  }
  link_->release();
  ASSERT_TRUE(waitUntil([&] { return link_->writes().size() == 2; }));
  EXPECT_EQ(link_->writes()[1], batch);
  Bytes all = frame(0);
  append(all, batch);
  EXPECT_EQ(peerRead(all.size()), all);
}

TEST_F(TxThreadTest, EndWakesTheThreadAtOnce) {
  // Once while it waits for work, once while it waits for an ACK that the
  // long wait would otherwise hold it for.
  for (bool waitingForAck : {false, true}) {
    SocketLink link(fds_[0]);
    ProbelTxThread tx(link, 60s);
    ASSERT_TRUE(tx.start());
    if (waitingForAck) {
      ASSERT_TRUE(tx.queueMessage(message(1)));
      ASSERT_EQ(peerRead(frame(1).size()), frame(1));
    }
    tx.end();
    auto joined = std::async(std::launch::async, [&] { return tx.join(); });
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << "waiting for ack: " << waitingForAck;
    EXPECT_EQ(joined.get(), 0);
  }
}

TEST_F(TxThreadTest, QueueHoldsFifteenHundredFrames) {
  LogCapture log;
  SocketLink link(fds_[0]);
  ProbelTxThread tx(link);  // never started: nothing drains the queue
  for (int i = 1; i <= 1500; ++i) ASSERT_FALSE(tx.put(frame(1))) << "frame " << i;
  EXPECT_TRUE(tx.put(frame(1)));
  EXPECT_FALSE(tx.queueMessage(message(1)));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Probel Tx Queue full. Check for client ACK responses."});

  // An ended thread takes nothing and reports nothing.
  log.clear();
  tx.end();
  EXPECT_FALSE(tx.put(frame(1)));
  EXPECT_FALSE(tx.queueMessage(message(1)));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TxThreadTest, PutItem2SendsOnlyAckAndNak) {
  LogCapture log;
  SocketLink link(fds_[0]);
  ProbelTxThread tx(link);
  for (int b = 0; b < 256; ++b) tx.putItem2(static_cast<uint8_t>(b));
  EXPECT_EQ(link.writes(), (std::vector<Bytes>{{0x10, 0x06}, {0x10, 0x15}}));
  EXPECT_EQ(linesWith(log, "void ProbelTxThread::putItem2(unsigned char): Invalid rawData 0x").size(), 254u);
  EXPECT_TRUE(log.contains("void ProbelTxThread::putItem2(unsigned char): Invalid rawData 0x10\n"));
  EXPECT_EQ(peerRead(4), (Bytes{0x10, 0x06, 0x10, 0x15}));
}

}  // namespace
