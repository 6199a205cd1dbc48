/*
 * Computes how each input raster maps onto a target window and writes the result to the scaler
 * registers. For every raster row, programming runs the same chain per direction: geometry first,
 * then a filter chosen from the geometry's step, then both packed into register words and written
 * to each device. The filter design reads two lookup tables shared by the whole process, which
 * must be filled before it or the lookups are called. Tracing depends on the debug switch and mask
 * and does not change results.
 */
#include "multiviewer/tilecaster/render/Scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mvrender {

namespace {

constexpr int64_t kQ17 = 131072;
constexpr int64_t kQ20 = 1048576;

// Every size is 16:9. The text array below runs parallel to this one, so an entry changed here
// must be changed there too.
const ScalerSize kSizes[9] = {{192, 108}, {240, 135}, {320, 180}, {384, 216}, {480, 270},
                              {640, 360}, {720, 405}, {768, 432}, {960, 540}};
const char* const kSizeTexts[9] = {"192x108", "240x135", "320x180", "384x216", "480x270",
                                   "640x360", "720x405", "768x432", "960x540"};

// Both tables hold Q20 values and have one entry beyond their 1024 steps, so interpolation can
// read i + 1 from the last step. The sinc table has 64 steps per unit and reaches 16; the cosine
// table covers a quarter period.
int32_t gSinc[1025];
int32_t gCos[1025];

// Mask bit 2 selects horizontal traces, 4 vertical ones and 1 the notes on early source starts.
bool traceOn(uint32_t bit) { return get_debug_scaler_out() != 0 && (get_debug_scaler_mask() & bit) != 0; }

void traceInt(uint32_t bit, const char* name, int64_t v) {
  if (traceOn(bit)) std::printf("SCALER: %-16s= %10d\n", name, static_cast<int>(v));
}
void traceQ(uint32_t bit, const char* name, int64_t v, int fraction) {
  if (traceOn(bit)) std::printf("SCALER: %-16s= %21.10f\n", name, static_cast<double>(v) / std::ldexp(1.0, fraction));
}

// Floor and ceiling of a Q12 value to an integer (arithmetic shifts).
int64_t floorQ12(int64_t v) { return v >> 12; }
int64_t ceilQ12(int64_t v) { return (v + 4095) >> 12; }

// Weight in Q20 at distance x (Q20) from the filter centre, 0 beyond half the taps. Index 0 is
// rectangular, 1 triangular, 3 the main lobe of a sinc (Lanczos), 4 a raised cosine (Hann); other
// values give a plain cosine. For 4, u = 1 becomes two quarter periods, cosine -1, so the weight
// ends at 0.
int32_t window(int w, int64_t x, int taps) {
  const int64_t h = static_cast<int64_t>(taps) * 524288;  // taps / 2, Q20
  const int64_t ax = std::llabs(x);
  if (ax > h) return 0;
  const int64_t u = (ax << 20) / h;  // |x| / h, Q20
  switch (w) {
    case 0:
      return static_cast<int32_t>(kQ20);
    case 1:
      return static_cast<int32_t>(((h - ax) << 20) / h);
    case 3:
      return sinc_lookup(u);
    case 4:
      return static_cast<int32_t>((cos_lookup(2 * u) + kQ20) >> 1);
    default:
      return cos_lookup(u);
  }
}

void writeWords(const qsli_dev* base, int blk, int addr, const uint32_t* words, int count, int* result) {
  const qsli_dev d{base->lane, base->dev, blk};
  const int r = dev_write_block(&d, addr, words, count);
  // Only the first failure is kept; later writes are still attempted.
  if (r < 0 && *result == 0) *result = r;
}

}  // namespace

// Registers are addressed by position in this table, not by class, so the repeated last row fills
// a slot of its own.
const RasterRow kRasterTable[kRasterRows] = {
    {0, 720, 576}, {1, 720, 480}, {2, 1280, 720}, {3, 1920, 1080}, {3, 1920, 1080}};

