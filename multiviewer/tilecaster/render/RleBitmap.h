#pragma once
// Index maps of the overlay planes and the PiP map, their run-length
// streams, and the packing of 20-bit entries three into two words that
// every stream and label bitmap takes on its way to a head's DDR.
//
// A run word holds the index in bits 0..9 and the run length in bits
// 10..19. A value with bit 31 set is an audio meter code and becomes a
// three-word meter run. A stream ends with kRleEndMarker and zero words up
// to a multiple of 1024 words.
#include <cstdint>
#include <string>
#include <vector>

namespace mvrender {

constexpr uint32_t kRleEndMarker = 0x7F4;
constexpr uint32_t kMeterRunIndex = 992;
constexpr int kRunMaxGraphics = 1022;
constexpr int kRunMaxLabels = 960;

struct mv_index_map {
  std::vector<uint32_t> values;  // row by row
  int width = 0;
  int height = 0;
  // Raised by the drawing primitives; sizes the stream's first reservation.
  uint32_t run_estimate = 0;
};

void index_map_init(mv_index_map* map, int width, int height, uint32_t fill);
// Nothing is drawn when the rectangle does not lie inside the map.
void fill_rect(mv_index_map* map, int x, int y, int width, int height, uint32_t value);
// The outline: `line` rows at top and bottom, `line` columns at each side.
void frame_rect(mv_index_map* map, int x, int y, int width, int height, int line, uint32_t value);

uint32_t meter_code(int channel, int level, int hi, int lo);
struct MeterFields {
  int channel, level, hi, lo;
};
MeterFields meter_code_split(uint32_t code);
// The two words after a meter run's run word: the channel, then the level
// and the colour pair.
void meter_run_words(uint32_t code, uint32_t words[2]);

// The stream of a map; every run is emitted, the last one included, so the
// stream always covers the whole raster.
std::vector<uint32_t> getRLEBitmap(const mv_index_map& map, int max_run);
// The source pixels covered by runs of `index`, in order (runs past the end
// of `pixels` copy only what is there).
std::vector<uint32_t> rle_extract(const std::vector<uint32_t>& pixels, const std::vector<uint32_t>& stream,
                                  uint32_t index);
// A = e0 | (e1 & 0x3FF) << 20, B = e1 >> 10 | e2 << 10 per three entries,
// then zeros up to a multiple of 1024 words.
std::vector<uint32_t> pack20(const uint32_t* entries, size_t n);
// The entries back (20 bits each), `n` of them.
std::vector<uint32_t> unpack20(const std::vector<uint32_t>& words, size_t n);

// Resizes to `count` words; 0 leaves the buffer and prints why.
void resize_buffer(std::vector<uint32_t>* buffer, size_t count);
// The local time as "HH:MM:SS.mmm", for diagnostics.
std::string time_of_day_text();

}  // namespace mvrender
