/*
 * Takes a layout file to the picture on a head and tries again when that picture cannot be
 * written. The file is checked against the applied scalers, parsed and completed, given DDR
 * addresses and held as the head's pending layout. Activation moves it to active and draws it
 * while the output is off. Drawing watches the device failure count, so one failed write ends it
 * and starts a redraw from the file. The head records and the segment table are shared state, and
 * each placement starts the table's segments afresh.
 */
#include "multiviewer/tilecaster/LayoutActivation.h"

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/HeadPlanes.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"
#include "multiviewer/tilecaster/Tallies.h"
#include "multiviewer/tilecaster/render/Background.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/LayoutProcessor.h"
#include "multiviewer/tilecaster/render/OverlayPlanes.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "multiviewer/tilecaster/render/Scaler.h"

namespace tilecaster {

namespace {

using mvrender::mv_layout;

constexpr uint32_t kPipSegmentStart = 0x180000;
// The display number whose start address place_layout fills in even when no PiP of the layout
// carries it.
constexpr int kScalerCPip = 124;
constexpr int kLineWords = 1024;
constexpr int kMaxRasterWidth = 3840;
constexpr int kMaxRasterHeight = 2160;

// The layout's text by name or number.
bool readLayout(const std::string& name, int number, std::string* text, std::string* error) {
  std::string file = name;
  // A name wins over the number, which is looked up only for an empty name. An unknown number
  // returns false with *error untouched, so the caller has no reason text in that case.
  if (file.empty()) {
    const std::string* indexed = layout_file_name(mvc().layouts, number);
    if (!indexed) return false;
    file = *indexed;
  }
  return layout_read(file, text, error);
}

// The values are matched to PlaneSettings by position, so their order must follow its members. The
// first three come from the applied settings, while the label alpha is read from the global record
// itself.
mvrender::PlaneSettings planeSettings() {
  const mv_globals& g = mvc().mvg;
  return {g.applied.border_overlap, g.applied.border_width, g.applied.aud_meter_std, g.label_bkgd_alpha};
}

// Bytes a buffer of `entries` takes once written: whole lines of 1024 words,
// packed three entries into two words or as they are.
uint64_t writtenBytes(uint64_t entries, bool packed) {
  // The + 2 rounds the packing up and the next step rounds up to a whole line. 1000 packed entries
  // make 2002 / 3 = 667 words, hence one line of 1024 words or 4096 bytes; unpacked they also take
  // 4096. Zero entries take no bytes.
  const uint64_t words = packed ? (entries * 2 + 2) / 3 : entries;
  return (words + kLineWords - 1) / kLineWords * kLineWords * 4;
}

// Each row holds its visible width plus its padding. Negative sizes count as zero, and the product
// is formed in 64 bits so that large sizes reach the segment check without wrapping at 32 bits.
uint64_t labelEntries(int width, int padding, int height) {
  return (static_cast<uint64_t>(std::max(width, 0)) + static_cast<uint64_t>(std::max(padding, 0))) *
         static_cast<uint64_t>(std::max(height, 0));
}

// A bounded bump allocation in the shared segment table; false when it
// would leave its segment.
bool segAlloc(uint64_t bytes, int segment, uint32_t* word_address) {
  const mvrender::ddr_segment_entry& e = mvrender::ddr_segment_table()[segment];
  // The sum is 64-bit because bytes is, so an oversized request is refused here before it is
  // narrowed to 32 bits for the allocator. *word_address stays unchanged on refusal.
  if (e.used + bytes > mvrender::kDdrSegmentSize) return false;
  *word_address = mvrender::ddr_seg_alloc(static_cast<uint32_t>(bytes), segment) / 4;
  return true;
}

// Numbers the 160 replay glyphs: 0 to 59 are two digits with a colon, 60 to 159 are the plain
// numbers 00 to 99. So 7 gives "07:" and 67 gives "07". The index is also the position in
// vexlor_glyphs, so place_layout's count of 160 and this split must change together.
std::string twoDigitText(int k) {
  char text[16];
  if (k < 60) {
    std::snprintf(text, sizeof text, "%02d:", k);
  } else {
    std::snprintf(text, sizeof text, "%02d", k - 60);
  }
  return text;
}

// The format must take the head as %d first and the value as %s second, and must bring its own
// newline to end the hub line.
void sendHub(const char* format, int head, const std::string& value) {
  char line[512];
  std::snprintf(line, sizeof line, format, head, value.c_str());
  hub_send(line);
}

// Whether every head write since a drawing began has landed.
class Landed {
 public:
  // The count is taken at construction and carries no head number, so a Landed must be created
  // before the first write it is to judge. Once a failure is counted, it stays false for the rest
  // of that drawing.
  Landed() : failures_(dev_failure_count()) {}
  bool operator()() const { return dev_failure_count() == failures_; }

