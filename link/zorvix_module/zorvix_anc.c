// SPDX-License-Identifier: GPL-2.0
/*
 * Ancillary-data capture: command 23, the timer passes, the notification
 * tasklet and the mapping of the buffer.
 *
 * A capture cycle is two timer expiries: the first reads the first status
 * block and channel 0, releases the hardware lock and pauses for
 * retry_interval_ns; the second reads the status block and every channel,
 * then the second status block, and schedules the notification. The timer
 * never waits for the hardware lock: when another master holds it, the
 * cycle is skipped and the next period tries again.
 *
 * The subscriber's eventfd and process are resolved and held at subscribe.
 * Interrupt-time code only marks a capture ended; process context (the next
 * subscribe, unsubscribe, unload) cancels and frees what it held. The buffer
 * lives while the subscription or any mapping of it holds a reference.
 */
#include "zorvix_anc.h"
#include "zorvix_lane.h"

// Captures ancillary data from a link and hands it to one subscriber per link through a mapped
// buffer and an eventfd. A subscribe fills the link's state and starts the timer; the timer
// callback reads hardware blocks straight into the buffer and schedules the tasklet, which counts
// the pass, publishes the counter and wakes the subscriber. anc_mutex serialises set-up, teardown
// and mapping, while a->lock guards the state shared with the timer and the tasklet. Teardown
// clears the running flag, stops the timer, then the tasklet, and only then drops what the link
// held.
static ks_mutex_t anc_mutex;             /* subscribe, unsubscribe and mmap */
static ks_spinlock_t qsli_anc_refs_lock; /* buffer references */

// Returns a zeroed buffer with one reference, which belongs to the subscription; NULL if either
// allocation fails, with nothing left behind. The zeroing matters because word 1 must start as "no
// error" and the whole buffer becomes visible to the subscriber.
static struct qsli_anc_buf *anc_buf_alloc(void)
{
	struct qsli_anc_buf *b = ks_alloc_atomic(sizeof(*b));

	if (!b)
		return NULL;
	b->mem = ks_coherent_alloc(QSLI_ANC_BUF_BYTES);
	if (!b->mem) {
		ks_free(b);
		return NULL;
	}
	b->words = ks_coherent_cpu(b->mem);
	memset(b->words, 0, QSLI_ANC_BUF_BYTES);
	b->refs = 1;
	return b;
}

static void anc_buf_get(struct qsli_anc_buf *b)
{
	unsigned long flags = ks_spin_lock(&qsli_anc_refs_lock);

	b->refs++;
	ks_spin_unlock(&qsli_anc_refs_lock, flags);
}

// Drops one reference. The count is tested under the lock, so exactly one caller sees it reach
// zero, and that caller frees the memory after unlocking.
static void anc_buf_put(struct qsli_anc_buf *b)
{
	unsigned long flags = ks_spin_lock(&qsli_anc_refs_lock);
	int last = --b->refs == 0;

	ks_spin_unlock(&qsli_anc_refs_lock, flags);
	if (!last)
		return;
	ks_coherent_free(b->mem);
	ks_free(b);
}

// Byte 12 is word 3; the 24 status words end at word 26, right before the second block at word 27
// (byte 108).
static uint32_t *status1(struct qsli_anc_link *a)
{
	return a->buf->words + QSLI_ANC_STATUS1_OFF / 4;
}

static uint32_t *status2(struct qsli_anc_link *a)
{
	return a->buf->words + QSLI_ANC_STATUS2_OFF / 4;
}

// Channel 2 starts at (204 + 8,192) / 4 = word 2,099. A pass fills the first 256 words of each
// 1,024-word slot.
static uint32_t *channel_area(struct qsli_anc_link *a, uint32_t i)
{
	return a->buf->words + (QSLI_ANC_DATA_OFF + QSLI_ANC_CHANNEL_BYTES * i) / 4;
}

