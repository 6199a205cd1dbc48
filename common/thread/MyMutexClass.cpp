/*
 * Sets up the holder's mutex as recursive, so that its owning thread can lock it again.
 */
#include "common/thread/MyMutexClass.h"

int MyMutexClass::init() {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}