 private:
  uint64_t failures_;
};

// Draws the text boxes' rows and replay glyphs and writes them; their
// display words go to the rows and glyph tables.
void writeBoxes(int head, mv_layout& L, const Landed& landed) {
  // Rows start hidden because a new drawing has no text for them yet; writeLabels points their
  // object entries at the blank buffer.
  for (mvrender::mv_text_box& box : L.captions)
    for (mvrender::mv_box_row& row : box.rows) row.hidden = 1;
  for (size_t b = 0; b < L.vexlors.size(); ++b) {
    mvrender::mv_text_box& box = L.vexlors[b];
    for (mvrender::mv_box_row& row : box.rows) row.hidden = 1;
    const int cell = mvrender::replay_cell_width(box), height = mvrender::box_row_height(box);
    std::vector<uint32_t>& glyphs = L.vexlor_glyphs[b];
    // The addresses were filled in by place_layout, 160 for each box, and the bitmap must have the
    // cell width, padding and height used there or it would not fit its buffer. The loop stops at
    // the first write that fails.
    for (int k = 0; k < 160 && landed(); ++k) {
      mvrender::mv_row_bitmap bitmap;
      mvrender::row_bitmap_init(&bitmap, cell, mvrender::row_padding(cell), height);
      mvrender::render_row_text(&bitmap, box.font, box.font_size, box.color, twoDigitText(k));
      write_words(glyphs[static_cast<size_t>(k)], bitmap.words, head);
    }
  }
}

// The colour's upper three bytes go to chroma_word and its lowest byte, times 4, becomes the text
// key, so 255 gives 1020. The background key is scaled in integer steps: an alpha of 255 gives
// 224400 / 256 = 876, then 876 * 117 / 100 = 1024. Reordering the divisions changes the result.
ObjectEntry boxEntry(const mvrender::mv_text_box& box, uint32_t display) {
  ObjectEntry e;
  e.background = mvrender::colour_word(box.background >> 8);
  e.background_key = static_cast<uint32_t>(((mvc().mvg.label_bkgd_alpha * 880) / 256) * 117 / 100);
  e.chroma = mvrender::chroma_word(static_cast<int>(box.color >> 24), static_cast<int>(box.color >> 16 & 0xFF),
                                   static_cast<int>(box.color >> 8 & 0xFF));
  e.text_key = 4 * (box.color & 0xFF);
  e.display = display;
  e.used = true;
  return e;
}

void putEntry(std::vector<ObjectEntry>& entries, uint32_t index, const ObjectEntry& e) {
  // Index 0 and indexes from kNoObject up stand for no object and are dropped, so callers may pass
  // a row address of 0. The table grows as needed, gaps hold default entries, and a second entry
  // for the same index replaces the first.
  if (index == 0 || index >= mvrender::kNoObject) return;
  if (entries.size() <= index) entries.resize(index + 1);
  entries[index] = e;
}

// The empty bitmap of a label's size.
std::vector<uint32_t> blankLabel(const mvrender::mv_label& label) {
  std::vector<uint32_t> words;
  // Width and padding are clamped because a negative value turned into size_t would ask for an
  // enormous insert. A height of zero or less yields no rows. Padding words are 0, not the empty
  // pixel.
  const int width = std::max(label.width, 0), padding = std::max(label.padding, 0);
  for (int y = 0; y < label.height; ++y) {
    words.insert(words.end(), static_cast<size_t>(width), mvrender::kEmptyLabelPixel);
    words.insert(words.end(), static_cast<size_t>(padding), 0u);
  }
  return words;
}

// Step 8 of an activation: label plane, label bitmaps, descriptors, blank.
// Stops once a write did not land.
void writeLabels(int head, mv_layout& L, const Landed& landed) {
  mvl_head& h = mvc().mvl[head];
  const int alpha = mvc().mvg.label_bkgd_alpha;
  write_words(L.label_plane_address, L.label_plane, head);
  // Slot 0 is kept free since index 0 means no object; label i therefore becomes object i + 1.
  std::vector<ObjectEntry> entries(1);
  for (size_t i = 0; i < L.labels.size() && landed(); ++i) {
    mvrender::mv_label& label = L.labels[i];
    ObjectEntry e;
    // Labels with a char_index above 0 have no bitmap of their own: they display from a glyph set,
    // and place_layout reserves nothing for them. The others are rendered here into the address
    // they were given.
    if (label.char_index > 0) {
      mvrender::refresh_label_colours(&label, alpha);
      write_clock_label(head, label, static_cast<int>(i));
      if (label.glyphs) e.display = label.glyphs->address[0];
    } else {
      try {
        const std::vector<uint32_t> words = mvrender::make_label_bitmap(&label, h.name, alpha);
        write_words(label.ddr_address, words, head);
      } catch (const std::exception& error) {
        // Blank, not whatever an earlier layout left at its address.
        write_words(label.ddr_address, blankLabel(label), head);
        report_label_failure(head, label, static_cast<int>(i), "Error creating label", error.what());
      }
      e.display = label.ddr_address;
    }
    e.background = label.bg_word;
    e.background_key = static_cast<uint32_t>(label.bg_key);
    e.chroma = label.chroma;
    e.text_key = static_cast<uint32_t>(label.key_level);
    e.used = true;
    putEntry(entries, static_cast<uint32_t>(i + 1), e);
  }
  if (!landed()) return;
  writeBoxes(head, L, landed);
  if (!landed()) return;
  // Box rows and replay cells are entered after the labels and show the blank buffer at first.
  // Where an index is met twice, the later entry stands.
  for (const mvrender::mv_text_box& box : L.captions)
    for (const mvrender::mv_box_row& row : box.rows) putEntry(entries, row.address, boxEntry(box, L.blank_address));
  for (size_t b = 0; b < L.vexlors.size(); ++b) {
    for (const mvrender::mv_box_row& row : L.vexlors[b].rows)
      if (row.address) putEntry(entries, row.address, boxEntry(L.vexlors[b], L.blank_address));
    for (const uint16_t cell : L.vexlor_cells[b]) putEntry(entries, cell, boxEntry(L.vexlors[b], L.blank_address));
  }
  // The display words are sent from object 1 on, so slot 0 is left out and position n of this list
  // belongs to object n + 1.
  std::vector<uint32_t> display;
  for (size_t i = 1; i < entries.size(); ++i) display.push_back(entries[i].display);
  write_object_words(head, 1, display);
  if (landed()) load_object_tables(head, L.label_plane_address, entries);
  // The blank buffer is as large as the largest row or glyph, so every box entry can point at the
  // same one. It is filled before drawLayout switches the output on.
  if (landed()) write_words(L.blank_address, std::vector<uint32_t>(L.blank_words, mvrender::kEmptyLabelPixel), head);
  if (landed()) clock_labels_blank(mvc().clocks, head);
}

// Steps 4 to 12 of an activation: the head's output off, the layout placed
// and written, the output on with its layers. False as soon as a write did
// not land (after the link's own retries): the output then stays off, so
// the head shows no half-written picture.
bool drawLayout(int head, mv_layout& L) {
  // Created before the output is switched off, so that a failure of that very write also counts.
  const Landed landed;
  set_head_output(head, 0);
  // The layout was placed when it was built; placing it again keeps the
  // segment table as this head's last draw left it.
  place_layout(&L);
  if (landed() && L.background_ready) {
    write_background(head, L);
    if (landed()) write_pip_registers(head, L);
  }
  clock_labels_activate(mvc().clocks, head);
  if (landed() && L.label_ready && !L.label_plane.empty()) writeLabels(head, L, landed);
  if (landed() && L.overlay_ready && !L.graphics_plane.empty()) {
    write_words(L.graphics_plane_address, L.graphics_plane, head);
    if (landed()) load_graphics_palette(head, L);
  }
  // The buffers are freed whether or not they were written, so the active layout cannot be drawn
  // again from memory and redraw_head rebuilds it from the file. It also means a drawn layout must
  // not be placed again: its empty buffers would take no space and the addresses after them would
  // move.
  for (std::vector<uint32_t>* buffer : {&L.bkgd_stream, &L.pip_map, &L.graphics_plane, &L.label_plane}) {
    buffer->clear();
    buffer->shrink_to_fit();
  }
  // Scaler C takes its size from the layout, not from the applied A and B sizes, and is left alone
  // when either dimension is zero. With border overlap 1 the size is first reduced by the border
  // width.
  if (landed() && L.scalerC_width > 0 && L.scalerC_height > 0) {
    const mv_apply_settings& a = mvc().mvg.applied;
    mvrender::ScalerSize size{L.scalerC_width, L.scalerC_height};
    if (a.border_overlap == 1) size = mvrender::scaler_size_inset(size, a.border_width);
    const qsli_dev d = head_device(head, 0);
    mvrender::scaler_program(&d, 1, 2, size.width, size.height, a.sd_aspect != 0);
  }
  if (!landed()) return false;
  set_head_output(head, head_output_word(L.background_ready, L.label_ready, L.overlay_ready));
  // Checked once more because switching the output on is itself a write that may fail.
  return landed();
}

// A layout's text by name, parsed; none (logged) when it cannot be read.
CJSONPtr readLayoutJson(const std::string& name) {
  std::string text, error;
  if (!layout_read(name, &text, &error)) {
    log_msg(LOG_ERR, "Layout %s cannot be read: %s\n", log_text(name).c_str(), log_text(error).c_str());
    return CJSONPtr();
  }
  CJSONPtr root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root) log_msg(LOG_ERR, "Layout %s is not JSON\n", log_text(name).c_str());
  return root;
}

}  // namespace

