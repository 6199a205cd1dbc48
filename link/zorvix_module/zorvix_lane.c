// SPDX-License-Identifier: GPL-2.0
/*
 * Lane transfers: the hardware lock, command words, STAT decoding, the link
 * reset handshake and the lane commands 17-21.
 *
 * Commands 17-21 run in process context under the lane's sleeping lock, so
 * the long waits (up to 4.5 s for the hardware lock, about 1 s for a link to
 * come back) sleep between polls instead of spinning. Interrupt-time users
 * only ever try the hardware lock once (_try_hw_lock_nowait).
 */
#include "zorvix_lane.h"


// Moves data between callers and a lane's hardware and resets links. A command finds its lane with
// command_lane, takes the lane's mutex and then calls _transfer or _aurora_rst, which take the
// hardware lock unless the caller says it is held. _transfer checks each status word with
// _stat_reg_check, which may itself run a link reset under the lock already held. The capture
// timer enters at _transfer with the hardware lock and its own buffer, bypassing the mutex, so the
// hardware lock is what keeps it apart from the commands. A link must be initialised before it can
// be transferred on, reset, dumped or closed.
#define HW_LOCK_TRIES        15000
#define HW_LOCK_RETRY_US     300
// These polls do not sleep, because the capture timer also runs them in interrupt context.
#define XFER_POLLS           1000
#define HANDSHAKE_WAIT_NS    60000000ULL  /* 6 ticks of the 100 Hz kernel clock */
#define HANDSHAKE_POLL_US    50
#define LINK_POLLS           20001
#define LINK_POLL_US         50

// regs is an offset into the mapped region. With regs at 0 this would hit the start of the region
// instead of a lane, so callers must rule that out.
static uint32_t lane_read(struct qsli_lane *lane, uint32_t reg)
{
	return ks_read32(qsli_master.region, lane->regs + reg);
}

static void lane_write(struct qsli_lane *lane, uint32_t reg, uint32_t value)
{
	ks_write32(qsli_master.region, lane->regs + reg, value);
}

// Works only for pointers into qsli_master.lane.
static int lane_number(struct qsli_lane *lane)
{
	return (int)(lane - qsli_master.lane);
}

// Packs the target: device in bits 24-27, the low 8 bits of the block in 16-23, its upper 4 in
// 28-31, the address in 0-15. Device 2, block 0x1AB, address 0 gives 0x12AB0000. Bits that do not
// fit are dropped silently.
uint32_t qsli_cmd_a(uint32_t device, uint32_t block, uint32_t address)
{
	return (device & 0xF) << 24 | (block & 0xFF) << 16 | ((block >> 8) & 0xF) << 28 | (address & 0xFFFF);
}

// The count is stored less one from bit 12, and bit 31 marks a write: 256 words give 0x000FF000
// for a read and 0x800FF000 for a write. A count of 0 would wrap, so _transfer refuses it
// beforehand.
uint32_t qsli_cmd_b(uint32_t count, int write)
{
	return (count - 1) << 12 | (write ? 0x80000000u : 0);
}

// Waits for the hardware lock in process context. Returns 0 when it is held, -ENODEV in interrupt
// context, -EINVAL for a lane without registers and -EBUSY when the tries run out.
int _take_hw_lock(struct qsli_lane *lane)
{
	int i;

	if (ks_in_interrupt()) {
		qsli_debug("Cannot take sleeping lock in isr()\n");
		return -ENODEV;
	}
	if (!lane || !lane->regs)
		return -EINVAL;
	for (i = 0; i < HW_LOCK_TRIES; i++) {
		// Reading the register is the attempt itself: zero in the low 24 bits means the lock is
		// now ours, and no claiming write follows.
		if ((lane_read(lane, QSLI_LOCK) & 0xFFFFFF) == 0)
			return 0;
		ks_sleep_us(HW_LOCK_RETRY_US);
	}
	return -EBUSY;
}