/* Called with a->lock held. */
static void schedule_notify(struct qsli_anc_link *a)
{
	// Requests made before the tasklet runs collapse into one; the tasklet clears the flag on
	// entry.
	if (a->notify_scheduled)
		return;
	a->notify_scheduled = 1;
	ks_tasklet_schedule(&a->notify);
}

/* Called with a->lock held: the error reaches the subscriber, the timer stays stopped. */
static void timer_err_cancel(struct qsli_anc_link *a, int code)
{
	// Nothing resets this word on a later pass, but none follows: the timer is not rearmed, and
	// the next subscription gets a fresh buffer. The link keeps its buffer, so it still counts as
	// subscribed until it is torn down.
	a->buf->words[1] = (uint32_t)code;
	a->running = 0;
	a->phase = 0;
	schedule_notify(a);
}

// Reads one block into dst for a caller that already holds the hardware lock, so _transfer neither
// takes nor releases it. The zeroed request makes this a read from address 0. Non-zero means
// failure.
static int anc_read(struct qsli_lane *lane, uint32_t device, uint32_t block, uint32_t *dst, uint32_t words)
{
	struct qsli_xfer req;

	memset(&req, 0, sizeof(req));
	req.device = device;
	req.block = block;
	req.data = dst;
	req.count = words;
	return _transfer(lane, &req, QSLI_XFER_LOCK_HELD | QSLI_XFER_KERNEL_PTR);
}

// A zero or negative setting means no pause; converted directly, a negative value would become an
// enormous unsigned delay.
static uint64_t retry_ns(void)
{
	return retry_interval_ns > 0 ? (uint64_t)retry_interval_ns : 0;
}

// Timer callback for both halves of a cycle, told apart by a->phase. It runs under a->lock from
// start to end, and each exit either rearms the timer or leaves the capture stopped. The second
// expiry rereads the first status block and channel 0, so the finished buffer comes from that
// expiry alone.
static void anc_hrtimer_hirq(void *arg)
{
	struct qsli_anc_link *a = arg;
	struct qsli_lane *lane;
	unsigned long flags = ks_spin_lock(&a->lock);
	uint64_t now;
	uint32_t i, devices;

	// Teardown clears running under this lock, so a callback that was waiting for it leaves here
	// without rearming the timer.
	if (!a->running || !a->buf)
		goto out;
	lane = &qsli_master.lane[a->link];
	now = ks_now_ns();
	// pass_start keeps the time of the first expiry; the second one records how long ago channel 0
	// was read.
	if (a->phase)
		a->gap = now - a->first_block;
	else
		a->pass_start = now;
	if (!(get_active_lanes() & (1u << a->link))) {
		timer_err_cancel(a, QSLI_ANC_ERR_HW_DOWN);
		goto out;
	}
	// The phase goes back to 0, so a cycle interrupted between its two expiries starts afresh
	// instead of resuming.
	if (_try_hw_lock_nowait(lane) != 0) {
		a->phase = 0;
		a->gap = 0;
		ks_timer_start(&a->timer, QSLI_TIMER_INTERVAL_NS);
		goto out;
	}
	if (anc_read(lane, 0, QSLI_ANC_STATUS_BLOCK, status1(a), QSLI_ANC_STATUS_WORDS)) {
		_release_hw_lock(lane);
		timer_err_cancel(a, QSLI_ANC_ERR_STATUS1);
		goto out;
	}
	// Channels are spread over count / divisor devices: with 16 channels and divisor 4 there are 4
	// devices, and channel 5 is read from device 1, block 176. anc_start guarantees at least one
	// device, so the modulo cannot divide by zero.
	devices = a->count / a->divisor;
	for (i = 0; i < a->count; i++) {
		if (anc_read(lane, i % devices, QSLI_ANC_DATA_BLOCK + i, channel_area(a, i), QSLI_ANC_BLOCK_WORDS)) {
			_release_hw_lock(lane);
			timer_err_cancel(a, QSLI_ANC_ERR_DATA);
			goto out;
		}
		// The first expiry ends after channel 0, even when that is the only channel. last_phase
		// outlives phase so that the tasklet can log that the cycle was split.
		if (i == 0 && !a->phase) {
			a->first_block = ks_now_ns();
			a->phase = 1;
			a->last_phase = 1;
			_release_hw_lock(lane);
			ks_timer_start(&a->timer, retry_ns());
			goto out;
		}
	}
	a->phase = 0;
	if (anc_read(lane, 0, QSLI_ANC_STATUS_BLOCK, status2(a), QSLI_ANC_STATUS_WORDS)) {
		_release_hw_lock(lane);
		timer_err_cancel(a, QSLI_ANC_ERR_STATUS2);
		goto out;
	}
	_release_hw_lock(lane);
	// Measured from the first expiry, so the pause between the two halves is included.
	a->duration = ks_now_ns() - a->pass_start;
	ks_timer_start(&a->timer, QSLI_TIMER_INTERVAL_NS);
	schedule_notify(a);
out:
	ks_spin_unlock(&a->lock, flags);
}

