/*
 * Rebuilds the JSON text of a logical IO table, and of its hashes, from the packed files in one
 * folder. The port dictionary is loaded and its device ids turned into labels first, because a
 * packed port becomes text only through it. Rows are then gathered as LogicalIORow values, joined
 * by id with their label and categories, hashed, and laid out as cJSON trees. Nothing is written
 * to disk: the two texts are returned, the table first and the hashes second.
 */
#include "tablesqueeze/LogicalIOUnpacker.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "common/util/Utilities.h"
#include "routedb/Hash.h"
#include "routedb/PortDict.h"
#include "routedb/Timing.h"
#include "tablesqueeze/BoundedParse.h"
#include "tablesqueeze/LogicalIOPacker.h"
#include "tablesqueeze/MapReaders.h"
#include "tablesqueeze/SideFiles.h"

namespace tablesqueeze {

namespace {

struct TolkaviewTable {
  const char* tableKey;
  const char* rowKey;
  const char* portKey;
};

// The packer writes these table keys with a small first letter. cJSON_GetObjectItem ignores letter
// case, so one key both finds the packed table and names the unpacked one.
constexpr TolkaviewTable kTables[] = {
    {"LogicalDestinations", "LogicalDestination", "oid"},
    {"LogicalSources", "LogicalSource", "val"},
};

// Checks presence only: a member that is null passes. The pointer belongs to the parsed document
// and is good only as long as that lives.
const cJSON* require(const cJSON* table, const char* name) {
  const cJSON* item = cJSON_GetObjectItem(table, name);
  if (item == nullptr) throw std::runtime_error(fmt::format("Error \"{}\" not found.", name));
  return item;
}

// Reads categories by the same rules as the packer's readCategory: "7x" gives 7, "abc" stays text,
// and an empty text or a value of another type ends the list. A null pointer gives an empty list,
// as cJSON_ArrayForEach then has nothing to walk.
std::vector<CatEntry> rowCategories(const cJSON* category) {
  std::vector<CatEntry> cats;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, category) {
    if (cJSON_IsString(element)) {
      const char* s = element->valuestring;
      if (*s == '\0') break;
      errno = 0;
      char* end = nullptr;
      const unsigned long number = std::strtoul(s, &end, 10);
      if (end != s && errno != ERANGE) {
        cats.push_back(CatEntry::ofNumber(static_cast<int32_t>(static_cast<uint32_t>(number))));
      } else {
        cats.push_back(CatEntry::ofText(s));
      }
    } else if (cJSON_IsNumber(element)) {
      cats.push_back(CatEntry::ofNumber(cjsonInt32(element)));
    } else {
      break;
    }
  }
  return cats;
}

// The packer writes ports as whole numbers within the layout; anything else
// would unpack as some other port.
uint64_t packedPort(const cJSON* element, int32_t id, const TlkDB::PortDict& dict) {
  const double value = element->valuedouble;
  const uint32_t width = dict.totalWidth();
  // Written as !(value >= 0) so that NaN is refused too. The large constant is 2 to the 64th, from
  // which the cast to uint64_t would be undefined. Below 64 bits the layout sets the limit: with a
  // width of 20, 1048575 passes and 1048576 does not.
  if (!(value >= 0) || value != std::floor(value) || value >= 18446744073709551616.0 ||
      (width < 64 && value >= std::ldexp(1.0, static_cast<int>(width)))) {
    throw std::runtime_error(
        fmt::format("parsePackedLogicalIOTable: row id {}: port {} is not a packed port of this table", id, value));
  }
  return static_cast<uint64_t>(value);
}

}  // namespace

