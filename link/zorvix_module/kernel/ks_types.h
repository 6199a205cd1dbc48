/* SPDX-License-Identifier: GPL-2.0 */
/* Types of the kernel-services layer in the kernel build. */
#ifndef ZORVIX_KS_TYPES_KERNEL_H
#define ZORVIX_KS_TYPES_KERNEL_H

#include <linux/version.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/hrtimer.h>
#include <linux/interrupt.h>
#include <linux/spinlock.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/string.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
#include <linux/stdarg.h>
#else
#include <stdarg.h>
#endif

typedef struct mutex ks_mutex_t;
typedef spinlock_t ks_spinlock_t;

typedef struct {
	struct hrtimer timer;
	void (*fn)(void *arg);
	void *arg;
} ks_timer_t;

typedef struct {
	struct tasklet_struct tasklet;
	void (*fn)(void *arg);
	void *arg;
} ks_tasklet_t;

/* The mapping an mmap of the device is making. */
struct vm_area_struct;
struct ks_vma {
	struct vm_area_struct *vma;
};

/* The device whose DMA settings the coherent buffers use (the misc device). */
struct device;
int ks_set_dma_device(struct device *dev);

/* The device's ioctl for 32-bit callers of a 64-bit kernel. */
#ifdef CONFIG_COMPAT
struct file;
long ks_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
#endif

#endif