// Runs after a complete or failed pass and signals the subscriber in both cases, so the subscriber
// must check word 1 before using the data. If the subscriber's process is gone, it marks the
// capture ended and leaves the freeing to process context.
static void anc_user_notify_tasklet(void *arg)
{
	static const char fn[] = "anc_user_notify_tasklet";
	struct qsli_anc_link *a = arg;
	unsigned long flags = ks_spin_lock(&a->lock);
	uint64_t now, latency;
	uint32_t *w;
	int32_t err;
	int stop = 0;

	// Cleared first, so a pass that finishes after this run can schedule another.
	a->notify_scheduled = 0;
	if (!a->buf || a->ended)
		goto out;
	w = a->buf->words;
	now = ks_now_ns();
	latency = now - a->pass_start + a->gap;
	// Copied once, so the switch, the late check and the log all work with the same value.
	err = (int32_t)w[1];
	switch (err) {
	case 0:
		// Test pattern in place of captured data: with the counter at 5, before its increment, the
		// first status block is filled with bytes 0x05, the second with 0x06 and the channels with
		// 0xFF.
		if (anc_dummy_data) {
			memset(status1(a), a->counter, QSLI_ANC_STATUS_WORDS * 4);
			memset(status2(a), (uint8_t)(a->counter + 1), QSLI_ANC_STATUS_WORDS * 4);
			/* Sized from our own count: the mapping lets the subscriber rewrite word 2. */
			memset(channel_area(a, 0), 0xFF, (size_t)a->count * QSLI_ANC_CHANNEL_BYTES);
		}
		break;
	case QSLI_ANC_ERR_HW_DOWN:
		ks_log("%s[%d] QSLI HW DOWN r=%d\n", fn, a->link, err);
		break;
	case QSLI_ANC_ERR_DATA:
		ks_log("%s[%d] DATA_RD FAILED r=%d\n", fn, a->link, err);
		break;
	case QSLI_ANC_ERR_STATUS2:
	// Both status failures share one message; r=-1 means the first block and r=-2 the second.
	case QSLI_ANC_ERR_STATUS1:
		ks_log("%s[%d] STATUS_RD2 FAILED r=%d\n", fn, a->link, err);
		break;
	default:
		ks_log("%s[%d] UNKNOWN ERR r=%d\n", fn, a->link, err);
		break;
	}
	if (!ks_task_alive(a->task)) {
		ks_log("LOOKUP USER TASK FAIL (usr pid EXIT() VPID=%d link=%d t=%llu \n", a->pid, a->link,
		       (unsigned long long)now);
		// Stops further passes and lets the next subscribe reclaim the link; the eventfd, task and
		// buffer stay held until timer_free runs.
		a->running = 0;
		a->ended = 1;
		stop = 1;
		goto out;
	}
	a->counter++;
	/* The counter is in place before the subscriber wakes to read it. */
	w[0] = a->counter;
	ks_eventfd_signal(a->efd, a->counter);
	// Lateness or an error only adds this log line; the signal has already been sent.
	if (err || latency > QSLI_ANC_LATE_NS)
		ks_log("ANC SIGNAL[%d] c[%d] %llu PCK RDY r=%d sz=%d cnt=%d\n", a->link, a->last_phase,
		       (unsigned long long)latency, err, (int)(a->count * 1024 / 4), a->counter);
	a->gap = 0;
	a->last_phase = 0;
out:
	ks_spin_unlock(&a->lock, flags);
	// Done after unlocking because the timer callback takes a->lock; a cancel that waits for the
	// callback while holding it would deadlock.
	if (stop)
		ks_timer_cancel(&a->timer);
}

