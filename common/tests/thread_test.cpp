/*
 * Checks the thread base class and the mutex wrapper on real threads. Counter loops until end()
 * clears the running flag, and join() then waits for it. The mutex test uses helper threads, since
 * a recursive lock looks free to its owner.
 */
#include "common/thread/MyThreadClass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/thread/MyMutexClass.h"
#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;

namespace {

class Counter : public MyThreadClass {
 public:
  explicit Counter(int stack = -1) : MyThreadClass("counter") { stackSize = stack; }
  std::atomic<int> loops{0};
  std::atomic<size_t> stackSeen{0};

 protected:
  void InternalThreadEntry() override {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      // Stored before the first loop, so a non-zero loop count means the stack size is there to
      // read.
      stackSeen = size;
      pthread_attr_destroy(&attr);
    }
    while (isRunning()) {
      ++loops;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Gives up silently after five seconds, leaving the caller's checks to fail instead of hanging.
void waitForLoops(const Counter& c) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (c.loops == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TEST(MyThreadClass, RunsUntilEndThenJoins) {
  LogCapture log;
  {
    Counter c;
    // True before start(): the flag means "not ended", not that a thread exists.
    EXPECT_TRUE(c.isRunning());
    EXPECT_EQ(c.join(), ESRCH);  // nothing started yet
    ASSERT_TRUE(c.start());
    EXPECT_FALSE(c.start());     // one thread per object
    waitForLoops(c);
    EXPECT_GT(c.loops, 0);
    c.end();
    EXPECT_FALSE(c.isRunning());
    EXPECT_EQ(c.join(), 0);
    EXPECT_EQ(c.join(), ESRCH);  // joined once only
    EXPECT_STREQ(c.getName(), "counter");
  }
  EXPECT_TRUE(log.contains("***counter Destructor called***"));
}

TEST(MyThreadClass, StackSizeIsApplied) {
  const int size = 4 * 1024 * 1024;
  Counter c(size);
  ASSERT_TRUE(c.start());
  waitForLoops(c);
  c.end();
  ASSERT_EQ(c.join(), 0);
  EXPECT_GE(c.stackSeen.load(), static_cast<size_t>(size));
}

TEST(MyThreadClass, BadStackSizeIsLoggedAndReported) {
  LogCapture log;
  Counter c(1);  // below PTHREAD_STACK_MIN
  const bool started = c.start();
  EXPECT_TRUE(log.contains("***Error pthread_attr_setstacksize 22"));
  // Either outcome of start() is accepted, but a running thread must be joined before c is
  // destroyed.
  if (started) {
    c.end();
    EXPECT_EQ(c.join(), 0);
  }
}

TEST(MyMutexClass, InitMakesItRecursive) {
  MyMutexClass m;
  ASSERT_EQ(m.init(), 0);
  m.lock();
  ASSERT_TRUE(m.try_lock());  // the owner may lock again
  {
    std::lock_guard<MyMutexClass> again(m);
  }
  bool otherGot = true;
  std::thread([&] { otherGot = pthread_mutex_trylock(&m.mutex) == 0; }).join();
  EXPECT_FALSE(otherGot);
  m.unlock();
  m.unlock();
  std::thread([&] {
    // The thread that locked the mutex has to unlock it, so this happens inside the helper.
    otherGot = pthread_mutex_trylock(&m.mutex) == 0;
    if (otherGot) pthread_mutex_unlock(&m.mutex);
  }).join();
  EXPECT_TRUE(otherGot);
  pthread_mutex_destroy(&m.mutex);
}

}  // namespace
