/*
 * Puts a layout's colours, label objects and background into the register blocks and DDR buffers
 * of one head. Register writes go through writeBlock, which picks the head's device and its half
 * of the block pair; bitmaps and streams go through ddr_write_words. The PiP start table is the
 * exception and is addressed directly, because both heads of an FPGA share it. The load functions
 * fill whole tables for a layout, while the small writers change single entries afterwards.
 */
#include "multiviewer/tilecaster/HeadPlanes.h"

#include <syslog.h>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/Tallies.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"

namespace tilecaster {

namespace {

// Head 3 with block 91 ends up at lane 1, FPGA 1, block 102.
int writeBlock(int head, int even_block, int addr, const uint32_t* words, int count) {
  const qsli_dev d = head_device(head, head_block(head, even_block));
  return dev_write_block(&d, addr, words, count);
}

void writeTable(int head, int block, const std::vector<ObjectEntry>& entries, uint32_t ObjectEntry::*field,
                uint32_t fixed495) {
  // The table starts zeroed and goes out in full, so entries past the end of the list clear what a
  // longer, earlier list left there.
  std::vector<uint32_t> table(kObjectEntries, 0);
  for (size_t i = 1; i < entries.size() && i < table.size(); ++i) table[i] = entries[i].*field;
  // Entry 495 takes the fixed word even when the list has an object at that index, so this must
  // come after the loop.
  table[495] = fixed495;
  writeBlock(head, block, 0, table.data(), kObjectEntries);
}

}  // namespace

int head_block(int head, int even_block) { return head % 2 ? even_block + kOddHeadBlockStep : even_block; }

int write_object_words(int head, int first, const std::vector<uint32_t>& words) {
  if (words.empty()) return 0;
  return writeBlock(head, kBlockObjectWords, first, words.data(), static_cast<int>(words.size()));
}

int write_palette_entry(int head, int index, uint32_t argb) {
  // A palette entry is two words wide: entry 5 occupies words 10 and 11.
  uint32_t pair[2];
  mvrender::pair_to_words(argb, argb, pair);
  return writeBlock(head, kBlockPalette, 2 * index, pair, 2);
}

void load_graphics_palette(int head, const mvrender::mv_layout& layout) {
  writeBlock(head, kBlockPalette, kPaletteColourTable, &layout.colours[0][0], 2 * mvrender::kOverlayColours);
  std::vector<uint32_t> borders;
  for (const mvrender::mv_border& b : layout.borders) {
    uint32_t pair[2];
    mvrender::pair_to_words(b.color, b.color, pair);
    borders.insert(borders.end(), pair, pair + 2);
  }
  // Word 2 is palette entry 1, so border i gets entry i + 1 and entry 0 is left alone.
  if (!borders.empty()) writeBlock(head, kBlockPalette, 2, borders.data(), static_cast<int>(borders.size()));
  // A layout is shown with nothing on air: every dot in its off colour, by
  // its role (red or green) under the tally swap setting.
  const bool swapped = tally_swapped(), both = tally_both();
  for (size_t i = 0; i < layout.tally_dots.size(); ++i) {
    const int index = layout.tally_dots[i].overlay_index;
    // Dots are written after the borders, so a dot's colour wins where both use the same entry.
    if (index > 0 && index < kObjectEntries)
      write_palette_entry(head, index, dot_tally_colour(mv_tally_record{}, swapped, both, static_cast<int>(i)));
  }
  const uint32_t control[3] = {layout.graphics_plane_address, 0, kGraphicsControl};
  writeBlock(head, kBlockGraphics, 0, control, 3);
}

void load_object_tables(int head, uint32_t plane_address, const std::vector<ObjectEntry>& entries) {
  writeBlock(head, kBlockLabelPlane, 0, &plane_address, 1);
  writeTable(head, kBlockObjectBackground, entries, &ObjectEntry::background, 0x20010200);
  writeTable(head, kBlockObjectKey, entries, &ObjectEntry::background_key, 0);
  writeTable(head, kBlockObjectChroma, entries, &ObjectEntry::chroma, 0x80200);
  writeTable(head, kBlockObjectTextKey, entries, &ObjectEntry::text_key, 0);
}

void write_label_colours(const mvrender::mv_label& label, int index, int head) {
  const uint32_t key = static_cast<uint32_t>(label.bg_key);
  // Label 0 goes to entry 1, since entry 0 belongs to no object.
  writeBlock(head, kBlockObjectBackground, index + 1, &label.bg_word, 1);
  writeBlock(head, kBlockObjectKey, index + 1, &key, 1);
}

void write_clock_label(int head, const mvrender::mv_label& label, int index) {
  write_label_colours(label, index, head);
  const uint32_t chroma = label.chroma, key = static_cast<uint32_t>(label.key_level);
  writeBlock(head, kBlockObjectChroma, index + 1, &chroma, 1);
  writeBlock(head, kBlockObjectTextKey, index + 1, &key, 1);
}

void upload_glyph_set(mvrender::clock_alphanum& glyphs, int head) {
  if (head < 0 || head >= kHeadCount || glyphs.written[head]) return;
  for (int k = 0; k < 12; ++k) write_words(glyphs.address[k], glyphs.bitmap[k], head);
  glyphs.written[head] = true;
}

// The result counts packed words, not the entries passed in, because ddr_write_words replaces the
// count after packing.
int write_words(uint32_t address, const std::vector<uint32_t>& words, int head) {
  return ddr_write_words(address, words.data(), static_cast<int>(words.size()), head, 1);
}

void write_background(int head, const mvrender::mv_layout& layout) {
  // The stream is sent as it stands; only the PiP map below is packed to 20 bits.
  ddr_write_words(layout.background_address, layout.bkgd_stream.data(), static_cast<int>(layout.bkgd_stream.size()),
                  head, 0);
  write_words(layout.pip_map_address, layout.pip_map, head);
}

void write_pip_registers(int head, const mvrender::mv_layout& layout) {
  const uint32_t regs[4] = {layout.pip_map_address, layout.background_address, 0, 2};
  writeBlock(head, kBlockBackground, 0, regs, 4);
  for (const mvrender::mv_pip& p : layout.pips)
    if (p.display_num >= 0 && p.display_num < 128)
      log_msg(LOG_WARNING, "PIP %d start Addr: 0x%x\n", p.display_num, layout.pip_start[p.display_num]);
  // Going through writeBlock would send an odd head's table to block 93 instead of the shared
  // block 82.
  const qsli_dev d = head_device(head, kBlockPipStart);
  dev_write_block(&d, 0, layout.pip_start, 128);
}

}  // namespace tilecaster
