// SPDX-License-Identifier: GPL-2.0
/*
 * Crosspoint tables, triggers and the overlay timing of a production
 * switcher.
 *
 * Commands 25 and 26 run in process context and take lane 0's hardware lock
 * with the sleeping wait. The top-of-frame handler runs as a threaded
 * interrupt: it only tries the hardware locks and sleeps briefly between
 * tries, and releases exactly the locks it obtained, so ending the overlay
 * (which waits for a running handler) never has a lock to give back.
 */
#include "zorvix_xpt.h"
#include "zorvix_lane.h"

#define SEQ_ROUNDS      1000
#define SEQ_RETRY_US    100
#define FCB_TRIES       1001
#define FCB_RETRY_US    10

struct xpt_shadow {
	uint32_t id;
	uint32_t capacity;
	uint32_t *words;
	ks_mutex_t lock;         /* one writer at a time: copy in, then the lane-0 write */
};

static uint32_t _shadow_xpt288_tbl[289];
static uint32_t _shadow_xpt48_tbl[49];
static uint32_t _shadow_xpt36_tbl[37];

static struct xpt_shadow shadows[] = {
	{ .id = QSLI_XPT_TABLE_288, .capacity = 289, .words = _shadow_xpt288_tbl },
	{ .id = QSLI_XPT_TABLE_48, .capacity = 49, .words = _shadow_xpt48_tbl },
	{ .id = QSLI_XPT_TABLE_36, .capacity = 37, .words = _shadow_xpt36_tbl },
};

static ks_mutex_t ovl_mutex;      /* commands 24 and the end of the overlay */
static uint32_t expected_seq_num; /* a single bit walking from 1 to 0x800000 */
static uint32_t seq_num;
static uint32_t m_rd_data[QSLI_PEL_DATA_WORDS];
static uint32_t ovl_table[QSLI_PEL_XPT_WORDS];
static uint32_t vidmode_value;
static uint32_t vidmode_ref;

static const struct {
	uint32_t code;
	const char *name;
	uint32_t value;
} vidmodes[] = {
	{ 0, "576i_50", 0x08 },
	{ 1, "480i_59_94", 0x41 },
	{ 2, "720p_50", 0x12 },
	{ 3, "720p_59_94", 0x53 },
	{ 4, "1080i_59_9", 0x18 },
	{ 5, "1080i_59_94", 0x59 },
	{ 6, "1080p_50_A/2160p_50", 0x22 },
	{ 7, "1080p_59_94/2160p_59_94", 0x63 },
	{ 8, "1080p_24", 0x24 },
	{ 12, "1080p_29_97", 0x61 },
	{ 13, "1080p_25", 0x20 },
	{ 14, "1080i_60", 0x19 },
	{ 15, "1080p_60/2160p_60", 0x23 },
	{ 16, "720p_60", 0x13 },
};

void qsli_xpt_load(void)
{
	size_t i;

	for (i = 0; i < sizeof(shadows) / sizeof(shadows[0]); i++) {
		ks_mutex_init(&shadows[i].lock);
		memset(shadows[i].words, 0, shadows[i].capacity * 4);
	}
	ks_mutex_init(&ovl_mutex);
	expected_seq_num = 1;
	seq_num = 0;
	vidmode_value = 0;
	vidmode_ref = 0;
	memset(m_rd_data, 0, sizeof(m_rd_data));
	memset(ovl_table, 0, sizeof(ovl_table));
}

uint32_t qsli_pelorn_expected_seq(void)
{
	return expected_seq_num;
}

uint32_t qsli_pelorn_seq_num(void)
{
	return seq_num;
}

static int lane_xfer(struct qsli_lane *lane, int write, uint32_t block, uint32_t address, uint32_t *words,
		     uint32_t count, int held)
{
	struct qsli_xfer req;

	memset(&req, 0, sizeof(req));
	req.write = write;
	req.device = 0;
	req.block = block;
	req.address = address;
	req.data = words;
	req.count = count;
	return _transfer(lane, &req, QSLI_XFER_KERNEL_PTR | (held ? QSLI_XFER_LOCK_HELD : 0));
}

static int _xpt_do_table_write(uint32_t id, uint32_t count, uint32_t *words, int held)
{
	int ret = lane_xfer(&qsli_master.lane[0], 1, id, 0, words, count, held);

	if (ret)
		qsli_debug("FAIL RD PEL SEQ\n");
	return ret;
}

