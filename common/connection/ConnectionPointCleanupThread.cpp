/*
 * Waits in poll for one cleanup period at a time and calls the manager's cleanup pass whenever the
 * wait times out. The wait watches the read end of a pipe that lives as long as the object, so the
 * byte written by end() cuts it short. When the pipe could not be made, both descriptors are -1
 * and the loop works on the timeout alone.
 */
#include "common/connection/ConnectionPointCleanupThread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "common/connection/AbstractConnectionPointManager.h"
#include "platform/Log.h"

using zorvix::zlog;

ConnectionPointCleanupThread::ConnectionPointCleanupThread(AbstractConnectionPointManager& manager)
    : MyThreadClass(manager.getType().c_str()), manager_(manager) {
  stackSize = kStackSize;
  createSelfPipe();
}

ConnectionPointCleanupThread::~ConnectionPointCleanupThread() { destroySelfPipe(); }

void ConnectionPointCleanupThread::createSelfPipe() {
  // Without the pipe the thread still runs; end() then takes effect at the
  // next period instead of at once.
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    fprintf(stderr, "%s pipe error:%m\n", "void ConnectionPointCleanupThread::createSelfPipe()");
    pipe_[0] = pipe_[1] = -1;
  }
}

void ConnectionPointCleanupThread::destroySelfPipe() {
  for (int& fd : pipe_) {
    if (fd >= 0 && close(fd) != 0) {
      fprintf(stderr, "%s close pipe error:%m\n", "void ConnectionPointCleanupThread::destroySelfPipe()");
    }
    fd = -1;
  }
}

void ConnectionPointCleanupThread::InternalThreadEntry() {
  while (isRunning()) {
    pollfd wake{pipe_[0], POLLIN, 0};
    int timeout = static_cast<int>(manager_.getCleanupPeriod().count());
    // With no descriptor to watch, poll is a plain sleep for the timeout.
    int ready = poll(&wake, pipe_[0] >= 0 ? 1 : 0, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "%s poll error:%m\n", "virtual void ConnectionPointCleanupThread::InternalThreadEntry()");
      // Without this pause a poll that keeps failing would spin the loop.
      std::this_thread::sleep_for(manager_.getCleanupPeriod());
    } else if (ready > 0) {
      break;
    } else if (isRunning()) {
      // The second isRunning() test skips this pass when end() came during a wait without a pipe.
      manager_.cleanupMarkedConnectionPoints();
    }
  }
}

void ConnectionPointCleanupThread::end() {
  if (!isRunning()) return;
  // The base class gets the stop request before the byte wakes the thread.
  MyThreadClass::end();
  if (pipe_[1] < 0) return;
  const char wake = 1;
  ssize_t written = write(pipe_[1], &wake, 1);
  if (written < 0) {
    zlog(LOG_ERR, "%s Error writing to self-pipe: %m", "virtual void ConnectionPointCleanupThread::end()");
  } else if (written == 0) {
    zlog(LOG_ERR, "%s 0 bytes written to self-pipe: %m", "virtual void ConnectionPointCleanupThread::end()");
  }
}
