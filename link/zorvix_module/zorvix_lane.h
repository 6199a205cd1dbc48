/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Lane-level machinery: the hardware lock shared with the other bus masters,
 * register transfers, STAT decoding, the link reset handshake and the lane
 * commands 17-21.
 */
#ifndef ZORVIX_LANE_H
#define ZORVIX_LANE_H

#include "zorvix_module.h"

/* STAT bits. */
#define QSLI_STAT_CMD_Q_OFLW  0x00000040u
#define QSLI_STAT_CMD_Q_UFLW  0x00000080u
#define QSLI_STAT_RTN_COUNT   0x00003F00u
#define QSLI_STAT_RTN_Q_OFLW  0x00004000u
#define QSLI_STAT_RTN_Q_UFLW  0x00008000u
#define QSLI_STAT_RTN_SHRT    0x00010000u
#define QSLI_STAT_LINK_DOWN   0x00020000u
#define QSLI_STAT_LINK_FAIL   0x00040000u
#define QSLI_STAT_MSG_ERR     0x0F00003Fu
#define QSLI_STAT_ERRORS      0x0007C0C0u

/* RST bits. */
#define QSLI_RST_HS_ACK     0x4u
#define QSLI_RST_HS_REL     0x8u
#define QSLI_RST_LINK_UP    0x10u

/* Transfer request flags. */
#define QSLI_XFER_LOCK_HELD  0x1u  /* the caller holds the hardware lock */
#define QSLI_XFER_KERNEL_PTR 0x2u  /* data is a kernel address used directly */

#define QSLI_STAT_TEXT_BYTES 160

struct qsli_xfer {
	int write;               /* non-zero: write to the board */
	uint32_t device;
	uint32_t block;
	uint32_t address;
	uint32_t *data;          /* used with QSLI_XFER_KERNEL_PTR */
	uint32_t count;          /* words, 1..QSLI_AREA_WORDS */
	uint32_t status;
};

int _take_hw_lock(struct qsli_lane *lane);
int _try_hw_lock_nowait(struct qsli_lane *lane);
void _release_hw_lock(struct qsli_lane *lane);
int _transfer(struct qsli_lane *lane, struct qsli_xfer *req, unsigned int flags);
int _stat_reg_check(struct qsli_lane *lane, uint32_t stat, char *text);
int _aurora_rst(struct qsli_lane *lane, uint32_t mode, int held);

/* Command A and B words of a transfer. */
uint32_t qsli_cmd_a(uint32_t device, uint32_t block, uint32_t address);
uint32_t qsli_cmd_b(uint32_t count, int write);

/* Lane commands; `block` is the module's copy of the caller's parameter block. */
int qlsi_link_close(void *block);
int qlsi_link_initialize(void *block);
int qlsi_device_logdump(void *block);
int qlsi_device_reset(void *block);
int qlsi_device_transfer(void *block);

#endif /* ZORVIX_LANE_H */
