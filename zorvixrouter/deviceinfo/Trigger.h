#pragma once
// One crosspoint trigger of the frame and its packed register word:
//   bits 0-5 format code, bit 8 reference index, bit 12 custom (format 0),
//   bits 16-31 custom value.
// The reference index is one bit wide; a wider value would set the custom
// flag or spill into the custom value, so only 0 and 1 are kept.
#include <cjson/cJSON.h>

#include <cstdint>

namespace zorvix::deviceinfo {

class Trigger {
 public:
  virtual ~Trigger() = default;

  // {"ref", "detected", "format", "custom"}; a "ref" other than 0 or 1 loads
  // as 0 with a log line.
  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;

  // The register word of this trigger.
  uint32_t toWord() const;
  // A trigger read back from its register word. The reference comes from
  // the word on the 5-RU frame; other frames follow their second reference
  // (1). `detected` is left 0 for the caller to fill.
  static Trigger fromWord(uint32_t word, bool fiveRuFrame);

  uint32_t ref = 0;
  uint32_t detected = 0;
  uint32_t format = 0;  // 0: custom trigger
  uint32_t custom = 0;
};

}  // namespace zorvix::deviceinfo