// Has to run after the new layout is built and before it is drawn, since the label bitmaps are
// made during drawing. A layout without a uid carries nothing over, even to another without one.
void keep_source_labels(const mv_layout& shown, mv_layout* next) {
  if (shown.layout_uid.empty() || shown.layout_uid != next->layout_uid) return;
  for (mvrender::mv_label& label : next->labels) {
    if (label.type != 3 && label.type != 4) continue;
    for (const mvrender::mv_label& old : shown.labels) {
      // The first match is taken; a label without a match keeps the text from its file.
      if (old.uid != label.uid || old.group != label.group || old.type != label.type) continue;
      label.text = old.text;
      label.follow = old.follow;
      break;
    }
  }
}

namespace {

// One line naming the layout and why it cannot be used; `result` passed on.
int refused(const std::string& name, int result, const std::string& why) {
  // The reason is logged as it is given, so callers pass text from a layout file through log_text
  // before putting it in.
  log_msg(LOG_ERR, "Layout %s refused: %s\n", log_text(name.empty() ? "(text)" : name).c_str(), why.c_str());
  return result;
}

int verifyText(const std::string& name, const std::string& text) {
  CJSONPtr root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root) return refused(name, -2, text.empty() ? "the file is empty" : "layout JSON not available");
  const cJSON* pip = cJSON_GetObjectItemCaseSensitive(root.get(), "pip");
  if (!pip) return refused(name, -3, "layout JSON not available (missing pip Array)");
  if (!cJSON_IsArray(pip)) return refused(name, -3, "layout JSON not available (pip is not an Array)");
  // A layout without PiPs is usable with any applied scalers; its scaler members are not even
  // required.
  if (cJSON_GetArraySize(pip) == 0) return 1;
  const cJSON* members[4];
  const char* names[4] = {"scalerAUsed", "scalerBUsed", "scalerA", "scalerB"};
  for (int i = 0; i < 4; ++i) {
    members[i] = cJSON_GetObjectItemCaseSensitive(root.get(), names[i]);
    if (!members[i]) return refused(name, -3, std::string("layout JSON not available (missing ") + names[i] + ")");
  }
  // A member that is not a string counts as empty text, which no PiP size can equal.
  auto textOf = [](const cJSON* item) { return std::string(cJSON_IsString(item) ? item->valuestring : ""); };
  const std::string layoutA = textOf(members[2]), layoutB = textOf(members[3]);
  const cJSON* scalerC = cJSON_GetObjectItemCaseSensitive(root.get(), "scalerC");
  const cJSON* p = nullptr;
  cJSON_ArrayForEach(p, pip) {
    const cJSON* w = cJSON_GetObjectItemCaseSensitive(p, "width");
    const cJSON* hgt = cJSON_GetObjectItemCaseSensitive(p, "height");
    // A PiP lacking either dimension is skipped, but one that is present and not a number counts
    // as 0. A width of "960" in quotes with a height of 540 becomes 0x540 and normally ends in -4.
    if (!w || !hgt) continue;
    char size[48];
    std::snprintf(size, sizeof size, "%dx%d", cJSON_IsNumber(w) ? w->valueint : 0,
                  cJSON_IsNumber(hgt) ? hgt->valueint : 0);
    // Sizes are compared as text, so the file must spell them exactly as "960x540". Scaler C is
    // accepted here without being compared to any applied setting.
    if (size != layoutA && size != layoutB && !(scalerC && size == textOf(scalerC))) {
      return refused(name, -4,
                     std::string("a PiP of ") + size + " is none of its scalers (" + log_text(layoutA, 16) + ", " +
                         log_text(layoutB, 16) + (scalerC ? ", " + log_text(textOf(scalerC), 16) : "") +
                         "); its width and height must be numbers");
    }
  }
  const std::string A = mvrender::scaler_size_text(mvc().mvg.applied.scaler_a);
  const std::string B = mvrender::scaler_size_text(mvc().mvg.applied.scaler_b);
  // Only a JSON true marks a scaler as used; a number 1 or the text "true" counts as unused.
  const bool usedA = cJSON_IsTrue(members[0]), usedB = cJSON_IsTrue(members[1]);
  int result = 0;
  if (usedA && usedB) {
    // With applied A 1280x720 and B 640x360, a file asking for A 640x360 and B 1280x720 gives 2.
    // When both are used the straight match is tried first, so two equal sizes give 1. With one
    // scaler used the exchange is tried first.
    result = A == layoutA && B == layoutB ? 1 : B == layoutA && A == layoutB ? 2 : 0;
  } else if (usedA) {
    result = B == layoutA ? 2 : A == layoutA ? 1 : 0;
  } else if (usedB) {
    result = A == layoutB ? 2 : B == layoutB ? 1 : 0;
  } else {
    // With neither scaler in use, only a layout of a single PiP passes.
    result = cJSON_GetArraySize(pip) == 1 ? 1 : 0;
  }
  if (result == 0) {
    refused(name, 0,
            "failed the layout: it wants scalers " + log_text(layoutA, 16) + " and " + log_text(layoutB, 16) +
                ", the applied ones are " + A + " and " + B);
  }
  return result;
}

}  // namespace