ScalerSize scaler_size(int index) { return index >= 0 && index <= 8 ? kSizes[index] : ScalerSize{0, 0}; }
const char* scaler_size_text(int index) { return index >= 0 && index <= 8 ? kSizeTexts[index] : kSizeTexts[4]; }
ScalerSize scaler_size_inset(ScalerSize size, int border) {
  return {size.width - 2 * border, size.height - 2 * border};
}

void scaler_tables_fill() {
  // Entry 0 is set directly because sin(a) / a is 0 / 0 there.
  gSinc[0] = static_cast<int32_t>(kQ20);
  for (int i = 1; i < 1024; ++i) {
    const double a = i * M_PI / 64.0;
    gSinc[i] = static_cast<int32_t>(std::sin(a) / a * kQ20);
  }
  gSinc[1024] = 0;
  for (int i = 0; i < 1024; ++i) gCos[i] = static_cast<int32_t>(std::cos(i * (M_PI / 2) / 1024) * kQ20);
  gCos[1024] = 0;
}

int32_t sinc_lookup(int64_t u) {
  const int64_t au = std::llabs(u);
  // 64 steps per unit leave 14 fraction bits of the Q20 argument for interpolation. An argument of
  // 1.5 lands on entry 96.
  const int64_t i = au >> 14;
  if (i >= 1024) return 0;
  const int64_t f = au & 0x3FFF;
  return static_cast<int32_t>(gSinc[i] + f * (gSinc[i + 1] - gSinc[i]) / 16384);
}

// An argument of 1.0 is a quarter period. Quadrants 1 and 3 read the table backwards, 1 and 2 are
// negated: 1.5 reads entry 512 (0.7071) and returns -0.7071. A mirrored fraction of 0 becomes
// index 1024, which must skip interpolation.
int32_t cos_lookup(int64_t x) {
  x = std::llabs(x);
  const int q = static_cast<int>(x >> 20 & 3);
  int64_t f = x & (kQ20 - 1);
  if (q == 1 || q == 3) f = kQ20 - f;
  const int64_t i = f >> 10, frac = f & 0x3FF;
  int64_t v = i >= 1024 ? gCos[1024] : gCos[i] + frac * (gCos[i + 1] - gCos[i]) / 1024;
  if (q == 1 || q == 2) v = -v;
  return static_cast<int32_t>(v);
}

