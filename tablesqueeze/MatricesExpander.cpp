/*
 * Unrolls the packed port tree back into one record per port and channel, and serializes the
 * requested lists from those records. buildExpandedMatrices loads the labels and the tree, checks
 * the port count against a limit, and lets unroll fill one vector of records that the matrices and
 * the input, output and full lists point into. Each output is then a different view of the same
 * records. expandMatrices writes the finished texts, creating the output directory if needed.
 */
#include "tablesqueeze/MatricesExpander.h"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/Paths.h"
#include "routedb/Timing.h"
#include "tablesqueeze/BoundedParse.h"
#include "tablesqueeze/JsonHelpers.h"
#include "tablesqueeze/PortTree.h"
#include "tablesqueeze/SideFiles.h"
#include "tablesqueeze/Utilities.h"

namespace tablesqueeze {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void put(Writer& writer, const std::string& text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// The user's label if there is one, otherwise the port. The reference points into the record, so
// it is valid only as long as the record.
const std::string& labelOrPort(const PortRecord& record) { return record.label.empty() ? record.port : record.label; }

// An array of two-member objects, one per record.
template <typename Members>
std::string recordList(const std::vector<const PortRecord*>& records, Members members) {
  // An empty record list still yields a valid document, [].
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartArray();
  for (const PortRecord* record : records) {
    writer.StartObject();
    members(writer, *record);
    writer.EndObject();
  }
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The ports of one device label and type. The pointers are borrowed from Unrolled::records.
struct Matrix {
  std::vector<const PortRecord*> records;
  std::string serial;
};

// Owns the records and every list that refers to them, so it must live until the last text is
// serialized. The map keeps matrices sorted by name, which fixes their order and ids in the
// output.
struct Unrolled {
  std::vector<PortRecord> records;  // reserved up front: the lists point into it
  std::map<std::string, Matrix> matrices;
  std::vector<const PortRecord*> inputs;
  std::vector<const PortRecord*> outputs;
};

void unroll(const PortTree& tree, uint64_t total, const std::vector<DeviceLabel>& deviceLabels,
            const PortLabels& portLabels, Unrolled& out) {
  // total must be no smaller than the number of records pushed below. Growing past the reserved
  // capacity would move the records and leave the stored pointers dangling.
  out.records.reserve(total);
  for (const auto& device : tree) {
    const std::string& deviceName = device.first;
    const auto& slots = device.second;
    // Matches the tree's device key against the label ids. A device with no entry goes by its tree
    // name, with empty serial and id.
    const auto known = std::find_if(deviceLabels.begin(), deviceLabels.end(),
                                    [&](const DeviceLabel& label) { return label.id == deviceName; });
    const std::string& label = known != deviceLabels.end() ? known->label : deviceName;
    const std::string serial = known != deviceLabels.end() ? known->serial : std::string();
    const std::string id = known != deviceLabels.end() ? known->id : std::string();
    for (const auto& [slot, groups] : slots) {
      for (const PortTypeGroup& group : groups) {
        for (const auto& [type, channels] : group.types) {
          // All slots and groups of a device that carry the same type share a matrix, such as
          // frameA.video. try_emplace leaves an existing one alone, and references into a std::map
          // survive later insertions.
          Matrix& matrix = out.matrices.try_emplace(label + "." + type, Matrix{{}, serial}).first->second;
          // 64-bit counters: a bound of INT32_MAX must end the loop.
          for (int64_t n = group.ports.first; n <= group.ports.last; ++n) {
            const std::string field = portField(group.name, n);
            // Every number is combined with every channel: ports 1 to 2 with channels 1 to 3 give
            // six records, the channel changing fastest.
            for (int64_t c = channels.first; c <= channels.last; ++c) {
              const std::string suffix = fmt::format(".{}.{}.{}.ch{}", slot, field, type, c);
              // User labels are keyed by device id and suffix, matching the serial-based keys the
              // packer writes. No match leaves the label empty, and labelOrPort then supplies the
              // port.
              const auto userLabel = portLabels.find(id + suffix);
              out.records.push_back(PortRecord{label + suffix, serial + suffix,
                                               userLabel != portLabels.end() ? userLabel->second : std::string()});
              const PortRecord* record = &out.records.back();
              matrix.records.push_back(record);
              // A port with neither direction stays in its matrix but is in neither of the
              // available lists.
              if (group.direction == Direction::kSource) out.inputs.push_back(record);
              if (group.direction == Direction::kDestination) out.outputs.push_back(record);
            }
          }
        }
      }
    }
  }
}

// Numbers the matrices from 0 in name order. Strings are copied into the document's allocator, so
// the document can outlive the records.
void buildMatricesDocument(const std::map<std::string, Matrix>& matrices, rapidjson::Document& document) {
  document.SetObject();
  auto& allocator = document.GetAllocator();
  auto string = [&](const std::string& text) {
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
  };
  rapidjson::Value list(rapidjson::kArrayType);
  int id = 0;
  for (const auto& [name, matrix] : matrices) {
    rapidjson::Value ports(rapidjson::kArrayType);
    for (const PortRecord* record : matrix.records) {
      rapidjson::Value port(rapidjson::kObjectType);
      port.AddMember("port", string(record->port), allocator);
      port.AddMember("label", string(labelOrPort(*record)), allocator);
      ports.PushBack(port, allocator);
    }
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("id", id++, allocator);
    entry.AddMember("name", string(name), allocator);
    entry.AddMember("serialnumber", string(matrix.serial), allocator);
    entry.AddMember("ports", ports, allocator);
    list.PushBack(entry, allocator);
  }
  rapidjson::Value config(rapidjson::kObjectType);
  config.AddMember("version", 8, allocator);
  config.AddMember("Matrices", list, allocator);
  document.AddMember("Config", config, allocator);
}

// Exact comparison. A name that matches none of the known outputs is ignored, and a repeated one
// still produces a single file.
bool requested(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Maps what the user sees, as "k", to the port, as "v". An empty list gives [] and skips the
// timing line.
std::string writeAvailableList(const std::vector<const PortRecord*>& records) {
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  std::string text = recordList(records, [](Writer& writer, const PortRecord& record) {
    writer.Key("k");
    put(writer, labelOrPort(record));
    writer.Key("v");
    put(writer, record.port);
  });
  if (!records.empty()) TlkDB::logElapsed(mark, "      serialized available JSON");
  return text;
}

// Builds everything in memory and writes nothing. The order of the files follows the checks below,
// not the order of names.
ExpandedMatrices buildExpandedMatrices(const std::string& sourceDir, const std::vector<std::string>& names,
                                       const std::string& outputDir, uint64_t maxPorts) {
  TlkDB::TimeMark step = std::chrono::steady_clock::now();
  const std::vector<DeviceLabel> deviceLabels = parseDeviceLabels(inDirectory(sourceDir, "dbpack_deviceLabels.json"));
  const PortLabels portLabels = loadPortLabels(inDirectory(sourceDir, "dbpack_portLabels.json"), false);

  PortTree tree;
  {
    const std::string treePath = inDirectory(sourceDir, "dbpack_matrices.json");
    const std::string text = readFile(treePath);
    rapidjson::Document document;
    const std::string parseError = parseBounded(text, document);
    TlkDB::logElapsed(step, "  Parsed JSON");
    if (!parseError.empty()) {
      throw std::runtime_error(fmt::format("matrices object not found: {} is not JSON: {}", treePath, parseError));
    }
    // The object test comes first because HasMember requires an object.
    if (!document.IsObject() || !document.HasMember("matrices")) throw std::runtime_error("matrices object not found");
    tree = readPortTree(document["matrices"]);
    TlkDB::logElapsed(step, "  Created Devices List");
  }
  // Counted before anything is unrolled, because a short tree can stand for very many records:
  // ports 1 to 1000 with channels 1 to 16 already make 16000. The limit therefore also bounds the
  // reservation in unroll.
  const uint64_t total = countPorts(tree, maxPorts);
  if (total > maxPorts) {
    throw std::runtime_error(fmt::format("dbpack_matrices.json unrolls to more than {} ports", maxPorts));
  }

  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  Unrolled unrolled;
  unroll(tree, total, deviceLabels, portLabels, unrolled);
  TlkDB::logElapsed(mark, "    Created matrix port map");

  // Every record in unrolling order, for the two lists that are not split by direction.
  std::vector<const PortRecord*> all;
  all.reserve(unrolled.records.size());
  for (const PortRecord& record : unrolled.records) all.push_back(&record);

  ExpandedMatrices expanded;
  auto add = [&](const char* name, std::string text) {
    // The size is taken before the text is moved away on the next line.
    expanded.size += static_cast<unsigned>(text.size());
    expanded.files.push_back({inDirectory(outputDir, name), std::move(text)});
  };
  if (requested(names, "matrices.json")) {
    TlkDB::TimeMark json = std::chrono::steady_clock::now();
    rapidjson::Document document;
    buildMatricesDocument(unrolled.matrices, document);
    TlkDB::logElapsed(json, "      Created matrices JSON");
    add("matrices.json", writeJSON(document, true));
    TlkDB::logElapsed(json, "      serialized matrices JSON");
  }
  if (requested(names, "availableInputs.json")) add("availableInputs.json", writeAvailableList(unrolled.inputs));
  if (requested(names, "availableOutputs.json")) add("availableOutputs.json", writeAvailableList(unrolled.outputs));
  if (requested(names, "portLabels.json")) {
    add("portLabels.json", recordList(all, [](Writer& writer, const PortRecord& record) {
          writer.Key("k");
          put(writer, record.port);
          writer.Key("v");
          put(writer, record.uniquePort);
        }));
    if (!all.empty()) TlkDB::logElapsed(mark, "      createPortLabels serializeJSON");
  }
  if (requested(names, "userPortLabels.json")) {
    add("userPortLabels.json", recordList(all, [](Writer& writer, const PortRecord& record) {
          writer.Key("port");
          put(writer, record.port);
          writer.Key("label");
          put(writer, labelOrPort(record));
        }));
    if (!all.empty()) TlkDB::logElapsed(mark, "      createUserPortLabels serializeJSON");
  }
  TlkDB::logElapsed(step, "  Finished unrolling and serializing all");
  return expanded;
}

// Builds first, so a bad source or too many ports throws before a directory is created or a file
// written.
unsigned expandMatrices(const std::string& sourceDir, const std::vector<std::string>& names,
                        const std::string& outputDir) {
  const ExpandedMatrices expanded = buildExpandedMatrices(sourceDir, names, outputDir);
  if (!outputDir.empty()) {
    const std::string dir = zorvix::rootedPath(outputDir);
    struct stat info;
    // Creates just the last path component, accessible to the owner only; a missing parent is an
    // error. EEXIST is accepted because the directory may appear between the stat and the mkdir.
    if (::stat(dir.c_str(), &info) != 0 && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "mkdir(" + outputDir + ")");
    }
  }
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  for (const OutputFile& file : expanded.files) {
    writeFile(file.path, file.text);
    TlkDB::logElapsed(mark, "  saved: " + file.path);
  }
  return expanded.size;
}

}  // namespace tablesqueeze
