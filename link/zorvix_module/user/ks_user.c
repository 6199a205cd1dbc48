/*
 * Kernel services for the user-space build of zorvix_module: register access
 * through the platform hooks, delays on its simulated clock, caller copies
 * checked against the windows of the current call, pthread locks.
 */
#include "kservices.h"
#include "zorvix_anc.h"
#include "zorvix_module.h"
#include "zorvix_user.h"
#include "zorvix_xpt.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct ks_region {
	uint64_t phys;
	unsigned long size;
};

/* Maps the caller addresses from addr up to addr + bytes onto host memory; a null host marks the
   window as unused. */
struct caller_window {
	uint64_t addr;
	unsigned char *host;
	size_t bytes;
};

static struct zm_user_platform platform;
static struct ks_region region;
/* Guards the copy, allocation and interrupt-request countdowns, which share fault_due(). */
static pthread_mutex_t fault_mutex = PTHREAD_MUTEX_INITIALIZER;
static unsigned int copy_fault_countdown;
static unsigned int alloc_fault_countdown;
/* Blocks from ks_alloc_atomic() not yet freed. Tasks, eventfds and mappings use malloc or calloc
   directly and are not counted. */
static long allocations;
static int locks_held;
/* Per thread, so only the thread that is running a timer or tasklet callback counts as being in
   interrupt. */
static _Thread_local int irq_depth;
static void user_services_reset(void);
static void user_services_clear(void);

/* The caller's address space during one ioctl: its block and the words beside it. */
static _Thread_local struct caller_window call_windows[2];

/* Counts one event and reports whether it is the one to fail. Armed with 3, the first two calls
   leave 2 and 1 and return 0; the third reaches 0 and returns 1. Later calls see 0 and pass, so a
   fault fires once. */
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

/* There is one static region record, so a second mapping overwrites the first and returns the same
   pointer. */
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

/* The physical address serves as a pointer value; registers are reached through the hooks, not by
   dereferencing it. */
void *ks_region_address(struct ks_region *r)
{
	return (void *)(uintptr_t)r->phys;
}

uint32_t ks_read32(struct ks_region *r, uint32_t offset)
{
	/* A word needs four bytes: in a 4096-byte region the last accepted offset is 4092. */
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

	if (platform.write_burst && words > 0) {
		/* The hook takes the whole run at once, so the range is checked up front. Dividing the
		   room left avoids overflow in offset + 4 * words: with size 4096 and offset 4088, two
		   words pass and three abort. The size test comes first so that size - 4 cannot wrap. */
		if (!r || r->size < 4 || offset > r->size - 4 || words > (r->size - offset) / 4)
			abort();
		platform.write_burst(platform.ctx, offset, src, words);
		return;
	}
	/* Without a burst hook, ks_write32() checks the bounds of each word as it goes. */
	for (i = 0; i < words; i++)
		ks_write32(r, offset + 4 * i, src[i]);
}

void ks_read_burst(struct ks_region *r, uint32_t offset, uint32_t *dst, unsigned int words)
{
	unsigned int i;

	if (platform.read_burst && words > 0) {
		if (!r || r->size < 4 || offset > r->size - 4 || words > (r->size - offset) / 4)
			abort();
		platform.read_burst(platform.ctx, offset, dst, words);
		return;
	}
	for (i = 0; i < words; i++)
		dst[i] = ks_read32(r, offset + 4 * i);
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
	if (irq_depth)
		abort(); /* sleeping in interrupt context: a module bug */
	platform.delay_ns(platform.ctx, (uint64_t)us * 1000);
}

uint64_t ks_now_ns(void)
{
	return platform.now_ns(platform.ctx);
}

int ks_in_interrupt(void)
{
	return irq_depth > 0;
}

