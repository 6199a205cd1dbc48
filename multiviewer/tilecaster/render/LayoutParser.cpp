/*
 * Turns the cJSON tree of a layout file into the tables and scalar fields of an `mv_layout`.
 * parse_layout_json walks the root's members in file order and matches each key against a name
 * table; arrays of objects go to a reader that fills a local struct and appends it to the layout.
 * Small helpers convert numbers, texts and colours and fall back to a fixed value on a wrong JSON
 * type, so one bad field does not stop the rest of the parse. Nothing is cleared first: entries
 * are added to what the layout already holds, so it has to arrive fresh.
 */
#include "multiviewer/tilecaster/render/LayoutParser.h"

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "multiviewer/cardlib/Log.h"

namespace mvrender {

namespace {

// A prefix of length 0 would match every key, so the value is free to ask for a full comparison
// instead.
constexpr size_t kWholeKey = 0;
// Serves names that begin another name: "scalerAUsed", compared over its own 11 characters, fails
// against "scalerA", where a fixed length of 7 would have taken it.
constexpr size_t kKeyLength = static_cast<size_t>(-1);

// A member name and how much of the file's key is compared with it: a
// fixed prefix length, the file key's own length, or the whole key.
struct KeyName {
  const char* name;
  size_t length;
};

// A null key, as array elements have, matches nothing.
bool keyMatches(const char* key, const KeyName& k) {
  if (!key) return false;
  if (k.length == kWholeKey) return std::strcmp(key, k.name) == 0;
  // The key matches when it equals the name or is a leading part of it, so "uu" also counts as
  // "uuid".
  if (k.length == kKeyLength) return std::strncmp(key, k.name, std::strlen(key)) == 0;
  // Only the first k.length characters count, so a longer key is accepted too: "x_pos" with length
  // 5 also takes "x_position".
  return std::strncmp(key, k.name, k.length) == 0;
}

// The index of the first matching name, or -1.
template <size_t N>
int matchKey(const char* key, const KeyName (&names)[N]) {
  // The first hit wins, so where two entries can match the same key the more specific one has to
  // stand first. The index returned is the case label in the caller's switch: inserting or moving
  // a name means renumbering the cases.
  for (size_t i = 0; i < N; ++i)
    if (keyMatches(key, names[i])) return static_cast<int>(i);
  return -1;
}

// Truncates toward zero (2.9 gives 2) and saturates at the int limits, because casting a double
// outside the range of int is undefined. A null or non-number item gives 0.
int number(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return 0;
  const double v = item->valuedouble;
  // The negated comparison is also true for NaN, which therefore ends here and never reaches the
  // cast.
  if (!(v > INT_MIN)) return INT_MIN;
  if (!(v < INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

// Negative coordinates are pulled to 0.
int position(const cJSON* item) { return std::max(number(item), 0); }

// The unsigned counterpart of number(), for values above INT_MAX: 4278190080 (0xFF000000) comes
// through whole here, while number() would cut it to 0x7FFFFFFF. Negative values and NaN give 0.
unsigned fraction(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return 0;
  const double v = item->valuedouble;
  if (!(v > 0)) return 0;
  if (!(v < 4294967295.0)) return 0xFFFFFFFFu;
  return static_cast<unsigned>(v);
}

// The text cut at `capacity`; empty for a non-string.
std::string text(const cJSON* item, size_t capacity = std::string::npos) {
  if (!cJSON_IsString(item) || !item->valuestring) return std::string();
  std::string s(item->valuestring);
  // The cut counts bytes, not characters, so it can fall inside a multi-byte UTF-8 sequence.
  if (s.size() > capacity) s.resize(capacity);
  return s;
}

// 0 stands for a non-string and for a text that does not parse, and cannot be told apart from a
// colour written as all zeros.
uint32_t colour(const cJSON* item) { return cJSON_IsString(item) ? parse_rgba_color(item->valuestring) : 0; }

uint32_t backgroundColour(const cJSON* object) {
  return cJSON_IsObject(object) ? colour(cJSON_GetObjectItemCaseSensitive(object, "color")) : 0;
}

// Walks an array of objects, giving each to `read` while the table has room;
// the rest is dropped with one line.
template <typename Read>
void eachObject(const cJSON* array, size_t stored, size_t capacity, const char* what, Read read) {
  // `stored` is the table's size on entry, so a second array under a matching key continues the
  // same table and shares its limit.
  if (!cJSON_IsArray(array)) return;
  size_t dropped = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) {
    // Entries that are not objects are skipped without using up room or counting as dropped.
    if (!cJSON_IsObject(item)) continue;
    if (stored >= capacity) {
      ++dropped;
      continue;
    }
    read(item);
    // A local count that runs beside the table; it stays right only while `read` appends exactly
    // one entry per call, as the readers passed here do.
    ++stored;
  }
  if (dropped)
    log_msg(LOG_WARNING, "%s - line %d: layout holds %zu more %s than the %zu supported; dropped\n",
            "mv_json_parser", __LINE__, dropped, what, capacity);
}

void readTallyDot(const cJSON* object, mv_layout* layout) {
  // "uid" keeps index 0 in the table although no case reads it; removing it would shift all the
  // case labels below.
  static const KeyName kKeys[] = {{"uid", 3},   {"group", 5}, {"type", 4},   {"x_pos", 5},
                                  {"y_pos", 5}, {"width", 5}, {"height", 6}, {"color", 5}};
  mv_tally_dot d;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, object) {
    switch (matchKey(m->string, kKeys)) {
      case 1: d.group = text(m); break;
      case 2: d.type = number(m); break;
      case 3: d.x = position(m); break;
      case 4: d.y = position(m); break;
      case 5: d.width = number(m); break;
      case 6: d.height = number(m); break;
      case 7: d.color = rgba_to_argb(colour(m)); break;
      default: break;
    }
  }
  layout->tally_dots.push_back(std::move(d));
}

void readBorder(const cJSON* object, mv_layout* layout) {
  static const KeyName kKeys[] = {{"tally", 5}, {"x_pos", 5},   {"y_pos", 5}, {"width", 5},
                                  {"height", 6}, {"b_width", 7}, {"b_low", 5}};
  mv_border b;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, object) {
    switch (matchKey(m->string, kKeys)) {
      case 0: b.tally = number(m); break;
      case 1: b.x = position(m); break;
      case 2: b.y = position(m); break;
      case 3: b.width = number(m); break;
      case 4: b.height = number(m); break;
      case 5: b.line_width = number(m); break;
      // The colour of a border is a plain number here, not an "rgba(...)" text, and is stored as
      // it stands; it needs the full 32-bit range.
      case 6: b.color = fraction(m); break;
      default: break;
    }
  }
  layout->borders.push_back(b);
}

void readMeterSettings(const cJSON* object, mv_layout* layout) {
  // "color" and "background" fill the same field, so when a file gives both, the later one in the
  // file decides.
  static const KeyName kKeys[] = {{"type", 4},        {"color", 5},     {"los_color", 9}, {"normal_seg", 10},
                                  {"warning_seg", 11}, {"alert_seg", 9}, {"background", 10}};
  mv_meter_settings s;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, object) {
    switch (matchKey(m->string, kKeys)) {
      case 0: s.type = text(m, kMeterTypeChars); break;
      case 1: s.color = rgba_to_argb(colour(m)); break;
      case 2: s.los_color = rgba_to_argb(colour(m)); break;
      case 3: parse_meter_segment(m, &s.normal); break;
      case 4: parse_meter_segment(m, &s.warning); break;
      case 5: parse_meter_segment(m, &s.alert); break;
      case 6: s.color = rgba_to_argb(backgroundColour(m)); break;
      default: break;
    }
  }
  layout->meter_settings.push_back(std::move(s));
}

void readMeter(const cJSON* object, mv_layout* layout) {
  static const KeyName kKeys[] = {{"uid", 3},      {"group", 5},          {"type", 4},      {"x_pos", 5},
                                  {"y_pos", 5},    {"width", 5},          {"channels", 8},  {"channel_space", 13},
                                  {"bar_width", 9}, {"bar_height", 10}};
  mv_audio_meter a;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, object) {
    switch (matchKey(m->string, kKeys)) {
      case 0: a.uid = text(m, kUidChars); break;
      case 1: a.group = text(m, kUidChars); break;
      case 2: a.type = text(m, kUidChars); break;
      case 3: a.x = position(m); break;
      case 4: a.y = position(m); break;
      case 5: a.width = number(m); break;
      case 6: {
        // A repeated key replaces the earlier list instead of extending it.
        a.channels.clear();
        if (!cJSON_IsArray(m)) break;
        const cJSON* c = nullptr;
        cJSON_ArrayForEach(c, m) {
          // Channels past the 64th are left out without a log line. An element that is not a
          // number still takes its place in the list, as channel 0.
          if (a.channels.size() >= static_cast<size_t>(kMaxMeterChannels)) break;
          a.channels.push_back(number(c));
        }
        break;
      }
      case 7: a.channel_space = number(m); break;
      case 8: a.bar_width = number(m); break;
      case 9: a.bar_height = number(m); break;
      default: break;
    }
  }
  layout->meters.push_back(std::move(a));
}

