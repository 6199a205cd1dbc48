/*
 * Turns matrices.json into four compact JSON texts and hands them over for writing. packMatrices
 * parses the text and lets MatricesReader gather devices, slots and port fields in order of first
 * appearance, along with serials, matrix details and label aliases. Once everything is read,
 * consolidate folds each slot's raw entries into ranged groups, and only then are devices renamed
 * to their serials, because the reader's lookups use the user names. The text builders then
 * serialize the result, and decodeMatrices writes it out. Structural faults throw, while repeated
 * channels and unusable aliases only produce warnings.
 */
#include "tablesqueeze/MatricesDecoder.h"

#include <fmt/format.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "routedb/Timing.h"
#include "tablesqueeze/BoundedParse.h"
#include "tablesqueeze/JsonHelpers.h"
#include "tablesqueeze/PortTree.h"

namespace tablesqueeze {

namespace {

using rapidjson::Value;

// The explicit length keeps any embedded NUL characters. The value must be a string, which
// readMatrix checks before calling.
std::string text(const Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// Base-10 digits from `at` up to the first non-digit: at least one, and the
// value within 32 bits.
std::optional<int32_t> readNumber(std::string_view text, size_t at) {
  // Wider than the result so that one more digit can't overflow before the check: 2147483647 is
  // accepted, while 2147483648 is seen to exceed the limit and gives nullopt.
  int64_t value = 0;
  size_t i = at;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) return std::nullopt;
  }
  // No digit was consumed, which covers an empty field, a sign and a start position at the end of
  // the text.
  if (i == at) return std::nullopt;
  return static_cast<int32_t>(value);
}

// One signal type of a port with the channels seen for it. The ordering, by type and then by
// channel list, lets a whole TypeList serve as a map key in consolidate. Channel order counts: 1,2
// and 2,1 are different lists and so end up in different runs.
struct TypeChannels {
  std::string type;
  std::vector<int32_t> channels;  // in order of first appearance, no repeats
  bool operator==(const TypeChannels& other) const { return type == other.type && channels == other.channels; }
  bool operator<(const TypeChannels& other) const {
    return type != other.type ? type < other.type : channels < other.channels;
  }
};
using TypeList = std::vector<TypeChannels>;

// One numbered port field of a slot, with the types and channels collected for it from all
// matrices.
struct RawEntry {
  PortString port;
  TypeList types;
};

// The reader fills raw and rawIndex, where rawIndex maps a field's name and number to its position
// in raw. Positions are stored, not pointers, because raw moves its elements as it grows. groups
// stays empty until consolidate runs.
struct SlotNode {
  std::string name;
  std::vector<RawEntry> raw;
  std::map<std::pair<std::string, int32_t>, size_t> rawIndex;
  std::vector<PortTypeGroup> groups;
};

// A device and its slots in order of first appearance; slotIndex gives a slot's position in that
// vector. The name is the user's until packMatrices replaces it with the serial.
struct DeviceNode {
  std::string name;
  std::vector<SlotNode> slots;
  std::unordered_map<std::string, size_t> slotIndex;
};

// What is kept of a matrix besides its ports, which are merged into the device tree. The type
// stays 0 when the input has none or it is not a number.
struct MatrixDetails {
  std::string name;
  int32_t id = 0;
  int32_t type = 0;
};

// A bound of a range; a port numbered 0 is a bound like any other.
struct Bounds {
  // Tells an empty range from one that holds 0. Without it, adding 5 first would leave the lower
  // bound at its initial 0 instead of 5.
  bool set = false;
  int32_t first = 0;
  int32_t last = 0;
  void add(int32_t n) {
    if (!set || n < first) first = n;
    if (!set || n > last) last = n;
    set = true;
  }
};

// Runs of raw entries with equal type lists become one group per port name,
// ranged over their numbers.
void consolidate(SlotNode& slot) {
  // Points into slot.raw, both for the type list and for the ports, so raw must not change while
  // the runs are in use.
  struct Run {
    const TypeList* types;
    std::vector<const PortString*> ports;
  };
  std::vector<Run> runs;
  std::map<TypeList, size_t> runIndex;
  for (const RawEntry& entry : slot.raw) {
    // The emplace both looks up and registers: a new type list gets the position that the
    // push_back below fills, and a known one returns its earlier position. Entries need not be
    // adjacent to join a run.
    const auto [found, added] = runIndex.emplace(entry.types, runs.size());
    if (added) runs.push_back(Run{&entry.types, {}});
    runs[found->second].ports.push_back(&entry.port);
  }
  // Example: in[1], in[2] and out[1], all carrying video on channel 1, form a single run. It
  // yields two groups, in[] ranged 1 to 2 and out[] ranged 1 to 1, both with video on 1 to 1.
  slot.groups.clear();
  for (const Run& run : runs) {
    std::vector<std::pair<std::string, Bounds>> ranges;
    std::unordered_map<std::string, size_t> rangeIndex;
    for (const PortString* port : run.ports) {
      const auto [found, added] = rangeIndex.emplace(port->name, ranges.size());
      if (added) ranges.emplace_back(port->name, Bounds());
      // Arrival order does not matter here: numbers 3, 1, 2 give the range 1 to 3.
      ranges[found->second].second.add(port->number);
    }
    for (const auto& [name, bounds] : ranges) {
      PortTypeGroup group;
      group.name = name;
      group.ports = Range{bounds.first, bounds.last};
      for (const TypeChannels& type : *run.types) {
        // Can't stay unset, since readPort puts a channel into every type it creates.
        Bounds channels;
        for (const int32_t channel : type.channels) channels.add(channel);
        group.types.emplace_back(type.type, Range{channels.first, channels.last});
      }
      group.direction = directionOf(name);
      slot.groups.push_back(std::move(group));
    }
  }
}

// Everything read from the matrices, in order of first appearance.
class MatricesReader {
 public:
  // Keeps a reference, so the stream must outlive the reader.
  explicit MatricesReader(std::ostream& warnings) : warnings_(warnings) {}

