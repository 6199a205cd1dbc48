/*
 * Kernel services for the user-space build of zorvix_module: register access
 * through the platform hooks, delays on its simulated clock, caller copies
 * checked against the windows of the current call, pthread locks.
 */
#include "kservices.h"
#include "zorvix_module.h"
#include "zorvix_user.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct ks_region {
	uint64_t phys;
	unsigned long size;
};

struct caller_window {
	uint64_t addr;
	unsigned char *host;
	size_t bytes;
};

static struct zm_user_platform platform;
static struct ks_region region;
static pthread_mutex_t fault_mutex = PTHREAD_MUTEX_INITIALIZER;
static unsigned int copy_fault_countdown;
static unsigned int alloc_fault_countdown;
static long allocations;
static int locks_held;

/* The caller's address space during one ioctl: its block and the words beside it. */
static _Thread_local struct caller_window call_windows[2];

static int fault_due(unsigned int *countdown)
{
	int due = 0;

	pthread_mutex_lock(&fault_mutex);
	if (*countdown > 0 && --*countdown == 0)
		due = 1;
	pthread_mutex_unlock(&fault_mutex);
	return due;
}

int ks_region_request(uint64_t phys, unsigned long size, const char *name)
{
	(void)name;
	if (platform.request_region && platform.request_region(platform.ctx, phys, size) != 0)
		return -EBUSY;
	return 0;
}

void ks_region_release(uint64_t phys, unsigned long size)
{
	if (platform.release_region)
		platform.release_region(platform.ctx, phys, size);
}

struct ks_region *ks_region_map(uint64_t phys, unsigned long size)
{
	region.phys = phys;
	region.size = size;
	return &region;
}

void ks_region_unmap(struct ks_region *r)
{
	(void)r;
}

void *ks_region_address(struct ks_region *r)
{
	return (void *)(uintptr_t)r->phys;
}

uint32_t ks_read32(struct ks_region *r, uint32_t offset)
{
	if (!r || offset > r->size - 4)
		abort(); /* a module bug: never hide it */
	return platform.read32(platform.ctx, offset);
}

void ks_write32(struct ks_region *r, uint32_t offset, uint32_t value)
{
	if (!r || offset > r->size - 4)
		abort();
	platform.write32(platform.ctx, offset, value);
}

void ks_write_burst(struct ks_region *r, uint32_t offset, const uint32_t *src, unsigned int words)
{
	unsigned int i;

	for (i = 0; i < words; i++)
		ks_write32(r, offset + 4 * i, src[i]);
}

void ks_wmb(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void ks_udelay(unsigned int us)
{
	platform.delay_ns(platform.ctx, (uint64_t)us * 1000);
}

void ks_sleep_us(unsigned int us)
{
	platform.delay_ns(platform.ctx, (uint64_t)us * 1000);
}

uint64_t ks_now_ns(void)
{
	return platform.now_ns(platform.ctx);
}

int ks_in_interrupt(void)
{
	return 0;
}

static unsigned char *caller_bytes(ks_uaddr addr, unsigned long bytes)
{
	int i;

	if (addr == 0)
		return NULL;
	for (i = 0; i < 2; i++) {
		const struct caller_window *w = &call_windows[i];

		if (!w->host || addr < w->addr)
			continue;
		if (addr - w->addr <= w->bytes && bytes <= w->bytes - (addr - w->addr))
			return w->host + (addr - w->addr);
	}
	return NULL;
}

unsigned long ks_copy_from_caller(void *dst, ks_uaddr src, unsigned long bytes)
{
	unsigned char *p = caller_bytes(src, bytes);

	if (!p || fault_due(&copy_fault_countdown))
		return bytes;
	memcpy(dst, p, bytes);
	return 0;
}

unsigned long ks_copy_to_caller(ks_uaddr dst, const void *src, unsigned long bytes)
{
	unsigned char *p = caller_bytes(dst, bytes);

	if (!p || fault_due(&copy_fault_countdown))
		return bytes;
	memcpy(p, src, bytes);
	return 0;
}

void ks_mutex_init(ks_mutex_t *m)
{
	pthread_mutex_init(&m->mutex, NULL);
	m->held = 0;
}

void ks_mutex_lock(ks_mutex_t *m)
{
	pthread_mutex_lock(&m->mutex);
	m->held = 1;
	__atomic_add_fetch(&locks_held, 1, __ATOMIC_SEQ_CST);
}

void ks_mutex_unlock(ks_mutex_t *m)
{
	m->held = 0;
	__atomic_sub_fetch(&locks_held, 1, __ATOMIC_SEQ_CST);
	pthread_mutex_unlock(&m->mutex);
}

void *ks_alloc_atomic(unsigned long bytes)
{
	void *p;

	if (fault_due(&alloc_fault_countdown))
		return NULL;
	p = malloc(bytes);
	if (p)
		__atomic_add_fetch(&allocations, 1, __ATOMIC_SEQ_CST);
	return p;
}

void ks_free(void *p)
{
	if (!p)
		return;
	__atomic_sub_fetch(&allocations, 1, __ATOMIC_SEQ_CST);
	free(p);
}

static void emit(const char *fmt, va_list ap)
{
	char line[512];
	size_t len;

	vsnprintf(line, sizeof(line), fmt, ap);
	len = strlen(line);
	if (len > 0 && line[len - 1] == '\n')
		line[len - 1] = '\0';
	if (platform.log)
		platform.log(platform.ctx, line);
	else
		fprintf(stderr, "%s\n", line);
}

void ks_log(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	emit(fmt, ap);
	va_end(ap);
}

void ks_log_limited(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	emit(fmt, ap);
	va_end(ap);
}

void ks_time_of_day(long *sec, long *usec)
{
	uint64_t ns = platform.now_ns(platform.ctx);

	*sec = (long)(ns / 1000000000u);
	*usec = (long)(ns % 1000000000u / 1000u);
}

const char *ks_current_name(void)
{
	return "zorvix_user";
}

void zm_user_load(const struct zm_user_platform *p, long mem_size)
{
	platform = *p;
	qsli_mem_sz = mem_size;
	qsli_module_load();
}

void zm_user_unload(void)
{
	qsli_module_unload();
	memset(&platform, 0, sizeof(platform));
}

long zm_user_ioctl(struct zm_user_file *file, unsigned int cmd, void *block, void *data, size_t data_bytes)
{
	long ret;

	call_windows[0].addr = (uintptr_t)block;
	call_windows[0].host = block;
	call_windows[0].bytes = block ? QLSI_PARAM_BYTES : 0;
	call_windows[1].addr = ZM_USER_DATA_ADDR;
	call_windows[1].host = data;
	call_windows[1].bytes = data ? data_bytes : 0;
	ret = qlsi_ioctl(file ? &file->private_data : NULL, cmd, (uintptr_t)block);
	memset(call_windows, 0, sizeof(call_windows));
	return ret;
}

void zm_user_fail_copy(unsigned int nth)
{
	pthread_mutex_lock(&fault_mutex);
	copy_fault_countdown = nth;
	pthread_mutex_unlock(&fault_mutex);
}

void zm_user_fail_alloc(unsigned int nth)
{
	pthread_mutex_lock(&fault_mutex);
	alloc_fault_countdown = nth;
	pthread_mutex_unlock(&fault_mutex);
}

int zm_user_locks_held(void)
{
	return __atomic_load_n(&locks_held, __ATOMIC_SEQ_CST);
}

long zm_user_allocations(void)
{
	return __atomic_load_n(&allocations, __ATOMIC_SEQ_CST);
}
