/*
 * Loads the device and port labels from their JSON files and converts cJSON values into category
 * entries and integers. Both loaders read the whole text, parse it, check the shape and copy the
 * strings out, so their results do not depend on the parsed document. The device list is meant to
 * be loaded first: deviceIdToLabel turns it into a mapper that loadPortLabels can apply to the
 * device part of each key. Wrong input ends in an exception, except in cjsonInt32, which answers
 * 0.
 */
#include "tablesqueeze/SideFiles.h"

#include <fmt/format.h>
#include <rapidjson/document.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "routedb/Timing.h"
#include "tablesqueeze/BoundedParse.h"
#include "tablesqueeze/JsonHelpers.h"
#include "tablesqueeze/Utilities.h"

namespace tablesqueeze {

namespace {

// A text that is not JSON reads as a document without an object root; the
// error then says why, after `rootError`.
void parseSideFile(const std::string& path, const std::string& text, rapidjson::Document& document,
                   const char* rootError) {
  // The iterative parser keeps its nesting on the heap instead of recursing, so deeply nested
  // input cannot exhaust the call stack. Error offsets count in the text readFile returned, which
  // has no line feeds.
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    throw std::runtime_error(fmt::format("{}: {} is not JSON: {}", rootError, path,
                                         parseErrorText(text.find('\0'), document.GetParseError(),
                                                        document.GetErrorOffset())));
  }
  if (!document.IsObject()) throw std::runtime_error(rootError);
}

// A side file the -s folder lacks is named as such: both conversions need it.
std::string readSideFile(const std::string& path) {
  try {
    return readFile(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + " (the database's side files are read from the -s folder)");
  }
}

}  // namespace

std::vector<DeviceLabel> parseDeviceLabels(const std::string& path) {
  const std::string text = readSideFile(path);
  // Taken after the read, so the time logged below covers parsing and copying but not disk access.
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  rapidjson::Document document;
  parseSideFile(path, text, document, "parseDeviceLabels root is not object");
  const auto list = document.FindMember("deviceLabels");
  if (list == document.MemberEnd()) throw std::runtime_error("deviceLabels not found");
  if (!list->value.IsArray()) throw std::runtime_error("deviceLabels is not array");
  std::vector<DeviceLabel> labels;
  for (const rapidjson::Value& entry : list->value.GetArray()) {
    DeviceLabel label;
    label.id = jsonGetString(entry, "id");
    label.label = jsonGetString(entry, "label");
    label.serial = jsonGetString(entry, "serial");
    labels.push_back(std::move(label));
  }
  TlkDB::logElapsed(mark, "    Loaded device labels");
  return labels;
}

PortLabels loadPortLabels(const std::string& path, bool reverse, const DeviceMapper& mapper) {
  const std::string text = readSideFile(path);
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  rapidjson::Document document;
  parseSideFile(path, text, document, "loadPortLabels root is not object");
  const auto labels = document.FindMember("portLabels");
  if (labels == document.MemberEnd()) throw std::runtime_error("portLabels not found");
  if (!labels->value.IsObject()) throw std::runtime_error("portLabels is not object");
  PortLabels map;
  for (const auto& member : labels->value.GetObject()) {
    if (!member.value.IsString()) throw std::runtime_error("portLabel entry value is not string");
    std::string key(member.name.GetString(), member.name.GetStringLength());
    const size_t dot = key.find('.');
    if (mapper && dot != std::string::npos) {
      const std::string mapped = mapper(key.substr(0, dot));
      // With a mapper that turns ID9 into D1, ID9.S1.in[1].V.ch1 splits at 3 and becomes
      // D1.S1.in[1].V.ch1. An empty answer keeps the id, so a device with a blank label does not
      // leave a key starting with a dot.
      if (!mapped.empty()) key = mapped + key.substr(dot);
    }
    std::string value(member.value.GetString(), member.value.GetStringLength());
    // Assignment lets the last member win. In reverse, ports sharing a label, blank ones included,
    // collapse to the one latest in the file; forward, the same happens when two ids map to one
    // label and the rest of the key is equal.
    if (reverse) {
      map[std::move(value)] = std::move(key);
    } else {
      map[std::move(key)] = std::move(value);
    }
  }
  TlkDB::logElapsed(mark, "    Loaded port labels");
  return map;
}

std::string findDeviceLabel(const std::vector<DeviceLabel>& labels, const std::string& id,
                            const std::string& fallback) {
  // The fallback stands in only for an id that is not listed; a listed device with an empty label
  // gives the empty string.
  for (const DeviceLabel& label : labels) {
    if (label.id == id) return label.label;
  }
  return fallback;
}

DeviceMapper deviceIdToLabel(const std::vector<DeviceLabel>& labels) {
  // Port label files name thousands of ports on a few devices: look each
  // device up once.
  auto firstById = std::make_shared<std::unordered_map<std::string, std::string>>();
  // emplace keeps the first entry of a repeated id, which matches findDeviceLabel. The table holds
  // its own copies of the strings, and copies of the returned mapper share it through the pointer.
  for (const DeviceLabel& label : labels) firstById->emplace(label.id, label.label);
  return [firstById](const std::string& name) {
    const auto found = firstById->find(name);
    return found == firstById->end() ? name : found->second;
  };
}

CatEntry readCatEntry(const cJSON* item) {
  if (item == nullptr) throw std::runtime_error("CatEntry JSON obj is null");
  if (cJSON_IsString(item)) {
    if (item->valuestring == nullptr) throw std::runtime_error("CatEntry JSON string value is null");
    return CatEntry::ofText(item->valuestring);
  }
  if (cJSON_IsNumber(item)) return CatEntry::ofNumber(cjsonInt32(item));
  throw std::runtime_error("CatEntry JSON invalid object type");
}

int32_t cjsonInt32(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return 0;
  const double d = std::trunc(item->valuedouble);
  // Converting a double outside int64_t's range is undefined, so the range is tested first; the
  // negated form also catches NaN, for which both comparisons are false. Past it, only the low 32
  // bits remain: 3000000000 gives -1294967296, 4294967297 gives 1 and -1.5 gives -1.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

}  // namespace tablesqueeze
