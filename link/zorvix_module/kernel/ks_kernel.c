// SPDX-License-Identifier: GPL-2.0
/*
 * Kernel services of zorvix_module on Linux. Whatever differs between kernel
 * versions is kept here, away from the module's logic: each call that a
 * kernel line lacks has the older form beside it under LINUX_VERSION_CODE,
 * back to the frame's 3.9 line (README.md lists what each guard serves).
 */
#include <linux/delay.h>
#include <linux/dma-mapping.h>
#include <linux/eventfd.h>
#include <linux/hardirq.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/ktime.h>
#include <linux/mm.h>
#include <linux/pid.h>
#include <linux/printk.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/version.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 17, 0)
#include <linux/timekeeping.h>
#else
#include <linux/time.h>
#endif
#include <linux/compat.h>
#include <linux/fs.h>

#include "kservices.h"

// Thin wrappers give the module's logic one fixed set of calls for register access, copies, locks,
// deferred work, interrupts, coherent DMA memory, eventfds and process handles. Timers and
// tasklets store a function and argument in their own object, and a small trampoline recovers that
// object from what the kernel passes back; interrupt lines do the same through a static slot
// table. Each wrapped object must be initialised before use. Coherent buffers all depend on one
// shared device pointer, which has to be set before the first allocation and stay the same until
// the last buffer is freed.
struct ks_region {
	void __iomem *base;
	unsigned long size;
};

int ks_region_request(uint64_t phys, unsigned long size, const char *name)
{
	return request_mem_region(phys, size, name) ? 0 : -EBUSY;
}

void ks_region_release(uint64_t phys, unsigned long size)
{
	release_mem_region(phys, size);
}

// Leaves nothing allocated on failure. The physical range stays claimed either way, so the caller
// still has to release it.
struct ks_region *ks_region_map(uint64_t phys, unsigned long size)
{
	struct ks_region *r = kzalloc(sizeof(*r), GFP_KERNEL);

	if (!r)
		return NULL;
	r->base = ioremap(phys, size);
	if (!r->base) {
		kfree(r);
		return NULL;
	}
	r->size = size;
	return r;
}

void ks_region_unmap(struct ks_region *r)
{
	if (!r)
		return;
	iounmap(r->base);
	kfree(r);
}

// The cast only drops the __iomem marking; registers are still accessed through the read and write
// helpers, not by dereferencing this pointer.
void *ks_region_address(struct ks_region *r)
{
	return (void __force *)r->base;
}

uint32_t ks_read32(struct ks_region *r, uint32_t offset)
{
	return ioread32(r->base + offset);
}

void ks_write32(struct ks_region *r, uint32_t offset, uint32_t value)
{
	iowrite32(value, r->base + offset);
}

void ks_write_burst(struct ks_region *r, uint32_t offset, const uint32_t *src, unsigned int words)
{
	// The count is in 32-bit words, not bytes. The copy promises neither an access order nor a
	// barrier afterwards, so a caller that depends on either adds ks_wmb().
	__iowrite32_copy(r->base + offset, src, words);
}

void ks_read_burst(struct ks_region *r, uint32_t offset, uint32_t *dst, unsigned int words)
{
	unsigned int i;

	// Offset 0x100 with three words reads 0x100, 0x104 and 0x108; zero words touches no register.
	for (i = 0; i < words; i++)
		dst[i] = ioread32(r->base + offset + 4 * i);
}

void ks_wmb(void)
{
	/* On ARM, wmb() is a DSB followed by the outer-cache sync. */
	wmb();
}

void ks_udelay(unsigned int us)
{
	udelay(us);
}

void ks_sleep_us(unsigned int us)
{
	// The slack lets the kernel merge wake-ups: 100 us sleeps between 100 and 122 us, and the
	// added 10 keeps a window open when us / 8 rounds to zero.
	usleep_range(us, us + us / 8 + 10);
}

uint64_t ks_now_ns(void)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 17, 0)
	return ktime_get_ns();
#else
	return ktime_to_ns(ktime_get());
#endif
}

int ks_in_interrupt(void)
{
	// Also non-zero while a task has bottom halves disabled, where sleeping is equally forbidden.
	return in_interrupt() ? 1 : 0;
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 6, 0)
#define ks_user_ptr(address) u64_to_user_ptr(address)
#else
// Going through uintptr_t first matches the integer to the pointer width on 32-bit kernels.
#define ks_user_ptr(address) ((void __user *)(uintptr_t)(address))
#endif