// Maps target pixel t to source position S * (t + 0.5) + O - 0.5, where d is the source and D the
// target size. Result 2 also covers sizes or steps that are not positive. On any nonzero result
// the geometry stays all zero.
int scaler_geometry(bool horizontal, int d, int D, int64_t zoom, int64_t P, int64_t T, ScalerGeometry* g) {
  const uint32_t bit = horizontal ? 2 : 4;
  *g = {};
  if (d <= 0 || D <= 0) return 2;
  if (traceOn(bit)) std::printf("SCALER: %s\n", horizontal ? "Horizontal" : "Vertical");
  const int64_t half = horizontal ? 0 : kQ17 / 2;
  // S is the source step per target pixel: 1920 onto 480 at zoom 1.0 gives 524288, which is 4.0.
  // With P at one half and T at 0, O comes out as 0, so the two centres coincide.
  int64_t S = static_cast<int64_t>(d) * zoom / D;
  if (S <= 0) return 2;
  int64_t O = static_cast<int64_t>(d) * P - ((static_cast<int64_t>(D) * S * (P + T)) >> 17);
  // The reciprocal of S in Q32, so the target bounds need a multiplication instead of a division.
  const int64_t s = (int64_t{1} << 49) / S;
  const int64_t tgtInitF = (kQ17 - ((O * s) >> 32) - half) >> 5;
  // 131041 is 1.0 in Q17 less 31, which makes the shift to Q12 round up. For 1920 onto 480 this
  // gives exactly 479.0.
  const int64_t tgtLastF = ((((static_cast<int64_t>(d) << 17) - O) * s >> 32) + half - 131041) >> 5;
  int64_t tgtLast = ceilQ12(tgtLastF);
  if (horizontal && (tgtLast & 1) == 0) --tgtLast;
  tgtLast = std::min<int64_t>(tgtLast, D - 1);
  int64_t tgtInit = floorQ12(tgtInitF);
  // Horizontal ranges start on an even pixel and end on an odd one so that they hold whole pixel
  // pairs; the clamps to the picture edges follow the rounding.
  if (horizontal) tgtInit &= ~int64_t{1};
  tgtInit = std::max<int64_t>(tgtInit, 0);
  traceInt(bit, "d", d);
  traceInt(bit, "D", D);
  traceQ(bit, "P", P, 17);
  traceQ(bit, "T", T, 17);
  traceQ(bit, "S", S, 17);
  traceQ(bit, "O", O, 17);
  traceQ(bit, "s", s, 32);
  traceQ(bit, "tgt_init(flt)", tgtInitF, 12);
  traceQ(bit, "tgt_last(flt)", tgtLastF, 12);
  traceInt(bit, "tgt_init", tgtInit);
  traceInt(bit, "tgt_last", tgtLast);
  if (tgtInit >= D) return 1;
  if (tgtLast < 0) return 2;

  // The sum is doubled to keep the half-pixel terms integral, so shifting by 6 both halves it and
  // goes from Q17 to Q12. At step 4.0, target 0 maps to 6144, which is 1.5: the middle of source
  // pixels 0..3.
  const int64_t mapInit = (S * (2 * tgtInit + 1) + 2 * O - kQ17) >> 6;
  const int64_t srcLastF = (S * (2 * tgtLast + 1) + 2 * O - kQ17 + 63) >> 6;
  int64_t srcLast = ceilQ12(srcLastF);
  traceQ(bit, "src_init(flt)", mapInit, 12);
  traceQ(bit, "src_last(flt)", srcLastF, 12);
  traceInt(bit, "src_init(floor)", floorQ12(mapInit));
  traceInt(bit, "src_last(ceil)", srcLast);
  if (horizontal) srcLast |= 1;
  srcLast = std::min<int64_t>(srcLast, d - 1);
  const int64_t srcInit = floorQ12(mapInit);
  if ((horizontal && srcInit <= -3) || (!horizontal && srcInit <= -2)) {
    if (traceOn(1)) std::printf("SCALER: %s src_init = %d\n", horizontal ? "H" : "V", static_cast<int>(srcInit));
  }
  int64_t ram = std::max<int64_t>(srcInit, 0);
  if (horizontal) ram &= ~int64_t{1};

  g->S = S >> 5;
  // O is made relative to src_init_ram, the even and non-negative start, while map_init stays
  // relative to the full source.
  g->O = (O >> 5) - ram * 4096;
  g->tgt_init = static_cast<int>(tgtInit);
  g->tgt_last = static_cast<int>(tgtLast);
  g->src_init = static_cast<int>(srcInit);
  g->src_last = static_cast<int>(srcLast);
  g->src_init_ram = static_cast<int>(ram);
  g->src_init_crop = static_cast<int>(srcInit - ram);
  g->src_last_crop = static_cast<int>(srcLast - ram);
  g->src_size = g->src_last_crop + 1;
  g->tgt_size = static_cast<int>(tgtLast - tgtInit + 1);
  g->map_init = mapInit;
  traceInt(bit, "src_init", g->src_init);
  traceInt(bit, "src_last", g->src_last);
  traceInt(bit, "src_init_ram", g->src_init_ram);
  traceInt(bit, "src_init_crop", g->src_init_crop);
  traceInt(bit, "src_last_crop", g->src_last_crop);
  traceInt(bit, "src_size", g->src_size);
  traceInt(bit, "tgt_size", g->tgt_size);
  if (traceOn(bit))
    std::printf("SCALER: map_init        = %21.10f(%d)\n", static_cast<double>(mapInit) / 4096.0,
                static_cast<int>(mapInit));
  return 0;
}