/* Translates a caller address to host memory, or gives NULL unless one window holds the whole
   range. Comparing with the room left, rather than adding addr and bytes, avoids wrap-around: 60
   bytes into a 64-byte window, 4 bytes fit and 8 do not. */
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

	/* The address is checked first, so a bad address does not use up the fault countdown. The
	   result is the number of bytes not copied: all or none. */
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
	/* Cleared while the mutex is still owned; after the unlock it could overwrite the flag of the
	   next holder. */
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
	/* Counted on success only, so a failed allocation leaves the balance that ks_free() works
	   against unchanged. */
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

	/* Text beyond 511 characters is cut off. One trailing newline is then dropped, because the log
	   hook takes lines without it. */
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

/* Applies no limit here: each call emits its line just as ks_log() does. */
void ks_log_limited(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	emit(fmt, ap);
	va_end(ap);
}

void ks_time_of_day(long *sec, long *usec)
{
	/* One clock reading feeds both parts, so they agree: 1234567890 ns gives 1 s and 234567 us. */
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
	/* Loading resets these two parameters, so zm_user_set_anc_params() has to be called after the
	   load to take effect. */
	anc_dummy_data = 0;
	retry_interval_ns = 60000;
	/* Must precede the module's load, or it would wipe the timers, tasklets and interrupts
	   registered there. */
	user_services_clear();
	qsli_module_load();
}

void zm_user_unload(void)
{
	/* The order matters: mappings are closed while the module is still loaded, since closing calls
	   into it. The tables are cleared once it has unloaded, and the hooks go last so that they
	   stay usable throughout. */
	user_services_reset();
	qsli_module_unload();
	user_services_clear();
	memset(&platform, 0, sizeof(platform));
}

long zm_user_ioctl(struct zm_user_file *file, unsigned int cmd, void *block, void *data, size_t data_bytes)
{
	long ret;

	/* Opens the two windows for this call. A null block or data leaves a null host, which
	   caller_bytes() skips, so copies there fail. */
	call_windows[0].addr = (uintptr_t)block;
	call_windows[0].host = block;
	call_windows[0].bytes = block ? QLSI_PARAM_BYTES : 0;
	call_windows[1].addr = ZM_USER_DATA_ADDR;
	call_windows[1].host = data;
	call_windows[1].bytes = data ? data_bytes : 0;
	ret = qlsi_ioctl(file ? &file->private_data : NULL, cmd, (uintptr_t)block);
	/* Closes the windows, so a copy attempted outside an ioctl finds no readable address. */
	memset(call_windows, 0, sizeof(call_windows));
	return ret;
}

uint32_t zm_user_overlay_expected_seq(void)
{
	return qsli_pelorn_expected_seq();
}

