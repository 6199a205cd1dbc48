#pragma once
// Base of the daemons' long-running thread objects. A subclass supplies the
// body, which loops while isRunning(); end() clears the flag and the body
// leaves at its next check. A body that blocks (recv, select, a condition
// wait) must be woken or time out before end() takes effect.
//
// Lifecycle: construct -> start -> end (+ wake the body) -> join -> delete.
// The destructor neither stops nor joins the thread.
#include <pthread.h>

#include <atomic>
#include <string>

class MyThreadClass {
 public:
  explicit MyThreadClass(const char* name);
  virtual ~MyThreadClass();
  MyThreadClass(const MyThreadClass&) = delete;
  MyThreadClass& operator=(const MyThreadClass&) = delete;

  virtual void end();
  virtual bool isRunning() const;

  // Creates the thread (with stackSize when positive); true when it runs.
  bool start();
  // Waits for the thread; pthread_join's result (ESRCH when there is no
  // started, unjoined thread).
  int join();

  const char* getName() const { return name.c_str(); }

 protected:
  // The thread body.
  virtual void InternalThreadEntry() = 0;

  // Bytes of stack for the thread; 0 or less keeps the platform default.
  int stackSize = -1;

 private:
  static void* threadEntry(void* self);

  std::string name;
  // Written by the stopping thread, read by the body without a lock.
  std::atomic<bool> running{true};
  pthread_t thread{};
  bool joinable = false;
};