void readPip(const cJSON* object, mv_layout* layout) {
  static const KeyName kKeys[] = {{"uid", 3},    {"group", 5}, {"num", 3},    {"systemPip", 9},
                                  {"scalerOffset", 12}, {"x_pos", 5}, {"y_pos", 5}, {"width", 5},
                                  {"height", 6}, {"place", 5}, {"border", 6}};
  mv_pip p;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, object) {
    switch (matchKey(m->string, kKeys)) {
      case 0: p.uid = text(m, kUidChars); break;
      case 1:
        p.group = text(m);
        // Both fields become -1 as soon as a group is read, so "systemPip" and "scalerOffset" take
        // effect only where they follow "group" in the file.
        p.system_pip = -1;
        p.scaler_offset = -1;
        break;
      case 2: p.num = number(m); break;
      case 3: p.system_pip = parse_system_pip(text(m)); break;
      case 4: p.scaler_offset = number(m); break;
      case 5:
        p.x = position(m);
        // A PiP with an "x_pos" starts with no tally id; one without it keeps the 0 of the struct.
        p.tally_id = -1;
        break;
      case 6: p.y = position(m); break;
      case 7:
        p.width = number(m);
        // Fills the row up to a multiple of 96: a width of 500 leaves 20 over, so the padding is
        // 76; 1920 needs none.
        p.padding = row_padding(p.width);
        break;
      case 8: p.height = number(m); break;
      case 10:
        if (!cJSON_IsObject(m)) break;
        // Each border member is tested for presence, so one that is missing leaves the value
        // already there.
        if (const cJSON* t = cJSON_GetObjectItemCaseSensitive(m, "tally")) p.border.tally = number(t);
        if (const cJSON* w = cJSON_GetObjectItemCaseSensitive(m, "lineWidth")) p.border.line_width = number(w);
        if (const cJSON* c = cJSON_GetObjectItemCaseSensitive(m, "color")) p.border.color = colour(c);
        break;
      default: break;
    }
  }
  layout->pips.push_back(std::move(p));
}

