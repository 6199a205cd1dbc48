/*
 * Signal handlers here only set flags, collect wait statuses and write a byte to a pipe; logging
 * and stopping happen later, when the event loop reads that pipe. The child table is shared by
 * both sides: starting a child fills a slot, the SIGCHLD handler marks it ended, and the loop
 * callback logs it and frees it.
 */
#include "multiviewer/wallmaster/Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/cardlib/Log.h"

namespace {

struct child_record {
  // Written last when a slot is filled, since a positive pid is what makes the handler look at it.
  volatile sig_atomic_t pid;     // 0: free
  volatile sig_atomic_t ended;   // reaped by the handler, not yet logged
  volatile sig_atomic_t status;  // its wait status once ended
  const char* name;
};

child_record gChildren[kMaxChildren];
int gWake[2] = {-1, -1};
volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gPipe = 0;

void wake() {
  const int saved = errno;
  const char byte = 1;
  const ssize_t n = ::write(gWake[1], &byte, 1);
  (void)n;
  errno = saved;
}

void onChild(int) {
  const int saved = errno;
  // Pending SIGCHLDs merge into one, so every live slot is polled rather than expecting one child
  // per signal.
  for (child_record& c : gChildren) {
    if (c.pid <= 0 || c.ended) continue;
    int status = 0;
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
      c.status = status;
      c.ended = 1;
    }
  }
  errno = saved;
  wake();
}

void onStop(int) {
  gStop = 1;
  wake();
}

void onPipe(int) {
  gPipe = 1;
  wake();
}

int readWake(int fd, void* data) {
  char bytes[64];
  // The pipe is emptied before the flags are read: a signal arriving later writes a new byte and
  // brings the loop back here.
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
  if (gPipe) {
    gPipe = 0;
    log_msg(4, "Ignoring SIGPIPE\n");
  }
  for (child_record& c : gChildren) {
    if (c.pid <= 0 || !c.ended) continue;
    const int status = c.status;
    if (WIFEXITED(status))
      log_msg(4, "%s (pid %d) ended with status %d\n", c.name, static_cast<int>(c.pid), WEXITSTATUS(status));
    else
      log_msg(4, "%s (pid %d) ended by signal %d\n", c.name, static_cast<int>(c.pid),
              WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    c.ended = 0;
    c.pid = 0;
  }
  if (gStop) eventloop_quit(static_cast<eventloop*>(data), 1);
  return 0;
}

void installHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

int wm_signals_install(eventloop* loop) {
  // O_NONBLOCK keeps a handler from hanging on a full pipe and lets the draining loop end;
  // O_CLOEXEC keeps the pipe out of the children.
  if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  installHandler(SIGPIPE, onPipe);
  installHandler(SIGCHLD, onChild);
  installHandler(SIGTERM, onStop);
  installHandler(SIGINT, onStop);
  return eventloop_add_fd(loop, gWake[0], readWake, loop);
}

pid_t wm_start_child(const std::string& dir, const char* name, char* const argv[]) {
  const std::string path = dir.empty() ? std::string(name) : dir + "/" + name;
  if (::access(path.c_str(), X_OK) != 0) {
    log_msg(3, "execv %s: %m\n", path.c_str());
    return -1;
  }
  child_record* slot = nullptr;
  for (child_record& c : gChildren)
    if (c.pid == 0 && !slot) slot = &c;
  if (!slot) return -1;
  // The handler must not see the child before its slot holds its pid.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execv(path.c_str(), argv);
    log_msg(3, "execv %s: %m\n", path.c_str());
    ::_exit(127);
  }
  if (pid > 0) {
    // Only the pointer is kept, so the name must outlive the child's log line.
    slot->name = name;
    slot->ended = 0;
    slot->pid = pid;
  } else {
    log_msg(3, "fork %s: %m\n", path.c_str());
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}
