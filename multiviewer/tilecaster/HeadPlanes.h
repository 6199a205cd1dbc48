#pragma once
// The register tables and DDR buffers of a head's overlay planes and
// background: the palette and graphics control, the label plane's object
// tables and display words, the PiP map and background stream with the PiP
// start-address table, and the clock glyph sets. Even heads use the first
// block of each pair, odd heads the block 11 above it; block 82 serves both
// heads of an FPGA. DDR addresses here are word addresses.
#include <cstdint>
#include <vector>

#include "multiviewer/tilecaster/render/Layout.h"
#include "multiviewer/tilecaster/render/TextRender.h"

namespace tilecaster {

constexpr int kBlockPipStart = 82;
constexpr int kBlockBackground = 83;
constexpr int kBlockLabelPlane = 84;
constexpr int kBlockObjectWords = 85;
constexpr int kBlockObjectBackground = 86;
constexpr int kBlockObjectKey = 87;
constexpr int kBlockObjectChroma = 88;
constexpr int kBlockObjectTextKey = 89;
constexpr int kBlockGraphics = 90;
constexpr int kBlockPalette = 91;
constexpr int kBlockMeterLevels = 92;
constexpr int kOddHeadBlockStep = 11;
constexpr int kObjectEntries = 1024;
constexpr int kPaletteColourTable = 1984;
constexpr uint32_t kGraphicsControl = 0x8043006;

// The block of a pair (the first number) for this head.
int head_block(int head, int even_block);

// Objects of the label plane, by index: the four table words and the
// display word. Index 0 is never written from an object.
struct ObjectEntry {
  uint32_t background = 0, background_key = 0, chroma = 0, text_key = 0;
  uint32_t display = 0;
  bool used = false;
};

int write_object_words(int head, int first, const std::vector<uint32_t>& words);
int write_palette_entry(int head, int index, uint32_t argb);
// The overlay colour table, the border colours, the tally dots' off colours
// and the graphics control registers.
void load_graphics_palette(int head, const mvrender::mv_layout& layout);
void load_object_tables(int head, uint32_t plane_address, const std::vector<ObjectEntry>& entries);
void write_label_colours(const mvrender::mv_label& label, int index, int head);
void write_clock_label(int head, const mvrender::mv_label& label, int index);
// Writes the set's twelve bitmaps into the head's DDR once per head.
void upload_glyph_set(mvrender::clock_alphanum& glyphs, int head);
// Packed 20-bit entries at a DDR word address.
int write_words(uint32_t address, const std::vector<uint32_t>& words, int head);
void write_background(int head, const mvrender::mv_layout& layout);
void write_pip_registers(int head, const mvrender::mv_layout& layout);

}  // namespace tilecaster