// Empty text is -1 here, while an empty file read by verify_layout_state is -2.
int verify_layout_text(const std::string& text) {
  if (text.empty()) {
    log_msg(LOG_ERR, " %s - layout not available\n", "verify_layout_state");
    return -1;
  }
  return verifyText("", text);
}

int verify_layout_state(const std::string& name, int number) {
  std::string file = name;
  if (file.empty()) {
    const std::string* indexed = layout_file_name(mvc().layouts, number);
    if (!indexed) {
      log_msg(LOG_ERR, "Layout number %d: layout not available\n", number);
      return -1;
    }
    file = *indexed;
  }
  std::string text, error;
  if (!layout_read(file, &text, &error)) {
    std::printf("Error loading layout: %s\n", log_text(error).c_str());
    log_msg(LOG_ERR, "Layout %s: layout not available\n", log_text(file).c_str());
    return -1;
  }
  // A file that is there but empty is no layout to show: refused like any
  // other that cannot be used, never taken for a missing one.
  return verifyText(file, text);
}

namespace {

// Parses and completes a layout for `head`; none when it cannot be shown,
// with one line naming `name` and why. Changes nothing of the head.
std::unique_ptr<mv_layout> buildLayout(int head, const cJSON* root, const std::string& name) {
  static uint64_t builtLayouts = 0;
  auto layout = std::make_unique<mv_layout>();
  // The serial gives each build its own number, starting at 1, also for builds that are refused
  // later.
  layout->serial = ++builtLayouts;
  // Grey, opaque defaults are set before processing, which works on the same layout and can
  // replace them.
  layout->background = 0x808080FF;
  layout->bg_red = layout->bg_green = layout->bg_blue = 128;
  layout->bg_alpha = 255;
  layout->background_ready = false;
  mvrender::ClockHooks hooks = clock_hooks(mvc().clocks);
  hooks.upload = [](int target, mvrender::clock_alphanum& glyphs) { upload_glyph_set(glyphs, target); };
  const std::string shown = log_text(name.empty() ? layout->layout_uid : name);
  bool ok = mvrender::mv_cfg_process(layout.get(), head, root, hooks) == 0;
  if (!ok) log_msg(3, "Layout %s refused for head %d: it cannot be processed\n", shown.c_str(), head);
  // No head shows more than a UHD raster; a larger one is not drawn.
  if (ok && (layout->width <= 0 || layout->height <= 0 || layout->width > kMaxRasterWidth ||
             layout->height > kMaxRasterHeight)) {
    log_msg(3, "Invalid layout for head %d: layout %s has a raster of %dx%d (its width and height must be numbers "
            "up to %dx%d)\n", head, shown.c_str(), layout->width, layout->height, kMaxRasterWidth, kMaxRasterHeight);
    ok = false;
  }
  if (ok) {
    const mvrender::PlaneSettings settings = planeSettings();
    mvrender::assign_meter_channels(layout.get(), head, get_frame_type(), mvc().slots);
    // A background or plane that cannot be built does not refuse the layout. It only clears its
    // flag, and drawLayout then skips that part and leaves it out of the output word.
    layout->background_ready = mvrender::retrieve_bkgd_info(layout.get(), applied_border_inset(mvc().mvg)) == 0;
    layout->label_ready = mvrender::build_label_plane(layout.get(), settings) == 0;
    layout->overlay_ready = mvrender::build_graphics_plane(layout.get(), settings) == 0;
    // A ready overlay switches the label layer on as well, even if the label plane failed;
    // drawLayout still writes labels only when that plane has content.
    if (layout->overlay_ready) layout->label_ready = true;
    // Must follow the plane building, because the space reserved is computed from the sizes of the
    // finished buffers.
    if (!place_layout(layout.get())) {
      log_msg(3, "Layout %s refused for head %d: it does not fit the head's DDR segments\n", shown.c_str(), head);
      ok = false;
    }
  }
  if (!ok) return nullptr;
  return layout;
}

}  // namespace