// A single attempt without sleeping, for the capture timer; 0 means the lock is held and must be
// released.
int _try_hw_lock_nowait(struct qsli_lane *lane)
{
	uint32_t v;

	if (!lane || !lane->regs)
		return -1;
	v = lane_read(lane, QSLI_LOCK);
	if ((v & 0xFFFFFF) == 0)
		return 0;
	qsli_debug("%s [%d] lck=%d\n", "_try_hw_lock_nowait", lane_number(lane), (int)v);
	return -1;
}

// Writes the register without checking who holds the lock, so apart from the forced release in
// qlsi_link_initialize it belongs only after a successful take.
void _release_hw_lock(struct qsli_lane *lane)
{
	lane_write(lane, QSLI_LOCK, 0);
}

// Names for the error text. A zero bit marks the one entry that is judged by the return count
// instead of a status bit.
static const struct {
	uint32_t bit;
	const char *name;
} stat_names[] = {
	{ QSLI_STAT_CMD_Q_OFLW, "CMD_Q_OFLW:" },
	{ QSLI_STAT_CMD_Q_UFLW, "CMD_Q_UFLW:" },
	{ 0, "RTN_Q_MIS:" },  /* return count above 1 */
	{ QSLI_STAT_RTN_Q_OFLW, "RTN_Q_OFLW:" },
	{ QSLI_STAT_RTN_Q_UFLW, "RTN_Q_UFLW:" },
	{ QSLI_STAT_RTN_SHRT, "RTN_SHRT:" },
	{ QSLI_STAT_LINK_DOWN, "AURORA_DOWN:" },
	{ QSLI_STAT_LINK_FAIL, "AURORA_FAIL:" },
};

static uint32_t return_count(uint32_t stat)
{
	return (stat & QSLI_STAT_RTN_COUNT) >> 8;
}

// Returns 0 if the status shows no error. Otherwise it describes the error in text, clears the
// status and, for a bad return count, a message error or a link that is down, resets the link. The
// result is an error even when that reset succeeds, so the transfer fails. The caller must hold
// the hardware lock and pass QSLI_STAT_TEXT_BYTES of room; text is left unset when there is no
// error.
int _stat_reg_check(struct qsli_lane *lane, uint32_t stat, char *text)
{
	size_t len, i;
	int resets, ret;

	if (!text) {
		qsli_debug("%s BAD INPUT\n", "_stat_reg_check");
		return -EINVAL;
	}
	if (!(stat & QSLI_STAT_ERRORS))
		return 0;

	len = (size_t)snprintf(text, QSLI_STAT_TEXT_BYTES, ":%x:", stat);
	for (i = 0; i < sizeof(stat_names) / sizeof(stat_names[0]); i++) {
		int set = stat_names[i].bit ? (stat & stat_names[i].bit) != 0 : return_count(stat) > 1;

		// snprintf returns the length it wanted, so len can pass the end of the buffer; without
		// this test the remaining size would wrap to a huge number.
		if (set && len < QSLI_STAT_TEXT_BYTES)
			len += (size_t)snprintf(text + len, QSLI_STAT_TEXT_BYTES - len, "%s:", stat_names[i].name);
	}
	lane_write(lane, QSLI_STAT, 0);
	if ((stat & QSLI_STAT_MSG_ERR) && len < QSLI_STAT_TEXT_BYTES)
		snprintf(text + len, QSLI_STAT_TEXT_BYTES - len, "MSG ERR:");
	qsli_debug("QSLI[%d]:ERROR STAT_REG=[%s]\n", lane_number(lane), text);

	resets = return_count(stat) > 1 || (stat & (QSLI_STAT_LINK_DOWN | QSLI_STAT_MSG_ERR));
	if (!resets)
		return -ENODEV;
	/* The reset waits up to a second: never from the capture timer. */
	if (ks_in_interrupt())
		return -ENODEV;
	// Mode 7 resets both ends; the final 1 says that the hardware lock is already held.
	ret = _aurora_rst(lane, 7, 1);
	if (ret == 0)
		return -ENODEV;
	if (ret == -ENODEV || ret == -EIO)
		qsli_debug("QSLI[%d] RST FAILED %s\n", lane_number(lane), ret == -ENODEV ? "TIMEOUT" : "LINK_DOWN");
	return -EIO;
}