  // Checks each level before descending, because RapidJSON's member and array access require a
  // value of the right kind. The exceptions carry only the fault; packMatrices adds the file name
  // in front.
  void read(const Value& root) {
    if (!root.IsObject()) throw std::runtime_error("matrices.json root object is not array.");
    const auto config = root.FindMember("Config");
    if (config == root.MemberEnd()) throw std::runtime_error("matrices.json Config not found.");
    if (!config->value.IsObject()) throw std::runtime_error("matrices.json Config is not object.");
    const auto matrices = config->value.FindMember("Matrices");
    if (matrices == config->value.MemberEnd()) throw std::runtime_error("matrices.json Config.Matrices not found.");
    if (!matrices->value.IsArray()) throw std::runtime_error("matrices.json Config.Matrices is not array.");
    for (const Value& matrix : matrices->value.GetArray()) readMatrix(matrix);
  }

  std::vector<DeviceNode> devices;
  std::vector<std::pair<std::string, std::string>> deviceList;  // (name, serial)
  // Device name to the first serial seen for it. addAlias uses it while reading, and packMatrices
  // uses it afterwards to rename the devices.
  std::unordered_map<std::string, std::string> serialOf;
  std::vector<MatrixDetails> details;
  std::vector<std::pair<std::string, std::string>> aliases;  // (serial-keyed port, label)

 private:
  void readMatrix(const Value& matrix) {
    const std::string name = jsonGetString(matrix, "name");
    const std::string serial = jsonGetString(matrix, "serialnumber");
    if (!name.empty() && !serial.empty()) {
      // The device is the matrix name up to its first dot, or the whole name if it has none:
      // frameA.video belongs to frameA.
      const std::string device = name.substr(0, name.find('.'));
      // The first serial of a device wins, and emplace reports whether it was new, so deviceList
      // holds each device once. This has to happen before the ports are read, because addAlias
      // looks up the serial for this matrix's own labels.
      if (!device.empty() && serialOf.emplace(device, serial).second) deviceList.emplace_back(device, serial);
    }
    MatrixDetails detail{name, jsonGetInt(matrix, "id"), 0};
    const auto type = matrix.FindMember("type");
    if (type != matrix.MemberEnd() && type->value.IsNumber()) detail.type = lowInt32(type->value);
    details.push_back(std::move(detail));

    const auto ports = matrix.FindMember("ports");
    if (ports == matrix.MemberEnd()) throw std::runtime_error("matrices.json matrix ports not found.");
    if (!ports->value.IsArray()) throw std::runtime_error("matrices.json matrix ports is not array.");
    for (const Value& entry : ports->value.GetArray()) {
      if (!entry.IsObject()) throw std::runtime_error("matrices.json matrix ports entry is not object.");
      const auto port = entry.FindMember("port");
      if (port == entry.MemberEnd()) throw std::runtime_error("port not found");
      if (!port->value.IsString()) throw std::runtime_error("port is not string");
      const auto label = entry.FindMember("label");
      if (label == entry.MemberEnd()) throw std::runtime_error("label not found");
      if (!label->value.IsString()) throw std::runtime_error("label is not string");
      readPort(text(port->value), text(label->value));
    }
  }

