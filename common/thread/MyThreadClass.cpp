/*
 * Runs a subclass's body on one POSIX thread and joins it later. Two states are kept apart:
 * running asks the body to go on, while joinable records that there is a handle still to be
 * joined. end() only clears the first, so the caller still has to join.
 */
#include "common/thread/MyThreadClass.h"

#include <cerrno>

#include "platform/Log.h"

using zorvix::zlog;

MyThreadClass::MyThreadClass(const char* threadName) : name(threadName ? threadName : "") {}

MyThreadClass::~MyThreadClass() { zlog(LOG_DEBUG, "***%s Destructor called***\n", name.c_str()); }

void MyThreadClass::end() { running.store(false); }

bool MyThreadClass::isRunning() const { return running.load(); }

// pthread_create takes a plain function, so the object comes in as the pointer and must outlive
// the thread.
void* MyThreadClass::threadEntry(void* self) {
  static_cast<MyThreadClass*>(self)->InternalThreadEntry();
  return nullptr;
}

bool MyThreadClass::start() {
  // A second thread would leak the handle of the first, which could then
  // never be joined.
  if (joinable) return false;
  int rc;
  if (stackSize <= 0) {
    rc = pthread_create(&thread, nullptr, threadEntry, this);
  } else {
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) zlog(LOG_ERR, "***Error pthread_attr_init %d\n", err);
    err = pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize));
    if (err != 0) zlog(LOG_ERR, "***Error pthread_attr_setstacksize %d\n", err);
    rc = pthread_create(&thread, &attr, threadEntry, this);
    err = pthread_attr_destroy(&attr);
    if (err != 0) zlog(LOG_ERR, "***Error pthread_attr_destroy %d\n", err);
  }
  joinable = rc == 0;
  return joinable;
}

int MyThreadClass::join() {
  if (!joinable) return ESRCH;
  const int rc = pthread_join(thread, nullptr);
  // After a failed join the handle stays joinable.
  if (rc == 0) joinable = false;
  return rc;
}