/* Polls RST until `done` holds, sleeping between reads; 0, or -EBUSY after the handshake window. */
static int wait_rst(struct qsli_lane *lane, int (*done)(uint32_t), uint32_t *rst)
{
	uint64_t end = ks_now_ns() + HANDSHAKE_WAIT_NS;

	for (;;) {
		*rst = lane_read(lane, QSLI_RST);
		if (done(*rst))
			return 0;
		// The time is checked after the read, so a sleep that overruns the window still gets one
		// last look. The last value read stays in *rst for the caller's log.
		if (ks_now_ns() >= end)
			return -EBUSY;
		ks_sleep_us(HANDSHAKE_POLL_US);
	}
}

// True when both bits agree, whether both are set or both are clear.
static int handshake_acked(uint32_t rst)
{
	return !!(rst & QSLI_RST_HS_ACK) == !!(rst & QSLI_RST_HS_REL);
}

static int handshake_released(uint32_t rst)
{
	return !(rst & QSLI_RST_HS_REL);
}

// Resets a link and waits for it to come back; it sleeps, so process context only. Modes with bit
// 0 set go through the handshake, while mode 4 goes straight to waiting for the link. Returns 0
// when the link is up, -EBUSY when the handshake times out or the link is not reported up, -EIO
// when it stays down, and -ENODEV when the hardware lock cannot be had.
int _aurora_rst(struct qsli_lane *lane, uint32_t mode, int held)
{
	uint32_t rst;
	int ret, i;

	if (!held) {
		ret = _take_hw_lock(lane);
		// Renamed so that -EBUSY keeps meaning a failed reset: qlsi_link_initialize answers -EBUSY
		// by forcing the lock open, which must not happen while another master holds it.
		if (ret == -EBUSY) {
			qsli_debug("%s TIMEOUT LOCK %d\n", "_aurora_rst", lane_number(lane));
			return -ENODEV;
		}
		if (ret)
			return ret;
	}

	// Cleared before the reset starts, so the checks below do not act on an old error.
	lane_write(lane, QSLI_STAT, 0);
	ks_wmb();
	lane_write(lane, QSLI_RST, mode);

	if (mode & 0x1) {
		if (wait_rst(lane, handshake_acked, &rst)) {
			qsli_debug("%s TIMEOUT ACK rst=%x\n", "_aurora_rst", rst);
			qsli_debug("%s TIMEOUT RELEASE rst=%x\n", "_aurora_rst", rst);
			ret = -EBUSY;
			goto out;
		}
		ks_wmb();
		// Drops the client bit of mode 7 and keeps the two host bits while the far end releases.
		lane_write(lane, QSLI_RST, 3);
		if (wait_rst(lane, handshake_released, &rst)) {
			qsli_debug("%s TIMEOUT RELEASE rst=%x\n", "_aurora_rst", rst);
			ret = -EBUSY;
			goto out;
		}
	}

	ks_wmb();
	// Ends the reset; the link may now come up, which the loop below waits for.
	lane_write(lane, QSLI_RST, 0);
	for (i = 0; i < LINK_POLLS; i++) {
		if (!(lane_read(lane, QSLI_STAT) & QSLI_STAT_LINK_DOWN))
			break;
		ks_sleep_us(LINK_POLL_US);
	}
	// Two signs are needed: the down bit in STAT must clear, and RST must then report the link up.
	// The first missing gives -EIO, the second -EBUSY.
	if (i == LINK_POLLS) {
		ret = -EIO;
	} else if (lane_read(lane, QSLI_RST) & QSLI_RST_LINK_UP) {
		lane_write(lane, QSLI_STAT, 0);
		ret = 0;
	} else {
		ret = -EBUSY;
	}
out:
	if (!held)
		_release_hw_lock(lane);
	return ret;
}

