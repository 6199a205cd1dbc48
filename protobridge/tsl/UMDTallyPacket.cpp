/*
 * Moves a display's state between its JSON form and plain fields, and compares two such states.
 * Loading changes only what the JSON holds, so it can also serve as a partial update of a filled
 * packet. The name tables are shared by the lookups, the loader and the writer, and their order is
 * that of the enums in the header.
 */
#include "protobridge/tsl/UMDTallyPacket.h"

#include <algorithm>
#include <cmath>

namespace {

// Indexed by UMDColour, as the next table is by UMDEncoding. The bounds in the functions below are
// written as numbers, so a new name needs those changed too.
const char* const kColourNames[] = {"OFF", "RED", "GREEN", "AMBER", "ON"};
const char* const kEncodingNames[] = {"ASCII", "UTF-16LE", "UNICODE"};

const cJSON* member(const cJSON* object, const char* key) {
  return object ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
}

// A number as the 32 bits of an unsigned id; cJSON's int saturates above
// INT_MAX, which would fold every large SCREEN into one display.
uint32_t unsignedValue(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return 0;
  const double value = item->valuedouble;
  // SCREEN 0x8000 with INDEX 1 is 2147483649: valueint would stop at 2147483647, while the double
  // holds the id exactly. Everything else goes through valueint, so -1 becomes 0xFFFFFFFF.
  if (std::isfinite(value) && value > 0x7FFFFFFF && value <= 0xFFFFFFFFu) return static_cast<uint32_t>(value);
  return static_cast<uint32_t>(item->valueint);
}

bool allOff(const std::vector<int>& colours) {
  return std::all_of(colours.begin(), colours.end(), [](int c) { return c == kUMDOff; });
}

}  // namespace

const char* colourName(int colour) { return colour >= 0 && colour <= 4 ? kColourNames[colour] : kColourNames[0]; }

int colourIndexFromName(const std::string& name) {
  for (int i = 0; i < 5; ++i)
    if (name == kColourNames[i]) return i;
  return 0;
}

const char* encodingName(int encoding) {
  return encoding >= 0 && encoding <= 2 ? kEncodingNames[encoding] : kEncodingNames[0];
}

int UMDTallyPacket::loadFromJSON(const cJSON* json) {
  getIntItem(json, "version", version);
  if (const cJSON* id = member(json, "displayID")) displayID = unsignedValue(id);
  getIntItem(json, "brightness", brightness);
  // Updates bit by bit: a short array leaves the later tallies alone, so [1,0] turns 0b1100 into
  // 0b1101. Elements after the fourth are ignored.
  if (const cJSON* logic = member(json, "logicTally"); cJSON_IsArray(logic)) {
    int bit = 0;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, logic) {
      if (bit == 4) break;
      if (element->valueint != 0)
        logicTally |= 1u << bit;
      else
        logicTally &= ~(1u << bit);
      ++bit;
    }
  }
  if (const cJSON* colours = member(json, "colorTally"); cJSON_IsArray(colours)) {
    // Unlike the logic tallies, the colour list is replaced as a whole, and an empty array empties
    // it.
    colorTally.clear();
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, colours) {
      const int value = element->valueint;
      colorTally.push_back(value >= kUMDOff && value <= kUMDOn ? value : kUMDOff);
    }
  }
  getStringItem(json, "text", text);
  if (const cJSON* name = member(json, "encoding"); cJSON_IsString(name)) {
    // Stands unless one of the names matches exactly, case included.
    encoding = kUMDUnicode;
    for (int i = 0; i < 3; ++i)
      if (std::string(name->valuestring) == kEncodingNames[i]) encoding = i;
  }
  return 0;
}

// The caller owns the result and frees it with cJSON_Delete.
cJSON* UMDTallyPacket::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddNumberToObject(json, "version", version);
  cJSON_AddNumberToObject(json, "displayID", displayID);
  cJSON* logic = cJSON_AddArrayToObject(json, "logicTally");
  for (int bit = 0; bit < 4; ++bit) cJSON_AddItemToArray(logic, cJSON_CreateNumber((logicTally >> bit) & 1));
  cJSON* colours = cJSON_AddArrayToObject(json, "colorTally");
  for (int colour : colorTally) cJSON_AddItemToArray(colours, cJSON_CreateNumber(colour));
  // cJSON takes a C string, so text holding a NUL is written only up to it.
  cJSON_AddItemToObject(json, "text", cJSON_CreateString(text.c_str()));
  cJSON_AddNumberToObject(json, "brightness", brightness);
  cJSON_AddStringToObject(json, "encoding", encodingName(encoding));
  return json;
}

bool UMDTallyPacket::equals(const UMDTallyPacket& other) const {
  if (version != other.version || encoding != other.encoding || brightness != other.brightness ||
      text != other.text || displayID != other.displayID || logicTally != other.logicTally)
    return false;
  if (colorTally == other.colorTally) return true;
  // An empty list equals {0,0,0} but not {0,1,0}. Two filled lists of different length differ even
  // when all are OFF, so {0} and {0,0} both equal {} yet not each other.
  if (colorTally.empty()) return allOff(other.colorTally);
  if (other.colorTally.empty()) return allOff(colorTally);
  return false;
}
