#pragma once
// The ".lay" layout file (revision 200) into an `mv_layout`.
//
// Members are taken in file order; each key is compared, in a fixed order,
// with the names a member may have, mostly by a prefix of fixed length, and
// the first match decides. Unknown members are ignored; items past a
// table's capacity are dropped with one log line per array; a value of the
// wrong type reads as 0 or empty. Whatever the JSON, the layout stays
// within its tables' capacities.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "multiviewer/tilecaster/render/Layout.h"

namespace mvrender {

// Always 0: items it cannot use are skipped.
int parse_layout_json(const cJSON* root, mv_layout* layout);

// "rgb(R,G,B)" or "rgba(R,G,B,A)" into 0xRRGGBBAA (rgb: alpha 255; rgba: the
// integer part of A * 1023 / 4, to 8 bits); 0 for anything else.
uint32_t parse_rgba_color(const std::string& text);
inline uint32_t rgba_to_argb(uint32_t rgba) { return rgba >> 8 | rgba << 24; }
// Unsigned with automatic base ("0x", leading 0, decimal); true when at
// least one character was converted without a range error. A sign fails.
bool parse_uint_text(const char* text, unsigned long* value);
// "WxH" (trailing text after H allowed); 0 x 0 unless both halves convert.
void parse_scaler_size(const std::string& text, int* width, int* height);
int parse_label_type(const cJSON* item);
// The leading decimal digits; 0 without any or on a range error.
int parse_system_pip(const std::string& text);
void parse_meter_segment(const cJSON* object, mv_meter_segment* segment);

}  // namespace mvrender