unsigned long ks_copy_from_caller(void *dst, ks_uaddr src, unsigned long bytes)
{
	return copy_from_user(dst, ks_user_ptr(src), bytes);
}

unsigned long ks_copy_to_caller(ks_uaddr dst, const void *src, unsigned long bytes)
{
	return copy_to_user(ks_user_ptr(dst), src, bytes);
}

void ks_mutex_init(ks_mutex_t *m)
{
	mutex_init(m);
}

void ks_mutex_lock(ks_mutex_t *m)
{
	mutex_lock(m);
}

void ks_mutex_unlock(ks_mutex_t *m)
{
	mutex_unlock(m);
}

// The memory is not zeroed, so the caller fills in every field it later reads.
void *ks_alloc_atomic(unsigned long bytes)
{
	return kmalloc(bytes, GFP_ATOMIC);
}

void ks_free(void *p)
{
	kfree(p);
}

void ks_log(const char *fmt, ...)
{
	struct va_format vaf;
	va_list ap;

	va_start(ap, fmt);
	vaf.fmt = fmt;
	vaf.va = &ap;
	// %pV expands the caller's format and arguments inside this one printk, so prefix and text
	// form a single record.
	printk(KERN_INFO "%pV", &vaf);
	va_end(ap);
}

void ks_log_limited(const char *fmt, ...)
{
	struct va_format vaf;
	va_list ap;

	va_start(ap, fmt);
	vaf.fmt = fmt;
	vaf.va = &ap;
	// The rate-limit state belongs to this one call site, so all users of ks_log_limited() share a
	// single allowance and a burst from one can silence another.
	printk_ratelimited(KERN_INFO "%pV", &vaf);
	va_end(ap);
}

void ks_time_of_day(long *sec, long *usec)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 18, 0)
	struct timespec64 ts;

	ktime_get_real_ts64(&ts);
#else
	struct timespec ts;

	getnstimeofday(&ts);
#endif
	*sec = (long)ts.tv_sec;
	*usec = ts.tv_nsec / 1000;
}

const char *ks_current_name(void)
{
	return current->comm;
}

void ks_spin_init(ks_spinlock_t *l)
{
	spin_lock_init(l);
}

unsigned long ks_spin_lock(ks_spinlock_t *l)
{
	unsigned long flags;

	// The macro writes the previous interrupt state into the local variable. It has to reach the
	// matching unlock unchanged, or interrupts could be turned on inside an outer critical
	// section.
	spin_lock_irqsave(l, flags);
	return flags;
}

void ks_spin_unlock(ks_spinlock_t *l, unsigned long flags)
{
	spin_unlock_irqrestore(l, flags);
}

static enum hrtimer_restart ks_timer_fire(struct hrtimer *h)
{
	ks_timer_t *t = container_of(h, ks_timer_t, timer);

	/* The callback re-arms the timer itself when it wants another run. */
	t->fn(t->arg);
	// Returning NORESTART does not undo a start made by the callback: a timer it queued again
	// stays queued.
	return HRTIMER_NORESTART;
}

void ks_timer_init(ks_timer_t *t, void (*fn)(void *arg), void *arg)
{
	t->fn = fn;
	t->arg = arg;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0)
	hrtimer_setup(&t->timer, ks_timer_fire, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
#else
	hrtimer_init(&t->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	t->timer.function = ks_timer_fire;
#endif
}

void ks_timer_start(ks_timer_t *t, uint64_t ns_from_now)
{
	hrtimer_start(&t->timer, ns_to_ktime(ns_from_now), HRTIMER_MODE_REL);
}

int ks_timer_cancel(ks_timer_t *t)
{
	// If the running callback re-arms its timer, the cancel removes that new start too, so the
	// timer is idle on return unless other code starts it.
	return hrtimer_cancel(&t->timer);
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 9, 0)
static void ks_tasklet_run(struct tasklet_struct *t)
{
	ks_tasklet_t *k = from_tasklet(k, t, tasklet);

	k->fn(k->arg);
}
#else
static void ks_tasklet_run(unsigned long data)
{
	ks_tasklet_t *k = (ks_tasklet_t *)data;

	k->fn(k->arg);
}
#endif

void ks_tasklet_init(ks_tasklet_t *t, void (*fn)(void *arg), void *arg)
{
	t->fn = fn;
	t->arg = arg;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 9, 0)
	tasklet_setup(&t->tasklet, ks_tasklet_run);
#else
	tasklet_init(&t->tasklet, ks_tasklet_run, (unsigned long)t);
#endif
}

