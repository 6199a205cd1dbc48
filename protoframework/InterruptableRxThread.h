#pragma once
// A receive thread for a descriptor that another thread opens, closes and
// swaps (a serial port): it waits on the data descriptor and a control pipe
// and passes what it reads to onData.
//
// setFd(fd) + notify() hands the thread a (new) descriptor. A read of 0
// bytes, a read error or a wait error on the descriptor drops it from the
// wait (the descriptor stays open: it is its owner's to close) and the
// thread then waits for the next notify. With no descriptor the thread
// waits on the control pipe alone, so end() is taken up at once.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread/MyThreadClass.h"
#include "protoframework/ControlPipe.h"

class InterruptableRxThread : public MyThreadClass {
 public:
  // The control pipe is made here; without one the process aborts.
  InterruptableRxThread(const char* name, size_t bufferSize);
  ~InterruptableRxThread() override;

  // Clears the running flag and notifies.
  void end() override;
  // Wakes the thread, which then takes up the current descriptor.
  virtual void notify();
  // Records the descriptor (-1 for none) for the next wake-up.
  virtual void setFd(int fd);
  // Stops watching the descriptor and returns once the thread no longer
  // waits on or reads it, so its owner may close it without the thread
  // touching a reused descriptor number. Returns at once on the thread
  // itself and when the thread is not running.
  void releaseFd();
  // Every block read from the descriptor, on this thread.
  virtual void onData(const uint8_t* bytes, size_t length) = 0;
  // Waits on the pipe and the recorded descriptor again.
  virtual void resetFdSet();

  // The descriptor the thread currently waits on, -1 when none.
  int watchedFd() const;

 protected:
  void InternalThreadEntry() override;

 private:
  void dropFd();

  ControlPipe pipe_;
  // Takes the recorded descriptor up for one pass; -1 when none.
  int takeFd();

  mutable std::mutex fdMutex_;  // everything below up to buffer_
  std::condition_variable fdReleased_;
  int dataFd_ = -1;
  bool watching_ = false;
  int inUseFd_ = -1;  // the descriptor of the current pass
  bool active_ = false;
  std::thread::id threadId_;
  std::vector<uint8_t> buffer_;
};
