#pragma once
// Write-read tests of the controller's memory windows and of a board FPGA's
// DDR, and the DDR hex listing. The tests run until SIGINT clears the
// keep-running flag (the current test finishes, then the final output) or,
// for tests, until `maxTests` tests ran (0: no limit). Each returns the
// tool's exit status. Ranges are checked before any access.
#include <cstdint>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/tools/wallprobe/LinkTest.h"  // the keep-running flag

// The pauses of the DDR test (usleep unless a test installs another).
void memtest_set_sleep(void (*sleep_us)(unsigned microseconds));

// Window 0 ("PL", the programmable-logic registers) or 1 ("SRAM"): random
// words written from word `offset` on and read back, `count` words a test; a
// progress line on standard error every `every` tests.
int mem_test(int window, const char* name, long offset, long count, long every, long maxTests = 0);
// `size` words (at most 1024, a multiple of 8) as a rectangle 8 words wide.
int ddr_test(const qsli_dev* d, uint32_t addr, long size, long maxTests = 0);
// Reads whole lines of 1024 words covering `size` (at least 1) and prints the
// first 1024 words, four to a line, on standard output.
int ddr_listing(const qsli_dev* d, uint32_t addr, long size);
