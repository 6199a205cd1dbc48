/*
 * Reads the "deviceLabels" array of a JSON text into a container keyed by device id, from a file
 * or directly from a string. Any malformed entry throws and discards the entire result, so callers
 * never receive a partial list.
 */
#include "routedb/DeviceLabels.h"

#include <stdexcept>

#include "routedb/FileText.h"
#include "routedb/JsonText.h"

namespace db {

namespace {

std::string requiredString(const rapidjson::Value& entry, const char* name) {
  const rapidjson::Value* value = jsontext::member(entry, name);
  if (value == nullptr || !value->IsString()) throw std::runtime_error(std::string(name) + " not found");
  return jsontext::string(*value);
}

}  // namespace

DeviceLabels readDeviceLabels(const std::string& path) { return deviceLabelsFromText(TlkDB::readFile(path)); }

DeviceLabels deviceLabelsFromText(const std::string& text) {
  rapidjson::Document document;
  // Text that doesn't parse ends in the same "not found" error as a missing member. The pointer
  // refers into the document, which must therefore stay alive during the loop.
  const rapidjson::Value* list = jsontext::parse(text, document) ? jsontext::member(document, "deviceLabels") : nullptr;
  if (list == nullptr) throw std::runtime_error("deviceLabels not found");
  if (!list->IsArray()) throw std::runtime_error("deviceLabels is not array");
  DeviceLabels labels;
  for (const rapidjson::Value& entry : list->GetArray()) {
    if (!entry.IsObject()) throw std::runtime_error("array entry is not object");
    std::string id = requiredString(entry, "id");
    DeviceLabel label{requiredString(entry, "label"), requiredString(entry, "serial")};
    // When an id occurs twice, the later entry replaces the earlier one.
    labels[std::move(id)] = std::move(label);
  }
  return labels;
}

}  // namespace db
