/*
 * Walks an eye record through its scan positions, stores what is measured there and turns the
 * result into text. For each position a caller stores the measurement with eye_store and then
 * moves on with eye_step, until that returns 1. At the end of a horizontal line eye_find_inner
 * works out the open stretch, which the vertical probes and eye_write then use. Grid access goes
 * through eye_cell_index, so positions outside the grid are harmless.
 */
#include "multiviewer/linkengine/EyeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "multiviewer/cardlib/Log.h"

namespace {

// Sums are made in 64 bits and held to the int range here, so extreme settings saturate instead of
// overflowing.
int clampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The positions lo, lo + step, ... below `end` that lie inside 0..size-1.
// A step that does not advance yields none: the ranges come from hub
// settings, and the walk must end whatever they are.
std::vector<int> gridPositions(int64_t lo, int64_t end, int64_t step, int size) {
  std::vector<int> out;
  if (step <= 0) return out;
  int64_t p = lo;
  // Skips to the first position not below 0 without leaving the step's raster: from -5 in steps of
  // 3, two steps are added and the walk begins at 1.
  if (p < 0) p += (-p + step - 1) / step * step;
  for (; p < end && p < size; p += step) out.push_back(static_cast<int>(p));
  return out;
}

void appendf(std::string& out, const char* text) { out += text; }

}  // namespace

int eye_cell_index(int h, int v, int sign) {
  if (h < 0 || h >= kEyeGridH || v < 0 || v >= kEyeGridV) return -1;
  return h * 128 + v * 2 + (sign & 1);
}

uint8_t eye_cell(const eye_record* r, int h, int v, int sign) {
  const int i = eye_cell_index(h, v, sign);
  return i < 0 ? 0 : r->cells[i];
}

// Only bit 0 of `locked` counts. Five errors give 2, and the largest 32-bit count gives 31, so a
// real measurement cannot be mistaken for kEyeUnlocked.
uint8_t eye_measurement(uint32_t errors, uint32_t locked) {
  if (!(locked & 1u)) return kEyeUnlocked;
  uint8_t log2 = 0;
  while (errors > 1) {
    errors >>= 1;
    ++log2;
  }
  return log2;
}

bool eye_store(eye_record* r, uint32_t errors, uint32_t locked) {
  // The sign values 3 and 5, which steer the vertical probes in eye_step, are both odd and so land
  // in the cells of sign 1.
  const int i = eye_cell_index(r->h, r->v, r->v_sign & 1);
  if (i < 0) return false;
  r->cells[i] = eye_measurement(errors, locked);
  return true;
}

// Closed cells inside the stretch do not end it: with step 2 and open cells at 4, 6 and 10, left
// is 4, right is 10 and the size is 6, the open cells times the step. Cells never written hold
// whatever the record started with, and a 0 counts as open. With no open cell the size is 0 and
// both edges are h_lo.
void eye_find_inner(eye_record* r) {
  const int64_t last = int64_t(r->h_hi) - r->h_step;
  r->h_outer_size = clampInt(2 * last - r->h_lo);
  r->h_inner_size = 0;
  if (r->h_lo == -1 && last == -1) return;
  r->h_inner_left = r->h_inner_right = r->h_lo;
  bool first = true;
  int64_t size = 0;
  for (const int h : gridPositions(r->h_lo, last + 1, r->h_step, kEyeGridH)) {
    if (eye_cell(r, h, 0, 1) > 2) continue;
    size += r->h_step;
    r->h_inner_right = h;
    if (first) r->h_inner_left = h;
    first = false;
  }
  r->h_inner_size = clampInt(size);
}

int eye_step(eye_record* r) {
  auto advanceH = [r] {
    r->h = clampInt(int64_t(r->h) + r->h_step);
    return r->h >= r->h_hi;
  };
  switch (r->mode) {
    case EYE_HORIZONTAL:
      if (!advanceH()) return 0;
      r->h = r->h_lo;
      eye_find_inner(r);
      return 1;
    case EYE_2D:
      if (!advanceH()) return 0;
      r->h = r->h_lo;
      // Each v is walked twice, first with the nonzero sign and then with 0, before v moves on.
      // After the last row h, v and the sign are back at their start, ready for another pass.
      if (r->v_sign != 0) {
        r->v_sign = 0;
        return 0;
      }
      r->v_sign = 1;
      r->v = clampInt(int64_t(r->v) + r->v_step);
      if (r->v < int64_t(r->v_step) * r->v_steps) return 0;
      r->v = 0;
      return 1;
    case EYE_H_THEN_V:
      // While v is 0 the horizontal line is walked; the test on v comes first so that h no longer
      // advances once the probes have begun. During the line v_sign must be neither 3 nor 5, as
      // the code below would take those for probes.
      if (r->v == 0 && advanceH()) {
        r->h = r->h_lo;
        eye_find_inner(r);
        // The probes stand a fifth of the size inside each edge: size 20 between 10 and 30 puts
        // them at 14 and 26.
        r->v_inner_left = r->h_inner_size / 5 + r->h_inner_left;
        r->v_inner_right = r->h_inner_right - r->h_inner_size / 5;
        r->v_sign = 3;
      }
      // The vertical probes alternate between the inner edges, one per step.
      if (r->v_sign == 3) {
        r->h = r->v_inner_left;
        r->v_sign = 5;
        // v rises only on the left probe, and the right one follows at the same v. With v_step 4
        // and three steps, the pairs are at 4, 8 and 12; the next step reaches 16 and ends the
        // scan.
        r->v = clampInt(int64_t(r->v) + r->v_step);
        return r->v > int64_t(r->v_step) * r->v_steps ? 1 : 0;
      }
      if (r->v_sign == 5) {
        r->h = r->v_inner_right;
        r->v_sign = 3;
      }
      return 0;
    default:
      return 1;
  }
}