/* Stops a link's capture and lets go of what it held; process context, anc_mutex held. */
static void timer_free(struct qsli_anc_link *a)
{
	struct qsli_anc_buf *buf;
	struct ks_eventfd *efd;
	struct ks_task *task;
	unsigned long flags = ks_spin_lock(&a->lock);
	int link = a->link;

	buf = a->buf;
	// Cleared before the cancel, so a callback still in flight cannot rearm the timer afterwards.
	a->running = 0;
	ks_spin_unlock(&a->lock, flags);
	// A link without a buffer has nothing to stop, which makes repeated unsubscribes and unloading
	// unused links harmless.
	if (!buf)
		return;
	qsli_debug("%s %d\n", "timer_free", link);
	if (ks_timer_cancel(&a->timer))
		qsli_debug("The timer was still in use...\n");
	// The timer schedules this tasklet, so it is killed second; in the reverse order a last expiry
	// could schedule it again.
	ks_tasklet_kill(&a->notify);

	// The pointers are detached under the lock and released after it, so nobody can pick up a
	// reference that is being dropped.
	flags = ks_spin_lock(&a->lock);
	efd = a->efd;
	task = a->task;
	a->buf = NULL;
	a->efd = NULL;
	a->task = NULL;
	a->link = -1;
	a->ended = 0;
	a->phase = 0;
	a->notify_scheduled = 0;
	ks_spin_unlock(&a->lock, flags);

	// A mapping may outlive the subscription; its owner sees zeros from here on instead of the
	// last capture.
	memset(buf->words, 0, QSLI_ANC_BUF_BYTES);
	ks_eventfd_put(efd);
	ks_task_put(task);
	// Gives up the subscription's reference only; the memory stays until the last mapping closes.
	anc_buf_put(buf);
}

// Needs qsli_master already zeroed: it sets up locks, timers and tasklets inside that structure
// and relies on the buffer pointers being NULL.
void qsli_anc_load(void)
{
	int n;

	ks_mutex_init(&anc_mutex);
	ks_spin_init(&qsli_anc_refs_lock);
	for (n = 0; n < QSLI_ANC_LINKS; n++) {
		struct qsli_anc_link *a = &qsli_master.anc[n];

		ks_spin_init(&a->lock);
		ks_timer_init(&a->timer, anc_hrtimer_hirq, a);
		ks_tasklet_init(&a->notify, anc_user_notify_tasklet, a);
		a->link = -1;
	}
}

void qsli_anc_unload(void)
{
	int n;

	ks_mutex_lock(&anc_mutex);
	for (n = 0; n < QSLI_ANC_LINKS; n++)
		timer_free(&qsli_master.anc[n]);
	ks_mutex_unlock(&anc_mutex);
}

