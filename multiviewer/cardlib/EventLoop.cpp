/*
 * Runs registered read and write handlers as their descriptors become ready, plus one timer, all
 * on the calling thread. eventloop_run repeats eventloop_once, which rebuilds the descriptor sets
 * from the entries, waits, and then runs either the timer or the handlers. Entries are looked up
 * by descriptor and not by a kept index, because a handler may add or remove entries while a pass
 * is under way. Time and waiting go through timeOfDay and waitFor, so an installed clock replaces
 * both.
 */
#include "multiviewer/cardlib/EventLoop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "multiviewer/cardlib/Log.h"

int tv_compare(const timeval* a, const timeval* b) {
  if (a->tv_sec != b->tv_sec) return a->tv_sec > b->tv_sec ? 1 : -1;
  if (a->tv_usec != b->tv_usec) return a->tv_usec > b->tv_usec ? 1 : -1;
  return 0;
}

// One carry is enough only while both inputs keep tv_usec below 1000000.
void tv_add(timeval* result, const timeval* a, const timeval* b) {
  result->tv_sec = a->tv_sec + b->tv_sec;
  result->tv_usec = a->tv_usec + b->tv_usec;
  if (result->tv_usec > 999999) {
    result->tv_sec += 1;
    result->tv_usec -= 1000000;
  }
}

// Returns the sign of a - b and stores the difference with tv_usec in 0..999999, so a negative
// result borrows from the seconds: 1.0 s - 1.3 s is -300000 us, stored as -1 s and 700000 us.
int tv_sub(timeval* result, const timeval* a, const timeval* b) {
  const int order = tv_compare(a, b);
  long long usec = (static_cast<long long>(a->tv_sec) - b->tv_sec) * 1000000LL + (a->tv_usec - b->tv_usec);
  long long sec = usec / 1000000LL;
  usec %= 1000000LL;
  if (usec < 0) {
    usec += 1000000LL;
    sec -= 1;
  }
  result->tv_sec = static_cast<time_t>(sec);
  result->tv_usec = static_cast<suseconds_t>(usec);
  return order;
}

namespace {

void closeDefault(int fd, void*) { ::close(fd); }

void timeOfDay(eventloop* loop, timeval* now) {
  if (loop->clock) loop->clock(now, loop->clock_data);
  else ::gettimeofday(now, nullptr);
}

// Passing FD_SETSIZE as the descriptor count saves tracking the highest one; add() refuses
// anything an fd_set cannot hold.
int waitFor(eventloop* loop, fd_set* readable, fd_set* writable, timeval* timeout) {
  if (loop->wait) return loop->wait(FD_SETSIZE, readable, writable, timeout, loop->wait_data);
  return ::select(FD_SETSIZE, readable, writable, nullptr, timeout);
}

int indexOf(const eventloop* loop, int fd) {
  for (size_t i = 0; i < loop->entries.size(); ++i)
    if (loop->entries[i].fd == fd) return static_cast<int>(i);
  return -1;
}

int add(eventloop* loop, int fd, eventloop_read_fn read, void* data, bool standardInput) {
  if (fd < 0 || fd >= FD_SETSIZE) {
    log_msg(4, "eventloop.c: fd=%d cannot be watched, closed\n", fd);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  loop->entries.push_back(eventloop_fd{fd, read, closeDefault, data, nullptr, standardInput});
  return 0;
}

// Runs the close handler of the entry at `index` and removes it.
void drop(eventloop* loop, size_t index) {
  // A copy, because erase destroys the entry. It is erased before its close handler runs, so a
  // lookup from inside that handler no longer finds it.
  const eventloop_fd entry = loop->entries[index];
  if (entry.standard_input) loop->quit = 1;
  loop->entries.erase(loop->entries.begin() + static_cast<long>(index));
  if (entry.close) entry.close(entry.fd, entry.data);
}

}  // namespace

eventloop* eventloop_new() { return new eventloop(); }

void eventloop_free(eventloop* loop) { delete loop; }

int eventloop_add_fd(eventloop* loop, int fd, eventloop_read_fn read, void* data) {
  return add(loop, fd, read, data, false);
}

int eventloop_add_stdin(eventloop* loop, eventloop_read_fn read, void* data) {
  return add(loop, STDIN_FILENO, read, data, true);
}

// Only forgets the entry: the close handler does not run and the descriptor stays open, in the
// caller's hands.
int eventloop_remove_fd(eventloop* loop, int fd) {
  const int i = indexOf(loop, fd);
  if (i < 0) return 1;
  loop->entries.erase(loop->entries.begin() + i);
  return 0;
}

int eventloop_set_close(eventloop* loop, int fd, eventloop_close_fn close) {
  const int i = indexOf(loop, fd);
  if (i < 0) return 1;
  loop->entries[static_cast<size_t>(i)].close = close;
  return 0;
}

int eventloop_set_write(eventloop* loop, int fd, eventloop_write_fn write) {
  const int i = indexOf(loop, fd);
  if (i < 0) return 1;
  loop->entries[static_cast<size_t>(i)].write = write;
  return 0;
}

int eventloop_set_timer(eventloop* loop, long seconds, long microseconds, eventloop_timer_fn timer, void* data) {
  loop->interval.tv_sec = seconds;
  loop->interval.tv_usec = microseconds;
  loop->timer = timer;
  loop->timer_data = data;
  return 0;
}

// The deadline starts at the present moment, so the first quiet pass fires the timer at once;
// later deadlines are one interval after each firing.
int eventloop_start_timer(eventloop* loop) {
  timeOfDay(loop, &loop->deadline);
  loop->periodic = 1;
  return 0;
}

void eventloop_once(eventloop* loop) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  for (const eventloop_fd& e : loop->entries) {
    FD_SET(e.fd, &readable);
    if (e.write) FD_SET(e.fd, &writable);
  }