std::unique_ptr<mv_layout> build_head_layout(int head, const cJSON* root, const std::string& name) {
  mvl_head& h = mvc().mvl[head];
  // The flag marks the head as busy for testAndActivateLayout, redraw_heads and
  // reactivate_layouts, and it is cleared below on failure too. redraw_head calls buildLayout
  // directly and so leaves these flags alone and sends no wip line. The head must be in range, as
  // it is not checked here.
  h.processing = 1;
  h.invalid = 0;
  h.retry_on_apply = false;
  std::unique_ptr<mv_layout> layout = buildLayout(head, root, name);
  h.processing = 0;
  char line[64];
  std::snprintf(line, sizeof line, "head%d.wip=0\n", head);
  hub_send(line);
  return layout;
}

bool place_layout(mv_layout* layout) {
  mv_layout& L = *layout;
  mvrender::ddr_segment_entry* table = mvrender::ddr_segment_table();
  // The three segments are started afresh, so the same layout gets the same addresses on each call
  // as long as its sizes are unchanged. After the first refusal no more is allocated, but
  // addresses already handed out remain, so a layout that returns false has to be discarded, as
  // buildLayout does.
  table[0].used = kPipSegmentStart;
  table[2].used = 0;
  table[4].used = 0;
  std::fill(std::begin(L.pip_start), std::end(L.pip_start), 0u);
  bool ok = true;
  bool have124 = false;
  for (const mvrender::mv_pip& p : L.pips) {
    uint32_t word = 0;
    ok = ok && segAlloc(labelEntries(p.width, p.padding, p.height) * 4, 0, &word);
    // PiP starts are counted in units of 16384 bytes: an offset of 0x180000 is 96 units. A PiP of
    // 960 by 540 with padding 64 takes 1024 * 540 * 4 = 2211840 bytes, which is 135 units. Display
    // numbers outside 0 to 127 get space but no start entry, and a repeated number keeps the last
    // start.
    if (p.display_num >= 0 && p.display_num < 128) L.pip_start[p.display_num] = word * 4 / 16384;
    have124 = have124 || p.display_num == kScalerCPip;
  }
  // Without such a PiP the start is set to the end of the PiPs, and no space is reserved for it.
  if (!have124) L.pip_start[kScalerCPip] = (table[0].base + table[0].used) / 16384;
  ok = ok && segAlloc(writtenBytes(L.bkgd_stream.size(), false), 0, &L.background_address);
  ok = ok && segAlloc(writtenBytes(L.pip_map.size(), true), 0, &L.pip_map_address);
  ok = ok && segAlloc(writtenBytes(L.graphics_plane.size(), true), 4, &L.graphics_plane_address);
  ok = ok && segAlloc(writtenBytes(L.label_plane.size(), true), 2, &L.label_plane_address);
  for (mvrender::mv_label& l : L.labels) {
    if (l.char_index > 0) continue;
    ok = ok && segAlloc(writtenBytes(labelEntries(l.width, l.padding, l.height), true), 2, &l.ddr_address);
  }
  uint64_t largest = 0;
  // Each row gets a buffer of its own, and the largest size seen is remembered for the one blank
  // buffer they share.
  auto placeBox = [&](mvrender::mv_text_box& box) {
    const uint64_t entries = labelEntries(box.width, mvrender::row_padding(box.width), mvrender::box_row_height(box));
    largest = std::max(largest, entries);
    for (size_t r = 0; r < box.rows.size() && ok; ++r) {
      ok = segAlloc(writtenBytes(entries, true), 2, &box.rows[r].display);
    }
  };
  for (mvrender::mv_text_box& box : L.captions) placeBox(box);
  // Resetting the lists keeps a second placement from appending another 160 addresses to each box.
  L.vexlor_glyphs.assign(L.vexlors.size(), {});
  for (size_t b = 0; b < L.vexlors.size() && ok; ++b) {
    placeBox(L.vexlors[b]);
    const int cell = mvrender::replay_cell_width(L.vexlors[b]);
    const uint64_t entries = labelEntries(cell, mvrender::row_padding(cell), mvrender::box_row_height(L.vexlors[b]));
    largest = std::max(largest, entries);
    for (int k = 0; k < 160 && ok; ++k) {
      uint32_t word = 0;
      ok = segAlloc(writtenBytes(entries, true), 2, &word);
      L.vexlor_glyphs[b].push_back(word);
    }
  }
  // Without any text box this is zero and the blank buffer takes no space.
  L.blank_words = static_cast<size_t>(largest);
  ok = ok && segAlloc(writtenBytes(largest, true), 2, &L.blank_address);
  return ok;
}

