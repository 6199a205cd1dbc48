/* Types of the kernel-services layer in the user-space build. */
#ifndef ZORVIX_KS_TYPES_USER_H
#define ZORVIX_KS_TYPES_USER_H

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct {
	pthread_mutex_t mutex;
	int held; /* for checks that no command leaves a lock behind */
} ks_mutex_t;

typedef struct {
	pthread_mutex_t mutex;
} ks_spinlock_t;

/* Timers and tasklets run when the platform's clock is driven (zm_user_run_for). */
typedef struct {
	void (*fn)(void *arg);
	void *arg;
	int armed;
	uint64_t due_ns;
} ks_timer_t;

typedef struct {
	void (*fn)(void *arg);
	void *arg;
	int scheduled;
} ks_tasklet_t;

#endif
