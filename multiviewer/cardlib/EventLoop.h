#pragma once
// The select()-driven loop every multiviewer program runs on: one thread,
// handlers run one after another, never re-entered.
#include <sys/select.h>
#include <sys/time.h>

#include <atomic>
#include <vector>

// A read handler returns 0 to stay registered, nonzero to be dropped (the loop
// then runs the entry's close handler).
using eventloop_read_fn = int (*)(int fd, void* data);
using eventloop_close_fn = void (*)(int fd, void* data);
// A write handler runs when a descriptor that asked for it is writable; it
// returns 0 to keep asking, nonzero to stop asking.
using eventloop_write_fn = int (*)(int fd, void* data);
using eventloop_timer_fn = void (*)(void* data);
// The time of day and the wait of one pass; tests put a fake clock in both.
using eventloop_clock_fn = void (*)(timeval* now, void* data);
using eventloop_select_fn = int (*)(int nfds, fd_set* readable, fd_set* writable, timeval* timeout, void* data);

struct eventloop_fd {
  int fd;
  eventloop_read_fn read;
  eventloop_close_fn close;  // none: nothing runs on removal
  void* data;
  eventloop_write_fn write;  // none unless the owner has output waiting
  bool standard_input;       // registered as the program's stdin: its end ends the loop
};

struct eventloop {
  std::atomic<int> quit{0};
  timeval interval{};
  eventloop_timer_fn timer = nullptr;
  void* timer_data = nullptr;
  int periodic = 0;
  timeval deadline{};
  std::vector<eventloop_fd> entries;
  eventloop_clock_fn clock = nullptr;
  void* clock_data = nullptr;
  eventloop_select_fn wait = nullptr;
  void* wait_data = nullptr;
};

int tv_compare(const timeval* a, const timeval* b);
void tv_add(timeval* result, const timeval* a, const timeval* b);
int tv_sub(timeval* result, const timeval* a, const timeval* b);

eventloop* eventloop_new();
void eventloop_free(eventloop* loop);
// Appends an entry with the default close handler (close(fd)); 0. A
// descriptor select() cannot watch (1024 or above, or negative) is refused:
// logged, closed, -1.
int eventloop_add_fd(eventloop* loop, int fd, eventloop_read_fn read, void* data);
// Standard input on purpose: when its entry is dropped the loop ends. Any
// other descriptor that happens to be 0 (a daemon started with stdin closed)
// does not end it.
int eventloop_add_stdin(eventloop* loop, eventloop_read_fn read, void* data);
int eventloop_remove_fd(eventloop* loop, int fd);
int eventloop_set_close(eventloop* loop, int fd, eventloop_close_fn close);
// Asks for (or, with none, stops asking for) a call when fd is writable;
// 0, or 1 when no entry has that fd.
int eventloop_set_write(eventloop* loop, int fd, eventloop_write_fn write);
int eventloop_set_timer(eventloop* loop, long seconds, long microseconds, eventloop_timer_fn timer, void* data);
int eventloop_start_timer(eventloop* loop);
void eventloop_once(eventloop* loop);
void eventloop_run(eventloop* loop);
void eventloop_quit(eventloop* loop, int value);
void eventloop_set_clock(eventloop* loop, eventloop_clock_fn clock, void* clock_data, eventloop_select_fn wait,
                         void* wait_data);
