/* SPDX-License-Identifier: GPL-2.0 */
/*
 * zorvix_module: the QSLI link to the frame's boards. User programs reach it
 * through one misc device; every request is an ioctl with a raw command
 * number (16-26) and a 164-byte parameter block (qlsi_param.h).
 *
 * This header is the module's state and entry points, shared by the device
 * code (zorvix_device.c), the lane code (zorvix_lane.c) and the two
 * service implementations that host them (kernel/, user/).
 */
#ifndef ZORVIX_MODULE_H
#define ZORVIX_MODULE_H

#include "kservices.h"
#include "qlsi_param.h"

#define QSLI_REGION_PHYS     0x8AA00000ULL
#define QSLI_REGION_NAME     "qsli_master-base"
#define QSLI_MAX_LANES       22
#define QSLI_ANC_LINKS       16
#define QSLI_TIMER_INTERVAL_NS 13000000L
#define QSLI_ANC_BUF_BYTES   73932u

/* Register map (byte offsets from the region's base). */
#define QSLI_MASTER_WORD(n)  ((uint32_t)(n) * 4)
#define QSLI_LANE_REGS(n)    (0x4000u + 32u * (uint32_t)(n))
#define QSLI_LANE_DATA(n)    (0x20000u + 0x2000u * (uint32_t)(n))
#define QSLI_LANE_DATA_SIZE  0x2000u
#define QSLI_WRITE_AREA      0x0000u
#define QSLI_READ_AREA       0x1000u
#define QSLI_AREA_WORDS      1024u

/* Lane registers (byte offsets within the lane's register set). */
#define QSLI_CTRL  0x00
#define QSLI_RST   0x04
#define QSLI_STAT  0x08
#define QSLI_LOCK  0x0C
#define QSLI_CMDA  0x10
#define QSLI_CMDB  0x14
#define QSLI_WORD6 0x18
#define QSLI_RDACK 0x1C

#define QSLI_BOUNCE_BYTES (16 * 1024)

/* Module parameters. */
extern long qsli_mem_sz;
extern long anc_dummy_data;
extern long retry_interval_ns;

struct qsli_lane {
	int id;                  /* -1 until initialised, then the lane number */
	uint32_t regs;           /* offset of the register set; 0 = lane beyond the region */
	uint32_t data;           /* offset of the data window */
	uint32_t *rd_buf;        /* bounce buffers, QSLI_BOUNCE_BYTES each */
	uint32_t *wr_buf;
	ks_mutex_t lock;         /* serialises commands 17-21 on this lane */
	int initialized;
};

/* The ancillary-data buffer: shared by a subscription and the mappings of it. */
struct qsli_anc_buf {
	struct ks_coherent *mem;
	uint32_t *words;         /* its kernel address */
	int refs;                /* under qsli_anc_refs_lock */
};

/* Ancillary-data capture of one link (zorvix_anc.c). */
struct qsli_anc_link {
	ks_spinlock_t lock;      /* guards what follows against the timer and the tasklet */
	ks_timer_t timer;
	ks_tasklet_t notify;
	int link;                /* -1 when idle */
	uint32_t count;          /* SDI channels, 1-18 */
	uint32_t divisor;        /* 1..count */
	int running;             /* the timer may re-arm */
	int ended;               /* stopped from interrupt time; process context frees the rest */
	int phase;               /* the first data block was read, the cycle pauses */
	int last_phase;
	int notify_scheduled;
	uint8_t counter;
	uint64_t pass_start, first_block, gap, duration;
	struct ks_eventfd *efd;
	struct ks_task *task;
	int pid;
	char comm[16];
	struct qsli_anc_buf *buf;
};

struct qsli_master_state {
	uint64_t phys;
	struct ks_region *region;
	unsigned long region_size;
	ks_mutex_t lock;         /* guards the one-time device initialisation */
	struct qsli_lane lane[QSLI_MAX_LANES];
	struct qsli_anc_link anc[QSLI_ANC_LINKS];
	int initialized;
	int ovl_irq_a_taken;
	int ovl_lane;
	int ovl_irq_b_taken;
	int ovl_enabled;
};

extern struct qsli_master_state qsli_master;

/* Load and unload: the bodies of init_module and cleanup_module minus the device registration. */
void qsli_module_load(void);
void qsli_module_unload(void);

/*
 * The ioctl entry. `file_state` is the open file's private pointer (NULL:
 * no file); command 16 attaches the module state to it.
 */
long qlsi_ioctl(void **file_state, unsigned int cmd, ks_uaddr arg);

/* The module's log line: "[sec:usec name]" and the message; silent in interrupt context. */
void qsli_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Register reads of the frame information. */
uint32_t get_pl_rev(void);
uint32_t get_frame_id(void);
uint32_t get_total_lanes(uint32_t frame_id);
uint32_t get_total_iob_lanes(uint32_t frame_id);
uint32_t get_present_lanes(uint32_t frame_id);
uint32_t get_active_lanes(void);

#endif /* ZORVIX_MODULE_H */