std::unique_ptr<mv_layout> mv_ctrl_set_layout(int head, const std::string& name, int number) {
  if (head < 0 || head >= kHeadCount) return nullptr;
  mvl_head& h = mvc().mvl[head];
  if (mvc().bus.state < 2) {
    log_msg(LOG_INFO, "%s - line %d: - %s not sent\n", "LayoutActivation.cpp", __LINE__, "mv_ctrl_set_layout");
    return nullptr;
  }
  std::string file = name;
  // This name is for messages and the build only; readLayout does its own lookup from the name or
  // number.
  if (file.empty()) {
    const std::string* indexed = layout_file_name(mvc().layouts, number);
    file = indexed ? *indexed : "number " + std::to_string(number);
  }
  std::string text, error;
  if (!readLayout(name, number, &text, &error)) {
    std::printf("error loading file: %s\n", log_text(error).c_str());
    log_msg(LOG_ERR, "Layout %s: layout not available\n", log_text(file).c_str());
    return nullptr;
  }
  CJSONPtr root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root) {
    refused(file, -2, text.empty() ? "the file is empty" : "layout JSON not available");
    return nullptr;
  }
  // The request is recorded before the build and stays recorded if the build fails. From then on
  // it differs from the activated name, and reactivate_layouts passes over such a head.
  if (!name.empty()) {
    h.requested_layout = name;
  } else if (const std::string* indexed = layout_file_name(mvc().layouts, number)) {
    h.requested_layout = *indexed;
  }
  h.processing = 1;
  std::unique_ptr<mv_layout> layout = build_head_layout(head, root.get(), file);
  if (layout) {
    // A negative audio monitor becomes 0 with the first layout that builds; an existing choice is
    // kept.
    if (h.audio_monitor < 0) h.audio_monitor = 0;
    h.applied_audio_monitor = h.audio_monitor;
  } else {
    log_msg(6, "%s - line %d: %s - head layout not set\n", "LayoutActivation.cpp", __LINE__, "mv_ctrl_set_layout");
  }
  return layout;
}

