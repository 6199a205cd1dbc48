#pragma once
// The link tests: one state machine per link kind (UNDI through the
// crosspoint, FCL, C2C), each driven by its "<kind>_test.mode" parameter and
// stepped once per monitor pass: set the links' test mode and eye monitors,
// program the crosspoint's test pattern (UNDI), clear the counters, measure
// for step_sec x 60 passes, then report every receiver PASS or FAIL and take
// the eye-scan records one position further. A mode of exactly 2 writes the
// results to files under /tmp (never through a symbolic link; a file that
// cannot be written is logged and the test goes on), any other mode to
// standard output. The built-in self test is these tests started with file
// output.
#include <cstdint>
#include <string>

#include "multiviewer/linkengine/Hwm.h"

// An eye scan is requested on the UNDI or the FCL test (a mode's eye option
// is not 0).
bool link_eye_scan_requested(const hwm* h);

void link_test_undi_step(hwm* h);
void link_test_fcl_step(hwm* h);
void link_test_c2c_step(hwm* h);

// Appends one result line; 1 for FAIL (lock bit 0 clear, or errors), 0 for
// PASS.
int ber_result_line(std::string& out, const char* name, uint32_t locked, uint32_t errors);

// The crosspoint's test patterns over the collected ports, written to block
// 150 (152 with `second`), on the 5-RU frame mirrored on the 48-port chip,
// then the video trigger.
void xpt_pattern_diagonal(hwm* h, int offset, int second);
void xpt_pattern_one_to_all(hwm* h, int source, int second);
// The crosspoint input a one-to-all source index names; -1 for none (an
// index past the frame's limit or its port table).
int xpt_test_source(const hwm* h, int x);

// The eye monitors of the selected receivers: enable with option e, or move
// to each record's position.
void eye_enable_undi(hwm* h, uint32_t flags, uint32_t mask, int e);
void eye_enable_fcl(hwm* h, uint32_t flags, uint32_t mask, int e);
void eye_enable_c2c(hwm* h, uint32_t flags, uint32_t mask, int e);
void eye_position_undi(hwm* h, uint32_t flags, uint32_t mask);
void eye_position_fcl(hwm* h, uint32_t flags, uint32_t mask);
void eye_position_c2c(hwm* h, uint32_t flags, uint32_t mask);