std::string eye_write(const char* label, const eye_record* r) {
  std::string out;
  const std::vector<int> hs = gridPositions(r->h_lo, r->h_hi, r->h_step, kEyeGridH);
  if (r->mode == EYE_HORIZONTAL || r->mode == EYE_H_THEN_V) {
    out += label;
    for (const int h : hs) out += str_format(" %02x", eye_cell(r, h, 0, 1));
    out += str_format(" out:%02d in:%02d in_l:%02d in_r:%02d", r->h_outer_size, r->h_inner_size, r->h_inner_left,
                      r->h_inner_right);
    if (r->mode == EYE_H_THEN_V) {
      const std::vector<int> ds =
          gridPositions(r->v_step, int64_t(r->v_step) * r->v_steps + 1, r->v_step, kEyeGridV);
      // Each side keeps the highest level whose cell is below 3, even if a closed one lies under
      // it, and 1 if there is none. The root is the side of a square of equal area: size 16 with
      // heights 12 and 13 gives 400, hence 20.
      int v_l = 1, v_r = 1;
      for (const int d : ds) {
        if (eye_cell(r, r->v_inner_right, d, 1) < 3) v_r = d;
        if (eye_cell(r, r->v_inner_left, d, 1) < 3) v_l = d;
      }
      const int64_t area = int64_t(r->h_inner_size) * (v_r + v_l);
      const int root = area > 0 ? static_cast<int>(std::sqrt(static_cast<double>(area))) : 0;
      out += str_format(" v_l:%02d@%02d v_r:%02d@%02d sqrt:%02d", v_l, r->v_inner_left, v_r, r->v_inner_right, root);
      appendf(out, "\n");
      for (const int d : ds)
        out += str_format(" %02x,%02x\n", eye_cell(r, r->v_inner_left, d, 1), eye_cell(r, r->v_inner_right, d, 1));
    }
    appendf(out, "\n");
  } else if (r->mode == EYE_2D) {
    out += str_format("%s\n", label);
    std::vector<int> vs = gridPositions(0, int64_t(r->v_step) * r->v_steps, r->v_step, kEyeGridV);
    // The sign 1 half is printed from the highest v down and the sign 0 half from 0 up, so the two
    // meet in the middle of the map.
    for (auto v = vs.rbegin(); v != vs.rend(); ++v) {
      for (const int h : hs) out += str_format(" %02x", eye_cell(r, h, *v, 1));
      appendf(out, "\n");
    }
    for (const int v : vs) {
      for (const int h : hs) out += str_format(" %02x", eye_cell(r, h, v, 0));
      appendf(out, "\n");
    }
  }
  return out;
}

void eye_print_params(const eye_record* r) {
  const struct {
    const char* format;
    int value;
  } lines[] = {
      {"mode          = %d\n", r->mode},          {"h             = %d\n", r->h},
      {"v             = %d\n", r->v},             {"v_sign        = %d\n", r->v_sign},
      {"h_lo          = %d\n", r->h_lo},          {"h_hi          = %d\n", r->h_hi},
      {"h_step        = %d\n", r->h_step},        {"v_step        = %d\n", r->v_step},
      {"v_steps       = %d\n", r->v_steps},       {"h_outer_size  = %d\n", r->h_outer_size},
      {"h_inner_size  = %d\n", r->h_inner_size},  {"h_inner_left  = %d\n", r->h_inner_left},
      {"h_inner_right = %d\n", r->h_inner_right}, {"v_inner_left  = %d\n", r->v_inner_left},
      {"v_inner_right = %d\n", r->v_inner_right},
  };
  for (const auto& l : lines) log_msg(6, l.format, l.value);
}