static int _xpt_do_trigger(uint32_t word, int held)
{
	int ret = lane_xfer(&qsli_master.lane[0], 1, QSLI_XPT_TRIGGER_BLOCK, 0, &word, 1, held);

	if (ret)
		qsli_debug("%s qsli_transfer FAIL r=%d\n", "_xpt_do_trigger", ret);
	return ret;
}

int xpt_write_table(void *block)
{
	static const char fn[] = "xpt_write_table";
	uint32_t id = qlsi_param_get(block, QLSI_OFF_TABLE_ID);
	int32_t count = (int32_t)qlsi_param_get(block, QLSI_OFF_TABLE_COUNT);
	ks_uaddr user = (ks_uaddr)qlsi_param_get(block, QLSI_OFF_TABLE_PTR);
	struct xpt_shadow *shadow = NULL;
	uint32_t *staging;
	unsigned long left;
	size_t i;
	int ret;

	for (i = 0; i < sizeof(shadows) / sizeof(shadows[0]); i++)
		if (shadows[i].id == id)
			shadow = &shadows[i];
	if (!shadow) {
		qsli_debug("%s BAD TABLE %u\n", fn, id);
		return -EINVAL;
	}
	if (count < 1 || (uint32_t)count > shadow->capacity) {
		qsli_debug("%s BAD SIZE %d MAX=%u\n", fn, (int)count, shadow->capacity);
		return -EINVAL;
	}
	/* Copied aside first, so a failed copy leaves the shadow as last written. */
	staging = ks_alloc_atomic((unsigned long)count * 4);
	if (!staging)
		return -ENOMEM;
	left = ks_copy_from_caller(staging, user, (unsigned long)count * 4);
	if (left) {
		qsli_debug("%s COPY FROM USER FAIL:%d %d\n", fn, (int)id, (int)left);
		ks_free(staging);
		return -EFAULT;
	}
	ks_mutex_lock(&shadow->lock);
	memcpy(shadow->words, staging, (size_t)count * 4);
	ret = _xpt_do_table_write(id, (uint32_t)count, shadow->words, 0);
	ks_mutex_unlock(&shadow->lock);
	ks_free(staging);
	return ret;
}

static int overlay_enabled(void)
{
	int enabled;

	ks_mutex_lock(&ovl_mutex);
	enabled = qsli_master.ovl_enabled;
	ks_mutex_unlock(&ovl_mutex);
	return enabled;
}

int xpt_do_trigger(void *block)
{
	static const char fn[] = "xpt_do_trigger";
	uint32_t mode = qlsi_param_get(block, QLSI_OFF_TRIGGER_MODE);
	uint32_t word = mode;
	const char *name = mode == 1 ? "_V" : mode == 2 ? "A_" : mode == 3 ? "AV" : "";

	if ((mode & QSLI_TRIGGER_VIDEO) && overlay_enabled()) {
		/* The next top of frame gives the video trigger; any other half is given now. */
		qsli_debug("%s VIDEO TRIGGER ON TOF PELORN \n", fn);
		word = mode & ~QSLI_TRIGGER_VIDEO;
		if (!word)
			return 0;
	}
	qsli_debug("%s = %s\n", fn, name);
	return _xpt_do_trigger(word, 0);
}

void zynq_set_vidmode(uint32_t word, int update)
{
	uint32_t code = (word >> 24) & 0x7F;
	uint32_t ref = (word & 0x80000000u) ? 0 : QSLI_VIDMODE_REFA;
	uint32_t value = 0xFF, rd;
	const char *name = NULL;
	size_t i;

	for (i = 0; i < sizeof(vidmodes) / sizeof(vidmodes[0]); i++) {
		if (vidmodes[i].code == code) {
			name = vidmodes[i].name;
			value = vidmodes[i].value;
		}
	}
	rd = ks_read32(qsli_master.region, QSLI_MASTER_WORD(QSLI_MASTER_VIDMODE));
	if (update) {
		if (!name)
			qsli_debug("UNKNOWN VIDMODE VAL=%x\n", code);
		qsli_debug("%s rd=%x %s %s\n", "zynq_set_vidmode", rd, ref ? "REFA" : "REFB", name ? name : "UNKNOWN");
		vidmode_value = value;
	}
	vidmode_ref = ref;
	/* The mode and reference bits are replaced; the register's other bits are kept. */
	ks_write32(qsli_master.region, QSLI_MASTER_WORD(QSLI_MASTER_VIDMODE),
		   (rd & ~QSLI_VIDMODE_BITS) | vidmode_value | vidmode_ref);
}

