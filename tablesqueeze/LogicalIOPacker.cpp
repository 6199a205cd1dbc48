/*
 * Turns the JSON text of one logical IO table into the texts of its packed files. A first pass
 * over the rows copies their fields, feeds one running hash per member name and enters each port
 * in a shared port dictionary. Only after the last row are the bit widths computed, device labels
 * swapped for ids and the ports packed, because a packed number depends on the finished
 * dictionary. The dictionary and the hashes live in packTolkaview, and the row reader only refers
 * to them. convertTolkaviewToPacked adds the writing of the files.
 */
#include "tablesqueeze/LogicalIOPacker.h"

#include <fmt/format.h>
#include <rapidjson/document.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>

#include "common/util/Utilities.h"
#include "routedb/Hash.h"
#include "routedb/PortDict.h"
#include "routedb/Timing.h"
#include "tablesqueeze/BoundedParse.h"
#include "tablesqueeze/CJsonText.h"
#include "tablesqueeze/JsonHelpers.h"
#include "tablesqueeze/LogicalIORow.h"
#include "tablesqueeze/SideFiles.h"

namespace tablesqueeze {

namespace {

using Value = rapidjson::Value;
using HashSet = std::map<std::string, TlkDB::Hash, std::less<>>;

// The hash of that name, made on first use; no key is built for a name the
// set already holds.
TlkDB::Hash& hashNamed(HashSet& hashes, std::string_view name) {
  // std::less<> lets find take the string_view as it is. Map nodes do not move, so a returned
  // reference stays good when later names are added.
  const auto found = hashes.find(name);
  return found != hashes.end() ? found->second : hashes.emplace(std::string(name), TlkDB::Hash()).first->second;
}

// The view borrows the characters, so it must not outlive the document or the buffer the document
// was parsed in.
std::string_view view(const rapidjson::Value& value) { return std::string_view(value.GetString(), value.GetStringLength()); }

// One accepted spelling of the input: the member holding the table, the member holding its rows,
// the row member holding the ports, and the stem of the output keys and file names.
struct TableKind {
  const char* member;
  const char* rowList;
  const char* portsKey;
  const char* outputName;
};

// Tried from the top, and the first match wins. The first two entries are two spellings of a
// destinations table and lead to the same output names.
constexpr TableKind kTableKinds[] = {
    {"logicalDests", "logicalDest", "oid", "logicalDestinations"},
    {"LogicalDestinations", "LogicalDestination", "oid", "logicalDestinations"},
    {"LogicalSources", "LogicalSource", "val", "logicalSources"},
};

// The name ends by its length and the wanted text by its NUL, so both have to end at the same
// index: "LEVELKEYS" matches "levelKeys", while "level" and "levelKeys2" do not.
bool equalsIgnoringCase(const Value& name, const char* wanted) {
  const char* text = name.GetString();
  const size_t length = name.GetStringLength();
  size_t i = 0;
  for (; i < length && wanted[i] != '\0'; ++i) {
    // std::tolower is undefined for negative values, which a plain char can have for bytes above
    // 127; hence the casts.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(wanted[i]))) {
      return false;
    }
  }
  return i == length && wanted[i] == '\0';
}

// The first member of that name in any letter case, as the web application's
// files have always been read.
const Value* findIgnoringCase(const Value& object, const char* name) {
  // GetObject may only be called on an object. Any other value, such as a document that is an
  // array, counts as lacking the member.
  if (!object.IsObject()) return nullptr;
  for (const auto& member : object.GetObject()) {
    if (equalsIgnoringCase(member.name, name)) return &member.value;
  }
  return nullptr;
}

// Elements of an array, or member values of an object: the children a row
// list or a ports member is walked over.
template <typename Visit>
void forEachChild(const Value& value, Visit visit) {
  // A value that is neither array nor object visits nothing, so a lone number or null acts as an
  // empty list. The keys of an object are not passed on.
  if (value.IsArray()) {
    for (const Value& child : value.GetArray()) visit(child);
  } else if (value.IsObject()) {
    for (const auto& member : value.GetObject()) visit(member.value);
  }
}

std::string text(const Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// Exact in letter case, unlike findIgnoringCase: the members within a row must be spelled just as
// the packer names them.
bool isNamed(const Value& name, std::string_view wanted) {
  return std::string_view(name.GetString(), name.GetStringLength()) == wanted;
}

// "12" and "7x" read as numbers, "abc" as text; false ends the list.
bool readCategory(const Value& value, std::vector<CatEntry>& cats) {
  if (value.IsString()) {
    // An empty text ends the list, so ["5", "", "8"] keeps only 5.
    if (value.GetStringLength() == 0) return false;
    const std::string s = text(value);
    // strtoul sets errno on overflow but never clears it, so a value left from an earlier call
    // would turn a good number into text.
    errno = 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(s.c_str(), &end, 10);
    // end stays at the start when there are no leading digits, which makes "abc" text. A number
    // too large for unsigned long also stays text, so its digits are not lost. "-1" wraps to the
    // largest unsigned long, and its low 32 bits give -1 again.
    if (end != s.c_str() && errno != ERANGE) {
      cats.push_back(CatEntry::ofNumber(static_cast<int32_t>(static_cast<uint32_t>(number))));
    } else {
      cats.push_back(CatEntry::ofText(s));
    }
    return true;
  }
  if (value.IsNumber()) {
    cats.push_back(CatEntry::ofNumber(lowInt32(value)));
    return true;
  }
  return false;
}

// Adds a member to the hash of its own name. Members the packer does not otherwise use are hashed
// too. Null, arrays, objects and empty texts add nothing and do not create a hash for the name.
void feedMember(HashSet& hashes, const Value& name, const Value& value) {
  if (value.IsNumber()) {
    hashNamed(hashes, view(name)).addInt(static_cast<uint32_t>(lowInt32(value)));
  } else if (value.IsBool()) {
    hashNamed(hashes, view(name)).addInt(value.GetBool() ? 1 : 0);
  } else if (value.IsString() && value.GetStringLength() != 0) {
    hashNamed(hashes, view(name)).addString(view(value));
  }
}

using PortIndex = TlkDB::PortDict::PortIndex;

// A row as the packer keeps it: its ports held as dictionary fields (none at
// an empty level), packed once the dictionary is complete without reading
// any text again. row.ports stays empty.
struct PackerRow {
  LogicalIORow row;
  std::vector<std::optional<PortIndex>> ports;
};

// Reads one row at a time. It keeps references, not copies, so all constructor arguments must
// outlive it.
class Packer {
 public:
  Packer(const TableKind& kind, TlkDB::PortDict& dict, HashSet& hashes, const PortLabels& portLabels,
         const std::string& source)
      : kind_(kind), dict_(dict), hashes_(hashes), portLabels_(portLabels), source_(source) {}

  // position counts from 0 and serves the messages only. Members come in file order, so "id" may
  // follow the ports; port problems are therefore noted in the loop and thrown after it, when the
  // message can give the id.
  PackerRow row(const Value& item, size_t position) {
    PackerRow packerRow;
    LogicalIORow& row = packerRow.row;
    std::vector<std::optional<PortIndex>>& ports = packerRow.ports;
    bool hasName = false, hasId = false, hasPorts = false;
    std::string badPort;
    const Value* badPortList = nullptr;
    // An item that is not an object skips the loop and is refused below as having no name.
    if (item.IsObject()) {
      for (const auto& member : item.GetObject()) {
        const Value& name = member.name;
        const Value& value = member.value;
        if (isNamed(name, "category")) {
          // Cleared so that a second "category" member replaces the first instead of adding to it.
          row.cats.clear();
          // forEachChild cannot be stopped early, so done makes the visitor ignore whatever
          // follows the element that ended the list. The flag lives in the lambda, which needs
          // mutable to change it.
          forEachChild(value, [&, done = false](const Value& element) mutable {
            if (!done) done = !readCategory(element, row.cats);
          });
          TlkDB::Hash& hash = hashNamed(hashes_, "category");
          for (const CatEntry& entry : row.cats) {
            if (entry.kind == CatEntry::kText) {
              hash.addString(entry.text);
            } else {
              hash.addInt(static_cast<uint32_t>(entry.number));
            }
          }
          continue;
        }
        if (isNamed(name, kind_.portsKey)) {
          hasPorts = true;
          // null and "" are a row without ports, as the web application
          // writes one. Any other lone value is no list: a text would be a
          // port lost from the row.
          const bool noPorts = value.IsNull() || (value.IsString() && value.GetStringLength() == 0);
          if (!value.IsArray() && !value.IsObject() && !noPorts) badPortList = &value;
          ports.clear();
          if (value.IsArray()) ports.reserve(value.Size());
          // Empty levels are counted and only stored once a port follows them, which drops
          // trailing ones: ["a", "", "b", "", ""] leaves three entries, the middle one empty. An
          // element that is not a string counts as empty as well.
          size_t pending = 0;
          forEachChild(value, [&](const Value& element) {
            if (!element.IsString() || element.GetStringLength() == 0) {
              ++pending;
              return;
            }
            std::optional<PortIndex> index = indexForm(element);
            // Only the first bad port is kept for the message. The element is not empty here, so
            // an empty badPort means that none was bad. The empty entry stored for it never passes
            // for an empty level, since the row is refused below.
            if (!index && badPort.empty()) badPort = text(element);
            ports.insert(ports.end(), pending, std::nullopt);
            ports.push_back(index);
            pending = 0;
          });
          // Skips feedMember: ports are hashed later, under "port" and as packed numbers, not
          // under the input's key.
          continue;
        }
        if (isNamed(name, "name")) {
          if (!value.IsString()) throw std::runtime_error("name is not a string");
          row.name = text(value);
          hasName = true;
        } else if (isNamed(name, "id")) {
          // Anything but a number would pack as id 0, and a fraction or a
          // number beyond 32 bits as some other id: each is another row's
          // id, or none the web application knows.
          if (!value.IsNumber()) {
            throw std::runtime_error(fmt::format("{}: row {}: \"id\" is not a number: {}", source_, position,
                                                 printableExcerpt(writeJSON(value, true))));
          }
          // 7 and 7.0 both give 7, while 7.5 and 2147483648 give nothing and are refused.
          const std::optional<int32_t> id = wholeInt32(value);
          if (!id) {
            throw std::runtime_error(
                fmt::format("{}: row {}: \"id\" {} is not a whole number from -2147483648 to 2147483647", source_,
                            position, writeJSON(value, true)));
          }
          row.id = *id;
          hasId = true;
        } else if (isNamed(name, "tally")) {
          if (value.IsString()) row.tally = text(value);
        } else if (isNamed(name, "redirect")) {
          row.redirect = lowInt32(value);
        } else if (isNamed(name, "description")) {
          if (value.IsString()) row.description = text(value);
        }
        feedMember(hashes_, name, value);
      }
    }
    // The flags record presence, not content: an empty name, id 0 and an empty port list all pass.
    // The id is checked before the port messages, which print it.
    if (!hasName) throw std::runtime_error("name not found");
    if (!hasId) throw std::runtime_error("id not found");
    if (!hasPorts) throw std::runtime_error(std::string("ports entry not found: ") + kind_.portsKey);
    if (badPortList != nullptr) {
      throw std::runtime_error(fmt::format("{}: row {} (id {}): \"{}\" is not a list of ports: {}", source_, position,
                                           row.id, kind_.portsKey, printableExcerpt(writeJSON(*badPortList, true))));
    }
    if (!badPort.empty()) {
      // A port the dictionary cannot hold would otherwise pack as some other
      // port, and routes would land on the wrong signal.
      throw std::runtime_error(fmt::format(
          "createLogicalDestsDict: row {} (id {}): port \"{}\" is not device.slot.prefix[number].type.chN "
          "within the dictionary's limits",
          position, row.id, printableExcerpt(badPort)));
    }
    return packerRow;
  }

 private:
  // Gives the dictionary fields of a port, or nothing if the dictionary cannot hold it. A text
  // found among the user's port labels stands for the port it maps to; any other text has to be a
  // port itself.
  std::optional<PortIndex> indexForm(const Value& port) {
    const auto labelled = portLabels_.find(view(port));
    if (labelled != portLabels_.end()) return dict_.portToIndex(labelled->second);
    scratch_.assign(port.GetString(), port.GetStringLength());
    return dict_.portToIndex(scratch_);
  }

  // Kept between calls so that its memory is reused for the next port text.
  std::string scratch_;

  const TableKind& kind_;
  TlkDB::PortDict& dict_;
  HashSet& hashes_;
  const PortLabels& portLabels_;
  const std::string& source_;
};

// Two rows with one id would both answer to it, and routes to either would
// reach whichever the route controller finds first.
void refuseRepeatedIds(const std::vector<PackerRow>& rows, const std::string& source) {
  std::map<int32_t, size_t> firstRow;
  for (size_t position = 0; position < rows.size(); ++position) {
    const int32_t id = rows[position].row.id;
    // emplace leaves an existing entry alone, so first then points at the earlier row. With id 12
    // in rows 0 and 3, the message says that row 3 repeats the id of row 0.
    const auto [first, added] = firstRow.emplace(id, position);
    if (!added) {
      throw std::runtime_error(fmt::format("{}: row {}: \"id\" {} is already the id of row {}", source, position, id,
                                           first->second));
    }
  }
}

// The map is sorted by name, so the order written does not depend on the order of members in the
// input.
void writeHashes(CJsonText& out, const HashSet& hashes) {
  out.startObject();
  for (const auto& [name, hash] : hashes) {
    out.key(name);
    out.number(hash.value());
  }
  out.endObject();
}

}  // namespace


PackedTable packTolkaview(const std::string& sourceDir, const std::string& inputPath, const std::string& inputText,
                          const std::string& outputDir) {
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  // Parsed in place: a large table's names and ports are then read where
  // they lie instead of copied once more into the document.
  std::string buffer = inputText;
  // Declared after buffer, and so destroyed before it: the document's strings point into buffer.
  // Parsing changes buffer, while inputText stays whole.
  rapidjson::Document document;
  const std::string parseError = parseBoundedInPlace(buffer, document);
  TlkDB::logElapsed(mark, "parsed JSON");
  // An empty or broken input would pack as empty tables and wipe every route
  // of the active database: refuse it.
  if (!parseError.empty()) {
    throw std::runtime_error(fmt::format("JSON Parse Error in {}: {}",
                                         inputPath.empty() ? "standard input" : inputPath, parseError));
  }

  const TableKind* kind = nullptr;
  const Value* table = nullptr;
  for (const TableKind& candidate : kTableKinds) {
    table = findIgnoringCase(document, candidate.member);
    if (table != nullptr) {
      kind = &candidate;
      break;
    }
  }
  if (kind == nullptr) {
    std::string first;
    // For the message only: the first member's value or the first array element, if it is a text.
    // An input such as {"error": "no access"} is then reported with "no access".
    const Value* head = document.IsObject() && document.MemberCount() != 0 ? &document.MemberBegin()->value
                        : document.IsArray() && !document.Empty()        ? &document[0]
                                                                          : nullptr;
    if (head != nullptr && head->IsString()) first = text(*head);
    throw std::runtime_error("Unknown logical IO Type: " + printableExcerpt(first));
  }
  const Value* rowList = findIgnoringCase(*table, kind->rowList);
  std::vector<int32_t> levelKeys;
  if (const Value* keys = findIgnoringCase(*table, "levelKeys")) {
    forEachChild(*keys, [&](const Value& key) { levelKeys.push_back(lowInt32(key)); });
  }

  const std::vector<DeviceLabel> deviceLabels = parseDeviceLabels(inDirectory(sourceDir, "dbpack_deviceLabels.json"));
  // true asks for the map from user label to port, the direction indexForm looks up. The device
  // map goes along because the dictionary holds device labels, not ids, until the renaming below.
  const PortLabels portLabels =
      loadPortLabels(inDirectory(sourceDir, "dbpack_portLabels.json"), true, deviceIdToLabel(deviceLabels));

  TlkDB::PortDict dict;
  HashSet hashes;
  std::vector<PackerRow> rows;
  // A missing row list is reported but still packs, as a table without rows. A list that is
  // present but empty gives the same rows without the message.
  if (rowList == nullptr) {
    std::cerr << "createLogicalDestsDict: logical IO table not found. Creating empty I/O rows\n";
  } else {
    const std::string source = inputPath.empty() ? "standard input" : inputPath;
    Packer packer(*kind, dict, hashes, portLabels, source);
    // rows.size() is read before the new row is added, so it is that row's index.
    forEachChild(*rowList, [&](const Value& item) { rows.push_back(packer.row(item, rows.size())); });
    refuseRepeatedIds(rows, source);
    // Must wait until every row is read, since one more dictionary entry can need one more bit and
    // shift the layout of all packed ports.
    const uint32_t width = dict.computeBitWidths();
    if (width > TlkDB::PortDict::kMaxTotalWidth) {
      throw std::runtime_error(fmt::format(
          "createLogicalDestsDict: the table's ports need {} bits, more than the {} a packed port holds", width,
          TlkDB::PortDict::kMaxTotalWidth));
    }
  }
  TlkDB::logElapsed(mark, "created Dictionary");
  // Port texts name devices by label, the packed files by id. The rows hold dictionary indices, so
  // the renaming does not touch them, but it has to come before the dictionary is written out.
  for (const DeviceLabel& label : deviceLabels) {
    if (label.id != label.label) dict.renameDevice(label.label, label.id);
  }
  TlkDB::logElapsed(mark, "replaced device display names with ID");

  const std::string outputName = kind->outputName;
  TlkDB::TimeMark packMark = std::chrono::steady_clock::now();
  CJsonText rowsText;
  // Only a first guess at the size, to spare regrowth; the text may exceed it.
  rowsText.reserve(inputText.size() / 2);
  {
    // Rows sit three levels deep in the Ports file; lay them out there.
    rowsText.startObject();
    rowsText.key(outputName);
    rowsText.startObject();
    rowsText.key("logicalIO");
    rowsText.startArray();
    for (const auto& [row, ports] : rows) {
      // Asked for in each row, so a table with rows has a "port" hash even if none of them has a
      // port.
      TlkDB::Hash& portHash = hashNamed(hashes, "port");
      rowsText.startObject();
      rowsText.key("id");
      rowsText.number(row.id);
      // Fields equal to the LogicalIORow defaults are left out. The unpacker starts from the same
      // defaults, so a missing redirect comes back as 1.
      if (!row.tally.empty()) {
        rowsText.key("tally");
        rowsText.string(row.tally);
      }
      if (row.redirect != 1) {
        rowsText.key("redirect");
        rowsText.number(row.redirect);
      }
      if (!row.description.empty()) {
        rowsText.key("description");
        rowsText.string(row.description);
      }
      rowsText.key("port");
      rowsText.startArray();
      for (const std::optional<PortIndex>& index : ports) {
        // An empty level before a later port is written as "", which keeps that port at its
        // position. The unpacker takes anything that is not a number for an empty level.
        if (!index) {
          rowsText.string("");
          portHash.addInt(0);
          continue;
        }
        const std::optional<uint64_t> packed = dict.packIndex(*index);
        if (!packed) throw std::runtime_error(fmt::format("Bit Packing: row id {}: a port does not fit the layout", row.id));
        rowsText.number(static_cast<int64_t>(*packed));
        portHash.addInt64(*packed);
      }
      rowsText.endArray();
      rowsText.endObject();
    }
    rowsText.endArray();
  }
  TlkDB::logElapsed(packMark, "Bit Packing");

  // The Ports file: everything before "logicalIO", then the rows already laid
  // out at the right depth.
  CJsonText head;
  // This text stops right after the "logicalIO" key. Its two open objects are closed by the
  // literal appended after the rows.
  head.startObject();
  head.key(outputName);
  head.startObject();
  head.key("version");
  head.number(10);
  head.key("portDict");
  const CJSONPtr dictJSON(dict.toJSON());
  head.tree(dictJSON.get());
  head.key("levelKeys");
  head.startArray();
  for (const int32_t key : levelKeys) head.number(key);
  head.endArray();
  head.key("hash");
  // The "port" hash is complete only once all rows are packed, which is why the rows are laid out
  // before this text although they follow it in the file.
  writeHashes(head, hashes);
  head.key("logicalIO");
  TlkDB::logElapsed(packMark, "Added Container Details");
  const std::string& laidOut = rowsText.text();
  // Has to match, byte for byte, what rowsText wrote ahead of the array, since its length is what
  // gets cut off. For "logicalSources" that is 38 characters, and the copy starts at the opening
  // bracket. A change of key or nesting up there must be repeated here.
  const std::string rowsPrefix = "{\n\t\"" + outputName + "\":\t{\n\t\t\"logicalIO\":\t";
  std::string portsText = head.take();
  portsText.reserve(portsText.size() + laidOut.size());
  portsText.append(laidOut, rowsPrefix.size(), std::string::npos);
  portsText += "\n\t}\n}";
  TlkDB::logElapsed(packMark, "Serialized JSON");

  CJsonText labels;
  labels.startObject();
  labels.key(outputName + "Labels");
  labels.startObject();
  labels.key("version");
  labels.number(10);
  labels.key("hash");
  // The hash of the name column alone, as the file holds nothing but ids and names.
  labels.number(hashNamed(hashes, "name").value());
  labels.key("labels");
  labels.startArray();
  for (const auto& [row, ports] : rows) {
    labels.startArray();
    labels.number(row.id);
    labels.string(row.name);
    labels.endArray();
  }
  labels.endArray();
  labels.endObject();
  labels.endObject();

  CJsonText categories;
  categories.startObject();
  categories.key(outputName + "LegacyCategories");
  categories.startObject();
  categories.key("version");
  categories.number(10);
  categories.key("hash");
  categories.number(hashNamed(hashes, "category").value());
  categories.key("legacyCategories");
  categories.startArray();
  for (const auto& [row, ports] : rows) {
    // Rows without categories get no entry; for those the unpacker falls back to a "category"
    // member in the row itself.
    if (row.cats.empty()) continue;
    // Each entry is a pair of id and list, such as [12, [5, "abc"]].
    categories.startArray();
    categories.number(row.id);
    categories.startArray();
    for (const CatEntry& entry : row.cats) {
      if (entry.kind == CatEntry::kText) {
        categories.string(entry.text);
      } else {
        categories.number(entry.number);
      }
    }
    categories.endArray();
    categories.endArray();
  }
  categories.endArray();
  categories.endObject();
  categories.endObject();

  PackedTable packed;
  // Has to be computed before the texts are moved out below.
  packed.size = static_cast<unsigned>(portsText.size() + labels.text().size());
  packed.files.push_back({inDirectory(outputDir, outputName + "Ports.json"), std::move(portsText)});
  packed.files.push_back({inDirectory(outputDir, outputName + "Labels.json"), labels.take()});
  packed.files.push_back({inDirectory(outputDir, outputName + "LegacyCategories.json"), categories.take()});
  // Standard input has no path to put a hash file beside.
  if (!inputPath.empty()) {
    CJsonText hashText;
    hashText.startObject();
    // The spelling from kTableKinds, whatever letter case the input used.
    hashText.key(kind->member);
    hashText.startObject();
    hashText.key("hash");
    writeHashes(hashText, hashes);
    hashText.endObject();
    hashText.endObject();
    packed.files.push_back({inputPath + ".hash", hashText.take()});
  }
  return packed;
}

unsigned convertTolkaviewToPacked(const std::string& sourceDir, const std::string& inputPath,
                                  const std::string& inputText, const std::string& outputDir) {
  // A refused table throws here, before the first file is written, so existing outputs stay as
  // they were.
  const PackedTable packed = packTolkaview(sourceDir, inputPath, inputText, outputDir);
  writeOutputs(packed.files);
  return packed.size;
}

}  // namespace tablesqueeze