void readLabel(const cJSON* object, mv_layout* layout) {
  // "font" is compared over 3 characters and would also take "font_size", which therefore has to
  // stand before it. "display_font_size" begins differently and does not collide.
  static const KeyName kKeys[] = {{"uid", 3},        {"group", 5},      {"type", 4},      {"clock_id", 8},
                                  {"tally", 5},      {"x_pos", 5},      {"y_pos", 5},     {"width", 5},
                                  {"height", 6},     {"background", 10}, {"font_size", 8}, {"display_font_size", 16},
                                  {"font", 3},       {"text", 3},       {"color", 5}};
  mv_label l;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, object) {
    switch (matchKey(m->string, kKeys)) {
      case 0: l.uid = text(m, kUidChars); break;
      case 1: l.group = text(m, kUidChars); break;
      case 2: l.type = parse_label_type(m); break;
      case 3: l.clock_id = text(m, kUidChars); break;
      case 4: l.tally = number(m); break;
      case 5: l.x = position(m); break;
      case 6: l.y = position(m); break;
      case 7:
        l.width = number(m);
        l.padding = row_padding(l.width);
        break;
      case 8: l.height = number(m); break;
      case 9: l.background = backgroundColour(m); break;
      case 10: l.font_size = number(m); break;
      case 11: l.display_font_size = number(m); break;
      // The value in the file is not used: the font is the built-in family whatever the key holds.
      case 12: l.font = kFontFamily; break;
      case 13:
        // Text and list exclude each other: whichever form is read last empties the other.
        l.text.clear();
        l.lines.clear();
        if (cJSON_IsArray(m)) {
          const cJSON* line = nullptr;
          cJSON_ArrayForEach(line, m) {
            // The meter channel limit, 64, also bounds the number of lines.
            if (l.lines.size() >= static_cast<size_t>(kMaxMeterChannels)) break;
            l.lines.push_back(text(line, kLabelTextChars));
          }
        } else {
          l.text = text(m, kLabelTextChars);
          l.file_text = l.text;
        }
        break;
      case 14: l.color = colour(m); break;
      default: break;
    }
  }
  // No font has a size of none: such a label is drawn at the default size.
  if (l.font_size <= 0) l.font_size = kDefaultFontSize;
  layout->labels.push_back(std::move(l));
}