void ks_tasklet_schedule(ks_tasklet_t *t)
{
	// Scheduling a tasklet that is already pending adds no second run, so the callback must handle
	// all outstanding work, not one item per call.
	tasklet_hi_schedule(&t->tasklet);
}

void ks_tasklet_kill(ks_tasklet_t *t)
{
	tasklet_kill(&t->tasklet);
}

/* Interrupt lines in use; the module requests and frees them under its own lock. */
static struct ks_irq_slot {
	unsigned int irq;
	void (*fn)(void *arg);
	void *arg;
	int used;
} ks_irqs[4];

static irqreturn_t ks_irq_hard(int irq, void *dev)
{
	// The slot's function may sleep, so it is left to the thread half.
	return IRQ_WAKE_THREAD;
}

static irqreturn_t ks_irq_thread(int irq, void *dev)
{
	struct ks_irq_slot *slot = dev;

	slot->fn(slot->arg);
	return IRQ_HANDLED;
}

int ks_irq_request(unsigned int irq, const char *name, void (*thread_fn)(void *arg), void *arg)
{
	struct ks_irq_slot *slot = NULL;
	int i, ret;

	// The scan goes on after finding a free slot because the same line may sit in a later one:
	// with slot 0 free and slot 1 holding this irq, the result must be -EBUSY.
	for (i = 0; i < ARRAY_SIZE(ks_irqs); i++) {
		if (ks_irqs[i].used && ks_irqs[i].irq == irq)
			return -EBUSY;
		if (!ks_irqs[i].used && !slot)
			slot = &ks_irqs[i];
	}
	if (!slot)
		return -EBUSY;
	// The slot is complete before the request because an interrupt can arrive before
	// request_threaded_irq() returns, and the thread calls slot->fn at once.
	slot->irq = irq;
	slot->fn = thread_fn;
	slot->arg = arg;
	slot->used = 1;
	ret = request_threaded_irq(irq, ks_irq_hard, ks_irq_thread, IRQF_TIMER, name, slot);
	if (ret)
		slot->used = 0;
	return ret;
}

void ks_irq_free(unsigned int irq)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(ks_irqs); i++) {
		if (ks_irqs[i].used && ks_irqs[i].irq == irq) {
			disable_irq(irq);
			// The slot address must match the one given at request time. The slot is marked free
			// only afterwards, since a running thread still reads its function and argument.
			// Calling this from thread_fn, or under a lock it takes, would deadlock.
			free_irq(irq, &ks_irqs[i]);
			ks_irqs[i].used = 0;
		}
	}
}

static struct device *ks_dma_dev;

