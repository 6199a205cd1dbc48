// SPDX-License-Identifier: GPL-2.0
/*
 * The link device: module state, device initialisation, the dispatch of the
 * command numbers and the frame information.
 */
#include "zorvix_anc.h"
#include "zorvix_lane.h"
#include "zorvix_xpt.h"


// Owns the module's single state object and routes caller commands to their handlers. Loading only
// resets that state; the first device-init command claims and maps the register region, lays out
// the lanes and stores the state pointer in the caller's file, which the other commands require.
// Each of those commands works on a kernel copy of the parameter block, and get_frame_info alone
// also receives the caller's address to write the block back. Unloading stops the captures before
// it unmaps the registers they read.
long qsli_mem_sz = 0x40000;
// Non-zero makes the notification tasklet overwrite each good capture with a test pattern.
long anc_dummy_data;
// Pause between the two halves of a capture cycle, 60 microseconds by default; it is read at each
// pause, so a change applies from the next cycle.
long retry_interval_ns = 60000;

struct qsli_master_state qsli_master;

// Logs with time and process name, cutting messages at 255 characters. It drops everything in
// interrupt context, so messages on the capture timer's path through the lane code do not appear;
// code that must report from there calls ks_log directly.
void qsli_debug(const char *fmt, ...)
{
	char msg[256];
	long sec, usec;
	va_list ap;

	if (ks_in_interrupt())
		return;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	ks_time_of_day(&sec, &usec);
	ks_log("[%ld:%ld %s]%s", sec, usec, ks_current_name(), msg);
}

// Zeroing also wipes the master lock, so the lock is set up again afterwards. Nobody may hold or
// wait for it at this point.
static void master_reset_state(void)
{
	memset(&qsli_master, 0, sizeof(qsli_master));
	ks_mutex_init(&qsli_master.lock);
}

void qsli_module_load(void)
{
	ks_log("QSLI_MODULE MODPROBE\n");
	// The reset comes first: run after qsli_anc_load, it would wipe the locks, timers and tasklets
	// just set up.
	master_reset_state();
	qsli_anc_load();
	qsli_xpt_load();
}

void qsli_module_unload(void)
{
	int n;

	ks_log("QSLI_MODULE UN-LOAD\n");
	// Without a successful init no file holds the state pointer, so no command can have started
	// anything that needs undoing.
	if (qsli_master.initialized) {
		// The capture timer reads registers through the region, so captures must be stopped before
		// the unmap.
		qsli_anc_unload();
		qsli_pelorn_end();
		ks_region_unmap(qsli_master.region);
		ks_region_release(qsli_master.phys, qsli_master.region_size);
		// Lanes that were never closed still own their bounce buffers.
		for (n = 0; n < QSLI_MAX_LANES; n++) {
			ks_free(qsli_master.lane[n].rd_buf);
			ks_free(qsli_master.lane[n].wr_buf);
		}
	}
	master_reset_state();
}

/*
 * Maps the region and lays out the lanes. The whole of it runs under the
 * master lock, so two first callers cannot both claim the region; the lock
 * sleeps because mapping may.
 */