// The tables must be filled first. At most 32 taps fit the work array, and out needs phases * taps
// entries. With 8 taps, phase 0 samples x from -4 to 3, and phase 16 of 32 samples -3.5 to 3.5.
// Phases before a failing one have already been written.
int design_coefficients(double cutoff, int window_index, int taps, int phases, int32_t* out) {
  const int64_t h = static_cast<int64_t>(taps) * 524288;
  const int64_t cut = static_cast<int64_t>(cutoff * kQ20);
  for (int i = 0; i < phases; ++i) {
    const int64_t phi = static_cast<int64_t>(i) * (kQ20 / phases);
    int64_t raw[32];
    int64_t sum = 0;
    for (int k = 0; k < taps; ++k) {
      const int64_t x = -h + k * kQ20 + phi;
      raw[k] = (static_cast<int64_t>(window(window_index, x, taps)) * sinc_lookup((x * cut) >> 20)) >> 20;
      sum += raw[k];
    }
    if (sum == 0) return 1;
    // Normalises the phase so that its Q15 coefficients add up to 32768, or unity gain.
    const int64_t scale = (int64_t{1} << 40) / sum;
    int32_t* c = out + static_cast<ptrdiff_t>(i) * taps;
    int64_t total = 0;
    for (int k = 0; k < taps; ++k) {
      c[k] = static_cast<int32_t>(((raw[k] * scale) >> 20) >> 5);
      total += c[k];
    }
    int64_t remainder = 32768 - total;
    if (remainder > 64) return 2;
    // Truncation leaves the total slightly off; the difference is spread one unit per tap from tap
    // 0, so a remainder of 3 raises taps 0 to 2.
    for (int k = 0; remainder != 0; k = (k + 1) % taps) {
      const int step = remainder > 0 ? 1 : -1;
      c[k] += step;
      remainder -= step;
    }
  }
  return 0;
}

int scaler_filter(bool horizontal, const ScalerParams& p, const ScalerGeometry& g, ScalerFilter* f) {
  (void)horizontal;
  const int64_t l = g.S;
  // The step in Q12 picks the filter: below 1.0, below 2.0, below 4.0, or more. The limits are
  // applied in this order so that type 3 with a multiplier limit of 1 falls through 2 to 1.
  int type = l < 4096 ? 0 : l < 8192 ? 1 : l <= 16383 ? 2 : 3;
  if (type == 3 && p.max_tap_multiplier < 4) type = 2;
  if (type == 2 && p.max_tap_multiplier < 2) type = 1;
  static const int kMultiplier[4] = {1, 1, 2, 4};
  static const int kCode[4] = {1, 0, 2, 4};
  const int m = kMultiplier[type];
  f->type = type;
  f->type_code = kCode[type];
  // Taps times phases is 256 for every type, exactly the size of coefs.
  f->taps = 8 * m;
  f->phases = 32 / m;
  // Shrinking lowers the cutoff to the reciprocal of the step, so 4.0 gives 0.25, even when the
  // tap limit forced a shorter filter.
  f->cutoff = p.cutoff_scale * std::min(l > 0 ? 4096.0 / static_cast<double>(l) : 0.9999, 0.9999);
  std::fill(std::begin(f->coefs), std::end(f->coefs), 0);
  return design_coefficients(f->cutoff, p.window, f->taps, f->phases, f->coefs);
}

// Negative positions are cut to their field in two's complement, so a src_init of -1 is sent as
// 0xFFF.
void scaler_geometry_words(const ScalerGeometry& g, uint32_t out[4]) {
  out[0] = static_cast<uint32_t>(g.S) & 0x7FFFFF;
  out[1] = static_cast<uint32_t>(g.map_init) & 0xFFFFFF;
  out[2] = static_cast<uint32_t>(g.src_init & 0xFFF) << 12 | static_cast<uint32_t>(g.src_last & 0xFFF);
  out[3] = static_cast<uint32_t>(g.tgt_init & 0xFFF) << 12 | static_cast<uint32_t>(g.tgt_last & 0xFFF);
}

