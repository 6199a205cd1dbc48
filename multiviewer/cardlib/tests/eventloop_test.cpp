/*
 * Runs the card's event loop one pass at a time on fake time. Loop installs FakeClock as both the
 * time source and the wait function, so a quiet wait moves the clock instead of sleeping, while
 * pipes supply descriptors that really become readable or writable. Handlers get a Calls record as
 * their data and count there what the loop did. Their result steers the loop: 0 keeps an entry, 1
 * from a read handler drops it, and 1 from a write handler ends the wish to write.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/cardlib/Log.h"
#include "platform/testing/ScratchRoot.h"

namespace {

// A clock that moves only when the loop waits (by the whole time-out, when
// nothing is readable) or when a callback moves it.
struct FakeClock {
  // Starts at 1000 s, which ms() takes off again, so recorded times count from 0.
  timeval now{1000, 0};
  std::vector<timeval> timeouts;  // {-1,-1} for "no time-out"

  void advanceMs(long ms) {
    // Whole seconds and the remainder are split so that tv_usec stays below a million: 1250 ms
    // becomes {1, 250000}.
    const timeval step{ms / 1000, (ms % 1000) * 1000};
    tv_add(&now, &now, &step);
  }
  long ms() const { return (now.tv_sec - 1000) * 1000 + now.tv_usec / 1000; }

  static void clock(timeval* out, void* data) { *out = static_cast<FakeClock*>(data)->now; }
  // Polls the real descriptors with a zero time-out and moves the clock by the requested time-out
  // only when none is ready. A ready descriptor therefore costs no fake time, and a failed select
  // (-1) leaves the clock alone too.
  static int wait(int nfds, fd_set* readable, fd_set* writable, timeval* timeout, void* data) {
    auto* self = static_cast<FakeClock*>(data);
    self->timeouts.push_back(timeout ? *timeout : timeval{-1, -1});
    timeval zero{};
    const int n = ::select(nfds, readable, writable, nullptr, &zero);
    if (n == 0 && timeout) tv_add(&self->now, &self->now, timeout);
    return n;
  }
};

struct Loop {
  eventloop* loop = eventloop_new();
  FakeClock clock;
  Loop() { eventloop_set_clock(loop, FakeClock::clock, &clock, FakeClock::wait, &clock); }
  // The loop keeps a pointer to clock, so it is freed here, before the members are destroyed.
  ~Loop() { eventloop_free(loop); }
};

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  // A test that closes an end itself must put -1 in its place, or the same number would be closed
  // twice.
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int in() const { return fds[0]; }
  void put(const char* text) { EXPECT_GT(::write(fds[1], text, strlen(text)), 0); }
};

struct Calls {
  std::vector<long> at;  // fake milliseconds of each timer call
  FakeClock* clock = nullptr;
  long work = 0;  // fake milliseconds each call takes
  int reads = 0;
  int closes = 0;
};

// Notes the start time first and then moves the clock by work, so a call seems to last that long.
// The clock pointer must be set before the timer can run.
void onTimer(void* data) {
  auto* c = static_cast<Calls*>(data);
  c->at.push_back(c->clock->ms());
  c->clock->advanceMs(c->work);
}
// Leaves the byte unread, so the descriptor is readable again on the next pass.
int readKeep(int, void* data) {
  ++static_cast<Calls*>(data)->reads;
  return 0;
}
int readDrain(int fd, void* data) {
  char b[64];
  (void)::read(fd, b, sizeof b);
  ++static_cast<Calls*>(data)->reads;
  return 0;
}
int readDrop(int, void* data) {
  ++static_cast<Calls*>(data)->reads;
  return 1;
}
void onClose(int, void* data) { ++static_cast<Calls*>(data)->closes; }

TEST(CardEventLoop, AnIdleTimerRunsOnlyAfterAWholeQuietInterval) {
  Loop l;
  Pipe busy;
  Calls calls;
  calls.clock = &l.clock;
  eventloop_set_timer(l.loop, 0, 20000, onTimer, &calls);
  eventloop_add_fd(l.loop, busy.in(), readKeep, &calls);  // never drained: always readable
  busy.put("x");
  // The unread byte makes each wait return at once, so the clock stands still and the 20 ms of
  // quiet never build up.
  for (int i = 0; i < 50; ++i) eventloop_once(l.loop);
  EXPECT_TRUE(calls.at.empty()) << "a descriptor readable on every pass starves the idle timer";
  EXPECT_EQ(calls.reads, 50);

  eventloop_remove_fd(l.loop, busy.in());
  // With no descriptor left the wait times out, the clock moves 20 ms and the timer runs once.
  eventloop_once(l.loop);
  ASSERT_EQ(calls.at.size(), 1u);
  EXPECT_EQ(l.clock.timeouts.back().tv_usec, 20000) << "before start_timer the wait is the interval itself";
}

TEST(CardEventLoop, DeadlineModeCountsTheNextCallFromTheEndOfTheLast) {
  Loop l;
  Calls calls;
  calls.clock = &l.clock;
  calls.work = 5;
  eventloop_set_timer(l.loop, 0, 20000, onTimer, &calls);
  eventloop_start_timer(l.loop);
  while (calls.at.size() < 4) eventloop_once(l.loop);
  // The first call comes at once and takes 5 ms; the next is due 20 ms after its end, 0 + 5 + 20 =
  // 25, then 50 and 75.
  EXPECT_EQ(calls.at, (std::vector<long>{0, 25, 50, 75}));

  // A deadline already past gives a zero wait and an immediate call.
  l.clock.advanceMs(100);
  // The fourth call ended at 80 ms, so the next was due at 100; the clock now stands at 180.
  const size_t before = calls.at.size();
  eventloop_once(l.loop);
  EXPECT_EQ(l.clock.timeouts.back().tv_sec, 0);
  EXPECT_EQ(l.clock.timeouts.back().tv_usec, 0);
  EXPECT_EQ(calls.at.size(), before + 1);
}

TEST(CardEventLoop, OnlyTheFirstEntryOfADescriptorRunsAndIsRemoved) {
  Loop l;
  Pipe p;
  Calls first, second;
  eventloop_add_fd(l.loop, p.in(), readDrain, &first);
  eventloop_add_fd(l.loop, p.in(), readDrain, &second);
  p.put("x");
  eventloop_once(l.loop);
  EXPECT_EQ(first.reads, 1);
  EXPECT_EQ(second.reads, 0);

  EXPECT_EQ(eventloop_remove_fd(l.loop, p.in()), 0);
  p.put("y");
  eventloop_once(l.loop);
  EXPECT_EQ(second.reads, 1) << "removal by fd removes the first entry";
  EXPECT_EQ(eventloop_remove_fd(l.loop, 12345), 1);
  EXPECT_EQ(eventloop_set_close(l.loop, 12345, onClose), 1);
  EXPECT_EQ(l.loop->entries.size(), 1u);
}

TEST(CardEventLoop, ADroppedEntryRunsItsCloseHandlerOnce) {
  Loop l;
  Pipe p;
  Calls calls;
  eventloop_add_fd(l.loop, p.in(), readDrop, &calls);
  eventloop_set_close(l.loop, p.in(), onClose);
  p.put("x");
  eventloop_once(l.loop);
  EXPECT_EQ(calls.reads, 1);
  EXPECT_EQ(calls.closes, 1);
  EXPECT_TRUE(l.loop->entries.empty());
  EXPECT_EQ(l.loop->quit, 0);
}

// Standard input ends the loop only when registered as such: a daemon started
// with stdin closed gets a socket as fd 0, and losing that ends nothing.
TEST(CardEventLoop, OnlyStandardInputRegisteredOnPurposeEndsTheLoop) {
  // The test puts a pipe in place of the process's own descriptor 0, so a copy is kept to restore
  // it at the end.
  const int saved = ::dup(0);
  for (const bool onPurpose : {false, true}) {
    Loop l;
    Pipe p;
    ASSERT_EQ(::dup2(p.in(), 0), 0);
    Calls calls;
    if (onPurpose) eventloop_add_stdin(l.loop, readDrop, &calls);
    else eventloop_add_fd(l.loop, 0, readDrop, &calls);
    eventloop_set_close(l.loop, 0, onClose);
    p.put("x");
    eventloop_once(l.loop);
    EXPECT_EQ(calls.closes, 1);
    EXPECT_EQ(l.loop->quit, onPurpose ? 1 : 0) << (onPurpose ? "stdin" : "fd 0");
  }
  ::dup2(saved, 0);
  ::close(saved);
}

TEST(CardEventLoop, ADescriptorClosedBehindTheLoopIsSweptAndTheRestGoOn) {
  zorvix::testkit::LogCapture log;
  log_open("cardtest", 0, LOG_LOCAL6, 7);
  Loop l;
  Pipe dead, alive;
  Calls deadCalls, aliveCalls;
  eventloop_add_fd(l.loop, dead.in(), readDrain, &deadCalls);
  eventloop_set_close(l.loop, dead.in(), onClose);
  eventloop_add_fd(l.loop, alive.in(), readDrain, &aliveCalls);
  const int deadFd = dead.in();
  ::close(dead.fds[0]);
  dead.fds[0] = -1;
  alive.put("x");
  // select fails on the closed number, and this pass sweeps its entry. The live pipe's byte is
  // only expected to be read by the end of the next pass.
  eventloop_once(l.loop);
  EXPECT_EQ(deadCalls.closes, 1);
  EXPECT_EQ(l.loop->entries.size(), 1u);
  const std::string line = "eventloop.c: Bad file descriptor fd=" + std::to_string(deadFd);
  int seen = 0;
  for (const std::string& logged : log.lines()) seen += logged.find(line) != std::string::npos;
  EXPECT_EQ(seen, 1) << line;
  eventloop_once(l.loop);
  EXPECT_EQ(aliveCalls.reads, 1);
  EXPECT_EQ(deadCalls.closes, 1);
}

TEST(CardEventLoop, ADescriptorSelectCannotWatchIsRefusedAndClosed) {
  // An fd_set holds 1024 descriptors on Linux. To get number 1050 at all, the process limit must
  // first be above it.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 1100) GTEST_SKIP() << "the descriptor limit stays below 1100 here";
  if (limit.rlim_cur < 1100) {
    limit.rlim_cur = 1100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  Loop l;
  Pipe p;
  const int high = ::dup2(p.in(), 1050);
  ASSERT_EQ(high, 1050);
  Calls calls;
  EXPECT_EQ(eventloop_add_fd(l.loop, high, readKeep, &calls), -1);
  EXPECT_TRUE(l.loop->entries.empty());
  EXPECT_EQ(::fcntl(high, F_GETFD), -1) << "the refused descriptor is closed";
}

int writeOnce(int, void* data) {
  ++static_cast<Calls*>(data)->reads;
  return 1;  // nothing more to write
}

TEST(CardEventLoop, AWriteHandlerRunsWhenWritableUntilItStopsAsking) {
  Loop l;
  Pipe p;
  Calls calls;
  int out = ::dup(p.fds[1]);
  eventloop_add_fd(l.loop, out, readKeep, &calls);
  EXPECT_EQ(eventloop_set_write(l.loop, out, writeOnce), 0);
  eventloop_once(l.loop);
  // Both handlers count in reads, so 1 shows that the write handler ran and readKeep did not.
  EXPECT_EQ(calls.reads, 1);
  // The result 1 clears the write handler but keeps the entry, which is then removed by hand.
  EXPECT_EQ(l.loop->entries[0].write, nullptr);
  eventloop_remove_fd(l.loop, out);
  ::close(out);
}

}  // namespace
