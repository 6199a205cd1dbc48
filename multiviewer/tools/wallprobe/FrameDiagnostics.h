#pragma once
// wallprobe's looks at a multiviewer frame: bring-up of one board lane, lists
// of lanes by state, FPGA version listings, the heads' colour tables, the
// audio link check, a head's output routing, fan speeds and a receiver's eye
// map. Those that take the hardware model read what hwm_init_frame filled.
// Each returns the status the tool exits with (0, or 1 where listed) and
// closes the link where the tool would before exiting.
#include "multiviewer/cardlib/DevAccess.h"

struct hwm;

constexpr int kHeads = 54;       // heads 0..53
constexpr int kHeadOutputs = 7;  // outputs 0..6

// Link check (loopback test of block 1 on every FPGA of the lane), version
// and temperature, DDR calibration and set-up, then the audio links. 1 when
// a loopback test failed, else 0.
int hardware_init_lane(const hwm* h, int lane);

enum class SlotKind { kExpected = 0, kPresent = 1, kExpectedDown = 2, kAll = 3, kApplication = 4, kIoDown = 5 };
// One line of lane numbers, each followed by a blank.
int print_slots(const hwm* h, SlotKind kind);

// With detail: the controller's identity, then per FPGA "LL.D:" and words 0,
// 2, 6 and 7 of block 0; without: words 0 and 2 only.
int print_versions(const hwm* h, bool detail);
// Registers 0 of block 0 and 15 of block 2 of every FPGA.
int print_svn_regs(const hwm* h);

// The text colour tables (two blocks of 32 words) and the graphics table (64
// words) of a head, logged word by word. 1, reading nothing, for a head
// outside 0..53; a failed read logs the failure instead of the words.
int read_text_lut(int head);
int read_graph_lut(int head);

// Bit lane-1 of register 5 of the controller's block 0: the lane's audio links.
void audio_links_check(int lane);

struct head_record {
  qsli_dev dev;
  int head;
  int output;
};
// Routes the head to the output (or clears it): register `output` of block
// 49 and register 14 (1 for output 5). 1 after "out of range" for an output
// outside 0..6 or a head outside 0..53, nothing written.
int head_output_enable(const head_record* record, int enable);

// Fan speeds and drive levels, from the register window or, on frames
// without fan registers there, from the backplane on lane 15.
int print_fan_tach(const hwm* h);

// Error counts over the receiver's eye: rows of vertical steps 0, vstep, ...
// up to 19 (each above 0 once below and once above the centre), columns of
// phase steps 0, hstep, ... up to 127. 1, measuring nothing, for a step
// below 1.
int eye_map(int lane, int dev, int blk, int chn, int hstep, int vstep);
