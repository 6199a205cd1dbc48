#pragma once
// wallprobe's command line: one action per run, chosen by the option word
// (argv[1]) and the number of words (the program path included), then the
// status the process ends with.
//
// Numbers take any C base ("0x10", "010", "8"); text that is not a number
// counts as 0. An option with a usage text given no words at all does
// nothing (status 0); given too few it prints that text with the program
// path as typed (status 1). Every other option given too few words prints
// one usage line naming it (status 1). Options tested with a fixed number of
// words, given another number, end as unrecognised after the hardware model
// was filled, as any unknown option does.
struct hwm;

// The action's exit status. `h` is the zero-filled hardware model, filled
// before the options that need it are tested. `windowMapped`: the
// controller's register window could be mapped; without it the options that
// read it print why they cannot run and give 1. The caller closes the link
// afterwards whatever the action did.
int wallprobe_run(hwm* h, int argc, char** argv, bool windowMapped);
