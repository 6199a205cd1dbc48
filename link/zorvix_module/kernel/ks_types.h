/* SPDX-License-Identifier: GPL-2.0 */
/* Types of the kernel-services layer in the kernel build. */
#ifndef ZORVIX_KS_TYPES_KERNEL_H
#define ZORVIX_KS_TYPES_KERNEL_H

#include <linux/version.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/string.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
#include <linux/stdarg.h>
#else
#include <stdarg.h>
#endif

typedef struct mutex ks_mutex_t;

#endif
