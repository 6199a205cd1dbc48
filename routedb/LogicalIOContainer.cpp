/*
 * Builds a table of logical rows from JSON text, expanding packed port numbers into readable port
 * texts on the way. The constructor finds the named container and reads the port dictionary, level
 * keys and hashes before the rows. The rows come last because their ports can only be decoded with
 * the dictionary's lists and layout. Names and categories from the side files then replace those
 * of the rows with the same id. Format errors leave as exceptions from whichever step meets them.
 */
#include "routedb/LogicalIOContainer.h"

#include <stdexcept>

#include "routedb/BitPacking.h"
#include "routedb/JsonText.h"
#include "routedb/Timing.h"

namespace db {

namespace {

using rapidjson::Value;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Only the shape is checked here. Whether the layout string makes sense, and whether the lists it
// names exist, shows up later, in readRows and in decoding.
PackedPortDict readPortDict(const Value& object) {
  if (!object.IsObject()) fail("portDict is not an object");
  PackedPortDict dict;
  const Value* version = jsontext::member(object, "version");
  if (version == nullptr) fail("version not found");
  if (!version->IsInt()) fail("version is not number");
  dict.version = version->GetInt();

  const Value* maps = jsontext::member(object, "refMaps");
  if (maps == nullptr) fail("refMaps not found");
  if (!maps->IsObject()) fail("refMaps is not object");
  for (const auto& list : maps->GetObject()) {
    const std::string name = jsontext::string(list.name);
    if (!list.value.IsArray()) fail("refMap is not array: " + name);
    std::vector<std::string> texts;
    texts.reserve(list.value.Size());
    // The writer puts entry k at position k; the stored index is not consulted.
    for (const Value& entry : list.value.GetArray()) {
      if (!entry.IsArray()) fail("refMap entry is not array: " + name);
      if (entry.Size() < 2) fail("refMap entry size error: " + name);
      if (!entry[1].IsString()) fail("refMap entry is not string: " + name);
      // The position in this vector is the index that packed ports refer to, so an entry must
      // never be skipped; a bad one fails the table instead.
      texts.push_back(jsontext::string(entry[1]));
    }
    dict.refLists[name] = std::move(texts);
  }

  const Value* packing = jsontext::member(object, "bitPacking");
  if (packing == nullptr) fail("bitPacking not found");
  if (!packing->IsString()) fail("bitPacking is not string");
  dict.bitPacking = jsontext::string(*packing);
  return dict;
}

std::vector<int> readLevelKeys(const Value& value) {
  if (!value.IsArray()) fail("levelKeys is not array");
  std::vector<int> keys;
  keys.reserve(value.Size());
  for (const Value& key : value.GetArray()) {
    if (!key.IsInt()) fail("levelKeys contains non-int value");
    keys.push_back(key.GetInt());
  }
  return keys;
}

TlkDB::HashMap readHashes(const Value& value) {
  if (!value.IsObject()) fail("hash is not object");
  TlkDB::HashMap hashes;
  for (const auto& member : value.GetObject()) {
    const std::string name = jsontext::string(member.name);
    // Takes 0 to 4294967295; a negative number, a fraction or a larger value fails the whole
    // table.
    if (!jsontext::isUint32(member.value)) fail("hashes entry contains non-int value: " + name);
    hashes[name] = member.value.GetUint();
  }
  return hashes;
}

// Members may come in whatever order, and unknown ones are ignored. The id and the port array are
// required; the other members have defaults, though a name that is present must be a string.
LogicalIO readRow(const Value& element, const TlkDB::PortDecoder& decoder) {
  if (!element.IsObject()) fail("logicalIO is not an object");
  LogicalIO row;
  bool haveId = false;
  bool havePort = false;
  for (const auto& member : element.GetObject()) {
    const std::string key = jsontext::string(member.name);
    const Value& value = member.value;
    if (key == "id") {
      if (!value.IsInt()) fail("id is not number");
      row.id = value.GetInt();
      haveId = true;
    } else if (key == "name") {
      if (!value.IsString()) fail("name is not string");
      row.name = jsontext::string(value);
    } else if (key == "port") {
      if (!value.IsArray()) fail("port is not array");
      havePort = true;
      row.ports.reserve(row.ports.size() + value.Size());
      for (const Value& port : value.GetArray()) {
        // Counted over empty positions too, so a port keeps its level: [5, null, 7] sets bits 0
        // and 2 and leaves position 1 without text.
        const size_t position = row.ports.size();
        // Anything that is not a number, such as null or a text, counts as an empty position and
        // not as an error.
        if (!port.IsNumber()) {
          row.ports.emplace_back();  // an empty position: no port on this level
          continue;
        }
        // A fraction or a negative number is no packed port; it must not
        // quietly become some other port.
        if (!port.IsUint64()) fail("port is not array");
        // Decoding comes before the position check, so a port that is both undecodable and too far
        // along reports the decoding error.
        row.ports.push_back(decoder.decode(port.GetUint64()));
        // Only positions that hold a number are limited to 0..63; empty ones may follow beyond
        // that.
        if (position >= kMaxLevels) throw std::out_of_range("bitset::set");
        row.levels.set(position);
      }
    } else if (key == "redirect") {
      // A redirect of another type is ignored and leaves the default of 1. The tally and
      // description below are treated the same way and stay empty.
      if (value.IsInt()) row.redirect = value.GetInt();
    } else if (key == "tally") {
      if (value.IsString()) row.tally = jsontext::string(value);
    } else if (key == "description") {
      if (value.IsString()) row.description = jsontext::string(value);
    } else if (key == "category") {
      if (!value.IsArray()) continue;
      for (const Value& category : value.GetArray()) {
        // Numbers in a row's own category list are dropped here, while the legacy categories file
        // may carry both kinds.
        if (category.IsString()) row.categories.push_back(CategoryValue::ofText(jsontext::string(category)));
      }
    }
  }
  // Tracked by a flag because 0 is a possible id and could not stand for a missing one.
  if (!haveId) fail("id not found");
  if (!havePort) fail("port not found");
  return row;
}

}  // namespace

LogicalIOContainer::LogicalIOContainer(const std::string& name, const std::string& text, const LabelsMap& labels,
                                       const CategoriesById& legacyCategories) {
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  TlkDB::logElapsed(mark, "loaded Text");
  rapidjson::Document document;
  const bool parsed = jsontext::parse(text, document);
  TlkDB::logElapsed(mark, "parsed");

  // A table cut short is no missing container: say where the text broke.
  if (!parsed) {
    // An offset equal to the text's size points to a text that ended too early.
    fail("JSON parse error at byte " + std::to_string(document.GetErrorOffset()) + " of " +
         std::to_string(text.size()));
  }
  // A document that is not an object ends here as well, since the lookup gives null for it.
  const Value* container = jsontext::member(document, name.c_str());
  if (container == nullptr) fail("container not found: " + name);
  if (!container->IsObject()) fail("container is not object: " + name);
  TlkDB::logElapsed(mark, "got container");

  // The version is optional here: a missing or non-integer one leaves 0. The one inside portDict
  // is required.
  if (const Value* v = jsontext::member(*container, "version"); v != nullptr && v->IsInt()) version = v->GetInt();
  TlkDB::logElapsed(mark, "got version");

  const Value* dict = jsontext::member(*container, "portDict");
  if (dict == nullptr) fail("portDict not found: " + name);
  // Must be filled before readRows, which takes the layout and the reference lists from this
  // member.
  portDict = readPortDict(*dict);
  TlkDB::logElapsed(mark, "got portDict");

  const Value* keys = jsontext::member(*container, "levelKeys");
  if (keys == nullptr) fail("levelKeys not found: " + name);
  levelKeys = readLevelKeys(*keys);
  TlkDB::logElapsed(mark, "got levelKeys");

  const Value* hash = jsontext::member(*container, "hash");
  if (hash == nullptr) fail("hash not found: " + name);
  hashes = readHashes(*hash);
  TlkDB::logElapsed(mark, "got hash");

  const Value* logicalIO = jsontext::member(*container, "logicalIO");
  if (logicalIO == nullptr) fail("logicalIO not found: " + name);
  readRows(*logicalIO, labels, legacyCategories);
  TlkDB::logElapsed(mark, "got logicalIO");
}

void LogicalIOContainer::readRows(const Value& logicalIO, const LabelsMap& labels,
                                  const CategoriesById& legacyCategories) {
  if (!logicalIO.IsArray()) fail("logicalIO is not array");
  rows.clear();
  const TlkDB::Layout layout = TlkDB::parseBitPacking(portDict.bitPacking);
  // The first element gives the device index and the rest give the text, so fewer than two could
  // not describe a port.
  if (layout.size() < 2) fail("couldn't parse bitpacking string: " + portDict.bitPacking);
  // The decoder keeps pointers into portDict and a reference to the local layout; neither may
  // change while the rows are read.
  const TlkDB::PortDecoder decoder(portDict.refLists, layout);
  for (const Value& element : logicalIO.GetArray()) {
    LogicalIO row = readRow(element, decoder);
    if (auto label = labels.find(row.id); label != labels.end()) row.name = label->second;
    if (auto categories = legacyCategories.find(row.id); categories != legacyCategories.end()) {
      // Replaces the row's own categories as a whole; the two lists are not merged.
      row.categories = categories->second;
    }
    rows[row.id] = std::move(row);
  }
}

}  // namespace db