void zm_user_set_anc_params(long dummy_data, long retry_ns)
{
	anc_dummy_data = dummy_data;
	retry_interval_ns = retry_ns;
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

/*
 * Interrupt-time services. Timers, tasklets and interrupts run on the
 * thread that drives them (zm_user_run_for, zm_user_raise_irq); timer and
 * tasklet callbacks run "in interrupt", where sleeping is a module bug.
 */
#define MAX_TIMERS   32
#define MAX_TASKLETS 32
#define MAX_IRQS     8
#define MAX_MAPPINGS 64
#define MAX_DEAD     16

/* Guards the timer, tasklet and interrupt tables and their flags. It is not recursive, so
   callbacks run with it released and can arm, cancel or schedule freely. */
static pthread_mutex_t irq_mutex = PTHREAD_MUTEX_INITIALIZER;
static ks_timer_t *timers[MAX_TIMERS];
static ks_tasklet_t *tasklets[MAX_TASKLETS];
static struct {
	unsigned int irq;
	void (*fn)(void *arg);
	void *arg;
} irqs[MAX_IRQS];
static unsigned int irq_fault_countdown;
static int current_pid;
/* Zero marks a free slot. */
static int dead_pids[MAX_DEAD];

/* The module reads pgoff and length; ks_vma_map_coherent() fills in addr and ref, which closing
   the mapping needs later. */
struct ks_vma {
	unsigned long pgoff;
	unsigned long length;
	void *addr;
	void *ref;
};
static struct ks_vma *mappings[MAX_MAPPINGS];

void ks_spin_init(ks_spinlock_t *l)
{
	pthread_mutex_init(&l->mutex, NULL);
}

unsigned long ks_spin_lock(ks_spinlock_t *l)
{
	pthread_mutex_lock(&l->mutex);
	__atomic_add_fetch(&locks_held, 1, __ATOMIC_SEQ_CST);
	/* There is no interrupt state to save, so the flags are a constant that ks_spin_unlock()
	   ignores. */
	return 0;
}

void ks_spin_unlock(ks_spinlock_t *l, unsigned long flags)
{
	(void)flags;
	__atomic_sub_fetch(&locks_held, 1, __ATOMIC_SEQ_CST);
	pthread_mutex_unlock(&l->mutex);
}

/* Registers the timer by pointer, disarmed. Initialising the same timer again reuses its slot, and
   a 33rd distinct one aborts. Slots are emptied only at load and unload, and zm_user_run_for()
   reads through them, so the timer's storage must stay valid until then. */
void ks_timer_init(ks_timer_t *t, void (*fn)(void *arg), void *arg)
{
	int i, free_slot = -1;

	pthread_mutex_lock(&irq_mutex);
	t->fn = fn;
	t->arg = arg;
	t->armed = 0;
	for (i = 0; i < MAX_TIMERS; i++) {
		if (timers[i] == t)
			break;
		if (!timers[i] && free_slot < 0)
			free_slot = i;
	}
	if (i == MAX_TIMERS) {
		if (free_slot < 0)
			abort();
		timers[free_slot] = t;
	}
	pthread_mutex_unlock(&irq_mutex);
}

void ks_timer_start(ks_timer_t *t, uint64_t ns_from_now)
{
	uint64_t now = platform.now_ns(platform.ctx);

	pthread_mutex_lock(&irq_mutex);
	t->armed = 1;
	/* A due time past the end of the 64-bit range saturates instead of wrapping into the past. */
	t->due_ns = now + ns_from_now < now ? UINT64_MAX : now + ns_from_now;
	pthread_mutex_unlock(&irq_mutex);
}

int ks_timer_cancel(ks_timer_t *t)
{
	int was;

	pthread_mutex_lock(&irq_mutex);
	/* Returns 1 if the timer was still pending. zm_user_run_for() disarms a timer before calling
	   it, so cancelling from its own callback returns 0 unless it was re-armed. */
	was = t->armed;
	t->armed = 0;
	pthread_mutex_unlock(&irq_mutex);
	return was;
}

/* Follows the same slot rules as ks_timer_init(): pointer kept, slot reused for the same tasklet,
   abort when the table is full. */
void ks_tasklet_init(ks_tasklet_t *t, void (*fn)(void *arg), void *arg)
{
	int i, free_slot = -1;

	pthread_mutex_lock(&irq_mutex);
	t->fn = fn;
	t->arg = arg;
	t->scheduled = 0;
	for (i = 0; i < MAX_TASKLETS; i++) {
		if (tasklets[i] == t)
			break;
		if (!tasklets[i] && free_slot < 0)
			free_slot = i;
	}
	if (i == MAX_TASKLETS) {
		if (free_slot < 0)
			abort();
		tasklets[free_slot] = t;
	}
	pthread_mutex_unlock(&irq_mutex);
}

void ks_tasklet_schedule(ks_tasklet_t *t)
{
	pthread_mutex_lock(&irq_mutex);
	t->scheduled = 1;
	pthread_mutex_unlock(&irq_mutex);
}

void ks_tasklet_kill(ks_tasklet_t *t)
{
	pthread_mutex_lock(&irq_mutex);
	t->scheduled = 0;
	pthread_mutex_unlock(&irq_mutex);
}

/* Makes one pass in slot order. The flag is cleared before the call, so a tasklet may schedule
   itself again. From slot 3, scheduling slot 5 runs it in this pass; slot 2 or 3 waits for the
   next. */
static void run_tasklets(void)
{
	int i;

	for (i = 0; i < MAX_TASKLETS; i++) {
		ks_tasklet_t *t;

		pthread_mutex_lock(&irq_mutex);
		t = tasklets[i];
		if (t && t->scheduled)
			t->scheduled = 0;
		else
			t = NULL;
		pthread_mutex_unlock(&irq_mutex);
		if (t) {
			irq_depth++;
			t->fn(t->arg);
			irq_depth--;
		}
	}
}

/* Fires the earliest due timer, runs tasklets, then searches again, so a timer armed by a callback
   can still fire in this call. From 1000 with ns = 500, timers due at 1200 and 1400 advance the
   clock by 200 and 200, and the last step adds the remaining 100. */
void zm_user_run_for(uint64_t ns)
{
	uint64_t now = platform.now_ns(platform.ctx);
	uint64_t end = now + ns < now ? UINT64_MAX : now + ns;
	long rounds;

	/* Bounded, so that a timer re-armed with no delay cannot keep a caller forever. */
	for (rounds = 0; rounds < 1000000; rounds++) {
		ks_timer_t *next = NULL;
		int i;

		pthread_mutex_lock(&irq_mutex);
		for (i = 0; i < MAX_TIMERS; i++) {
			ks_timer_t *t = timers[i];

			/* The strict comparison gives a tie to the lower slot. Timers already overdue qualify
			   too. */
			if (t && t->armed && t->due_ns <= end && (!next || t->due_ns < next->due_ns))
				next = t;
		}
		/* Disarmed under the lock before the callback runs; clearing it afterwards would undo a
		   re-arm made by the callback. */
		if (next)
			next->armed = 0;
		pthread_mutex_unlock(&irq_mutex);

		now = platform.now_ns(platform.ctx);
		if (!next) {
			/* A saturated end means no real limit, so the clock stays where it is instead of
			   jumping to the maximum. */
			if (end != UINT64_MAX && now < end)
				platform.delay_ns(platform.ctx, end - now);
			/* Catches tasklets scheduled outside timer callbacks, for instance by an ioctl before
			   this call. */
			run_tasklets();
			return;
		}
		/* Delays inside earlier callbacks may have moved the clock past this due time; the timer
		   then fires at once. */
		if (next->due_ns > now)
			platform.delay_ns(platform.ctx, next->due_ns - now);
		irq_depth++;
		next->fn(next->arg);
		irq_depth--;
		run_tasklets();
	}
}

int ks_irq_request(unsigned int irq, const char *name, void (*thread_fn)(void *arg), void *arg)
{
	int i, ret = -EBUSY;

	(void)name;
	if (fault_due(&irq_fault_countdown))
		return -EBUSY;
	/* A number that already has a handler and a full table of eight both give -EBUSY. */
	pthread_mutex_lock(&irq_mutex);
	for (i = 0; i < MAX_IRQS; i++)
		if (irqs[i].fn && irqs[i].irq == irq)
			goto out;
	for (i = 0; i < MAX_IRQS; i++) {
		if (!irqs[i].fn) {
			irqs[i].irq = irq;
			irqs[i].fn = thread_fn;
			irqs[i].arg = arg;
			ret = 0;
			goto out;
		}
	}
out:
	pthread_mutex_unlock(&irq_mutex);
	return ret;
}

void ks_irq_free(unsigned int irq)
{
	int i;

	pthread_mutex_lock(&irq_mutex);
	for (i = 0; i < MAX_IRQS; i++)
		if (irqs[i].fn && irqs[i].irq == irq)
			irqs[i].fn = NULL;
	pthread_mutex_unlock(&irq_mutex);
}

int zm_user_raise_irq(unsigned int irq)
{
	void (*fn)(void *arg) = NULL;
	void *arg = NULL;
	int i;

	/* The handler is copied out under the lock and called after its release, so it can itself
	   request or free interrupts. irq_depth is not raised, which is why ks_sleep_us() is allowed
	   in it. */
	pthread_mutex_lock(&irq_mutex);
	for (i = 0; i < MAX_IRQS; i++) {
		if (irqs[i].fn && irqs[i].irq == irq) {
			fn = irqs[i].fn;
			arg = irqs[i].arg;
		}
	}
	pthread_mutex_unlock(&irq_mutex);
	if (!fn)
		return -1;
	fn(arg); /* the threaded half: process context */
	return 0;
}

int zm_user_irq_registered(unsigned int irq)
{
	int i, found = 0;

	pthread_mutex_lock(&irq_mutex);
	for (i = 0; i < MAX_IRQS; i++)
		if (irqs[i].fn && irqs[i].irq == irq)
			found = 1;
	pthread_mutex_unlock(&irq_mutex);
	return found;
}

void zm_user_fail_irq(unsigned int nth)
{
	pthread_mutex_lock(&fault_mutex);
	irq_fault_countdown = nth;
	pthread_mutex_unlock(&fault_mutex);
}

struct ks_coherent {
	void *cpu;
	unsigned long bytes;
};

/* Rounds up to whole 4096-byte pages: 1 gives 4096, 4096 stays, 4097 gives 8192 and 0 stays 0. */
unsigned long ks_map_size(unsigned long bytes)
{
	return (bytes + 4095) & ~4095UL;
}

struct ks_coherent *ks_coherent_alloc(unsigned long bytes)
{
	/* Descriptor and buffer are separate counted allocations, so an allocation fault of 1 hits the
	   descriptor and 2 the buffer. In the second case the descriptor is freed and the count
	   balances. */
	struct ks_coherent *c = ks_alloc_atomic(sizeof(*c));

	if (!c)
		return NULL;
	/* Whole pages, as a mapping of it covers. */
	c->cpu = ks_alloc_atomic(ks_map_size(bytes));
	if (!c->cpu) {
		ks_free(c);
		return NULL;
	}
	c->bytes = bytes;
	return c;
}

void ks_coherent_free(struct ks_coherent *c)
{
	if (!c)
		return;
	ks_free(c->cpu);
	ks_free(c);
}

void *ks_coherent_cpu(struct ks_coherent *c)
{
	return c->cpu;
}

uint64_t ks_coherent_bus(struct ks_coherent *c)
{
	/* The bus address is the host pointer itself, so both views name the same memory. */
	return (uint64_t)(uintptr_t)c->cpu;
}

unsigned long ks_vma_pgoff(struct ks_vma *vma)
{
	return vma->pgoff;
}

unsigned long ks_vma_length(struct ks_vma *vma)
{
	return vma->length;
}

int ks_vma_map_coherent(struct ks_vma *vma, struct ks_coherent *buf, void *ref)
{
	/* Checked against the page-rounded size: a 5000-byte buffer accepts mappings of up to 8192
	   bytes. */
	if (vma->length > ks_map_size(buf->bytes))
		return -ENXIO;
	vma->addr = buf->cpu;
	vma->ref = ref;
	return 0;
}

void *zm_user_mmap(struct zm_user_file *file, unsigned long length, unsigned long pgoff, int *err)
{
	struct ks_vma *vma = calloc(1, sizeof(*vma));
	int i, ret;

	if (!vma)
		abort();
	vma->pgoff = pgoff;
	vma->length = length;
	/* The module decides whether to map and fills the record through ks_vma_map_coherent(). On
	   success the table owns the record until zm_user_munmap() or unload; on failure it is freed
	   here. */
	ret = qsli_anc_dma_mmap(file ? &file->private_data : NULL, vma);
	if (err)
		*err = ret;
	if (ret) {
		free(vma);
		return NULL;
	}
	pthread_mutex_lock(&irq_mutex);
	for (i = 0; i < MAX_MAPPINGS && mappings[i]; i++)
		;
	if (i == MAX_MAPPINGS)
		abort();
	mappings[i] = vma;
	pthread_mutex_unlock(&irq_mutex);
	return vma->addr;
}

int zm_user_munmap(void *addr)
{
	struct ks_vma *vma = NULL;
	int i;

	pthread_mutex_lock(&irq_mutex);
	for (i = 0; i < MAX_MAPPINGS; i++) {
		/* Mappings of one buffer share an address, so each call closes the first match and leaves
		   the others open. */
		if (mappings[i] && mappings[i]->addr == addr) {
			vma = mappings[i];
			mappings[i] = NULL;
			break;
		}
	}
	pthread_mutex_unlock(&irq_mutex);
	if (!vma)
		return -1;
	/* Called after the mutex is released and the slot emptied, so the module's close runs outside
	   the lock. */
	qsli_vm_close(vma->ref);
	free(vma);
	return 0;
}

struct ks_eventfd {
	int fd;
};

struct ks_eventfd *ks_eventfd_get(int fd)
{
	char path[64], target[64];
	struct ks_eventfd *e;
	ssize_t n;

	if (fd < 0)
		return NULL;
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	n = readlink(path, target, sizeof(target) - 1);
	if (n < 0)
		return NULL;
	/* readlink() does not terminate its result; the byte held back from its size leaves room for
	   this. */
	target[n] = '\0';
	/* On Linux the link text of a descriptor tells its kind, so other files, pipes or sockets are
	   refused here. */
	if (strcmp(target, "anon_inode:[eventfd]") != 0)
		return NULL;
	e = malloc(sizeof(*e));
	if (!e)
		return NULL;
	/* Held as the kernel holds the context: the caller may close its own number. */
	e->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	if (e->fd < 0) {
		free(e);
		return NULL;
	}
	return e;
}

void ks_eventfd_signal(struct ks_eventfd *e, uint64_t n)
{
	ssize_t w;

	if (!e)
		return;
	/* Writing the eight-byte value adds n to the eventfd's counter. */
	w = write(e->fd, &n, sizeof(n));
	(void)w;
}

void ks_eventfd_put(struct ks_eventfd *e)
{
	if (!e)
		return;
	close(e->fd);
	free(e);
}

struct ks_task {
	int pid;
};

int ks_current_pid(void)
{
	return current_pid ? current_pid : (int)getpid();
}

struct ks_task *ks_task_current(void)
{
	struct ks_task *t = malloc(sizeof(*t));

	if (t)
		t->pid = ks_current_pid();
	return t;
}

/* A task counts as alive until zm_user_process_exit() records its pid; the system's own processes
   are not consulted. A null task is not alive. */
int ks_task_alive(struct ks_task *t)
{
	int i, alive = 1;

	pthread_mutex_lock(&irq_mutex);
	for (i = 0; i < MAX_DEAD; i++)
		if (t && dead_pids[i] == t->pid)
			alive = 0;
	pthread_mutex_unlock(&irq_mutex);
	return t && alive;
}

void ks_task_put(struct ks_task *t)
{
	free(t);
}

void zm_user_set_pid(int pid)
{
	current_pid = pid;
}

void zm_user_process_exit(int pid)
{
	int i;

	pthread_mutex_lock(&irq_mutex);
	/* Stops at the first free slot or at the same pid, so reporting an exit twice takes one slot. */
	for (i = 0; i < MAX_DEAD && dead_pids[i] && dead_pids[i] != pid; i++)
		;
	if (i < MAX_DEAD)
		dead_pids[i] = pid;
	pthread_mutex_unlock(&irq_mutex);
}

/* Mappings go when their processes end, before a module can be unloaded. */
static void user_services_reset(void)
{
	int i;

	for (i = 0; i < MAX_MAPPINGS; i++) {
		if (mappings[i]) {
			qsli_vm_close(mappings[i]->ref);
			free(mappings[i]);
			mappings[i] = NULL;
		}
	}
}

static void user_services_clear(void)
{
	pthread_mutex_lock(&irq_mutex);
	memset(timers, 0, sizeof(timers));
	memset(tasklets, 0, sizeof(tasklets));
	memset(irqs, 0, sizeof(irqs));
	memset(dead_pids, 0, sizeof(dead_pids));
	current_pid = 0;
	pthread_mutex_unlock(&irq_mutex);
	/* Loading and unloading cancel a pending interrupt-request fault, so it must be armed after
	   the load. Copy and allocation countdowns are left alone and carry over. */
	zm_user_fail_irq(0);
}