void readClock(const cJSON* object, mv_layout* layout) {
  // "font_size" stands before "font", whose 4-character prefix would match it as well.
  static const KeyName kKeys[] = {{"uid", 3},     {"group", 5},  {"type", 4},        {"disp", 4},
                                  {"x_pos", 5},   {"y_pos", 5},  {"width", 5},       {"height", 6},
                                  {"background", 10}, {"font_size", 9}, {"font", 4}, {"color", 5},
                                  {"sys_clock", 9}};
  mv_clock_item c;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, object) {
    switch (matchKey(m->string, kKeys)) {
      case 0: c.uid = text(m, kUidChars); break;
      case 1: c.group = text(m, kUidChars); break;
      case 2: c.type = number(m); break;
      case 3: c.disp = number(m); break;
      case 4: c.x = position(m); break;
      case 5: c.y = position(m); break;
      case 6:
        c.width = number(m);
        c.padding = row_padding(c.width);
        break;
      case 7: c.height = number(m); break;
      case 8: c.background = backgroundColour(m); break;
      case 9: c.font_size = number(m); break;
      case 10: c.font = kFontFamily; break;
      case 11: c.color = colour(m); break;
      case 12:
        c.sys_clock = fraction(m);
        log_msg(LOG_INFO, "%s - line %d - sys_clock = %u\n", "mv_json_parser", __LINE__, c.sys_clock);
        break;
      default: break;
    }
  }
  layout->clocks.push_back(std::move(c));
}

void readClocks(const cJSON* array, mv_layout* layout) {
  if (!cJSON_IsArray(array)) return;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) {
    // Tested before the entry is looked at, so the first entry after the eighth stored clock ends
    // the walk, whatever its type.
    if (layout->clocks.size() >= static_cast<size_t>(kMaxClocks)) {
      log_msg(LOG_WARNING, "Layout contains %d clock items. Only %d supported. \n", static_cast<int>(layout->clocks.size()),
              kMaxClocks);
      return;
    }
    if (cJSON_IsObject(item)) readClock(item, layout);
  }
}

