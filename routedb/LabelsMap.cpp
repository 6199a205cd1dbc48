/*
 * Reads row names by id from a labels file, keeping what it managed to read when the file turns
 * out to be malformed. The inner reader throws at the first error and the outer function turns
 * that into a message.
 */
#include "routedb/LabelsMap.h"

#include <stdexcept>

#include "routedb/JsonText.h"
#include "routedb/Timing.h"

namespace db {

namespace {

void readInto(const std::string& text, LabelsMap& labels) {
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  rapidjson::Document document;
  const bool parsed = jsontext::parse(text, document);
  TlkDB::logElapsed(mark, "   parsed");
  if (!parsed || !document.IsObject() || document.MemberCount() == 0) {
    throw std::runtime_error("labels container not found");
  }
  // The container is taken by position, not by name, so one reader serves the labels file of
  // whichever table.
  const rapidjson::Value& container = document.MemberBegin()->value;
  if (!container.IsObject()) throw std::runtime_error("labels container is not object");
  const rapidjson::Value* entries = jsontext::member(container, "labels");
  if (entries == nullptr) throw std::runtime_error("JSON labels array not found error");
  if (!entries->IsArray()) throw std::runtime_error("JSON labels array type error");
  for (const rapidjson::Value& entry : entries->GetArray()) {
    if (!entry.IsArray()) throw std::runtime_error("Label entry is not array");
    if (entry.Size() != 2) throw std::runtime_error("Label entry size must be 2");
    if (!entry[0].IsInt()) throw std::runtime_error("id is not number");
    if (!entry[1].IsString()) throw std::runtime_error("label is not string");
    // A repeated id keeps its later label.
    labels[entry[0].GetInt()] = jsontext::string(entry[1]);
  }
}

}  // namespace

LabelsMap readLabelsMap(const std::string& text, std::ostream& err) {
  LabelsMap labels;
  try {
    // The map is filled in place: if the third entry is bad, the first two are still returned.
    readInto(text, labels);
  } catch (const std::exception& e) {
    err << "Error parsing Label map: " << e.what() << " - Assuming monolithic file." << '\n';
  }
  return labels;
}

}  // namespace db
