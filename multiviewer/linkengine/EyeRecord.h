#pragma once
// An eye record: what one receiver's eye scan has measured so far and where
// it stands. The link tests fill it one measurement per step; the
// maintenance tool reads the same records for its eye maps.
//
// The grid holds 64 x 64 positions of two signs: cell (h, v, sign) at byte
// h * 128 + v * 2 + sign. A cell is floor(log2(errors)) of its measurement
// (0 for 0 or 1 error), or 0xFF when the receiver was not locked. Ranges
// come from hub settings, so a position may fall outside the grid: it is
// measured (the transceiver is told), not stored, and reads as unmeasured.
#include <cstdint>
#include <string>

constexpr int kEyeGridH = 64;
constexpr int kEyeGridV = 64;
constexpr int kEyeGridBytes = kEyeGridH * kEyeGridV * 2;
constexpr uint8_t kEyeUnlocked = 0xFF;

// Scan modes (the eye option's low nibble).
enum eye_scan_mode { EYE_NONE = 0, EYE_HORIZONTAL = 1, EYE_2D = 2, EYE_H_THEN_V = 3 };

struct eye_record {
  uint8_t cells[kEyeGridBytes];
  int mode, h, v, v_sign;
  int h_lo, h_hi, h_step, v_step, v_steps;
  int h_outer_size, h_inner_size, h_inner_left, h_inner_right;
  int v_inner_left, v_inner_right;
};

// The cell's byte index; -1 outside the grid.
int eye_cell_index(int h, int v, int sign);
// The cell's value; 0 outside the grid.
uint8_t eye_cell(const eye_record* r, int h, int v, int sign);
// The value a measurement stores.
uint8_t eye_measurement(uint32_t errors, uint32_t locked);
// Stores a measurement at the record's position (sign: v_sign AND 1); false
// when the position is outside the grid.
bool eye_store(eye_record* r, uint32_t errors, uint32_t locked);

// Advances the record to its next position; 1 when its scan is complete.
int eye_step(eye_record* r);
// Finds the open part of the horizontal line (cells at most 2).
void eye_find_inner(eye_record* r);
// The record's eye as text: `label` heading its lines; empty for a mode
// without output.
std::string eye_write(const char* label, const eye_record* r);
// Logs the record's 15 numbers.
void eye_print_params(const eye_record* r);
