/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel services zorvix_module's logic uses, and nothing else. It is
 * implemented twice: kernel/ks_kernel.c for the real module (everything that
 * differs between kernel versions stays there) and user/ks_user.c, which runs
 * the same logic in a process over a simulated register region.
 *
 * ks_types.h comes from the implementation's folder and defines ks_mutex_t
 * (a sleeping lock) and the fixed-width types.
 */
#ifndef ZORVIX_KSERVICES_H
#define ZORVIX_KSERVICES_H

#include "ks_types.h"

/* ENOIOCTLCMD is kernel-internal; user space has no name for it. */
#ifndef ENOIOCTLCMD
#define ENOIOCTLCMD 515
#endif

/* A caller (user-space) address, widened to 64 bits. */
typedef uint64_t ks_uaddr;

/* The mapped register region. */
struct ks_region;

/* Claims the physical range for this driver: 0, or -EBUSY when it is taken. */
int ks_region_request(uint64_t phys, unsigned long size, const char *name);
/* Gives back a range that ks_region_request() granted. */
void ks_region_release(uint64_t phys, unsigned long size);
/* Maps a claimed range uncached; NULL when it cannot be mapped. */
struct ks_region *ks_region_map(uint64_t phys, unsigned long size);
void ks_region_unmap(struct ks_region *region);
/* The mapped address, for log lines only. */
void *ks_region_address(struct ks_region *region);

/* 32-bit register access by byte offset into the region. */
uint32_t ks_read32(struct ks_region *region, uint32_t offset);
void ks_write32(struct ks_region *region, uint32_t offset, uint32_t value);
/* Copies `words` words to consecutive registers as one burst. */
void ks_write_burst(struct ks_region *region, uint32_t offset, const uint32_t *src, unsigned int words);
/* Data synchronisation barrier and outer-cache sync before a command write. */
void ks_wmb(void);

/* Busy-wait (any context) and sleep (process context only). */
void ks_udelay(unsigned int us);
void ks_sleep_us(unsigned int us);
/* Monotonic time in nanoseconds. */
uint64_t ks_now_ns(void);
/* Non-zero in interrupt (hard, soft or timer) context. */
int ks_in_interrupt(void);

/* Caller copies: the number of bytes NOT copied, as the kernel reports it. */
unsigned long ks_copy_from_caller(void *dst, ks_uaddr src, unsigned long bytes);
unsigned long ks_copy_to_caller(ks_uaddr dst, const void *src, unsigned long bytes);

/* Sleeping locks. */
void ks_mutex_init(ks_mutex_t *m);
void ks_mutex_lock(ks_mutex_t *m);
void ks_mutex_unlock(ks_mutex_t *m);

/* Non-sleeping allocation (NULL on failure) and its release (NULL allowed). */
void *ks_alloc_atomic(unsigned long bytes);
void ks_free(void *p);

/* Log lines: informational level; the limited form drops bursts. */
void ks_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ks_log_limited(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Time of day and the current task's name, for the debug prefix. */
void ks_time_of_day(long *sec, long *usec);
const char *ks_current_name(void);

#endif /* ZORVIX_KSERVICES_H */
