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

#endif
