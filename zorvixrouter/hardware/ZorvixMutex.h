#pragma once
// The recursive mutex of the hardware classes: a holder may take it again
// (a link write inside a read-modify-write of the same thread). Usable with
// std::lock_guard.
#include <pthread.h>

namespace zorvix::router {

class ZorvixMutex {
 public:
  ZorvixMutex() { init(); }
  ~ZorvixMutex() { destroy(); }
  ZorvixMutex(const ZorvixMutex&) = delete;
  ZorvixMutex& operator=(const ZorvixMutex&) = delete;

  void init();
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  void destroy();

 private:
  pthread_mutex_t mutex_;
  bool live_ = false;
};

}  // namespace zorvix::router
