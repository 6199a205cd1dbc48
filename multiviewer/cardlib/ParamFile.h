#pragma once
// The persistent parameters' file: "name=value" lines of the current slot,
// highest level first, written in one step (a temporary file renamed over the
// old one) once the save countdown runs out, and read back at start-up.

// Writes the file for the current slot; 0, or -1 when the old file was kept.
int param_save_file(int slot, const char* path);
// Lowers a running countdown by n (not below 0); 1 exactly when this call
// brought it to 0.
int param_save_countdown(int n);
int param_save_tick();
int param_save_pending();
// Sets the countdown to its full length; returns `value`.
int param_save_arm(int value);
void param_save_cancel();
// One line of the file, without its newline, applied through the
// parameter's set handler as if it came from the hub.
void parse_only_persistent(const char* line);

// The incremental writer: the same file spread over timer ticks, 48 lines a
// step, ending in the same temporary-and-rename.
void param_save_prepare();
void param_save_begin();
void param_save_step(int slot, const char* path);
int param_save_done();
