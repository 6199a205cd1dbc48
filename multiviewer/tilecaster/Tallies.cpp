/*
 * Turns tally display records into palette entries for PiP borders and tally dots, and into
 * redrawn texts and background words for labels. The set_*_tally functions bind a tally id to an
 * object of a head's active layout; apply_tally_record then walks the heads and recolours what is
 * bound to the record's display id. A record that something followed stays in gOnAir, so that
 * refresh_tally_display can replay it after the swap setting changes. Layouts are looked up afresh
 * through layoutOn, and a head without one is skipped or refused.
 */
#include "multiviewer/tilecaster/Tallies.h"

#include <syslog.h>

#include <exception>
#include <map>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/HeadPlanes.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/OverlayPlanes.h"

namespace tilecaster {

namespace {

constexpr size_t kTallyTextChars = 16;
constexpr int kUntypedLabel = 2;  // keeps its text under a tally

// The last record of every display id that some object follows: a change of
// the swap setting recolours what is on air from them.
std::map<int, mv_tally_record> gOnAir;

// Null for a head out of range as well as for one without an active layout, so callers need a
// single check. The head's record keeps ownership.
mvrender::mv_layout* layoutOn(int head) {
  if (head < 0 || head >= kHeadCount) return nullptr;
  return mvc().mvl[head].active.get();
}

// Values 1 to 3 give a colour whatever the dot's state; others fall back to the off shade of
// `state`, so an unlit dot still shows dim red or green.
uint32_t valueColour(int value, int state) {
  switch (value) {
    case 1: return kTallyRedOn;
    case 2: return kTallyGreenOn;
    case 3: return kTallyAmber;
    default: return tally_colour(state, false);
  }
}

}  // namespace

uint32_t tally_colour(int state, bool on) {
  if (state == 0) return on ? kTallyRedOn : kTallyRedOff;
  if (state == 1) return on ? kTallyGreenOn : kTallyGreenOff;
  return 0;
}

// Version 3 reads the first two values as on/off flags, with red winning when both are set. Values
// {1, 0} give red, or green when swapped. 0 means no tally: a cleared border entry and the label's
// own background.
uint32_t border_tally_colour(const mv_tally_record& record, bool swapped) {
  if (record.version == 3) {
    int t1 = record.values[0], t2 = record.values[1];
    if (swapped) std::swap(t1, t2);
    return t1 ? kTallyRedOn : t2 ? kTallyGreenOn : 0;
  }
  // Here values[1] is a colour number, and the swap setting has no effect on it.
  switch (record.values[1]) {
    case 1: return kTallyRedOn;
    case 2: return kTallyGreenOn;
    case 3: return kTallyAmber;
    default: return 0;
  }
}

// Dots work in even/odd pairs: unswapped, even dots are red and odd ones green; swapped, the other
// way round.
uint32_t dot_tally_colour(const mv_tally_record& record, bool swapped, bool both, int dot) {
  const bool odd = dot % 2 != 0;
  const int state = (odd ? !swapped : swapped) ? 1 : 0;
  if (record.version == 3) {
    const bool bothOn = record.values[0] == 1 && record.values[1] == 1;
    // With both values at 1 and the both mode off, only the red dot of a pair lights: the even one
    // unswapped, the odd one swapped. Otherwise an even dot follows values[0] and an odd one
    // values[1], so swapping changes a dot's colour but not the value it follows.
    const bool on = both || !bothOn ? record.values[odd ? 1 : 0] != 0 : state == 0;
    return tally_colour(state, on);
  }
  return valueColour(odd ? record.values[0] : record.values[2], state);
}

bool tally_swapped() { return mvc().mvg.tally_state[0] == 2; }
bool tally_both() { return mvc().mvg.tally_both_mode != 0; }

std::string tally_label_text(const std::string& text, int follow, const mv_tally_record& record) {
  const std::string tally = record.version == 5 ? record.text : record.text.substr(0, kTallyTextChars);
  const mv_globals& g = mvc().mvg;
  // With follow 1 the tally replaces what comes after the first colon: "MON 1:CAM 2" with tally
  // "CAM 5" becomes "MON 1:CAM 5", and "MON 1" gets the colon added.
  if (follow == 1 && g.tally_dest_txt) {
    const size_t colon = text.find(':');
    return colon == std::string::npos ? text + ":" + tally : text.substr(0, colon + 1) + tally;
  }
  // The other labels keep their whole text in front, colon or not. With the matching setting off,
  // the tally text stands alone.
  if (follow != 1 && g.tally_src_txt) return text + ":" + tally;
  return tally;
}

void report_label_failure(int head, mvrender::mv_label& label, int index, const char* what, const std::string& why) {
  // The flag holds until redraw_label succeeds, so a label that fails on every update logs one
  // line, not a stream of them.
  if (label.failure_logged) return;
  label.failure_logged = true;
  const mvl_head& h = mvc().mvl[head];
  const mvrender::mv_layout* L = h.active.get();
  const std::string layout = !h.activated_layout_name.empty() ? h.activated_layout_name : L ? L->layout_uid : "";
  const std::string name = !label.uid.empty() ? label.uid : "#" + std::to_string(index);
  log_msg(LOG_ERR, "%s: %s (head %d, layout %s, label %s)\n", what, log_text(why).c_str(), head,
          log_text(layout).c_str(), log_text(name).c_str());
}

bool redraw_label(int head, int index, const char* what) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || index < 0 || index >= static_cast<int>(L->labels.size())) return false;
  mvrender::mv_label& label = L->labels[static_cast<size_t>(index)];
  if (label.char_index > 0) return true;  // clock characters are glyphs
  try {
    // The bitmap is complete before the first word is written, so a throw while rendering leaves
    // the old picture in place.
    const std::vector<uint32_t> words =
        mvrender::make_label_bitmap(&label, mvc().mvl[head].name, mvc().mvg.label_bkgd_alpha);
    write_words(label.ddr_address, words, head);
    label.failure_logged = false;
    return true;
  } catch (const std::exception& e) {
    report_label_failure(head, label, index, what, e.what());
    return false;
  }
}