  // Files one port under device, slot, field, type and channel, creating each level when it first
  // appears. Matrices that name the same field add to the same raw entry, which is why grouping
  // has to wait until all of them are read.
  void readPort(const std::string& port, const std::string& label) {
    // A label that begins with the port's own text is not a user label. The expander writes the
    // port itself as label where the user gave none, so such entries produce no alias when packed
    // again.
    if (label.compare(0, port.size(), port) != 0) addAlias(port, label);
    const SplitPort split = splitPort(port);

    // This reference, and the slot reference below, stay valid only because nothing is added to
    // their vectors after they are taken.
    DeviceNode& device = node(devices, deviceIndex_, split.device);
    const auto [slotAt, slotAdded] = device.slotIndex.emplace(split.slot, device.slots.size());
    if (slotAdded) device.slots.push_back(SlotNode{split.slot, {}, {}, {}});
    SlotNode& slot = device.slots[slotAt->second];

    PortString field = parsePortString(split.port);
    // The key copies the field's name, so the field can be moved into raw on the next line.
    const auto [entryAt, entryAdded] = slot.rawIndex.emplace(std::make_pair(field.name, field.number), slot.raw.size());
    if (entryAdded) slot.raw.push_back(RawEntry{std::move(field), {}});
    TypeList& types = slot.raw[entryAt->second].types;

    auto type = types.begin();
    while (type != types.end() && type->type != split.type) ++type;
    // insert returns an iterator to the new element, which stays usable even if the vector had to
    // reallocate.
    if (type == types.end()) type = types.insert(types.end(), TypeChannels{split.type, {}});
    std::vector<int32_t>& channels = type->channels;
    // A channel is stored once per type. A repeat changes nothing and falls through to the
    // warning, which lists the channels already held: a second ch2 after ch1 and ch2 reports
    // Channels=1,2, with the trailing comma.
    if (std::find(channels.begin(), channels.end(), split.channel) == channels.end()) {
      channels.push_back(split.channel);
      return;
    }
    std::string list;
    for (const int32_t channel : channels) list += std::to_string(channel) + ",";
    warnings_ << fmt::format("Duplicate channel in {}({}). Channels={}", split.channel,
                             fmt::format("{}.{}.{}.{}.{}", split.device, split.slot, split.port, split.type,
                                         split.channel),
                             list);
  }

  // The key is the device's serial as the tree will name it, so that the
  // expander finds the label under the device it unrolls the port from, even
  // when this matrix carries no serial of its own.
  void addAlias(const std::string& port, const std::string& label) {
    const size_t dot = port.find('.');
    if (dot == std::string::npos) {
      warnings_ << "Port alias error - port string badly formed";
      return;
    }
    const auto device = serialOf.find(port.substr(0, dot));
    // Only serials registered so far are searched. Without one there is no key to store the label
    // under, so the label is dropped with a warning and the port itself is still packed.
    if (device == serialOf.end()) {
      warnings_ << "Port alias error - port label not found.";
      return;
    }
    // Swaps the device name for its serial and keeps the rest, dot included: with serial S1,
    // frameA.1.in[3].video.ch1 becomes S1.1.in[3].video.ch1.
    aliases.emplace_back(device->second + port.substr(dot), label);
  }

  // Finds or appends a device. The returned reference is invalidated by the next device added, so
  // callers must not keep it across calls.
  static DeviceNode& node(std::vector<DeviceNode>& nodes, std::unordered_map<std::string, size_t>& index,
                          const std::string& name) {
    const auto [at, added] = index.emplace(name, nodes.size());
    if (added) nodes.push_back(DeviceNode{name, {}, {}});
    return nodes[at->second];
  }

