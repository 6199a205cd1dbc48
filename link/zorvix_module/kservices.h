/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel services zorvix_module's logic uses, and nothing else. It is
 * implemented twice: kernel/ks_kernel.c for the real module (everything that
 * differs between kernel versions stays there) and user/ks_user.c, which runs
 * the same logic in a process over a simulated register region.
 *
 * ks_types.h comes from the implementation's folder and defines ks_mutex_t
 * (a sleeping lock), ks_spinlock_t, ks_timer_t, ks_tasklet_t and the
 * fixed-width types.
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
/* Reads `words` consecutive registers into `dst`, in order. */
void ks_read_burst(struct ks_region *region, uint32_t offset, uint32_t *dst, unsigned int words);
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

/* Spinlocks that also keep local interrupts off; the flags go back to the unlock. */
void ks_spin_init(ks_spinlock_t *l);
unsigned long ks_spin_lock(ks_spinlock_t *l);
void ks_spin_unlock(ks_spinlock_t *l, unsigned long flags);

/*
 * One-shot monotonic timers. The callback runs in hard-interrupt context and
 * may start its own timer again. ks_timer_cancel() waits for a running
 * callback to end (so it must not be called from that callback or under a
 * lock the callback takes) and returns 1 when the timer was pending.
 */
void ks_timer_init(ks_timer_t *t, void (*fn)(void *arg), void *arg);
void ks_timer_start(ks_timer_t *t, uint64_t ns_from_now);
int ks_timer_cancel(ks_timer_t *t);

/* High-priority tasklets: softirq context, never sleeping; kill waits for a run to end. */
void ks_tasklet_init(ks_tasklet_t *t, void (*fn)(void *arg), void *arg);
void ks_tasklet_schedule(ks_tasklet_t *t);
void ks_tasklet_kill(ks_tasklet_t *t);

/*
 * Threaded interrupts with the timer flags: the hard half only wakes
 * `thread_fn`, which runs in process context and may sleep. Freeing
 * disables the line and waits for a running handler.
 */
int ks_irq_request(unsigned int irq, const char *name, void (*thread_fn)(void *arg), void *arg);
void ks_irq_free(unsigned int irq);

/* DMA-coherent buffers; NULL on failure. */
struct ks_coherent;
struct ks_coherent *ks_coherent_alloc(unsigned long bytes);
void ks_coherent_free(struct ks_coherent *buf);
void *ks_coherent_cpu(struct ks_coherent *buf);
uint64_t ks_coherent_bus(struct ks_coherent *buf);
/* The size a mapping of `bytes` may have (whole pages). */
unsigned long ks_map_size(unsigned long bytes);

/*
 * A caller's mapping of the device being made: its page offset and length.
 * ks_vma_map_coherent() maps the start of `buf` into it and hands `ref` to
 * qsli_vm_open() and qsli_vm_close() (the module's) when the mapping is
 * duplicated or closed; the mapping made here holds one reference already.
 */
struct ks_vma;
unsigned long ks_vma_pgoff(struct ks_vma *vma);
unsigned long ks_vma_length(struct ks_vma *vma);
int ks_vma_map_coherent(struct ks_vma *vma, struct ks_coherent *buf, void *ref);
void qsli_vm_open(void *ref);
void qsli_vm_close(void *ref);

/* The calling process's eventfd number `fd`, held until put; NULL when it is not one. */
struct ks_eventfd;
struct ks_eventfd *ks_eventfd_get(int fd);
void ks_eventfd_signal(struct ks_eventfd *efd, uint64_t n);
void ks_eventfd_put(struct ks_eventfd *efd);

/* The calling process, held: whether it still lives, from any context. */
struct ks_task;
struct ks_task *ks_task_current(void);
int ks_task_alive(struct ks_task *task);
void ks_task_put(struct ks_task *task);
int ks_current_pid(void);

#endif /* ZORVIX_KSERVICES_H */