int ks_set_dma_device(struct device *dev)
{
	ks_dma_dev = dev;
	if (!dev)
		return 0;
	/* A misc device has no DMA mask of its own: point it at the coherent one. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 13, 0)
	return dma_coerce_mask_and_coherent(dev, DMA_BIT_MASK(32));
#else
	{
		int ret;

		// dma_set_mask() fails while the mask pointer is NULL, so it is set first.
		dev->dma_mask = &dev->coherent_dma_mask;
		ret = dma_set_mask(dev, DMA_BIT_MASK(32));
		return ret ? ret : dma_set_coherent_mask(dev, DMA_BIT_MASK(32));
	}
#endif
}

// Keeps the size and both addresses together, because dma_free_coherent() needs the same values
// the allocation used.
struct ks_coherent {
	void *cpu;
	dma_addr_t bus;
	unsigned long bytes;
};

struct ks_coherent *ks_coherent_alloc(unsigned long bytes)
{
	struct ks_coherent *c;

	if (!ks_dma_dev)
		return NULL;
	c = kzalloc(sizeof(*c), GFP_KERNEL);
	if (!c)
		return NULL;
	c->cpu = dma_alloc_coherent(ks_dma_dev, bytes, &c->bus, GFP_KERNEL);
	if (!c->cpu) {
		kfree(c);
		return NULL;
	}
	c->bytes = bytes;
	return c;
}

void ks_coherent_free(struct ks_coherent *c)
{
	if (!c)
		return;
	dma_free_coherent(ks_dma_dev, c->bytes, c->cpu, c->bus);
	kfree(c);
}

void *ks_coherent_cpu(struct ks_coherent *c)
{
	return c->cpu;
}

uint64_t ks_coherent_bus(struct ks_coherent *c)
{
	return (uint64_t)c->bus;
}

unsigned long ks_map_size(unsigned long bytes)
{
	// With 4 KiB pages, 5000 bytes become 8192, while 4096 stays 4096.
	return PAGE_ALIGN(bytes);
}

unsigned long ks_vma_pgoff(struct ks_vma *v)
{
	return v->vma->vm_pgoff;
}

unsigned long ks_vma_length(struct ks_vma *v)
{
	return v->vma->vm_end - v->vma->vm_start;
}

static void ks_vm_open(struct vm_area_struct *vma)
{
	qsli_vm_open(vma->vm_private_data);
}

static void ks_vm_close(struct vm_area_struct *vma)
{
	qsli_vm_close(vma->vm_private_data);
}

static const struct vm_operations_struct ks_vm_ops = {
	.open = ks_vm_open,
	.close = ks_vm_close,
};

int ks_vma_map_coherent(struct ks_vma *v, struct ks_coherent *buf, void *ref)
{
	struct vm_area_struct *vma = v->vma;
	unsigned long pgoff = vma->vm_pgoff;
	int ret;

	/* The page offset named the link; the buffer is mapped from its start. */
	vma->vm_pgoff = 0;
	ret = dma_mmap_coherent(ks_dma_dev, vma, buf->cpu, buf->bus, buf->bytes);
	if (ret) {
		vma->vm_pgoff = pgoff;
		return ret;
	}
	// Set only on success, so a failed mapping never reaches the close hook and drops no
	// reference. The kernel does not call open for this first mapping, only for later duplicates.
	vma->vm_private_data = ref;
	vma->vm_ops = &ks_vm_ops;
	return 0;
}

struct ks_eventfd *ks_eventfd_get(int fd)
{
	struct eventfd_ctx *ctx = eventfd_ctx_fdget(fd);

	return IS_ERR(ctx) ? NULL : (struct ks_eventfd *)ctx;
}

void ks_eventfd_signal(struct ks_eventfd *e, uint64_t n)
{
	if (!e)
		return;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 8, 0)
	(void)n; /* these kernels raise an eventfd by one */
	eventfd_signal((struct eventfd_ctx *)e);
#else
	eventfd_signal((struct eventfd_ctx *)e, n);
#endif
}

void ks_eventfd_put(struct ks_eventfd *e)
{
	if (e)
		eventfd_ctx_put((struct eventfd_ctx *)e);
}

/*
 * The subscriber is its process, named by the process's pid. Kernels before
 * 4.19 have no PIDTYPE_TGID: there the thread-group leader's own pid names
 * it, which stays attached until the whole group has exited.
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 19, 0)
#define KS_PROCESS_TASK(task) (task)
#define KS_PIDTYPE_PROCESS PIDTYPE_TGID
#else
#define KS_PROCESS_TASK(task) ((task)->group_leader)
#define KS_PIDTYPE_PROCESS PIDTYPE_PID
#endif

struct ks_task *ks_task_current(void)
{
	// The handle is a counted struct pid, not a task: it does not keep the process alive, and a
	// reused pid number cannot be mistaken for it.
	return (struct ks_task *)get_task_pid(KS_PROCESS_TASK(current), KS_PIDTYPE_PROCESS);
}

int ks_task_alive(struct ks_task *t)
{
	int alive;

	if (!t)
		return 0;
	// RCU covers the lookup, and the task pointer is only compared with NULL, never kept. The
	// process may exit right after the answer.
	rcu_read_lock();
	alive = pid_task((struct pid *)t, KS_PIDTYPE_PROCESS) != NULL;
	rcu_read_unlock();
	return alive;
}

void ks_task_put(struct ks_task *t)
{
	put_pid((struct pid *)t);
}

int ks_current_pid(void)
{
	// The thread-group id as seen in the caller's pid namespace, so all threads of a process get
	// the same number.
	return task_tgid_vnr(current);
}

#ifdef CONFIG_COMPAT
long ks_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 5, 0)
	return compat_ptr_ioctl(file, cmd, arg);
#else
	/* The parameter block is the same for 32-bit callers: only the pointer widens. */
	if (!file->f_op->unlocked_ioctl)
		return -ENOIOCTLCMD;
	return file->f_op->unlocked_ioctl(file, cmd, (unsigned long)compat_ptr(arg));
#endif
}
#endif