bool load_pending_layout(int head, const std::string& name, int number, bool swapped) {
  std::unique_ptr<mv_layout> layout = mv_ctrl_set_layout(head, name, number);
  // On failure an earlier pending layout stays in place with its own swapped flag.
  if (!layout) return false;
  layout->swapped = swapped;
  mvl_head& h = mvc().mvl[head];
  h.pending = std::move(layout);
  h.pending_swapped = swapped;
  return true;
}

int testAndActivateLayout(int head, int forced) {
  if (mvc().bus.state < 2) {
    log_msg(LOG_INFO, "%s - line %d: - %s not sent\n", "LayoutActivation.cpp", __LINE__, "testAndActivateLayout");
    return -1;
  }
  if (head < 0 || head >= kHeadCount) return -1;
  mvl_head& h = mvc().mvl[head];
  if (!h.pending) return -1;
  // Even a forced call needs the activate flag. What forcing skips is the check that the head is
  // usable and idle and that the requested layout differs from the one shown. A result of 1 does
  // not tell whether anything was activated.
  if (!h.activate) return 0;
  if (forced) {
    activate_head_layout(head, 1);
    return 1;
  }
  if (!mvl_head_usable(h) || h.processing) return 1;
  if (h.requested_layout == h.activated_layout_name) return 1;
  activate_head_layout(head, 0);
  return 1;
}

namespace {

// After a drawing that did not land: the head is given back the layout it
// showed (or, when it showed none, the one that failed), drawn again from
// its file now and, while the link keeps failing, from the timer's tick.
// The hub, which takes an apply as the layout activated, hears that the
// head keeps the one it showed; the router was never told of the one that
// failed.
void notDrawn(int head, const std::string& shown_name, std::unique_ptr<mv_layout> shown) {
  mvl_head& h = mvc().mvl[head];
  // Copied first, because both branches overwrite the activated name, which at this point is that
  // of the failed layout.
  const std::string failed = h.activated_layout_name;
  if (shown_name.empty()) {
    log_msg(LOG_ERR, "Layout %s could not be written to head %d (the link failed); written again once the link "
            "answers\n", log_text(failed).c_str(), head);
    // With the activated name empty, redraw_head later sees a layout nobody was told of and
    // reports it to the router and the hub.
    h.active.reset();
    h.activated_layout_name.clear();
    h.redraw_layout = failed;
  } else {
    log_msg(LOG_ERR, "Layout %s could not be written to head %d (the link failed); the head shows %s again\n",
            log_text(failed).c_str(), head, log_text(shown_name).c_str());
    // The earlier layout comes back as active mainly for its label texts, which redraw_head copies
    // into the rebuilt one. The requested name goes back too, so requested and activated agree
    // again.
    h.active = std::move(shown);
    h.active_swapped = h.active && h.active->swapped;
    h.activated_layout_name = shown_name;
    h.requested_layout = shown_name;
    sendHub("head%d.activated_layout=%s\n", head, shown_name);
    sendHub("head%d.layout=%s\n", head, shown_name);
    h.redraw_layout = shown_name;
  }
  // Due at once; if the immediate attempt fails as well, redraw_head moves the time on by its
  // period.
  h.redraw_at = std::chrono::steady_clock::now();
  redraw_head(head);
}

}  // namespace

int activate_head_layout(int head, int forced) {
  mvl_head& h = mvc().mvl[head];
  if (!h.pending) return 1;
  // The old name and layout are saved before the records change, since notDrawn needs both to give
  // the head back what it showed.
  const std::string shown_name = h.activated_layout_name;
  std::unique_ptr<mv_layout> shown = std::move(h.active);
  if (shown) keep_source_labels(*shown, h.pending.get());
  h.active = std::move(h.pending);
  h.active_swapped = h.pending_swapped;
  h.pending_swapped = false;
  h.activated_layout_name = h.requested_layout;
  // Cleared before drawing, so a failed layout is not activated again by the same apply; the
  // redraw takes over from there.
  h.activate = 0;
  // The router hears of the layout once it is written: what it is told the
  // head shows, the head shows.
  if (!drawLayout(head, *h.active)) {
    notDrawn(head, shown_name, std::move(shown));
    return 1;
  }
  // A successful drawing also cancels a redraw still waiting for an older layout.
  h.redraw_layout.clear();
  if (forced) log_msg(6, "%s - line %d: FORCED mv_ctrl_send_layout_change\n", "LayoutActivation.cpp", __LINE__);
  mv_ctrl_send_layout_change(head, forced);
  sendHub("head%d.activated_layout=%s\n", head, h.activated_layout_name);
  sendHub("head%d.layout=%s\n", head, h.activated_layout_name);
  return 1;
}