// Caption and replay-status boxes: "uid" and "group" are required strings.
void readBoxes(const cJSON* array, std::vector<mv_text_box>* boxes, bool caption, size_t capacity) {
  if (!cJSON_IsArray(array)) return;
  const char* what = caption ? "caption" : "vexlor";
  size_t dropped = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) {
    // Box members are looked up by exact name, unlike the prefix matching of the other readers, so
    // their order in the file does not matter.
    const cJSON* uid = cJSON_GetObjectItemCaseSensitive(item, "uid");
    const cJSON* group = cJSON_GetObjectItemCaseSensitive(item, "group");
    const char* error = !uid                      ? "uid not found"
                        : !cJSON_IsString(uid)    ? "uid is not string"
                        : !group                  ? "group not found"
                        : !cJSON_IsString(group)  ? "group is not string"
                                                  : nullptr;
    if (error) {
      log_msg(LOG_ERR, "Error parsing %s: %s\n", what, error);
      continue;
    }
    // Comes after the uid and group checks, so only boxes that could have been stored are counted
    // as dropped.
    if (boxes->size() >= capacity) {
      ++dropped;
      continue;
    }
    mv_text_box box;
    box.uid = text(uid, kUidChars);
    box.group = text(group, kUidChars);
    // The row count when the file gives none: 3 for captions, 5 for replay status.
    box.num_rows = caption ? 3 : 5;
    auto get = [&](const char* key) { return cJSON_GetObjectItemCaseSensitive(item, key); };
    // Read with number(), so a box, unlike the other items, can keep a negative position.
    if (const cJSON* v = get("x_pos")) box.x = number(v);
    if (const cJSON* v = get("y_pos")) box.y = number(v);
    if (const cJSON* v = get("width")) box.width = number(v);
    if (const cJSON* v = get("height")) box.height = number(v);
    if (const cJSON* v = get("background")) box.background = backgroundColour(v);
    if (const cJSON* v = get("font_size")) box.font_size = number(v);
    // Bounded before it sizes the row table below: 40 becomes 32, and a negative count becomes 0
    // and leaves the box without rows.
    if (const cJSON* v = get("numRows")) box.num_rows = std::clamp(number(v), 0, kMaxBoxRows);
    if (const cJSON* v = get("color")) box.color = colour(v);
    if (caption) {
      const std::string format = text(get("captionFormat"));
      // A missing, non-string or unknown format falls through to 0, automatic.
      box.caption_format = format == "cea608" ? 1 : format == "cea708" ? 2 : format == "op47" ? 3 : 0;
    }
    // Keeps rows.size() equal to num_rows; box_row_height divides by that size.
    box.rows.assign(static_cast<size_t>(box.num_rows), mv_box_row{});
    boxes->push_back(std::move(box));
  }
  if (dropped)
    log_msg(LOG_WARNING, "%s - line %d: layout holds %zu more %s boxes than the %zu supported; dropped\n",
            "mv_json_parser", __LINE__, dropped, what, capacity);
}

}  // namespace