static void xfer_log_failure(struct qsli_lane *lane, const struct qsli_xfer *req, int ret)
{
	qsli_debug("QSLI[%d]:ERROR: %s DEV:%d:BLK:%d:ADDR:%d:Sz%d ret=%d\n", lane_number(lane),
		   req->write ? "WRITE" : "READ", (int)req->device, (int)req->block, (int)req->address,
		   (int)req->count, ret);
}

// Runs one read or write of up to QSLI_AREA_WORDS words. Data goes through the lane's bounce
// buffers, for which the caller must hold lane->lock, or through req->data with
// QSLI_XFER_KERNEL_PTR. With QSLI_XFER_LOCK_HELD the caller keeps the hardware lock on every path;
// otherwise it is taken and released here. The polling itself does not sleep, which lets the
// capture timer use it.
int _transfer(struct qsli_lane *lane, struct qsli_xfer *req, unsigned int flags)
{
	uint32_t area = lane->data;
	uint32_t *buf;
	uint32_t stat, i;
	char text[QSLI_STAT_TEXT_BYTES];
	int ret, poll, completed = 0;

	/* A request the lane's areas cannot hold would touch the next lane's data. */
	if (req->count < 1 || req->count > QSLI_AREA_WORDS || !lane->regs)
		return -EINVAL;
	if (flags & QSLI_XFER_KERNEL_PTR)
		buf = req->data;
	else
		buf = req->write ? lane->wr_buf : lane->rd_buf;
	// A closed lane has no bounce buffers; callers that bring their own buffer are not affected.
	if (!buf)
		return -ENODEV;

	stat = lane_read(lane, QSLI_STAT);
	if (stat & QSLI_STAT_LINK_DOWN) {
		ks_log_limited("QSLI[%d]:%s: LINK DOWN :stat=%x DEV:%d:BLK:%d:ADDR:%d:Sz%d \n", lane_number(lane),
			       req->write ? "WRITE" : "READ", stat, (int)req->device, (int)req->block,
			       (int)req->address, (int)req->count);
		return -ENODEV;
	}
	if (!(flags & QSLI_XFER_LOCK_HELD)) {
		ret = _take_hw_lock(lane);
		if (ret) {
			qsli_debug("QSLI[%d]:BUS LOCK TIMEOUT:r=%d %s DEV:%d:BLK:%d:ADDR:%d:Sz%d \n", lane_number(lane),
				   ret, req->write ? "WRITE" : "READ", (int)req->device, (int)req->block,
				   (int)req->address, (int)req->count);
			return ret;
		}
	}

	// Clears the previous return count, which the poll below would otherwise take for completion
	// of this command.
	lane_write(lane, QSLI_STAT, 0);
	if (req->write) {
		// 16 words go out as two bursts at byte offsets 0 and 32; counts of 8 or less, or not a
		// multiple of 8, go word by word.
		if (req->count > 8 && req->count % 8 == 0) {
			for (i = 0; i < req->count; i += 8)
				ks_write_burst(qsli_master.region, area + QSLI_WRITE_AREA + 4 * i, buf + i, 8);
		} else {
			for (i = 0; i < req->count; i++)
				ks_write32(qsli_master.region, area + QSLI_WRITE_AREA + 4 * i, buf[i]);
		}
	}
	// The data must be in place before the command words, and CMDA before CMDB, so a barrier
	// separates each step.
	ks_wmb();
	lane_write(lane, QSLI_CMDA, qsli_cmd_a(req->device, req->block, req->address));
	ks_wmb();
	lane_write(lane, QSLI_CMDB, qsli_cmd_b(req->count, req->write));

	/* A status error is -19, or -5 when the link reset it called for failed. */
	ret = _stat_reg_check(lane, lane_read(lane, QSLI_STAT), text);
	if (ret)
		goto out;
	for (poll = 0; poll < XFER_POLLS; poll++) {
		stat = lane_read(lane, QSLI_STAT);
		ret = _stat_reg_check(lane, stat, text);
		if (ret) {
			qsli_debug("QSLI[%d]:ERROR: STAT BAD 2\n", lane_number(lane));
			goto out;
		}
		// A count of 1 is the normal completion; a higher one is the return mismatch named in
		// stat_names.
		if (return_count(stat)) {
			completed = 1;
			break;
		}
	}
	if (!completed) {
		qsli_debug("QSLI:Lane:DEVICE TIMEOUT\n");
		ret = -EIO;
		goto out;
	}
	(void)lane_read(lane, QSLI_RDACK);
	// Reached only after completion, so a failed read leaves the buffer as it was.
	if (!req->write)
		ks_read_burst(qsli_master.region, area + QSLI_READ_AREA, buf, req->count);
	req->status = 0;
	ret = 0;
out:
	if (ret)
		xfer_log_failure(lane, req, ret);
	if (!(flags & QSLI_XFER_LOCK_HELD))
		_release_hw_lock(lane);
	return ret;
}

