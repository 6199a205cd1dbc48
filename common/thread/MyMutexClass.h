#pragma once
// Holder of one recursive POSIX mutex. Users lock and unlock `mutex` directly
// (or through lock()/unlock(), which also make the holder usable with
// std::lock_guard). The destructor does not destroy the mutex; the owner does
// where it needs to.
#include <pthread.h>

class MyMutexClass {
 public:
  MyMutexClass() = default;
  virtual ~MyMutexClass() = default;
  MyMutexClass(const MyMutexClass&) = delete;
  MyMutexClass& operator=(const MyMutexClass&) = delete;

  // Makes the mutex recursive; 0 or the pthread error number.
  int init();

  void lock() { pthread_mutex_lock(&mutex); }
  void unlock() { pthread_mutex_unlock(&mutex); }
  bool try_lock() { return pthread_mutex_trylock(&mutex) == 0; }

  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