// Starts a capture on a free link; the caller holds anc_mutex and has checked that a->buf is NULL.
// Checks come before any reference is taken, and a later failure gives back what was acquired.
static int anc_start(struct qsli_anc_link *a, int link, uint32_t count, uint32_t divisor, int fd)
{
	static const char fn[] = "qsli_anc_subscribe";
	struct qsli_anc_buf *buf;
	struct ks_eventfd *efd;
	struct ks_task *task;
	unsigned long flags;

	if (count < 1 || count > QSLI_ANC_MAX_CHANNELS) {
		qsli_debug("%s BAD SDI CHAN #%d MAX=%d\n", fn, (int)count, QSLI_ANC_MAX_CHANNELS);
		return -EINVAL;
	}
	/* The timer divides by count / divisor. */
	if (divisor < 1 || divisor > count) {
		qsli_debug("%s BAD DIVISOR %d CHAN #%d\n", fn, (int)divisor, (int)count);
		return -EINVAL;
	}
	// Descriptor 0 counts as "none given", so an eventfd that really has number 0 is refused.
	if (fd == 0) {
		qsli_debug("%s NO valid eventfd descriptor\n", fn);
		return -EINVAL;
	}
	efd = ks_eventfd_get(fd);
	if (!efd) {
		qsli_debug("~~~eventfd_ctx_fileget() , Bye.\n");
		return -EINVAL;
	}
	task = ks_task_current();
	// The buffer is allocated only once the task is held; either failure ends in -ENOMEM.
	buf = task ? anc_buf_alloc() : NULL;
	if (!buf) {
		ks_task_put(task);
		ks_eventfd_put(efd);
		return -ENOMEM;
	}

	// The timer and tasklet must see the link's state whole, so it is filled in under the lock.
	flags = ks_spin_lock(&a->lock);
	a->link = link;
	a->count = count;
	a->divisor = divisor;
	a->efd = efd;
	a->task = task;
	a->pid = ks_current_pid();
	snprintf(a->comm, sizeof(a->comm), "%s", ks_current_name());
	a->buf = buf;
	// 16 channels give 16,384 words. This is for the subscriber; the module sizes its own work
	// from a->count.
	buf->words[2] = count * 1024;
	a->counter = 0;
	a->phase = 0;
	a->last_phase = 0;
	a->gap = 0;
	a->ended = 0;
	a->notify_scheduled = 0;
	a->running = 1;
	ks_spin_unlock(&a->lock, flags);

	qsli_debug("%s retry_interval_ns=%ld read_interval_ns=%ld\n", fn, retry_interval_ns, QSLI_TIMER_INTERVAL_NS);
	qsli_debug("%s OK to [%d] FD=%d VPID=%d kBUF PA=%llx VA=%p  sz=%d ANC_B=%p st1=%p st2=%p\n", fn, link, fd,
		   a->pid, (unsigned long long)ks_coherent_bus(buf->mem), (void *)buf->words, (int)QSLI_ANC_BUF_BYTES,
		   (void *)channel_area(a, 0), (void *)status1(a), (void *)status2(a));
	// The first pass comes half a second later. The buffer can be mapped only after the
	// subscription exists, so this is also the subscriber's time to map it before the first
	// signal.
	ks_timer_start(&a->timer, QSLI_ANC_START_NS);
	return 0;
}

// Subscribes or unsubscribes a link. Unknown operations and unsubscribes with a bad link number
// return 0 without doing anything; a subscribe needs a lane inside the mapped region and an active
// link.
int qsli_anc_subscribe(void *block)
{
	static const char fn[] = "qsli_anc_subscribe";
	int32_t link = (int32_t)qlsi_param_get(block, QLSI_OFF_LINK);
	uint32_t op = qlsi_param_get(block, QLSI_OFF_OPERATION);
	struct qsli_anc_link *a;
	int ret;

	if (op == QSLI_ANC_UNSUBSCRIBE) {
		qsli_debug("%s un-subscribing to [%d]\n", fn, link);
		if (link < 0 || link >= QSLI_ANC_LINKS)
			return 0;
		ks_mutex_lock(&anc_mutex);
		timer_free(&qsli_master.anc[link]);
		ks_mutex_unlock(&anc_mutex);
		return 0;
	}
	if (op != QSLI_ANC_SUBSCRIBE)
		return 0;
	if (link < 0 || link >= QSLI_ANC_LINKS || !qsli_master.lane[link].regs) {
		qsli_debug("%s BAD LINK %d\n", fn, link);
		return -EINVAL;
	}
	qsli_debug("%s SUBSCRIBE %d\n", fn, link);
	if (!(get_active_lanes() & (1u << link))) {
		qsli_debug("%s LINK HW DOWN%d\n", fn, link);
		return -ENODEV;
	}

	ks_mutex_lock(&anc_mutex);
	a = &qsli_master.anc[link];
	if (a->buf && a->ended)
		timer_free(a); /* the subscriber went away; the link is free again */
	// One subscriber per link: a live capture, or one stopped by an error, keeps the link busy
	// until it is unsubscribed.
	if (a->buf) {
		qsli_debug("%s subscriber exists (%s _on[%d]\n", fn, a->comm, link);
		ret = -EBUSY;
	} else {
		ret = anc_start(a, link, qlsi_param_get(block, QLSI_OFF_SDI_CHANNELS),
				qlsi_param_get(block, QLSI_OFF_ANC_DIVISOR),
				(int32_t)qlsi_param_get(block, QLSI_OFF_EVENTFD));
	}
	ks_mutex_unlock(&anc_mutex);
	return ret;
}