std::pair<std::string, std::string> convertPackedToTolkaview(const std::string& inputName,
                                                             const std::string& sourceDir) {
  // inputName is a stem: "logicalSources" leads to logicalSourcesPorts.json, and to the Labels and
  // LegacyCategories files beside it.
  const std::string base = inDirectory(sourceDir, inputName);
  const std::string portsPath = base + "Ports.json";
  std::string portsText;
  try {
    portsText = readFile(portsPath);
  } catch (const std::exception& e) {
    // Easily taken for the file to unpack, which it only names.
    throw std::runtime_error(std::string(e.what()) +
                             " (with -u, -i names a packed table in the -s folder, such as logicalSources, not a file)");
  }
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  const char* errorAt = nullptr;
  const CJSONPtr document(cJSON_ParseWithLengthOpts(portsText.data(), portsText.size(), &errorAt, false));
  if (document == nullptr) {
    // Where it failed, not what is there: the file may hold anything.
    const size_t offset = errorAt != nullptr && errorAt >= portsText.data() &&
                                  errorAt <= portsText.data() + portsText.size()
                              ? static_cast<size_t>(errorAt - portsText.data())
                              : portsText.size();
    // find gives npos when there is no NUL byte, and npos exceeds any offset, so the NUL message
    // appears only for a NUL at or before the point of failure.
    const size_t nul = portsText.find('\0');
    throw std::runtime_error(nul <= offset ? fmt::format("JSON Parse Error in {}: {}", portsPath, nulByteError(nul))
                                           : fmt::format("JSON Parse Error in {}: not valid JSON (at byte {} of {})",
                                                         portsPath, offset, portsText.size()));
  }
  TlkDB::logElapsed(mark, "parsed JSON");

  const TolkaviewTable* kind = nullptr;
  const cJSON* table = nullptr;
  for (const TolkaviewTable& candidate : kTables) {
    table = cJSON_GetObjectItem(document.get(), candidate.tableKey);
    if (table != nullptr) {
      kind = &candidate;
      break;
    }
  }
  if (kind == nullptr) throw std::runtime_error("Unknown logical IO Type");
  // These two only have to be there; their values are not used.
  require(table, "version");
  require(table, "hash");
  const cJSON* levelKeys = cJSON_GetObjectItem(table, "levelKeys");
  // Gives 0 when the table has no levelKeys, and rows are then not padded.
  const int levels = cJSON_GetArraySize(levelKeys);
  const cJSON* logicalIO = require(table, "logicalIO");
  const cJSON* portDict = require(table, "portDict");

  TlkDB::PortDict dict;
  const int code = dict.fromJSON(portDict);
  if (code != 0) throw std::runtime_error(std::strerror(code));
  TlkDB::logElapsed(mark, "loaded Port Dictionary from JSON");

  const std::vector<DeviceLabel> deviceLabels = parseDeviceLabels(inDirectory(sourceDir, "dbpack_deviceLabels.json"));
  // false asks for the map from port to user label, the reverse of what the packer loads.
  const PortLabels portLabels =
      loadPortLabels(inDirectory(sourceDir, "dbpack_portLabels.json"), false, deviceIdToLabel(deviceLabels));
  for (const DeviceLabel& label : deviceLabels) {
    // Undoes the packer's renaming. It must come before the first unpackPort, so that ports come
    // out with device labels, the form in which portLabels is searched.
    if (label.id != label.label) dict.renameDevice(label.id, label.label);
  }
  const LabelMap labels = readLabelsMap(base + "Labels.json");
  const CategoryMap legacyCategories = readLegacyCategoriesMap(base + "LegacyCategories.json");

  std::vector<LogicalIORow> rows;
  TlkDB::Hash portHash;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, logicalIO) {
    LogicalIORow row;
    const cJSON* id = cJSON_GetObjectItem(item, "id");
    // cJSON_IsNumber is false for a null pointer, so this covers a missing id as well as one of
    // another type.
    if (!cJSON_IsNumber(id)) throw std::runtime_error("id not found");
    row.id = cjsonInt32(id);
    const auto label = labels.find(row.id);
    const cJSON* name = cJSON_GetObjectItem(item, "name");
    // The Labels file comes first, then a name in the row itself, and last a made-up one, such as
    // "lbl_12" for id 12.
    if (label != labels.end()) {
      row.name = label->second;
    } else if (cJSON_IsString(name)) {
      row.name = name->valuestring;
    } else {
      std::cerr << fmt::format("Error loading label for id:{}. Using default.\n", row.id);
      row.name = fmt::format("lbl_{}", row.id);
    }
    if (const cJSON* tally = cJSON_GetObjectItem(item, "tally"); cJSON_IsString(tally)) row.tally = tally->valuestring;
    if (const cJSON* text = cJSON_GetObjectItem(item, "description"); cJSON_IsString(text)) {
      row.description = text->valuestring;
    }
    if (const cJSON* redirect = cJSON_GetObjectItem(item, "redirect"); cJSON_IsNumber(redirect)) {
      row.redirect = cjsonInt32(redirect);
    }
    const auto legacy = legacyCategories.find(row.id);
    row.cats = legacy != legacyCategories.end() ? legacy->second : rowCategories(cJSON_GetObjectItem(item, "category"));

    // As in the packer, empty levels are stored only when a port follows. Trailing ones are made
    // up again from the number of levels when the row is laid out.
    size_t pending = 0;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, cJSON_GetObjectItem(item, "port")) {
      if (!cJSON_IsNumber(element)) {
        ++pending;
        continue;
      }
      const uint64_t value = packedPort(element, row.id, dict);
      // The hash takes the packed number, so neither device names nor user labels affect it.
      portHash.addInt64(value);
      const std::optional<std::string> port = dict.unpackPort(value);
      // packedPort checks only the range; a number within the width can still point past the
      // entries of the dictionary.
      if (!port) {
        throw std::runtime_error(
            fmt::format("parsePackedLogicalIOTable: row id {}: port {} names an entry the port dictionary lacks",
                        row.id, value));
      }
      const auto userLabel = portLabels.find(*port);
      row.ports.insert(row.ports.end(), pending, std::string());
      row.ports.push_back(userLabel != portLabels.end() ? userLabel->second : *port);
      pending = 0;
    }
    rows.push_back(std::move(row));
  }
  TlkDB::logElapsed(mark, "parsed packed Logical IO Table");

  HashValues hashes = computeRowHashes(rows);
  // computeRowHashes has no entry for ports, so it is added here.
  hashes["port"] = portHash.value();
  TlkDB::logElapsed(mark, "created Hashes");

  // Held by a plain pointer until it is added to tableObject below; from then on tableDocument
  // frees it.
  cJSON* rowArray = cJSON_CreateArray();
  for (const LogicalIORow& row : rows) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "name", row.name.c_str());
    cJSON_AddNumberToObject(object, "id", row.id);
    cJSON_AddNumberToObject(object, "key", 0);
    cJSON* ports = cJSON_AddArrayToObject(object, kind->portKey);
    for (const std::string& port : row.ports) cJSON_AddItemToArray(ports, cJSON_CreateString(port.c_str()));
    // With four levels and two stored ports, two empty texts are added. A row with more ports than
    // levels keeps them all.
    for (size_t i = row.ports.size(); i < static_cast<size_t>(levels); ++i) {
      cJSON_AddItemToArray(ports, cJSON_CreateString(""));
    }
    cJSON_AddStringToObject(object, "description", row.description.c_str());
    cJSON* category = cJSON_AddArrayToObject(object, "category");
    // Always six texts: a shorter list is filled with "" and entries past the sixth are left out.
    // Numbers become text, so 5 is written as "5", which the packer reads as 5 again before it
    // stops at the first "".
    for (size_t i = 0; i < 6; ++i) {
      const std::string text = i >= row.cats.size()                     ? std::string()
                               : row.cats[i].kind == CatEntry::kText ? row.cats[i].text
                                                                       : std::to_string(row.cats[i].number);
      cJSON_AddItemToArray(category, cJSON_CreateString(text.c_str()));
    }
    cJSON_AddStringToObject(object, "tally", row.tally.c_str());
    cJSON_AddNumberToObject(object, "redirect", row.redirect);
    cJSON_AddItemToArray(rowArray, object);
  }
  TlkDB::logElapsed(mark, "Created tolkaview JSON object");

  const CJSONPtr tableDocument(cJSON_CreateObject());
  cJSON* tableObject = cJSON_AddObjectToObject(tableDocument.get(), kind->tableKey);
  cJSON_AddNumberToObject(tableObject, "version", 10);
  cJSON_AddItemToObject(tableObject, kind->rowKey, rowArray);
  // The table's levels go with its rows, so that packing the unpacked table
  // again gives the same table.
  if (cJSON_IsArray(levelKeys)) cJSON_AddItemToObject(tableObject, "levelKeys", cJSON_Duplicate(levelKeys, true));
  TlkDB::logElapsed(mark, "Added Container Details");

  const CJSONPtr hashDocument(cJSON_CreateObject());
  cJSON_AddItemToObject(cJSON_AddObjectToObject(hashDocument.get(), kind->tableKey), "hash", hashMapToJSON(hashes));
  std::pair<std::string, std::string> texts(jsonToString(tableDocument, true), jsonToString(hashDocument, true));
  TlkDB::logElapsed(mark, "Serialized JSON");
  return texts;
}

}  // namespace tablesqueeze