void scaler_coef_words(const ScalerFilter& f, uint32_t out[128]) {
  int32_t ordered[256];
  for (int ph = 0; ph < f.phases; ++ph) {
    const int32_t* in = f.coefs + ph * f.taps;
    int32_t* to = ordered + ph * f.taps;
    for (int t = 0; t < f.taps; ++t) {
      int at = t;
      // Taps are dealt out into groups of eight: with 32 taps, tap 5 goes to slot 9; with 16, to
      // slot 10. Eight taps keep their order.
      if (f.taps == 32) at = (t >> 2) + 8 * (t & 3);
      if (f.taps == 16) at = (t >> 1) + 8 * (t & 1);
      to[at] = in[t];
    }
  }
  for (int j = 0; j < 128; ++j)
    out[j] = (static_cast<uint32_t>(ordered[2 * j]) & 0xFFFF) | (static_cast<uint32_t>(ordered[2 * j + 1]) & 0xFFFF) << 16;
}

int scaler_program(const qsli_dev* devices, int count, int s, int W, int H, bool sd_aspect) {
  scaler_tables_fill();
  int result = 0;
  for (int r = 0; r < kRasterRows; ++r) {
    const RasterRow& row = kRasterTable[r];
    int Wp = W;
    if (row.format_class <= 1) {
      uint32_t offset = 0;
      if (!sd_aspect) {
        // Without sd_aspect, standard-definition input is narrowed to a centred 4:3 window, with
        // the spare width rounded down to a multiple of 4. A 480 x 270 target gives f = 120, width
        // 360 and offset 60.
        const int f = (W - H * 4 / 3) / 4 * 4;
        Wp = W - f;
        offset = static_cast<uint32_t>(f / 2);
      }
      for (int i = 0; i < count; ++i) writeWords(&devices[i], kScalerBlockSize, s + 4, &offset, 1, &result);
    }
    ScalerParams hp{row.width, Wp};
    ScalerParams vp{row.height, H};
    // Scalers 0 and 1 may use up to 32 taps, the others stay at 8.
    hp.max_tap_multiplier = vp.max_tap_multiplier = s <= 1 ? 4 : 1;
    ScalerGeometry hg, vg;
    ScalerFilter hf, vf;
    scaler_geometry(true, hp.d, hp.D, hp.zoom, hp.P, hp.T, &hg);
    scaler_filter(true, hp, hg, &hf);
    scaler_geometry(false, vp.d, vp.D, vp.zoom, vp.P, vp.T, &vg);
    scaler_filter(false, vp, vg, &vf);
    uint32_t hw[4], vw[4], hc[128], vc[128];
    scaler_geometry_words(hg, hw);
    scaler_geometry_words(vg, vw);
    scaler_coef_words(hf, hc);
    scaler_coef_words(vf, vc);
    // Width counts in units of 96 pixels, rounded up, times the lines: 480 x 270 gives 5 * 270 =
    // 1350.
    const uint32_t size = static_cast<uint32_t>((hg.tgt_size + 95) / 96 * vg.tgt_size);
    // Each row takes 16 geometry addresses and 512 coefficient addresses, shared by four scalers.
    // Vertical geometry starts at 80, after five rows, and horizontal coefficients at 256, clear
    // of both geometry areas. Row 2, scaler 1 uses 36, 116 and 1408 in the geometry block and 1152
    // in the vertical one.
    const int geometry = (r & 7) << 4 | (s & 3) << 2;
    const int coefs = (r & 7) << 9 | (s & 3) << 7;
    for (int i = 0; i < count; ++i) {
      writeWords(&devices[i], kScalerBlockGeometry, geometry, hw, 4, &result);
      writeWords(&devices[i], kScalerBlockGeometry, geometry + 80, vw, 4, &result);
      writeWords(&devices[i], kScalerBlockGeometry, coefs + 256, hc, 128, &result);
      writeWords(&devices[i], kScalerBlockVCoef, coefs, vc, 128, &result);
      writeWords(&devices[i], kScalerBlockSize, s, &size, 1, &result);
    }
  }
  return result;
}

int scaler_block_reset(const qsli_dev* device) {
  // Only lane and device are taken from the caller; its block number is replaced.
  const qsli_dev d{device->lane, device->dev, kScalerBlockReset};
  return dev_write_reg(&d, 0, 0);
}

}  // namespace mvrender