  std::ostream& warnings_;
  std::unordered_map<std::string, size_t> deviceIndex_;
};

// A range of one number is written as a single element: 5 to 5 gives [5], while 1 to 3 gives
// [1,3].
Value rangeJSON(const Range& range, rapidjson::Document::AllocatorType& allocator) {
  Value array(rapidjson::kArrayType);
  array.PushBack(range.first, allocator);
  if (range.last != range.first) array.PushBack(range.last, allocator);
  return array;
}

// Copies the characters into the document's allocator, so the value does not depend on the
// lifetime of the string.
Value stringJSON(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
  return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Nests device, slot and an array of groups under "matrices". Each group holds "port" as [name,
// range, direction letter] and "types" as [type, range] pairs. PushBack and AddMember move their
// argument and leave it null, so every value is built afresh inside its loop.
std::string treeText(const std::vector<DeviceNode>& devices) {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  Value tree(rapidjson::kObjectType);
  for (const DeviceNode& device : devices) {
    Value slots(rapidjson::kObjectType);
    for (const SlotNode& slot : device.slots) {
      Value groups(rapidjson::kArrayType);
      for (const PortTypeGroup& group : slot.groups) {
        Value port(rapidjson::kArrayType);
        port.PushBack(stringJSON(group.name, allocator), allocator);
        port.PushBack(rangeJSON(group.ports, allocator), allocator);
        port.PushBack(Value(directionLetter(group.direction), allocator), allocator);
        Value types(rapidjson::kArrayType);
        for (const auto& [name, channels] : group.types) {
          Value pair(rapidjson::kArrayType);
          pair.PushBack(stringJSON(name, allocator), allocator);
          pair.PushBack(rangeJSON(channels, allocator), allocator);
          types.PushBack(pair, allocator);
        }
        Value entry(rapidjson::kObjectType);
        entry.AddMember("port", port, allocator);
        entry.AddMember("types", types, allocator);
        groups.PushBack(entry, allocator);
      }
      slots.AddMember(stringJSON(slot.name, allocator), groups, allocator);
    }
    tree.AddMember(stringJSON(device.name, allocator), slots, allocator);
  }
  document.AddMember("matrices", tree, allocator);
  return writeJSON(document, false);
}

// Both "id" and "serial" hold the serial, because the expander matches "id" against the device key
// in the tree. Devices without a serial have no entry here and keep their user name in the tree.
std::string deviceLabelsText(const std::vector<std::pair<std::string, std::string>>& deviceList) {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  Value list(rapidjson::kArrayType);
  for (const auto& [name, serial] : deviceList) {
    Value entry(rapidjson::kObjectType);
    entry.AddMember("id", stringJSON(serial, allocator), allocator);
    entry.AddMember("label", stringJSON(name, allocator), allocator);
    entry.AddMember("serial", stringJSON(serial, allocator), allocator);
    list.PushBack(entry, allocator);
  }
  document.AddMember("deviceLabels", list, allocator);
  return writeJSON(document, false);
}

std::string detailsText(const std::vector<MatrixDetails>& details) {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  Value list(rapidjson::kArrayType);
  for (const MatrixDetails& detail : details) {
    Value entry(rapidjson::kObjectType);
    entry.AddMember("name", stringJSON(detail.name, allocator), allocator);
    entry.AddMember("id", detail.id, allocator);
    entry.AddMember("type", detail.type, allocator);
    list.PushBack(entry, allocator);
  }
  document.AddMember("matricesInternalDetails", list, allocator);
  return writeJSON(document, false);
}

// The keys carry the serial in place of the device name, the form in which the expander composes
// its lookup key.
std::string portLabelsText(const std::vector<std::pair<std::string, std::string>>& aliases) {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  Value labels(rapidjson::kObjectType);
  for (const auto& [key, label] : aliases) labels.AddMember(stringJSON(key, allocator), stringJSON(label, allocator), allocator);
  document.AddMember("portLabels", labels, allocator);
  return writeJSON(document, false);
}

}  // namespace

PortString parsePortString(std::string_view text) {
  const size_t open = text.find('[');
  if (open == std::string_view::npos) throw std::runtime_error("PortString '[' not found");
  const size_t close = text.find(']', open);
  if (close == std::string_view::npos) throw std::runtime_error("PortString ']' not found");
  const std::optional<int32_t> number = readNumber(text, open + 1);
  if (!number) throw std::runtime_error("PortString number error");
  PortString port;
  // Keeps both brackets and drops what lies between them: out[7] is stored as out[] with number 7,
  // so fields that differ only in number share a name and can be ranged together.
  port.name.assign(text.substr(0, open + 1));
  port.name.append(text.substr(close));
  port.number = *number;
  return port;
}

SplitPort splitPort(std::string_view text) {
  static const char* const kMissing[] = {"splitPort - no device.", "splitPort - no slot.", "splitPort - no port.",
                                         "splitPort - no type."};
  std::string_view fields[4];
  size_t start = 0;
  // Cuts four dot-terminated fields, and the index of the missing one picks the message. For
  // frameA.1.in[3].video.ch2 the fields are frameA, 1, in[3] and video, leaving ch2 for the
  // channel.
  for (int i = 0; i < 4; ++i) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) throw std::runtime_error(kMissing[i]);
    fields[i] = text.substr(start, dot - start);
    start = dot + 1;
  }
  const std::string_view channel = text.substr(start);
  // Three characters are the minimum, "ch" and one digit; the number is then read from position 2.
  if (channel.size() < 3 || channel.compare(0, 2, "ch") != 0) throw std::runtime_error("Bad ch string");
  const std::optional<int32_t> number = readNumber(channel, 2);
  if (!number) throw std::runtime_error("PortString number error");
  return SplitPort{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
                   *number};
}