// Packs red, green, blue and alpha from the top byte down: "rgba(255,0,128,0.5)" gives 0xFF00807F.
// A text in neither form gives 0.
uint32_t parse_rgba_color(const std::string& s) {
  int r = 0, g = 0, b = 0, end = -1;
  // Tested before "rgb", which is also the start of every "rgba" text.
  if (s.compare(0, 4, "rgba") == 0) {
    double a = 0;
    // sscanf reports 4 fields even when the closing parenthesis is missing; only %n, reached after
    // it, sets `end`, so end < 0 exposes the unfinished text.
    if (std::sscanf(s.c_str(), "rgba(%d ,%d ,%d ,%lf )%n", &r, &g, &b, &a, &end) != 4 || end < 0) return 0;
    // Scales 0..1 to 0..255.75, and the cast drops the remainder: 1.0 gives 255, 0.5 gives 127.
    double v = a * 1023 * 0.25;
    // Also turns NaN into 0; with the upper bound below, the cast to uint32_t stays within range.
    if (!(v > 0)) v = 0;
    if (v > 1e9) v = 1e9;
    const uint32_t alpha = static_cast<uint32_t>(v) & 0xFF;
    return static_cast<uint32_t>(r & 0xFF) << 24 | static_cast<uint32_t>(g & 0xFF) << 16 |
           static_cast<uint32_t>(b & 0xFF) << 8 | alpha;
  }
  if (s.compare(0, 3, "rgb") == 0) {
    if (std::sscanf(s.c_str(), "rgb(%d ,%d ,%d )%n", &r, &g, &b, &end) != 3 || end < 0) return 0;
    return static_cast<uint32_t>(r & 0xFF) << 24 | static_cast<uint32_t>(g & 0xFF) << 16 |
           static_cast<uint32_t>(b & 0xFF) << 8 | 0xFF;
  }
  return 0;
}

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8. Reading stops at the first
// character that does not fit, so "1080p" gives 1080. On failure *value is left alone.
bool parse_uint_text(const char* text, unsigned long* value) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // strtoul would accept "-1" and wrap it to a huge number, so a sign is refused beforehand.
  if (*p == '-' || *p == '+') return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it, so an old ERANGE would look like a
  // failure here.
  errno = 0;
  const unsigned long v = std::strtoul(p, &end, 0);
  if (end == p || errno == ERANGE) return false;
  *value = v;
  return true;
}

// "960x540" gives 960 and 540. Both results are set to 0 first and written only once both halves
// pass, so a half-valid size is never returned.
void parse_scaler_size(const std::string& text, int* width, int* height) {
  *width = *height = 0;
  const size_t x = text.find('x');
  if (x == std::string::npos || x + 1 >= text.size()) return;
  unsigned long w = 0, h = 0;
  // The width is cut out before parsing; otherwise "0x540" would be read as one hexadecimal number
  // instead of 0 by 540.
  if (!parse_uint_text(text.substr(0, x).c_str(), &w) || !parse_uint_text(text.c_str() + x + 1, &h)) return;
  if (w > 65535 || h > 65535) return;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
}

// Accepts a number, a text starting with a digit, or a known name. A value of another JSON type
// gives 1, an unknown name 0.
int parse_label_type(const cJSON* item) {
  if (cJSON_IsNumber(item)) return number(item);
  if (!cJSON_IsString(item) || !item->valuestring) return 1;
  const char* s = item->valuestring;
  // Only the first digit counts: "12" gives 1.
  if (s[0] >= '0' && s[0] <= '9') return s[0] - '0';
  if (std::strncmp(s, "Multiviewer Head Name", 21) == 0) return 5;
  if (std::strncmp(s, "Static", 6) == 0) return 1;
  if (std::strncmp(s, "AudioMeterLabel", 15) == 0) return 0;
  // This name has to match in full; the others match as prefixes, so text may follow them.
  if (std::strcmp(s, "PiP Source") == 0) return 3;
  if (std::strncmp(s, "Tally", 5) == 0) return 3;
  if (std::strncmp(s, "ClockLabel", 10) == 0) return 7;
  return 0;
}

int parse_system_pip(const std::string& text) {
  const char* s = text.c_str();
  // Requires a digit at the front, which rules out empty text, signs and leading blanks. A JSON
  // number also ends here, since readPip passes it through text(), which makes it empty.
  if (*s < '0' || *s > '9') return 0;
  errno = 0;
  const long v = std::strtol(s, nullptr, 10);
  // Where long is wider than int, a value can fit strtol and still overflow the return type.
  if (errno == ERANGE || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

// Writes only the members present, so the others keep their values; anything but an object changes
// nothing.
void parse_meter_segment(const cJSON* object, mv_meter_segment* segment) {
  if (!cJSON_IsObject(object)) return;
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, "number_bars")) segment->number_bars = number(v);
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, "hi_color"))
    segment->hi_color = rgba_to_argb(colour(v));
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, "lo_color"))
    segment->lo_color = rgba_to_argb(colour(v));
}