// The background field is changed only while the colour words are computed and written; afterwards
// it is put back and the words recomputed, so the label object keeps its layout colour. An argb of
// 0 writes that own background again.
void show_label_background(int head, int index, uint32_t argb) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || index < 0 || index >= static_cast<int>(L->labels.size())) return;
  mvrender::mv_label& label = L->labels[static_cast<size_t>(index)];
  const int alpha = mvc().mvg.label_bkgd_alpha;
  const uint32_t own = label.background;
  // ARGB becomes RGBA, with the global label alpha in place of argb's own: 0xFFCE2029 with alpha
  // 0x80 gives 0xCE202980.
  if (argb != 0) label.background = (argb & 0xFFFFFF) << 8 | static_cast<uint32_t>(alpha & 0xFF);
  mvrender::refresh_label_colours(&label, alpha);
  write_label_colours(label, index, head);
  label.background = own;
  mvrender::refresh_label_colours(&label, alpha);
}

void set_tally_label(const mv_tally_record& record, int head, int index, uint32_t colour) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || index < 0 || index >= static_cast<int>(L->labels.size())) return;
  mvrender::mv_label& label = L->labels[static_cast<size_t>(index)];
  const std::string own = label.text;
  label.tally_colour = colour;
  if (label.type != kUntypedLabel) label.text = tally_label_text(own, label.follow, record);
  redraw_label(head, index, "Error setting tally label");
  show_label_background(head, index, colour);
  // The combined text lives only for the drawing. Left in place, the next record would be added to
  // it, as in "CAM 2:LIVE:LIVE".
  label.text = own;
}

void clear_tally_label(int head, int index) {
  // The label goes back to its own text and background.
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || index < 0 || index >= static_cast<int>(L->labels.size())) return;
  L->labels[static_cast<size_t>(index)].tally_colour = 0;
  redraw_label(head, index, "Error setting tally label");
  show_label_background(head, index, 0);
}

void apply_tally_record(const mv_tally_record& record) {
  const bool swapped = tally_swapped(), both = tally_both();
  const uint32_t colour = border_tally_colour(record, swapped);
  bool followed = false;
  for (int head = 0; head < kHeadCount; ++head) {
    mvrender::mv_layout* L = layoutOn(head);
    // pip_tally has one bit per PiP bound by set_pip_tally. A head with no bit set is passed over
    // whole, its labels and dots included.
    if (!L || L->pip_tally.none()) continue;
    // Labels and dots take their ids only from a PiP of their group: the id
    // alone finds them.
    for (size_t k = 0; k < L->pips.size(); ++k) {
      const mvrender::mv_pip& pip = L->pips[k];
      if (pip.tally_id != record.display_id || !pip.border.tally) continue;
      // PiP k's border uses palette entry k + 1; clear_pip_tally relies on the same mapping.
      write_palette_entry(head, static_cast<int>(k) + 1, colour);
      followed = true;
    }
    for (size_t i = 0; i < L->labels.size(); ++i) {
      const mvrender::mv_label& label = L->labels[i];
      if (!label.tally || label.tally_id != record.display_id) continue;
      set_tally_label(record, head, static_cast<int>(i), colour);
      followed = true;
    }
    for (size_t d = 0; d < L->tally_dots.size(); ++d) {
      const mvrender::mv_tally_dot& dot = L->tally_dots[d];
      if (dot.tally_id != record.display_id) continue;
      write_palette_entry(head, dot.overlay_index, dot_tally_colour(record, swapped, both, static_cast<int>(d)));
      followed = true;
    }
  }
  if (followed) {
    gOnAir[record.display_id] = record;
  } else {
    gOnAir.erase(record.display_id);
  }
}

