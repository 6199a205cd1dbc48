/*
 * Sets up and tears down a recursive pthread mutex; live_ turns a repeated init() or destroy()
 * into a no-op.
 */
#include "zorvixrouter/hardware/ZorvixMutex.h"

namespace zorvix::router {

void ZorvixMutex::init() {
  if (live_) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  live_ = true;
}

void ZorvixMutex::destroy() {
  if (!live_) return;
  pthread_mutex_destroy(&mutex_);
  live_ = false;
}

}  // namespace zorvix::router