  timeval timeout{};
  timeval* wait = nullptr;
  if (loop->timer) {
    // Without a started timer each pass waits the full interval anew, so it fires only after that
    // long with no descriptor ready. A periodic one waits for what is left until the deadline, or
    // not at all once that has passed.
    if (!loop->periodic) {
      timeout = loop->interval;
    } else {
      timeval now;
      timeOfDay(loop, &now);
      if (tv_sub(&timeout, &loop->deadline, &now) <= 0) timeout = timeval{};
    }
    wait = &timeout;
  }

  const int n = waitFor(loop, &readable, &writable, wait);
  if (n < 0) {
    const int error = errno;
    // One closed descriptor makes the whole select fail, so fstat finds the dead entries and drops
    // them; otherwise each later pass would fail the same way.
    if (error == EBADF) {
      for (size_t i = 0; i < loop->entries.size();) {
        struct stat st {};
        const int fd = loop->entries[i].fd;
        if (::fstat(fd, &st) == 0) {
          ++i;
          continue;
        }
        // log_vmsg expands %m from errno, which fstat may have left at another value.
        errno = EBADF;
        log_msg(4, "eventloop.c: %m fd=%d\n", fd);
        drop(loop, i);
      }
    } else {
      errno = error;
      log_msg(4, "eventloop.c: %m on select\n");
    }
    return;
  }

  if (n == 0) {
    if (loop->timer) {
      loop->timer(loop->timer_data);
      if (loop->periodic) {
        timeval now;
        timeOfDay(loop, &now);
        tv_add(&loop->deadline, &now, &loop->interval);
      }
    }
    return;
  }

  for (size_t i = 0; i < loop->entries.size();) {
    const int fd = loop->entries[i].fd;
    if (!FD_ISSET(fd, &readable)) {
      ++i;
      continue;
    }
    // Clearing the bit serves a descriptor at most once per pass, even if a handler shifts the
    // entries.
    FD_CLR(fd, &readable);
    // The handler may grow the vector, which would leave a reference dangling.
    const eventloop_fd entry = loop->entries[i];
    if (entry.read(fd, entry.data) != 0) {
      // The handler may have moved entries: drop the one of this fd.
      const int at = indexOf(loop, fd);
      if (at >= 0) drop(loop, static_cast<size_t>(at));
      continue;
    }
    ++i;
  }
  for (size_t i = 0; i < loop->entries.size(); ++i) {
    const int fd = loop->entries[i].fd;
    if (!FD_ISSET(fd, &writable)) continue;
    FD_CLR(fd, &writable);
    const eventloop_fd entry = loop->entries[i];
    if (entry.write && entry.write(fd, entry.data) != 0) {
      const int at = indexOf(loop, fd);
      if (at >= 0) loop->entries[static_cast<size_t>(at)].write = nullptr;
    }
  }
}

void eventloop_run(eventloop* loop) {
  while (!loop->quit) eventloop_once(loop);
}

// Nonzero ends eventloop_run after the current pass; the flag is read only between passes.
void eventloop_quit(eventloop* loop, int value) { loop->quit = value; }

void eventloop_set_clock(eventloop* loop, eventloop_clock_fn clock, void* clock_data, eventloop_select_fn wait,
                         void* wait_data) {
  loop->clock = clock;
  loop->clock_data = clock_data;
  loop->wait = wait;
  loop->wait_data = wait_data;
}
