/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The parameter block of every zorvix_module ioctl: 41 little-endian 32-bit
 * words (164 bytes). Callers always pass a whole, zero-filled block; the
 * module copies all of it in, and command 22 copies all of it back.
 *
 * The two data pointers (QLSI_OFF_DATA_PTR, QLSI_OFF_TABLE_PTR) are 32-bit
 * caller addresses. The module widens them and never truncates; a caller
 * whose buffer lies above 4 GiB cannot name it here, and
 * qlsi_param_put_ptr() refuses such an address instead of cutting it.
 */
#ifndef ZORVIX_QLSI_PARAM_H
#define ZORVIX_QLSI_PARAM_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/string.h>
#else
#include <errno.h>
#include <stdint.h>
#include <string.h>
#endif

#define QLSI_PARAM_BYTES 164
#define QLSI_PARAM_WORDS (QLSI_PARAM_BYTES / 4)

/* Command numbers (raw, as issued by the user library). */
#define QLSI_CMD_DEVICE_INIT     16
#define QLSI_CMD_LINK_CLOSE      17
#define QLSI_CMD_LINK_INITIALIZE 18
#define QLSI_CMD_DEVICE_LOGDUMP  19
#define QLSI_CMD_DEVICE_RESET    20
#define QLSI_CMD_DEVICE_TRANSFER 21
#define QLSI_CMD_GET_FRAME_INFO  22
#define QLSI_CMD_ANC_SUBSCRIBE   23
#define QLSI_CMD_PELORN_REGISTER 24
#define QLSI_CMD_XPT_WRITE_TABLE 25
#define QLSI_CMD_XPT_DO_TRIGGER  26

/* Byte offsets of the fields. */
#define QLSI_OFF_LINK          0
#define QLSI_OFF_DIRECTION     4   /* 1 write, 0 read */
#define QLSI_OFF_DEVICE        8
#define QLSI_OFF_BLOCK         12
#define QLSI_OFF_ADDRESS       16
#define QLSI_OFF_DATA_PTR      20
#define QLSI_OFF_COUNT         24
#define QLSI_OFF_STATUS        28
#define QLSI_OFF_FRAME_ID      32
#define QLSI_OFF_PL_REVISION   36
#define QLSI_OFF_TOTAL_LANES   40
#define QLSI_OFF_PRESENT_LANES 44
#define QLSI_OFF_ACTIVE_LANES  48
#define QLSI_OFF_IOB_LANES     52
#define QLSI_OFF_ANC_DIVISOR   84
#define QLSI_OFF_SDI_CHANNELS  88
#define QLSI_OFF_EVENTFD       112
#define QLSI_OFF_OPERATION     128
#define QLSI_OFF_OVL_SELECT    132
#define QLSI_OFF_OVL_HOLDOFF   136
#define QLSI_OFF_OVL_ENABLE    140
#define QLSI_OFF_OVL_LANE      144
#define QLSI_OFF_TABLE_ID      148
#define QLSI_OFF_TABLE_COUNT   152
#define QLSI_OFF_TABLE_PTR     156
#define QLSI_OFF_TRIGGER_MODE  160

/* Reset operation word bits (command 20). */
#define QLSI_RESET_HOST   0x1
#define QLSI_RESET_CLIENT 0x2

/* Word access in the processor's (little-endian) byte order. */
static inline uint32_t qlsi_param_get(const void *block, unsigned int offset)
{
	uint32_t v;

	memcpy(&v, (const unsigned char *)block + offset, sizeof(v));
	return v;
}

static inline void qlsi_param_put(void *block, unsigned int offset, uint32_t value)
{
	memcpy((unsigned char *)block + offset, &value, sizeof(value));
}

/* Stores a caller address in a pointer field: -EINVAL when it does not fit 32 bits. */
static inline int qlsi_param_put_ptr(void *block, unsigned int offset, const void *ptr)
{
	unsigned long addr = (unsigned long)ptr;

	if (addr > 0xFFFFFFFFUL)
		return -EINVAL;
	qlsi_param_put(block, offset, (uint32_t)addr);
	return 0;
}

#endif /* ZORVIX_QLSI_PARAM_H */
