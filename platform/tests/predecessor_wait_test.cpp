// A start meets its predecessor still ending: the instance lock and the
// listening address are waited for while their holder lets go, and refused,
// naming the holder, only when it stays.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/InstanceLock.h"
#include "platform/PredecessorWait.h"
#include "platform/SimulationSettings.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using namespace std::chrono_literals;
using zorvix::Hold;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScopedEnvironment;
using zorvix::testkit::ScratchRoot;

// Shortens the wait so that a test with a holder that stays does not last the default 10 s. It
// counts only while a path root is set.
constexpr const char* kWait = "ZORVIX_PREDECESSOR_WAIT_MS";

// Closes `fd` after `delay`, on a thread of its own: a predecessor ending.
class LetGo {
 public:
  // Takes over fd: the thread closes it, so the caller must not close it too. The thread starts at
  // once and holds its own copies of both arguments.
  LetGo(int fd, std::chrono::milliseconds delay)
      : thread_([fd, delay] {
          std::this_thread::sleep_for(delay);
          ::close(fd);
        }) {}
  // Joining guarantees that fd is closed when the scope ends; destroying a thread that is still
  // joinable would terminate the process.
  ~LetGo() { thread_.join(); }

 private:
  std::thread thread_;
};

// A listener on a free loopback port: its address.
sockaddr_in listenOnLoopback(int& fd) {
  // The caller receives the descriptor through fd and has to close it or hand it to LetGo.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // The port in the zeroed address is 0, so bind() picks a free one and getsockname() then writes
  // the real number into a.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
  }
  return a;
}

TEST(InstanceLock, APredecessorThatLetsGoWithinTheWaitIsWaitedFor) {
  ScratchRoot root;
  root.write("/var/run/ending.pid", "4242\n");
  // An flock belongs to the open file, not to the process, so this separate open conflicts with
  // the one holdInstanceLock() makes. That lets one process play both sides.
  const int predecessor = ::open(root.path("/var/run/ending.pid").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(predecessor, LOCK_EX | LOCK_NB), 0);
  LogCapture log;
  // Declared after the log, so its thread is joined before the capture ends.
  LetGo letGo(predecessor, 200ms);
  EXPECT_TRUE(zorvix::holdInstanceLock("ending"));
  EXPECT_TRUE(log.contains("ending: /var/run/ending.pid is held by pid 4242; waiting up to 10 s for it to end"));
  EXPECT_TRUE(log.contains("ending: /var/run/ending.pid came free after"));
  // The new holder's pid has replaced the 4242, with nothing of the old text left.
  EXPECT_EQ(root.read("/var/run/ending.pid"), std::to_string(::getpid()) + "\n");
}

TEST(InstanceLock, AHolderThatStaysIsRefusedByItsPidAfterTheWait) {
  ScratchRoot root;
  ScopedEnvironment shortWait(kWait, "100");
  // A longer pid written before: the holder's own must not end in its tail.
  root.write("/var/run/stays.pid", "99999999999\n");
  // This hold lasts beyond the call, so the second attempt below meets a holder in its own
  // process.
  ASSERT_TRUE(zorvix::holdInstanceLock("stays"));
  const std::string me = std::to_string(::getpid());
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(zorvix::holdInstanceLock("stays"));
  // Giving up early would also return false; the elapsed time proves that the full wait was
  // served.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(log.contains("stays: /var/run/stays.pid is held by pid " + me + "; waiting up to 0.1 s"));
  EXPECT_TRUE(log.contains("stays: another stays (pid " + me + ") runs on this frame (/var/run/stays.pid): not started"))
      << testing::PrintToString(log.lines());
}

TEST(PredecessorWait, TheSettingCountsOnlyUnderARootAndABadOneIsNamed) {
  {
    ScopedEnvironment set(kWait, "250");
    // No root is set yet, so the 250 is ignored and the built-in wait applies.
    EXPECT_EQ(zorvix::predecessorWait(), zorvix::kPredecessorWait) << "honoured outside a root";
    ScratchRoot root;
    EXPECT_EQ(zorvix::predecessorWait(), 250ms);
  }
  ScratchRoot root;
  // A word, a negative number, a value above the limit and a fraction.
  for (const char* bad : {"soon", "-1", "600001", "1.5"}) {
    SCOPED_TRACE(bad);
    ScopedEnvironment set(kWait, bad);
    EXPECT_THROW(zorvix::predecessorWait(), zorvix::SimulationSettingsError);
    LogCapture log;
    // The exception seen above must not escape from here: the bad setting becomes a logged refusal
    // to start.
    EXPECT_FALSE(zorvix::holdInstanceLock("badwait"));
    EXPECT_TRUE(log.contains(std::string("badwait: ZORVIX_PREDECESSOR_WAIT_MS=\"") + bad + "\" is not a whole number"));
  }
}

// Both ways of binding: one address, and the first of a resolved list.
int bindEither(bool list, const sockaddr_in& address) {
  // Returns the bound descriptor, or -1 with errno from the failed bind, whichever way is chosen.
  if (!list) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (zorvix::bindWhenFree(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, "waiter") == 0) return fd;
    // close() and freeaddrinfo() may change errno, so it is saved before the clean-up and put back
    // afterwards.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Address and port are given as numbers, so no name or service lookup takes place.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo("127.0.0.1", std::to_string(ntohs(address.sin_port)).c_str(), &hints, &found) != 0) return -1;
  const int fd = zorvix::bindFirstFree(found, "waiter");
  const int error = errno;
  ::freeaddrinfo(found);
  errno = error;
  return fd;
}

TEST(PredecessorWait, AnAddressIsWaitedForWhileHeldAndRefusedWhenItStays) {
  ScratchRoot root;
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "bindFirstFree" : "bindWhenFree");
    int holder = -1;
    const sockaddr_in address = listenOnLoopback(holder);
    // The port is in network byte order in the address and has to be converted to match the number
    // in the log.
    const std::string text = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    {
      LogCapture log;
      // From here LetGo owns the descriptor, which is why holder can be reused for the second
      // listener without being closed first.
      LetGo letGo(holder, 200ms);
      const int fd = bindEither(list, address);
      EXPECT_GE(fd, 0) << std::strerror(errno);
      if (fd >= 0) ::close(fd);
      EXPECT_TRUE(log.contains("waiter: " + text + " is held by another process; waiting up to 10 s for it to end"))
          << testing::PrintToString(log.lines());
      EXPECT_TRUE(log.contains("waiter: " + text + " came free after"));
    }
    const sockaddr_in taken = listenOnLoopback(holder);
    // Set only now, because the first part expects the default of 10 s in its message.
    ScopedEnvironment shortWait(kWait, "100");
    EXPECT_EQ(bindEither(list, taken), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(holder);
  }
}

TEST(PredecessorWait, OnlyAHeldThingIsTriedAgain) {
  int tries = 0;
  int told = 0;
  // The answers are held, held, taken: three tries, while the notice is given once and not for
  // each held answer.
  EXPECT_EQ(zorvix::retryWhileHeld(10s, [&] { return ++tries < 3 ? Hold::kHeld : Hold::kTaken; }, [&] { ++told; }),
            Hold::kTaken);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(told, 1);
  tries = 0;
  // A failure is final on the first try. No notice is needed since nothing was held, so an empty
  // callback will do.
  EXPECT_EQ(zorvix::retryWhileHeld(10s, [&] { return ++tries, Hold::kFailed; }, {}), Hold::kFailed);
  EXPECT_EQ(tries, 1);
}

}  // namespace