void refresh_tally_display() {
  for (int head = 0; head < kHeadCount; ++head) {
    const mvrender::mv_layout* L = layoutOn(head);
    if (!L) continue;
    for (size_t d = 0; d < L->tally_dots.size(); ++d) refresh_dot(head, static_cast<int>(d));
  }
  // Replays from a copy, because apply_tally_record erases an id that nothing follows any more,
  // which would invalidate the iterator of a loop over gOnAir itself.
  const std::map<int, mv_tally_record> onAir = gOnAir;
  for (const auto& [id, record] : onAir) apply_tally_record(record);
}

void forget_tally_records() { gOnAir.clear(); }

void clear_pip_tally(int head, int pip) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || pip < 0 || pip >= static_cast<int>(L->pips.size())) return;
  if (L->pips[static_cast<size_t>(pip)].border.tally) write_palette_entry(head, pip + 1, 0);
}

int set_pip_tally(int head, int id, int pip, bool on) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || pip < 0 || pip >= static_cast<int>(L->pips.size())) return -1;
  // The bitset has a fixed size while the PiP list does not; its set, test and reset throw on a
  // position beyond the end.
  if (pip >= static_cast<int>(L->pip_tally.size())) {
    log_msg(6, "bitset::set: PiP %d out of range\n", pip);
    return -1;
  }
  mvrender::mv_pip& p = L->pips[static_cast<size_t>(pip)];
  if (on) {
    L->pip_tally.set(static_cast<size_t>(pip));
    // A border moving to another id is blanked first, or it would show the old id's colour until a
    // record for the new one arrives. The bit above is set even for a PiP without a border tally,
    // since apply_tally_record needs it to reach the head's labels and dots.
    if (p.tally_id != -1 && p.tally_id != id) clear_pip_tally(head, pip);
    if (p.border.tally) p.tally_id = id;
  } else {
    if (L->pip_tally.test(static_cast<size_t>(pip))) clear_pip_tally(head, pip);
    L->pip_tally.reset(static_cast<size_t>(pip));
    if (p.border.tally) p.tally_id = -1;
  }
  return 0;
}

void refresh_dot(int head, int dot) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || dot < 0 || dot >= static_cast<int>(L->tally_dots.size())) return;
  // A default record is version 3 with all values 0, so the dot comes out in its off shade.
  write_palette_entry(head, L->tally_dots[static_cast<size_t>(dot)].overlay_index,
                      dot_tally_colour(mv_tally_record{}, tally_swapped(), tally_both(), dot));
}

int set_dot_tally(int head, int id, int dot, bool on) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || dot < 0 || dot >= static_cast<int>(L->tally_dots.size())) return -1;
  mvrender::mv_tally_dot& d = L->tally_dots[static_cast<size_t>(dot)];
  if (d.tally_id != -1 && d.tally_id != id) refresh_dot(head, dot);
  if (on) {
    d.tally_id = id;
  } else {
    // Dimmed before the id is dropped: afterwards no record reaches this dot to turn it off.
    refresh_dot(head, dot);
    d.tally_id = -1;
  }
  return 0;
}

int set_label_tally(int head, int id, int index, bool on) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L || index < 0 || index >= static_cast<int>(L->labels.size())) return -1;
  mvrender::mv_label& label = L->labels[static_cast<size_t>(index)];
  // A label not marked for tallies is left alone, and this counts as success.
  if (!label.tally) return 0;
  if (on) {
    label.tally_id = id;
  } else {
    if (label.tally_id != -1) clear_tally_label(head, index);
    label.tally_id = -1;
  }
  return 0;
}

void restore_dot_colours(int head, bool shift) {
  mvrender::mv_layout* L = layoutOn(head);
  if (!L) return;
  const size_t n = L->tally_dots.size();
  for (size_t i = 0; i < n; ++i) {
    size_t from = i;
    // Even dots take the colour of the next one, odd dots that of the one before. With three dots
    // the sources are 1, 0, 2: the last has no partner and keeps its own.
    if (shift) from = i % 2 == 0 ? (i + 1 < n ? i + 1 : i) : i - 1;
    write_palette_entry(head, L->tally_dots[i].overlay_index, L->tally_dots[from].color);
  }
}

void restore_all_dot_colours(bool shift) {
  for (int head = 0; head < kHeadCount; ++head) restore_dot_colours(head, shift);
}

}  // namespace tilecaster