/* The lane a command names: NULL (logged) when the link number is bad or the lane is not initialised. */
static struct qsli_lane *command_lane(const void *block, const char *fn, const char *bad_fmt, int need_init,
				      int *err)
{
	int32_t link = (int32_t)qlsi_param_get(block, QLSI_OFF_LINK);
	struct qsli_lane *lane;

	*err = -EINVAL;
	// The number is signed here, so a negative link is refused before it can index the array.
	if (link < 0 || link >= QSLI_MAX_LANES) {
		qsli_debug(bad_fmt, fn, link);
		return NULL;
	}
	lane = &qsli_master.lane[link];
	// This looks at the lane without its mutex, so a close may still slip in before the command
	// locks the lane.
	if (need_init && lane->id == -1) {
		qsli_debug("%s LINK NOT INITIALIZED %d\n", fn, link);
		return NULL;
	}
	*err = 0;
	return lane;
}

// Moves words between the caller's memory and the device by way of the lane's bounce buffers. A
// count outside the area gives -ENOMEM, an unknown direction -EINVAL. The new status goes into the
// module's copy of the block.
int qlsi_device_transfer(void *block)
{
	static const char fn[] = "qlsi_device_transfer";
	struct qsli_xfer req;
	struct qsli_lane *lane;
	uint32_t direction, count;
	ks_uaddr user;
	unsigned long left;
	int ret;

	lane = command_lane(block, fn, "%s BAD LINK %d\n", 1, &ret);
	if (!lane)
		return ret;
	direction = qlsi_param_get(block, QLSI_OFF_DIRECTION);
	count = qlsi_param_get(block, QLSI_OFF_COUNT);
	user = (ks_uaddr)qlsi_param_get(block, QLSI_OFF_DATA_PTR);
	/* A lane area holds 1,024 words; a longer count would run into the next lane's area. */
	if (count < 1 || count > QSLI_AREA_WORDS) {
		qsli_debug("ERROR: size %d Param err\n", (int)count);
		return -ENOMEM;
	}
	if (direction > 1)
		return -EINVAL;

	req.write = direction == 1;
	req.device = qlsi_param_get(block, QLSI_OFF_DEVICE);
	req.block = qlsi_param_get(block, QLSI_OFF_BLOCK);
	req.address = qlsi_param_get(block, QLSI_OFF_ADDRESS);
	req.data = NULL;
	req.count = count;
	req.status = qlsi_param_get(block, QLSI_OFF_STATUS);

	// Held from the first copy to the last: the bounce buffers are shared by all transfers on the
	// lane, and a close frees them under the same mutex. The buffer tests below catch a close that
	// came before it.
	ks_mutex_lock(&lane->lock);
	if (req.write && !lane->wr_buf) {
		qsli_debug("%s NO RD WR:%d\n", fn, lane_number(lane));
		ret = -ENODEV;
		goto out;
	}
	if (!req.write && !lane->rd_buf) {
		qsli_debug("%s NO RD BUF:%d\n", fn, lane_number(lane));
		ret = -ENODEV;
		goto out;
	}
	if (req.write) {
		left = ks_copy_from_caller(lane->wr_buf, user, 4UL * count);
		if (left) {
			qsli_debug("%s COPY FROM USER FAIL:%d %d\n", fn, lane_number(lane), (int)left);
			ret = -EFAULT;
			goto out;
		}
	}
	ret = _transfer(lane, &req, 0);
	if (ret == 0)
		qlsi_param_put(block, QLSI_OFF_STATUS, req.status);
	// Only a successful read is copied out; 1,024 words make 4,096 bytes.
	if (ret == 0 && !req.write) {
		left = ks_copy_to_caller(user, lane->rd_buf, 4UL * count);
		if (left) {
			qsli_debug("%s COPY TO USER FAIL usr=%p kern=%p sz=%d   Failed bytes=%d\n", fn,
				   (void *)(unsigned long)user, (void *)lane->rd_buf, (int)count, (int)left);
			ret = -EFAULT;
		}
	}
out:
	ks_mutex_unlock(&lane->lock);
	return ret;
}

