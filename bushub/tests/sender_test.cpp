// A connection's send queue written from the reading thread: what the socket
// does not take at once is finished by the sender thread, ahead of anything
// queued later, so the receiver gets every frame whole and in order.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bushub/TolkInternalConnection.h"
#include "bushub/TolkInternalSenderThread.h"
#include "bushub/TolkaServerThread.h"
#include "platform/testing/WaitUntil.h"

namespace {

SharedFrame numberedFrame(int i) {
  // Lengths that vary, so that a full socket cuts frames at varied points.
  return std::make_shared<const std::string>(frameMessage(
      "[\"NOT\", \"burst\", 1, 0, 0]\n{\"id\":\"" + std::to_string(i) + "\",\"p\":\"" +
      std::string(900 + static_cast<size_t>(i % 13) * 37, 'a' + static_cast<char>(i % 26)) + "\"}"));
}

// Reads from `fd` until `expected` bytes have come, or nothing comes for a
// long while.
std::string readBytes(int fd, size_t expected) {
  std::string got;
  char buffer[65536];
  while (got.size() < expected) {
    const bool more = zorvix::testkit::waitUntil([&] {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return false;
      got.append(buffer, static_cast<size_t>(n));
      return true;
    });
    if (!more) break;
  }
  return got;
}

TEST(BushubSender, AFullSocketMidBatchLeavesTheRestToTheSenderThreadInOrder) {
  TolkaServerThread server{DispatcherSettings{}};
  int owner[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, owner), 0);
  TolkInternalConnection connection(&server, owner[0], "TLKNative0", "127.0.0.1");

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int small = 4096;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  TolkInternalSenderThread sender(&connection, pair[0]);
  ASSERT_TRUE(sender.start());
  // Stopped however the checks end: a thread left running would outlive its object.
  struct Stopper {
    TolkInternalSenderThread& thread;
    int fds[2];
    ~Stopper() {
      thread.end();
      thread.join();
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } stopper{sender, {pair[0], pair[1]}};

  auto queue = [&](int first, int end, bool deferred) {
    std::string bytes;
    for (int i = first; i < end; ++i) {
      SharedFrame frame = numberedFrame(i);
      bytes += *frame;
      bool wake = false;
      if (sender.push(frame, deferred ? &wake : nullptr) != TolkInternalSenderThread::kQueued) return std::string();
    }
    return bytes;
  };
  // A read's worth that the socket takes whole.
  size_t budget = size_t{1} << 20;
  std::string expected = queue(0, 3, true);
  sender.writeNowOrWake(budget);
  ASSERT_EQ(readBytes(pair[1], expected.size()), expected);

  // One far beyond what the socket takes, then frames queued the ordinary
  // way while the rest of it is still to go.
  expected = queue(3, 300, true);
  sender.writeNowOrWake(budget);
  expected += queue(300, 400, false);
  const std::string got = readBytes(pair[1], expected.size());
  size_t at = 0;
  for (int i = 3; i < 400 && at < got.size(); ++i) {
    const std::string frame = *numberedFrame(i);
    ASSERT_EQ(got.compare(at, frame.size(), frame), 0) << "frame " << i;
    at += frame.size();
  }
  EXPECT_EQ(got.size(), expected.size());
  ::close(owner[1]);
}

}  // namespace