static int qlsi_device_init(void **file_state)
{
	unsigned long size;
	struct ks_region *region;
	int n, ret = 0;

	if (!file_state)
		return -EFAULT;

	ks_mutex_lock(&qsli_master.lock);
	// Later callers skip the set-up and only get the state pointer stored in their file.
	if (qsli_master.initialized)
		goto attach;

	size = (unsigned long)qsli_mem_sz;
	// Only 256 KiB and 512 KiB are accepted; the size decides further down which lanes exist.
	if (qsli_mem_sz != 0x40000 && qsli_mem_sz != 0x80000) {
		qsli_debug("QSLI DEVICE MEMORY REGION PARAM ERR: FATAL qsli_mem_sz=%lx\n", (unsigned long)qsli_mem_sz);
		ret = -EINVAL;
		goto out;
	}
	qsli_debug("QSLI DEVICE MEMORY SZ:qsli_mem_sz=%lx\n", size);

	/* One retry for a range that was busy a moment ago; a range we never got is never released. */
	if (ks_region_request(QSLI_REGION_PHYS, size, QSLI_REGION_NAME) != 0 &&
	    ks_region_request(QSLI_REGION_PHYS, size, QSLI_REGION_NAME) != 0) {
		ret = -ENOMEM;
		goto out;
	}
	region = ks_region_map(QSLI_REGION_PHYS, size);
	if (!region) {
		ks_region_release(QSLI_REGION_PHYS, size);
		ret = -ENOMEM;
		goto out;
	}

	qsli_master.phys = QSLI_REGION_PHYS;
	qsli_master.region = region;
	qsli_master.region_size = size;
	qsli_debug("QSLI DEVICE INITIALIZATION\n");
	qsli_debug("QSLI MEM REGION %p --- %p sz %lx\n", (void *)(unsigned long)QSLI_REGION_PHYS,
		   (void *)(unsigned long)(QSLI_REGION_PHYS + size), size);
	qsli_debug("QSLI Remapped %p --  %p = %lx \n", ks_region_address(region),
		   (char *)ks_region_address(region) + size, size);
	for (n = 0; n < QSLI_MAX_LANES; n++) {
		struct qsli_lane *lane = &qsli_master.lane[n];

		// An id of -1 means "not initialised" to the lane commands; qlsi_link_initialize sets the
		// real number.
		lane->id = -1;
		lane->rd_buf = NULL;
		lane->wr_buf = NULL;
		lane->regs = 0;
		lane->data = 0;
		ks_mutex_init(&lane->lock);
		// A lane whose data area would end beyond the region keeps regs at 0, the mark other code
		// tests before touching its registers.
		if (QSLI_LANE_DATA(n) + QSLI_LANE_DATA_SIZE > size)
			continue;
		lane->regs = QSLI_LANE_REGS(n);
		lane->data = QSLI_LANE_DATA(n);
		qsli_debug("QSLI LINK[%d]:base %p:BAR1=%p: BAR2=%p\n", n, ks_region_address(region),
			   (char *)ks_region_address(region) + lane->regs,
			   (char *)ks_region_address(region) + lane->data);
	}
	// Set last, so a failed attempt leaves the module uninitialised and the next caller starts
	// over.
	qsli_master.initialized = 1;
attach:
	*file_state = &qsli_master;
out:
	ks_mutex_unlock(&qsli_master.lock);
	return ret;
}

// Low half of master word 0; the region must be mapped. A word of 0x00091234 gives revision
// 0x1234.
uint32_t get_pl_rev(void)
{
	return ks_read32(qsli_master.region, QSLI_MASTER_WORD(0)) & 0xFFFF;
}

// Translates bits 16-19 of master word 0 into a frame id from 1 to 6, or 0 if unknown. For
// 0x00091234 the field is 9, which gives id 5.
uint32_t get_frame_id(void)
{
	switch ((ks_read32(qsli_master.region, QSLI_MASTER_WORD(0)) >> 16) & 0xF) {
	case 1: return 1;
	case 2: return 2;
	case 3: return 3;
	case 8: return 4;
	case 9: return 5;
	case 10: return 6;
	default: return 0;
	}
}

// Indexed by frame id; row 0 only fills the gap, since frame_lane_count rejects id 0. Frame 3, for
// example, has 16 lanes, 9 of them on the I/O board.
static const uint32_t frame_lanes[7][2] = {
	/* total, I/O-board */
	{ 0, 0 }, { 3, 2 }, { 5, 4 }, { 16, 9 }, { 3, 2 }, { 5, 4 }, { 22, 16 },
};

static uint32_t frame_lane_count(uint32_t frame_id, int column, const char *fn)
{
	if (frame_id == 0 || frame_id > 6) {
		qsli_debug("%s KERNEL Invalid Frame Type = %x\n", fn, frame_id);
		return 0;
	}
	return frame_lanes[frame_id][column];
}

uint32_t get_total_lanes(uint32_t frame_id)
{
	return frame_lane_count(frame_id, 0, "get_total_lanes");
}

uint32_t get_total_iob_lanes(uint32_t frame_id)
{
	return frame_lane_count(frame_id, 1, "get_total_iob_lanes");
}

// For frames 3 and 6 the register is not read, so 0 there does not say that no lane is present.
uint32_t get_present_lanes(uint32_t frame_id)
{
	if (frame_id == 3 || frame_id == 6)
		return 0;
	return ks_read32(qsli_master.region, QSLI_MASTER_WORD(15));
}

// Bit n stands for lane n. It is read from the hardware on each call, so the answer may change
// between two calls.
uint32_t get_active_lanes(void)
{
	return ks_read32(qsli_master.region, QSLI_MASTER_WORD(14));
}

