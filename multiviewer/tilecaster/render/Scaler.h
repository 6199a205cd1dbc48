#pragma once
// The FPGAs' polyphase scalers: the geometry (steps, start and end
// positions) and windowed-sinc coefficients for each scaler and input
// raster, computed in fixed point and written into register blocks 62-64.
//
// Fixed point: Q17 for steps and offsets while computing, Q12 for what the
// FPGA reads, Q20 for filter arithmetic, Q15 for coefficients.
#include <cstdint>

#include "multiviewer/cardlib/DevAccess.h"

namespace mvrender {

struct ScalerSize {
  int width, height;
};
// Settings 0..8; any other gives 0 x 0 (and the text "480x270").
ScalerSize scaler_size(int index);
const char* scaler_size_text(int index);
// Less 2 * border on each side.
ScalerSize scaler_size_inset(ScalerSize size, int border);

// The input rasters every scaler is programmed for: {class, width, height};
// classes 0 and 1 are standard definition.
struct RasterRow {
  int format_class, width, height;
};
constexpr int kRasterRows = 5;
extern const RasterRow kRasterTable[kRasterRows];

constexpr int kScalerBlockSize = 62;
constexpr int kScalerBlockGeometry = 63;
constexpr int kScalerBlockVCoef = 64;
constexpr int kScalerBlockReset = 80;

struct ScalerGeometry {
  int64_t S;  // Q12 once computed
  int64_t O;  // Q12 once computed, less src_init_ram
  int tgt_init, tgt_last, src_init, src_last;
  int src_init_ram, src_init_crop, src_last_crop, src_size, tgt_size;
  int64_t map_init;  // Q12
};

struct ScalerParams {
  int d, D;
  int64_t zoom = 131072, P = 65536, T = 0;  // Q17
  double cutoff_scale = 1.0;
  int window = 3;
  int max_tap_multiplier = 4;
};

struct ScalerFilter {
  int type;       // 0..3
  int type_code;  // for the hardware: 1, 0, 2, 4
  int taps, phases;
  double cutoff;
  int32_t coefs[256];
};

// 0, or 1 when tgt_init >= D, 2 when tgt_last < 0.
int scaler_geometry(bool horizontal, int d, int D, int64_t zoom, int64_t P, int64_t T, ScalerGeometry* g);
int scaler_filter(bool horizontal, const ScalerParams& params, const ScalerGeometry& g, ScalerFilter* f);
// 0; 1 when a phase sums to 0; 2 when a phase's rounding remainder is above 64.
int design_coefficients(double cutoff, int window, int taps, int phases, int32_t* out);
// The tables design_coefficients reads; scaler_program fills them itself.
void scaler_tables_fill();
int32_t sinc_lookup(int64_t u);  // u Q20
int32_t cos_lookup(int64_t x);   // x Q20, period 4.0

// The four geometry words of a direction.
void scaler_geometry_words(const ScalerGeometry& g, uint32_t out[4]);
// Coefficients rearranged for the hardware's tap order, two per word.
void scaler_coef_words(const ScalerFilter& f, uint32_t out[128]);

// Programs scaler s (0..3) of each device for a target of W x H, for every
// raster row. `devices` give lane and device; the blocks are set here.
// 0, or the first failing transfer's negative result.
int scaler_program(const qsli_dev* devices, int count, int s, int W, int H, bool sd_aspect);
int scaler_block_reset(const qsli_dev* device);

}  // namespace mvrender