// Maps a link's buffer for its subscriber. It takes a reference before mapping and hands it to the
// mapping on success; each failure after that point drops it again.
int qsli_anc_dma_mmap(void **file_state, struct ks_vma *vma)
{
	static const char fn[] = "qsli_anc_dma_mmap";
	unsigned long length = ks_vma_length(vma);
	unsigned long link = ks_vma_pgoff(vma) & 0xFFFFF;
	struct qsli_anc_buf *buf = NULL;
	struct qsli_anc_link *a;
	unsigned long flags;
	int ret;

	if (!file_state || *file_state != &qsli_master) {
		qsli_debug("NO DATA PTR\n");
		return -EAGAIN;
	}
	if (link >= QSLI_ANC_LINKS) {
		qsli_debug("%s BAD LINK %lu\n", fn, link);
		return -EINVAL;
	}
	ks_mutex_lock(&anc_mutex);
	a = &qsli_master.anc[link];
	// anc_mutex keeps timer_free out, but the tasklet can set ended at any moment, hence a->lock
	// as well. The reference lock nests inside it, and nothing takes the two in the opposite
	// order.
	flags = ks_spin_lock(&a->lock);
	if (a->buf && !a->ended) {
		buf = a->buf;
		anc_buf_get(buf);
	}
	ks_spin_unlock(&a->lock, flags);
	if (!buf) {
		qsli_debug("%s no subscription on [%lu]\n", fn, link);
		ret = -EINVAL;
		goto out;
	}
	qsli_debug("%s ST=%p END=%p sz=%lu OFF=%lu\n", fn, (void *)buf->words,
		   (void *)((char *)buf->words + QSLI_ANC_BUF_BYTES), length, link);
	if (length == 0 || length > ks_map_size(QSLI_ANC_BUF_BYTES)) {
		qsli_debug("%s BAD LENGTH %lu\n", fn, length);
		anc_buf_put(buf);
		ret = -EINVAL;
		goto out;
	}
	ret = ks_vma_map_coherent(vma, buf->mem, buf);
	if (ret) {
		qsli_debug("%s FAILED dma_mmap_coherent rc=%d\n", fn, ret);
		anc_buf_put(buf);
		goto out;
	}
	qsli_debug("%s pa=%llx va=%p sz=%lu\n", fn, (unsigned long long)ks_coherent_bus(buf->mem),
		   (void *)buf->words, length);
out:
	ks_mutex_unlock(&anc_mutex);
	return ret;
}

// The reference taken in qsli_anc_dma_mmap covers the first mapping; each call here adds one, to
// be dropped by a matching qsli_vm_close.
void qsli_vm_open(void *ref)
{
	qsli_debug("%s IN\n", "anc_dma_vm_open");
	anc_buf_get(ref);
}

void qsli_vm_close(void *ref)
{
	struct qsli_anc_buf *buf = ref;

	// Logged before the put, which may free the buffer.
	qsli_debug("%s sz=%d va=%p\n", "anc_dma_vm_close", (int)QSLI_ANC_BUF_BYTES, (void *)buf->words);
	anc_buf_put(buf);
}