int qlsi_device_reset(void *block)
{
	static const char fn[] = "qlsi_device_reset";
	struct qsli_lane *lane;
	uint32_t op, mode = 0;
	int ret;

	lane = command_lane(block, fn, "%s BAD LINK ID %d\n", 1, &ret);
	if (!lane)
		return ret;
	// Host adds 3 and client adds 4, giving mode 3, 4 or 7. Only modes with the host part have bit
	// 0 set and so run the handshake.
	op = qlsi_param_get(block, QLSI_OFF_OPERATION);
	if (op & QLSI_RESET_HOST)
		mode += 3;
	if (op & QLSI_RESET_CLIENT)
		mode += 4;

	ks_mutex_lock(&lane->lock);
	ret = _aurora_rst(lane, mode, 0);
	ks_mutex_unlock(&lane->lock);
	qsli_debug("%s [%d] %s %s %s %s %s\n", fn, lane_number(lane), (op & QLSI_RESET_HOST) ? "H" : " ",
		   (op & QLSI_RESET_CLIENT) ? "C" : " ",
		   ret == 0 ? "LINK_UP" : ret == -EIO ? "HW_DOWN" : "",
		   ret == -EBUSY ? "TIMEOUT" : "", ret == -ENODEV ? "HW LOCK BUSY" : "");
	return ret;
}

