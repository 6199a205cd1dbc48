// SPDX-License-Identifier: GPL-2.0
/*
 * Kernel services of zorvix_module on Linux. Whatever differs between kernel
 * versions is kept here, away from the module's logic.
 */
#include <linux/delay.h>
#include <linux/hardirq.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/ktime.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>

#include "kservices.h"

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
	__iowrite32_copy(r->base + offset, src, words);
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
	usleep_range(us, us + us / 8 + 10);
}

uint64_t ks_now_ns(void)
{
	return ktime_get_ns();
}

int ks_in_interrupt(void)
{
	return in_interrupt() ? 1 : 0;
}

unsigned long ks_copy_from_caller(void *dst, ks_uaddr src, unsigned long bytes)
{
	return copy_from_user(dst, u64_to_user_ptr(src), bytes);
}

unsigned long ks_copy_to_caller(ks_uaddr dst, const void *src, unsigned long bytes)
{
	return copy_to_user(u64_to_user_ptr(dst), src, bytes);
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
	printk_ratelimited(KERN_INFO "%pV", &vaf);
	va_end(ap);
}

void ks_time_of_day(long *sec, long *usec)
{
	struct timespec64 ts;

	ktime_get_real_ts64(&ts);
	*sec = (long)ts.tv_sec;
	*usec = ts.tv_nsec / 1000;
}

const char *ks_current_name(void)
{
	return current->comm;
}
