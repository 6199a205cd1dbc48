/*
 * zorvix_module in user space: the module's logic over a register region
 * that a platform (the board model of sim/board, or a test) provides through
 * the hooks below. One module per process, as in the kernel.
 *
 * Caller addresses: the parameter block is reached at its own address; the
 * words beside it (ioctl 21's data) appear to the module at caller address
 * ZM_USER_DATA_ADDR, which the caller puts in the block's pointer field. Any
 * other address is unreadable (-14), like an unmapped user address.
 */
#ifndef ZORVIX_USER_H
#define ZORVIX_USER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZM_USER_DATA_ADDR 0x00100000u

struct zm_user_platform {
	void *ctx;
	/* Register access by byte offset into the region (always inside it). */
	uint32_t (*read32)(void *ctx, uint32_t offset);
	void (*write32)(void *ctx, uint32_t offset, uint32_t value);
	/* The simulated clock: delays advance it, so nothing waits for real. */
	uint64_t (*now_ns)(void *ctx);
	void (*delay_ns)(void *ctx, uint64_t ns);
	/* Region claim: 0, or non-zero when the range is taken. May be NULL (always granted). */
	int (*request_region)(void *ctx, uint64_t phys, unsigned long size);
	void (*release_region)(void *ctx, uint64_t phys, unsigned long size);
	/* One module log line (without its trailing newline). May be NULL (stderr). */
	void (*log)(void *ctx, const char *line);
	/* `words` consecutive words from `offset` (inside the region), as that many
	 * write32 calls in order. May be NULL (write32 word by word). */
	void (*write_burst)(void *ctx, uint32_t offset, const uint32_t *src, unsigned int words);
	/* `words` consecutive words from `offset` (inside the region), as that many
	 * read32 calls in order. May be NULL (read32 word by word). */
	void (*read_burst)(void *ctx, uint32_t offset, uint32_t *dst, unsigned int words);
};

/* One open file of the device. */
struct zm_user_file {
	void *private_data;
};

/* Loads the module over `platform` (copied) with the given region size parameter. */
void zm_user_load(const struct zm_user_platform *platform, long mem_size);
/* Unloads it; the platform is no longer used. */
void zm_user_unload(void);

/*
 * The device's ioctl: `block` is the caller's 164-byte parameter block (or
 * NULL: an unreadable address); `data`/`data_bytes` the words beside it.
 */
long zm_user_ioctl(struct zm_user_file *file, unsigned int cmd, void *block, void *data, size_t data_bytes);

/*
 * Interrupt time. Runs the module's timers due within the next `ns` of the
 * platform's clock, in order, advancing the clock to each, with the
 * tasklets they schedule; the clock ends `ns` on.
 */
void zm_user_run_for(uint64_t ns);
/* One top-of-frame (or other) interrupt: -1 when no handler is registered. */
int zm_user_raise_irq(unsigned int irq);
int zm_user_irq_registered(unsigned int irq);
/* Fault injection: the `nth` next interrupt request fails. 0 clears it. */
void zm_user_fail_irq(unsigned int nth);

/*
 * mmap of the device at page offset `pgoff`: the module's buffer itself, or
 * NULL with *err set. zm_user_munmap() closes a mapping (0, or -1 when
 * `addr` is not mapped); mappings still open at unload are closed first.
 */
void *zm_user_mmap(struct zm_user_file *file, unsigned long length, unsigned long pgoff, int *err);
int zm_user_munmap(void *addr);

/* The calling process's id as the module sees it (0: the real one), and the end of a process. */
void zm_user_set_pid(int pid);
void zm_user_process_exit(int pid);

/* The sequence word the overlay expects next from the switcher. */
uint32_t zm_user_overlay_expected_seq(void);

/* The module parameters anc_dummy_data and retry_interval_ns. */
void zm_user_set_anc_params(long dummy_data, long retry_ns);

/* Fault injection: the `nth` next caller copy (1 = the next one) fails. 0 clears it. */
void zm_user_fail_copy(unsigned int nth);
/* Fault injection: the `nth` next non-sleeping allocation fails. 0 clears it. */
void zm_user_fail_alloc(unsigned int nth);
/* Lane and master locks held right now, and allocations not yet freed. */
int zm_user_locks_held(void);
long zm_user_allocations(void);

#ifdef __cplusplus
}
#endif

#endif
