/*
 * Loads and saves a format's name and line structure as JSON, with the interlace flag carried as a
 * number.
 */
#include "zorvixrouter/deviceinfo/VideoFormatInfo.h"

#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int VideoFormatInfo::loadFromJSON(const cJSON* item) {
  json::readText(item, "name", name);
  json::readI32(item, "pixels", pixels);
  json::readI32(item, "lines", lines);
  int32_t flag = 0;
  // The flag keeps its value unless a number was read; a number other than 1, such as 2, clears
  // it.
  if (json::readI32(item, "interlace", flag)) interlace = flag == 1;
  return 0;
}

cJSON* VideoFormatInfo::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addText(object, "name", name);
  json::addI32(object, "pixels", pixels);
  json::addI32(object, "lines", lines);
  json::addI32(object, "interlace", interlace ? 1 : 0);
  return object;
}

}  // namespace zorvix::deviceinfo
