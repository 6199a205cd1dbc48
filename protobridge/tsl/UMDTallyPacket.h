#pragma once
// One under-monitor display's state as the bridge carries it: the unit the
// TSL links encode and decode and the item of the bus object "tally".
//
// JSON form (keys in this order):
//   {"version":3,"displayID":0,"logicTally":[0,0,0,0],"colorTally":[],
//    "text":"","brightness":0,"encoding":"ASCII"}
// Reading never fails: a missing key keeps its value, a colour outside 0-4
// reads as OFF and an unknown encoding name as "UNICODE".
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

enum UMDColour : int { kUMDOff = 0, kUMDRed = 1, kUMDGreen = 2, kUMDAmber = 3, kUMDOn = 4 };
enum UMDEncoding : int { kUMDAscii = 0, kUMDUtf16LE = 1, kUMDUnicode = 2 };

// "OFF", "RED", "GREEN", "AMBER", "ON"; an unknown index gives "OFF".
const char* colourName(int colour);
// The index of one of the five names; any other name gives 0.
int colourIndexFromName(const std::string& name);
// "ASCII", "UTF-16LE", "UNICODE"; an index outside 0-2 gives "ASCII".
const char* encodingName(int encoding);

class UMDTallyPacket : public AbstractJSONBackedData {
 public:
  int version = 3;
  int encoding = kUMDAscii;  // only ASCII / not ASCII changes what is sent
  int brightness = 0;
  std::string text;          // bytes; UTF-8 unless encoding is ASCII
  uint32_t displayID = 0;    // v5.0: SCREEN << 16 | INDEX; else the address
  uint32_t logicTally = 0;   // tallies 1-4 in bits 0-3
  std::vector<int> colorTally;

  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // Every field equal; an empty colour list also matches one of all OFF.
  bool equals(const UMDTallyPacket& other) const;
};