static void write_master(uint32_t n, uint32_t value)
{
	ks_write32(qsli_master.region, QSLI_MASTER_WORD(n), value);
}

int qsli_pelorn_register(void *block)
{
	static const char fn[] = "qsli_pelorn_register";
	uint32_t enable = qlsi_param_get(block, QLSI_OFF_OVL_ENABLE);
	int32_t lane = (int32_t)qlsi_param_get(block, QLSI_OFF_OVL_LANE);
	uint32_t select = qlsi_param_get(block, QLSI_OFF_OVL_SELECT);
	uint32_t holdoff = qlsi_param_get(block, QLSI_OFF_OVL_HOLDOFF);
	unsigned int irq = select == 0 ? QSLI_TOF_IRQ_A : QSLI_TOF_IRQ_B;
	int ret = 0;

	if (enable != 1) {
		qsli_pelorn_end();
		return 0;
	}
	ks_mutex_lock(&ovl_mutex);
	if (qsli_master.ovl_enabled) {
		qsli_debug("%s already enabled\n", fn);
		ret = -EEXIST;
		goto out;
	}
	/* Lane 18 exists only in the larger region. */
	if ((lane != 10 && lane != 18) || !qsli_master.lane[lane].regs) {
		qsli_debug("%s: Invalid Pelorn param lane=%d\n", fn, lane);
		ret = -EINVAL;
		goto out;
	}
	qsli_master.ovl_lane = lane;
	vidmode_ref = QSLI_VIDMODE_REFA;
	seq_num = 0x85000000u;
	vidmode_value = 0x59;
	zynq_set_vidmode(seq_num, 1);
	write_master(QSLI_MASTER_OVL_HOLDOFF, holdoff);
	write_master(QSLI_MASTER_OVL_CTRL,
		     ks_read32(qsli_master.region, QSLI_MASTER_WORD(QSLI_MASTER_OVL_CTRL)) | QSLI_OVL_CTRL_BITS);
	expected_seq_num = 1;
	ret = ks_irq_request(irq, "qsli_tof_handler", pelorn_control_tasklet, NULL);
	if (ret) {
		qsli_debug("%s Could not gain IRQ r=%d\n", fn, ret);
		/* No handler will answer the interrupts: take them back off. */
		write_master(QSLI_MASTER_OVL_HOLDOFF, 0);
		write_master(QSLI_MASTER_OVL_CTRL,
			     ks_read32(qsli_master.region, QSLI_MASTER_WORD(QSLI_MASTER_OVL_CTRL)) & ~QSLI_OVL_CTRL_BITS);
		goto out;
	}
	if (irq == QSLI_TOF_IRQ_A)
		qsli_master.ovl_irq_a_taken = 1;
	else
		qsli_master.ovl_irq_b_taken = 1;
	qsli_master.ovl_enabled = 1;
	qsli_debug("%s ENABLED TOF_(%s) holdoff=%d(uS) Pelorn_qsli[%d] r=%d\n", fn,
		   irq == QSLI_TOF_IRQ_A ? "A" : "B", (int)holdoff, lane, 0);
out:
	ks_mutex_unlock(&ovl_mutex);
	return ret;
}

void qsli_pelorn_end(void)
{
	static const char fn[] = "qsli_pelorn_end";

	ks_mutex_lock(&ovl_mutex);
	qsli_debug("%s disable \n", fn);
	/* Freeing waits for a running handler, which gives back every lock it took. */
	if (qsli_master.ovl_irq_a_taken) {
		qsli_debug("%s disable 0\n", fn);
		ks_irq_free(QSLI_TOF_IRQ_A);
		qsli_master.ovl_irq_a_taken = 0;
	}
	if (qsli_master.ovl_irq_b_taken) {
		qsli_debug("%s disable 1\n", fn);
		ks_irq_free(QSLI_TOF_IRQ_B);
		qsli_master.ovl_irq_b_taken = 0;
	}
	if (qsli_master.region) {
		write_master(QSLI_MASTER_OVL_HOLDOFF, 0);
		write_master(QSLI_MASTER_OVL_CTRL, 0);
	}
	qsli_master.ovl_enabled = 0;
	ks_mutex_unlock(&ovl_mutex);
}

