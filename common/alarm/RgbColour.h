#pragma once
// A colour of the front panel's LEDs. Components are kept as given (a
// configuration file may hold 300); whoever drives an LED limits them to a
// byte. The text form is three decimal components joined by commas, the JSON
// form an array of three numbers.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

struct RgbColour {
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;

  bool operator==(const RgbColour& o) const { return red == o.red && green == o.green && blue == o.blue; }
  bool operator!=(const RgbColour& o) const { return !(*this == o); }
};

// "255,128,0": each of the first three comma-separated parts as a decimal
// integer clamped to 0-255; a missing or unreadable part is 0.
RgbColour parseColourText(const std::string& text);
std::string formatColour(const RgbColour& colour);

// An array of at least three numbers: elements 0-2, truncated to integers and
// not clamped. False, leaving `out` alone, for anything else.
bool colourFromJSON(const cJSON* json, RgbColour& out);
// A new [red, green, blue] array owned by the caller.
cJSON* colourToJSON(const RgbColour& colour);

// A component as an LED register byte: below 0 is off, above 255 full.
uint8_t colourByte(int32_t component);
