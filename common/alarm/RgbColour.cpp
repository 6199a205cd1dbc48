/*
 * Converts a colour between its text, JSON and LED byte forms. Limits differ by direction: reading
 * text clamps to 0-255, reading JSON only to the int32 range, and both writers put out the
 * components unchanged. A 300 from JSON is therefore written as "300", but comes back from that
 * text as 255.
 */
#include "common/alarm/RgbColour.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

int32_t clampedPart(const std::string& part) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(part.c_str(), &end, 10);
  // No digits were consumed, as with "" or "x"; "12abc" still gives 12.
  if (end == part.c_str()) return 0;
  return static_cast<int32_t>(std::clamp<long long>(value, 0, 255));
}

int32_t componentOf(const cJSON* item) {
  const double v = item->valuedouble;
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
  // are settled before the cast, which turns 1.9 into 1.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

RgbColour parseColourText(const std::string& text) {
  int32_t parts[3] = {0, 0, 0};
  size_t start = 0;
  // The <= lets an empty last part through as 0. "10,,300" gives 10, 0, 255.
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    parts[i] = clampedPart(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return RgbColour{parts[0], parts[1], parts[2]};
}

std::string formatColour(const RgbColour& colour) {
  return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue);
}

bool colourFromJSON(const cJSON* json, RgbColour& out) {
  if (!cJSON_IsArray(json) || cJSON_GetArraySize(json) < 3) return false;
  // Collected first, so a bad third element cannot leave the colour half written.
  const cJSON* parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = cJSON_GetArrayItem(json, i);
    if (!cJSON_IsNumber(parts[i])) return false;
  }
  out = RgbColour{componentOf(parts[0]), componentOf(parts[1]), componentOf(parts[2])};
  return true;
}

cJSON* colourToJSON(const RgbColour& colour) {
  const int values[3] = {colour.red, colour.green, colour.blue};
  return cJSON_CreateIntArray(values, 3);
}

// Clamping must precede the cast, which would wrap 256 to 0.
uint8_t colourByte(int32_t component) { return static_cast<uint8_t>(std::clamp<int32_t>(component, 0, 255)); }
