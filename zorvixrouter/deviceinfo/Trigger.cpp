/*
 * Converts a trigger between its JSON record and its packed register word, holding the reference
 * index to one bit both on loading and on packing.
 */
#include "zorvixrouter/deviceinfo/Trigger.h"

#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int Trigger::loadFromJSON(const cJSON* item) {
  uint32_t fileRef = ref;
  if (json::readU32(item, "ref", fileRef)) {
    if (fileRef > 1) {
      zlog(LOG_WARNING, "trigger reference %u is not 0 or 1: using 0", fileRef);
      fileRef = 0;
    }
    ref = fileRef;
  }
  json::readU32(item, "detected", detected);
  json::readU32(item, "format", format);
  json::readU32(item, "custom", custom);
  return 0;
}

cJSON* Trigger::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addU32(object, "ref", ref);
  json::addU32(object, "detected", detected);
  json::addU32(object, "format", format);
  json::addU32(object, "custom", custom);
  return object;
}

uint32_t Trigger::toWord() const {
  uint32_t word = (format & 0x3F) | ((ref & 1) << 8);
  // The custom value enters the word for format 0 only: ref 1 with custom 5 packs to 0x00051100.
  if (format == 0) word |= 0x1000 | (custom << 16);
  return word;
}

Trigger Trigger::fromWord(uint32_t word, bool fiveRuFrame) {
  Trigger trigger;
  trigger.ref = fiveRuFrame ? (word >> 8) & 1 : 1;
  trigger.custom = word >> 16;
  // Bit 12 wins over the low six bits, so a custom word reads back as format 0 whatever they hold.
  trigger.format = (word & 0x1000) ? 0 : word & 0x3F;
  return trigger;
}

}  // namespace zorvix::deviceinfo
