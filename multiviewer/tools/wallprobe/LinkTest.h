#pragma once
// The link loopback test: one block of words written and read back over and
// over, with a report line every second, until a time limit or an interrupt.
#include <csignal>

#include "multiviewer/cardlib/DevAccess.h"

// Cleared by SIGINT once wallprobe_catch_interrupt ran; the long-running
// wallprobe tests stop at their next round. Starts set.
extern volatile std::sig_atomic_t wallprobe_keep_running;
void wallprobe_catch_interrupt();

// Writes `count` pseudo-random words from register `addr` of the device and
// reads them back, for `limit_ms` milliseconds (0: until interrupted),
// logging "lane %d dev %d QSLI TEST loop=..." at level 6 once a second and
// at the end. Returns data errors plus driver errors; -1 (nothing sent) when
// count is outside 1..1024 or above size + 1, or size is negative.
int qsli_test(const qsli_dev* d, int count, int size, int addr, int limit_ms);