// Fills the frame fields and copies the whole block back to the caller. An unknown frame still
// succeeds, with id 0 and lane totals of 0.
static int get_frame_info(void *block, ks_uaddr arg)
{
	uint32_t id;

	if (!qsli_master.initialized || !qsli_master.region) {
		qsli_debug("%s BAD DRIVER\n", "get_frame_info");
		return -ENOMEM;
	}
	id = get_frame_id();
	qlsi_param_put(block, QLSI_OFF_FRAME_ID, id);
	qlsi_param_put(block, QLSI_OFF_PL_REVISION, get_pl_rev());
	qlsi_param_put(block, QLSI_OFF_TOTAL_LANES, get_total_lanes(id));
	qlsi_param_put(block, QLSI_OFF_PRESENT_LANES, get_present_lanes(id));
	qlsi_param_put(block, QLSI_OFF_ACTIVE_LANES, get_active_lanes());
	qlsi_param_put(block, QLSI_OFF_IOB_LANES, get_total_iob_lanes(id));
	if (ks_copy_to_caller(arg, block, QLSI_PARAM_BYTES) != 0) {
		qsli_debug("%s:%d r=%d\n", "get_frame_info", __LINE__, -EFAULT);
		return -EFAULT;
	}
	return 0;
}

// Indexed by command number and used for the copy-failure message; the range check in qlsi_ioctl
// must come before any lookup.
static const char *const handler_names[] = {
	[QLSI_CMD_LINK_CLOSE] = "qlsi_link_close",
	[QLSI_CMD_LINK_INITIALIZE] = "qlsi_link_initialize",
	[QLSI_CMD_DEVICE_LOGDUMP] = "qlsi_device_logdump",
	[QLSI_CMD_DEVICE_RESET] = "qlsi_device_reset",
	[QLSI_CMD_DEVICE_TRANSFER] = "qlsi_device_transfer",
	[QLSI_CMD_GET_FRAME_INFO] = "get_frame_info",
	[QLSI_CMD_ANC_SUBSCRIBE] = "qsli_anc_subscribe",
	[QLSI_CMD_PELORN_REGISTER] = "qsli_pelorn_register",
	[QLSI_CMD_XPT_WRITE_TABLE] = "xpt_write_table",
	[QLSI_CMD_XPT_DO_TRIGGER] = "xpt_do_trigger",
};

// Entry point for commands. Device init is handled first because it is what stores the state
// pointer; any other command on a file without it gets -EAGAIN, and numbers outside the range get
// -ENOIOCTLCMD.
long qlsi_ioctl(void **file_state, unsigned int cmd, ks_uaddr arg)
{
	uint32_t block[QLSI_PARAM_WORDS];

	if (cmd == QLSI_CMD_DEVICE_INIT)
		return qlsi_device_init(file_state);
	if (cmd < QLSI_CMD_LINK_CLOSE || cmd > QLSI_CMD_XPT_DO_TRIGGER)
		return -ENOIOCTLCMD;
	if (!file_state || *file_state != &qsli_master) {
		qsli_debug("NO DATA PTR\n");
		return -EAGAIN;
	}
	// Copied once up front, so the caller cannot change a parameter between a handler's check and
	// its use.
	if (ks_copy_from_caller(block, arg, QLSI_PARAM_BYTES) != 0) {
		qsli_debug("%s COPY FROM USER FAIL\n", handler_names[cmd]);
		return -EFAULT;
	}

	switch (cmd) {
	case QLSI_CMD_LINK_CLOSE:
		return qlsi_link_close(block);
	case QLSI_CMD_LINK_INITIALIZE:
		return qlsi_link_initialize(block);
	case QLSI_CMD_DEVICE_LOGDUMP:
		return qlsi_device_logdump(block);
	case QLSI_CMD_DEVICE_RESET:
		return qlsi_device_reset(block);
	case QLSI_CMD_DEVICE_TRANSFER:
		return qlsi_device_transfer(block);
	case QLSI_CMD_GET_FRAME_INFO:
		return get_frame_info(block, arg);
	case QLSI_CMD_ANC_SUBSCRIBE:
		return qsli_anc_subscribe(block);
	case QLSI_CMD_PELORN_REGISTER:
		return qsli_pelorn_register(block);
	case QLSI_CMD_XPT_WRITE_TABLE:
		return xpt_write_table(block);
	case QLSI_CMD_XPT_DO_TRIGGER:
		return xpt_do_trigger(block);
	default:
		return -ENOIOCTLCMD;
	}
}
