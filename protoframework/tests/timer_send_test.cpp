// The decoders' byte timer on an injected clock, and the links' bounded
// socket send.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "protoframework/SocketSend.h"
#include "protoframework/Timer.h"

namespace {

TEST(Timer, ExpiredBeforeStartNotRightAfterAndOnceThePeriodHasPassed) {
  timespec now{100, 500'000'000};
  // The clock reads the local variable by reference, so assigning to it moves the timer's time
  // without any waiting.
  Timer timer(1000, [&] { return now; });
  EXPECT_TRUE(timer.expired()) << "a timer never started counts as expired";
  timer.start();
  EXPECT_FALSE(timer.expired());

  // The timer isn't restarted between cases, so each time is measured from 100.5 s. The first two
  // lie one nanosecond apart on either side of the full period.
  struct Case {
    timespec at;
    bool expired;
  } cases[] = {
      {{101, 499'999'999}, false},  // 999 ms
      {{101, 500'000'000}, true},   // 1000 ms
      {{105, 0}, true},
      {{100, 400'000'000}, true},  // the clock went back
  };
  for (const Case& c : cases) {
    now = c.at;
    EXPECT_EQ(timer.expired(), c.expired) << c.at.tv_sec << "." << c.at.tv_nsec;
  }
  // The nanosecond part is now smaller than at the start, so the subtraction has to borrow a
  // second: 101.0 minus 100.5 gives 0 s and 500,000,000 ns.
  now = {101, 0};
  EXPECT_EQ(timer.elapsed().tv_sec, 0);
  EXPECT_EQ(timer.elapsed().tv_nsec, 500'000'000);
}

// Small buffers at both ends keep a 512 KiB frame from fitting in one send, which forces the
// partial sends and waits these tests are about.
class SocketSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    const int small = 4096;
    setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketSend, AShortSendIsContinuedAsThePeerReads) {
  std::vector<uint8_t> frame(512 * 1024);
  // The pattern runs through all 256 byte values before it repeats; index 37 gives 259, stored as
  // 3.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> got;
  // Reading needs its own thread because the send can't finish until the peer drains the socket.
  // The received bytes are compared only after the join.
  std::thread reader([&] {
    uint8_t buf[8192];
    while (got.size() < frame.size()) {
      const ssize_t n = ::read(fds_[1], buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  });
  EXPECT_TRUE(protoframework::sendAll(fds_[0], frame, 10000));
  reader.join();
  EXPECT_EQ(got, frame);
}

TEST_F(SocketSend, AStalledOrVanishedPeerIsAFailureNotAHang) {
  std::vector<uint8_t> frame(512 * 1024, 0x55);
  // Clearing errno first ensures that the timeout code comes from this call.
  errno = 0;
  EXPECT_FALSE(protoframework::sendAll(fds_[0], frame, 50));
  EXPECT_EQ(errno, ETIMEDOUT);

  ::close(fds_[1]);
  // Marks the descriptor as closed so that TearDown doesn't close the same number twice.
  fds_[1] = -1;
  EXPECT_FALSE(protoframework::sendAll(fds_[0], frame, 50));  // no SIGPIPE either
  EXPECT_EQ(errno, EPIPE);
  EXPECT_FALSE(protoframework::sendAll(-1, frame, 50));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