// Returns 0 in every case, also for a root that is not an object, so the result tells nothing
// about what was read.
int parse_layout_json(const cJSON* root, mv_layout* layout) {
  // "audio_meter_settings" has to stand before "audio_meter", whose 11-character prefix it shares;
  // in the other order the settings would be read as meters.
  static const KeyName kKeys[] = {
      {"tally_dot", 9},          {"border", 6},           {"audio_meter_settings", 20}, {"audio_meter", 11},
      {"pip", 3},                {"label", 5},            {"clock", 5},                 {"caption", kWholeKey},
      {"vexlor", kWholeKey},     {"layout_uid", 10},      {"uuid", kKeyLength},         {"scalerA", kKeyLength},
      {"scalerB", kKeyLength},   {"scalerC", kKeyLength}, {"use1v2PipNums", kKeyLength}, {"width", 5},
      {"height", 6},             {"graphic", 7},          {"background", 10},           {"scalerAUsed", kKeyLength},
      {"scalerBUsed", kKeyLength}, {"scalerCUsed", kKeyLength}};
  if (!cJSON_IsObject(root)) return 0;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, root) {
    switch (matchKey(m->string, kKeys)) {
      case 0:
        eachObject(m, layout->tally_dots.size(), kMaxTallyDots, "tally dots",
                   [&](const cJSON* o) { readTallyDot(o, layout); });
        break;
      case 1:
        eachObject(m, layout->borders.size(), kMaxBorders, "borders", [&](const cJSON* o) { readBorder(o, layout); });
        break;
      case 2:
        eachObject(m, layout->meter_settings.size(), kMaxMeterSettings, "audio meter settings",
                   [&](const cJSON* o) { readMeterSettings(o, layout); });
        break;
      case 3:
        eachObject(m, layout->meters.size(), kMaxMeters, "audio meters", [&](const cJSON* o) { readMeter(o, layout); });
        break;
      case 4:
        eachObject(m, layout->pips.size(), kMaxPips, "PiPs", [&](const cJSON* o) { readPip(o, layout); });
        break;
      case 5:
        eachObject(m, layout->labels.size(), kMaxLabels, "labels", [&](const cJSON* o) { readLabel(o, layout); });
        break;
      case 6: readClocks(m, layout); break;
      case 7: readBoxes(m, &layout->captions, true, kMaxTextBoxes); break;
      case 8: readBoxes(m, &layout->vexlors, false, kMaxTextBoxes); break;
      case 9: layout->layout_uid = text(m, kUidChars); break;
      case 10: log_msg(LOG_WARNING, "field not handled: %s\n", "uuid"); break;
      case 11: layout->scalerA = text(m, kScalerTextChars); break;
      case 12: layout->scalerB = text(m, kScalerTextChars); break;
      case 13: parse_scaler_size(text(m), &layout->scalerC_width, &layout->scalerC_height); break;
      // Only a JSON true sets the flag; 1 or the text "true" leaves it false. The scaler flags
      // below follow the same rule.
      case 14: layout->use1v2PipNums = cJSON_IsTrue(m); break;
      case 15: layout->width = number(m); break;
      case 16: layout->height = number(m); break;
      case 17: layout->graphic = text(m, kGraphicChars); break;
      case 18: {
        const uint32_t c = backgroundColour(m);
        layout->background = c;
        // The colour is also kept split into bytes: 0x102030FF gives red 0x10, green 0x20, blue
        // 0x30 and alpha 0xFF.
        layout->bg_red = static_cast<uint8_t>(c >> 24);
        layout->bg_green = static_cast<uint8_t>(c >> 16);
        layout->bg_blue = static_cast<uint8_t>(c >> 8);
        layout->bg_alpha = static_cast<uint8_t>(c);
        break;
      }
      case 19: layout->scalerAUsed = cJSON_IsTrue(m); break;
      case 20: layout->scalerBUsed = cJSON_IsTrue(m); break;
      case 21: layout->scalerCUsed = cJSON_IsTrue(m); break;
      default: break;
    }
  }
  return 0;
}

}  // namespace mvrender