// Prepares a lane for commands; on a lane that is already initialised it returns 0 and touches
// nothing. Success means the buffers exist and commands are accepted, not that the link is up: a
// failed reset or a busy hardware lock is not reported as an error.
int qlsi_link_initialize(void *block)
{
	static const char fn[] = "qlsi_link_initialize";
	struct qsli_lane *lane;
	int ret, n;

	lane = command_lane(block, fn, "%s BAD LINK %d\n", 0, &ret);
	if (!lane)
		return ret;
	n = lane_number(lane);
	if (!lane->regs) {
		qsli_debug("%s BAD LINK %d\n", fn, n);
		return -EINVAL;
	}

	ks_mutex_lock(&lane->lock);
	if (lane->initialized) {
		ret = 0;
		goto out;
	}
	lane->wr_buf = ks_alloc_atomic(QSLI_BOUNCE_BYTES);
	if (!lane->wr_buf) {
		qsli_debug("%s NO WR BUF L[%d]\n", fn, n);
		ret = -ENOMEM;
		goto out;
	}
	lane->rd_buf = ks_alloc_atomic(QSLI_BOUNCE_BYTES);
	if (!lane->rd_buf) {
		qsli_debug("%s NO RD BUF L[%d]\n", fn, n);
		ks_free(lane->wr_buf);
		lane->wr_buf = NULL;
		ret = -ENOMEM;
		goto out;
	}
	// Set only once both buffers exist, because this is what lets other commands past
	// command_lane.
	lane->id = n;

	// Mode 4 has no handshake, so -EBUSY here means the down bit cleared but RST did not report
	// the link up. A lock timeout arrives as -ENODEV and leaves the other master's lock alone.
	if (_aurora_rst(lane, 4, 0) == -EBUSY) {
		/* The client end may have left the lock set while it reset. */
		_release_hw_lock(lane);
		qsli_debug("%s KICKING HW LOCK AFTER TIMEOUT\n", "_link_hw_init");
	}

	/* The lane set-up is register access like any other: only under the hardware lock. */
	if (_take_hw_lock(lane) == 0) {
		// The barriers make the writes reach the lane in this order: status cleared, lane number
		// set, then the command words and the rest zeroed.
		ks_wmb();
		lane_write(lane, QSLI_STAT, 0);
		ks_wmb();
		lane_write(lane, QSLI_CTRL, (uint32_t)n & 0xFFFFF);
		ks_wmb();
		lane_write(lane, QSLI_CMDB, 0);
		ks_wmb();
		lane_write(lane, QSLI_CMDA, 0);
		ks_wmb();
		lane_write(lane, QSLI_RDACK, 0);
		ks_wmb();
		lane_write(lane, QSLI_WORD6, 0);
		_release_hw_lock(lane);
	} else {
		qsli_debug("%s [%d] HW LOCK BUSY\n", "_link_hw_init", n);
	}
	lane->initialized = 1;
	ret = 0;
out:
	ks_mutex_unlock(&lane->lock);
	return ret;
}

// Frees the bounce buffers and marks the lane uninitialised; a second close gets -EINVAL. The
// mutex lets a running transfer finish first. A capture on the link goes on, since it reads into
// its own buffer.
int qlsi_link_close(void *block)
{
	struct qsli_lane *lane;
	int ret;

	lane = command_lane(block, "qlsi_link_close", "%s BAD LINK %d\n", 1, &ret);
	if (!lane)
		return ret;
	ks_mutex_lock(&lane->lock);
	ks_free(lane->rd_buf);
	ks_free(lane->wr_buf);
	lane->rd_buf = NULL;
	lane->wr_buf = NULL;
	/* Closed lanes can be initialised again, instead of failing every transfer until reload. */
	lane->id = -1;
	lane->initialized = 0;
	ks_mutex_unlock(&lane->lock);
	return 0;
}

// Logs the control, reset and status registers, each with the low 32 bits of its mapped address.
// It only reads and does not take the hardware lock, so it also works while another master holds
// that lock.
int qlsi_device_logdump(void *block)
{
	struct qsli_lane *lane;
	char *base;
	int ret;

	lane = command_lane(block, "qlsi_device_logdump", "%s BAD LINK %d\n", 1, &ret);
	if (!lane)
		return ret;
	base = (char *)ks_region_address(qsli_master.region) + lane->regs;
	ks_mutex_lock(&lane->lock);
	ks_log("[%d]:QSLI_CTRL_REG       0x%08x 0x%08x\n", lane->id, lane_read(lane, QSLI_CTRL),
	       (unsigned int)(unsigned long)(base + QSLI_CTRL));
	ks_log("[%d]:QSLI_RST_REG        0x%08x 0x%08x\n", lane->id, lane_read(lane, QSLI_RST),
	       (unsigned int)(unsigned long)(base + QSLI_RST));
	ks_log("[%d]:QSLI_STAT_REG       0x%08x 0x%08x\n", lane->id, lane_read(lane, QSLI_STAT),
	       (unsigned int)(unsigned long)(base + QSLI_STAT));
	ks_mutex_unlock(&lane->lock);
	return 0;
}
