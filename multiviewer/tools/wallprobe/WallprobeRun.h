#pragma once
// wallprobe's command line: one action per run, chosen by the option word
// (argv[1]) and the number of words (the program path included), then the
// status the process ends with.
//
// Numbers take any C base ("0x10", "010", "8") and must be whole and fit
// where they go: a lane 0..15, a device 0..15, a block 0..4095, a register
// address 0..0xFFFF, a data word 32 bits. An option with a usage text given
// no words at all does nothing (status 0). Too few words, too many, a word
// that is not what its place takes (named first, in one line: "wallprobe:
// --qsli-wr: argument 1, '16', is not a lane from 0 to 15"), or an unknown
// option print a usage on standard error (an option's usage text with the
// program path as typed, else one line naming the option; an unknown option
// also gets its " Unrecognised tool option" line on standard output) and
// give 1, before the link is opened, the hardware model filled or anything
// written.
#include <cstdio>

struct hwm;

// "wallprobe --help" (or -h): the caller prints wallprobe_usage on standard
// output and ends with 0, before it opens the link or the register window.
bool wallprobe_help_asked(int argc, char** argv);
void wallprobe_usage(std::FILE* out, const char* program);

// The action's exit status. `h` is the zero-filled hardware model, filled
// before the options that need it are tested. `windowMapped`: the
// controller's register window could be mapped; without it the options that
// read it print why they cannot run and give 1. The caller closes the link
// afterwards whatever the action did.
int wallprobe_run(hwm* h, int argc, char** argv, bool windowMapped);