MatricesPack packMatrices(const std::string& fileName, const std::string& text, const std::string& outputDir,
                          std::ostream& warnings) {
  TlkDB::TimeMark mark = std::chrono::steady_clock::now();
  TlkDB::logElapsed(mark, "Parsed JSON");
  if (fileName == "portLabels.json") throw std::runtime_error("portLabels not supported");
  // Anything else would pack as four empty files and wipe every matrix and
  // label the web application holds.
  if (fileName != "matrices.json") {
    throw std::runtime_error(fmt::format("Error decoding {}: only matrices.json can be packed",
                                         fileName.empty() ? "standard input" : fileName));
  }
  MatricesReader reader(warnings);
  {
    // The document lives only in this block, since the reader copies what it needs, so its memory
    // is released before the output texts are built.
    rapidjson::Document document;
    const std::string parseError = parseBounded(text, document);
    TlkDB::logElapsed(mark, "decoding matrices.json");
    if (!parseError.empty()) throw std::runtime_error("Error decoding matrices.json: not JSON: " + parseError);
    try {
      reader.read(document);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Error decoding matrices.json: ") + e.what());
    }
  }
  TlkDB::logElapsed(mark, "Created tree structure");
  // Must follow the complete read: a later matrix can still add types or channels to an entry,
  // which changes the entries it is equal to.
  for (DeviceNode& device : reader.devices) {
    for (SlotNode& slot : device.slots) consolidate(slot);
  }
  TlkDB::logElapsed(mark, "Consolidated port entries");
  for (DeviceNode& device : reader.devices) {
    // A device for which no serial was seen keeps its user name.
    const auto serial = reader.serialOf.find(device.name);
    if (serial != reader.serialOf.end()) device.name = serial->second;
  }
  TlkDB::logElapsed(mark, "Replaced user device labels with unique frame ID");

  TlkDB::TimeMark step = std::chrono::steady_clock::now();
  std::string tree = treeText(reader.devices);
  TlkDB::logElapsed(step, "  Created Devices Tree JSON");
  std::string deviceLabels = deviceLabelsText(reader.deviceList);
  TlkDB::logElapsed(step, "  Created deviceLabels JSON");
  std::string details = detailsText(reader.details);
  TlkDB::logElapsed(step, "  Created matricesInternalDetails JSON");
  std::string portLabels = portLabelsText(reader.aliases);
  TlkDB::logElapsed(step, "  Created portLabels JSON");
  TlkDB::logElapsed(mark, "serialized JSON");

  MatricesPack pack;
  // Summed before the texts are moved into the file list below, which would leave their sizes
  // unspecified.
  pack.size = static_cast<unsigned>(tree.size() + deviceLabels.size() + details.size() + portLabels.size());
  pack.files.push_back({inDirectory(outputDir, "dbpack_deviceLabels.json"), std::move(deviceLabels)});
  pack.files.push_back({inDirectory(outputDir, "dbpack_matrices.json"), std::move(tree)});
  pack.files.push_back({inDirectory(outputDir, "dbpack_matricesInternalDetails.json"), std::move(details)});
  pack.files.push_back({inDirectory(outputDir, "dbpack_portLabels.json"), std::move(portLabels)});
  return pack;
}

// All four texts exist before the first write, so input that packMatrices refuses leaves the
// output directory untouched.
unsigned decodeMatrices(const std::string& fileName, const std::string& text, const std::string& outputDir) {
  const MatricesPack pack = packMatrices(fileName, text, outputDir);
  writeOutputs(pack.files);
  return pack.size;
}

}  // namespace tablesqueeze
