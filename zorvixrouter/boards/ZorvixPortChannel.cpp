/*
 * Stores one channel of a port and converts it to and from JSON. ZorvixPort creates channels with
 * an id, label and category, or fills a default one through loadFromJSON and then sorts it by
 * category.
 */
#include "zorvixrouter/boards/ZorvixPortChannel.h"

#include <utility>

#include "zorvixrouter/boards/JsonFields.h"

namespace zorvix::boards {

ZorvixPortChannel::ZorvixPortChannel(std::string id, std::string label, std::string category)
    : id(std::move(id)), label(std::move(label)), category(std::move(category)) {}

int ZorvixPortChannel::loadFromJSON(const cJSON* item) {
  // Checked before any read, so a failed load leaves the channel as it was.
  if (!cJSON_IsObject(item)) return -1;
  readString(item, "id", id);
  readString(item, "label", label);
  readString(item, "category", category);
  readInt(item, "gain", gain);
  readInt(item, "invert", invert);
  readInt(item, "sum", sum);
  readInt(item, "tonemode", tonemode);
  readInt(item, "tonefreq", tonefreq);
  readInt(item, "delay", delay);
  return 0;
}

cJSON* ZorvixPortChannel::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "id", id.c_str());
  cJSON_AddStringToObject(object, "category", category.c_str());
  cJSON_AddStringToObject(object, "label", label.c_str());
  cJSON_AddNumberToObject(object, "gain", gain);
  cJSON_AddNumberToObject(object, "invert", invert);
  cJSON_AddNumberToObject(object, "sum", sum);
  cJSON_AddNumberToObject(object, "tonemode", tonemode);
  cJSON_AddNumberToObject(object, "tonefreq", tonefreq);
  // Written for readers of the JSON only: loadFromJSON does not take "signal" back, because it is
  // live status.
  cJSON_AddStringToObject(object, "signal", signal.c_str());
  cJSON_AddNumberToObject(object, "delay", delay);
  return object;
}

}  // namespace zorvix::boards