bool redraw_head(int head) {
  if (head < 0 || head >= kHeadCount) return false;
  mvl_head& h = mvc().mvl[head];
  // A copy, because the record's own string is cleared before the name is last used.
  const std::string name = h.redraw_layout;
  if (name.empty()) return true;
  // Verified again on each try, as the applied scalers may have changed since; the result also
  // decides anew whether A and B are exchanged.
  const int result = verify_layout_state(name, -1);
  CJSONPtr root = result >= 1 ? readLayoutJson(name) : CJSONPtr();
  std::unique_ptr<mv_layout> layout = root ? buildLayout(head, root.get(), name) : nullptr;
  if (!layout) {
    log_msg(LOG_ERR, "Layout %s can no longer be shown on head %d; the head stays dark\n", log_text(name).c_str(),
            head);
    // Clearing the name ends the retries, since redraw_heads passes over heads without one.
    h.redraw_layout.clear();
    return false;
  }
  layout->swapped = result == 2;
  if (h.active) keep_source_labels(*h.active, layout.get());
  h.active = std::move(layout);
  h.active_swapped = result == 2;
  if (!drawLayout(head, *h.active)) {
    log_msg(LOG_ERR, "Layout %s could not be written to head %d again; tried again in %lld s\n",
            log_text(name).c_str(), head, static_cast<long long>(kRedrawPeriod.count()));
    h.redraw_at = std::chrono::steady_clock::now() + kRedrawPeriod;
    // A layout never reported is not the head's until it is drawn.
    if (h.activated_layout_name != name) h.active.reset();
    return false;
  }
  h.redraw_layout.clear();
  log_msg(LOG_WARNING, "Layout %s is shown on head %d again\n", log_text(name).c_str(), head);
  if (h.activated_layout_name == name) return true;  // the hub and the router know it already
  // The head's first layout, which failed: the router takes its PiPs now.
  h.activated_layout_name = name;
  mv_ctrl_send_layout_change(head, 0);
  sendHub("head%d.activated_layout=%s\n", head, name);
  // The layout line is sent only while this is still the requested layout, so a newer request is
  // not overwritten on the hub.
  if (h.requested_layout == name) sendHub("head%d.layout=%s\n", head, name);
  return true;
}

void redraw_heads() {
  if (mvc().bus.state < 2) return;
  const auto now = std::chrono::steady_clock::now();
  for (int head = 0; head < kHeadCount; ++head) {
    const mvl_head& h = mvc().mvl[head];
    // A layout waiting for its apply keeps its clock labels: the build of
    // another would drop them. Its activation draws the head anyway.
    if (h.redraw_layout.empty() || h.pending || h.processing || now < h.redraw_at) continue;
    redraw_head(head);
  }
}

void reactivate_layouts(const std::vector<int>& heads) {
  for (const int head : heads) {
    if (head < 0 || head >= kHeadCount) continue;
    mvl_head& h = mvc().mvl[head];
    // Only a head that already shows what was requested is reloaded; one with a different request
    // outstanding is left to its own activation.
    if (!mvl_head_usable(h) || h.processing || h.invalid || h.requested_layout != h.activated_layout_name) continue;
    log_msg(6, "Head %d is reactivating layout[%s]...\n", head, h.activated_layout_name.c_str());
    log_msg(6, "%s-line %d = activated_layout_name: %s\n", "LayoutActivation.cpp", __LINE__,
            h.activated_layout_name.c_str());
    h.processing = 1;
    const int result = verify_layout_state(h.activated_layout_name, -1);
    if (result < 1) {
      // The head keeps its present picture, since nothing has been drawn. Marked invalid, it is
      // passed over by later calls until a build clears the mark; processing is released so that
      // the head does not stay busy.
      h.invalid = 1;
      h.retry_on_apply = true;
      h.processing = 0;
      continue;
    }
    h.retry_on_apply = false;
    h.invalid = 0;
    h.pending.reset();
    if (!load_pending_layout(head, h.activated_layout_name, -1, result == 2)) {
      h.processing = 0;
      continue;
    }
    // Both the flag and the forced call are needed: without the flag the activation would wait,
    // and unforced it would stop because the requested and activated names are equal.
    h.activate = 1;
    testAndActivateLayout(head, 1);
  }
}

}  // namespace tilecaster
