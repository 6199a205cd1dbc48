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