static int pelorn_overlay_handler(void)
{
	struct qsli_lane *fcb = &qsli_master.lane[0];
	int i, ret;

	for (i = 0; i < FCB_TRIES; i++) {
		if (_try_hw_lock_nowait(fcb) == 0)
			break;
		if (i + 1 < FCB_TRIES)
			ks_sleep_us(FCB_RETRY_US);
	}
	if (i == FCB_TRIES) {
		qsli_debug("Cannot QSLI FCB LOCK  TOUT %d\n", i);
		return -1;
	}
	ret = lane_xfer(fcb, 0, QSLI_XPT_TABLE_288, 0, ovl_table, QSLI_PEL_XPT_WORDS, 1);
	if (ret)
		qsli_debug("FAIL XPT RD \n");
	/* A table that was not read is not written back: it would undo the frame's own copy. */
	else if (_xpt_do_table_write(QSLI_XPT_TABLE_288, QSLI_PEL_XPT_WORDS, ovl_table, 1))
		qsli_debug("FAIL TBL WRITE\n");
	if (_xpt_do_trigger(QSLI_TRIGGER_VIDEO, 1))
		qsli_debug("FAIL TRIGGER\n");
	_release_hw_lock(fcb);
	return 0;
}

/* After an accepted sequence word: read the switcher's data, acknowledge, expect the next bit. */
static void pelorn_accept(struct qsli_lane *lane, uint32_t seq)
{
	uint32_t low = seq & 0xFFFFFF;
	uint32_t ack = low | QSLI_PEL_ACK;

	memset(m_rd_data, 0, sizeof(m_rd_data));
	if (lane_xfer(lane, 0, QSLI_PEL_DATA_BLOCK, 0, m_rd_data, QSLI_PEL_DATA_WORDS, 1)) {
		qsli_debug("FAIL RD PEL DATA BLOCK\n");
		return;
	}
	if (m_rd_data[0] > 255)
		m_rd_data[0] = 255;
	if (lane_xfer(lane, 1, QSLI_PEL_SEQ_BLOCK, QSLI_PEL_ACK_ADDR, &ack, 1, 1))
		qsli_debug("FAIL WR PEL SEQ\n");
	seq_num = seq;
	expected_seq_num = (low & 0x7FFFFF) ? low << 1 : 1;
}

void pelorn_control_tasklet(void *arg)
{
	int n = qsli_master.ovl_lane;
	struct qsli_lane *lane = &qsli_master.lane[n == 18 ? 18 : 10];
	uint32_t seq = 0;
	int busy = 0, got = 0, held = 0;

	(void)arg;
	m_rd_data[0] = 255;
	if (!qsli_master.lane[0].initialized)
		qsli_debug("FCB BAD PTR \n");
	if (!lane->initialized)
		qsli_debug("PELORN BAD PTR \n");

	while (busy < SEQ_ROUNDS) {
		if (_try_hw_lock_nowait(lane) == 0) {
			got = 1;
			held = 1;
			if (lane_xfer(lane, 0, QSLI_PEL_SEQ_BLOCK, QSLI_PEL_SEQ_ADDR, &seq, 1, 1)) {
				qsli_debug("PEL SEQUENCE BLOCK\n");
				seq = 0;
				/* Kept, the lock would make every later interrupt wait out all its rounds. */
				_release_hw_lock(lane);
				held = 0;
			}
			break;
		}
		qsli_debug("LOCK HELD cnt=%d\n", busy);
		ks_sleep_us(SEQ_RETRY_US);
		busy++;
	}
	if (busy)
		qsli_debug("QSLI LOCK latency =%d\n", busy * 10);
	if (got) {
		if ((seq & 0xFFFFFF) != expected_seq_num) {
			qsli_debug("UNMATCH rd=%x exp=%x raw_seq=%x \n", seq & 0xFFFFFF, expected_seq_num, seq);
		} else {
			qsli_debug("MATCH =%x\n", seq & 0xFFFFFF);
			pelorn_accept(lane, seq);
		}
		if (held)
			_release_hw_lock(lane);
	}
	pelorn_overlay_handler();
	zynq_set_vidmode(seq_num, 0);
}
