/*
 * Turns parsed JSON into the compact port tree and answers what the tree raises: a port's
 * direction, its text for a given number, and how many single ports it stands for. readPortTree
 * walks devices and slots, readPortTypeGroup builds each group, and parseRange reads the spans of
 * both ports and channels. The readers throw at the first malformed part, so a caller gets a whole
 * tree or none. They do not limit a span's width, so a few bytes can stand for billions of ports;
 * countPorts measures that by arithmetic, without unrolling.
 */
#include "tablesqueeze/PortTree.h"

#include <fmt/format.h>

#include <stdexcept>

#include "tablesqueeze/JsonHelpers.h"

namespace tablesqueeze {

namespace {

// Entries match at the start of a name, so in[1] is a source but AUXA-in[ needs its own entry. No
// entry of one list begins with an entry of the other, so the order of directionOf's tests cannot
// change a result; keep that true when adding one.
const std::vector<std::string> kSourcePrefixes = {"in[",         "AUXA-in[", "AUXB-in[",    "disconnect", "passthrough",
                                                  "layout:",     "mixer-out[", "mixerd-out[", "virt-in["};
const std::vector<std::string> kDestinationPrefixes = {"out[", "AUXA-out[", "AUXB-out[", "pip",
                                                       "head", "mixer-in[", "virt-out["};

// Passing the length keeps a string whole when it holds an escaped NUL, where a plain C string
// would end early.
std::string text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

}  // namespace

Direction directionOf(const std::string& portName) {
  if (startsWithAny(portName, kSourcePrefixes)) return Direction::kSource;
  if (startsWithAny(portName, kDestinationPrefixes)) return Direction::kDestination;
  return Direction::kOther;
}

const char* directionLetter(Direction direction) {
  switch (direction) {
    case Direction::kSource: return "s";
    case Direction::kDestination: return "d";
    case Direction::kOther: break;
  }
  return "?";
}

// For in[] and 12 the bracket is at 2, so the pieces are "in[", "12" and "]". Only the first
// bracket is filled: a[]b[] with 3 gives a[3]b[]. A name without one gives the same text for every
// number.
std::string portField(const std::string& name, int64_t n) {
  const size_t bracket = name.find('[');
  if (bracket == std::string::npos) return name;
  std::string field = name.substr(0, bracket + 1);
  field += std::to_string(n);
  field.append(name, bracket + 1, std::string::npos);
  return field;
}

// [5] reads as 5 to 5, which counts as one. A reversed pair such as [7, 3] is accepted as it
// stands and counts as zero.
Range parseRange(const rapidjson::Value& value) {
  if (!value.IsArray()) throw std::runtime_error("Range value is not array");
  const auto size = value.Size();
  if (size != 1 && size != 2) throw std::runtime_error("Range must have 1 ir 2 entries");
  if (!value[0].IsNumber()) throw std::runtime_error("Range[0] is not number");
  Range range;
  range.first = lowInt32(value[0]);
  range.last = range.first;
  if (size == 2) {
    if (!value[1].IsNumber()) throw std::runtime_error("Range[1] is not number");
    range.last = lowInt32(value[1]);
  }
  return range;
}

std::pair<std::string, Range> readStringRangePair(const rapidjson::Value& value) {
  if (!value.IsArray()) throw std::runtime_error("StringRangePair parse error, value is not array");
  if (value.Size() != 2) throw std::runtime_error("StringRangePair error, port field must have 2 entries");
  if (!value[0].IsString()) throw std::runtime_error("StringRangePair error, first entry is not string");
  return {text(value[0]), parseRange(value[1])};
}

PortTypeGroup readPortTypeGroup(const rapidjson::Value& value) {
  if (!value.IsObject()) throw std::runtime_error("Loaded Port Tree PortTypeGroup is not object");
  PortTypeGroup group;
  const auto port = value.FindMember("port");
  if (port == value.MemberEnd()) throw std::runtime_error("PortTypeGroup parse error, port not found");
  if (!port->value.IsArray()) throw std::runtime_error("StringRangePair parse error, value is not array");
  const rapidjson::Value& fields = port->value;
  if (fields.Size() != 3) throw std::runtime_error("Port parsing error, port field must have 3 entries");
  if (!fields[0].IsString()) throw std::runtime_error("Port error, 1st entry is not string");
  group.name = text(fields[0]);
  // The name is spliced into every port text the expander writes; a brace
  // there has never been a port name the packer made.
  if (group.name.find_first_of("{}") != std::string::npos) {
    throw std::runtime_error(fmt::format("Port error, port name \"{}\" holds a brace", group.name));
  }
  group.ports = parseRange(fields[1]);
  if (!fields[2].IsString()) throw std::runtime_error("Port error, 3rd entry is not string");
  const std::string letter = text(fields[2]);
  // Letters other than "s" and "d" are not an error: they read as kOther, which includes the "?"
  // that directionLetter writes for it.
  group.direction = letter == "s" ? Direction::kSource : letter == "d" ? Direction::kDestination : Direction::kOther;

  const auto types = value.FindMember("types");
  if (types == value.MemberEnd()) throw std::runtime_error("PortTypeGroup parse error, types not found");
  if (!types->value.IsArray()) throw std::runtime_error("PortTypeGroup parse error, types is not array");
  // The map both sorts the types and lets a later range replace an earlier one: V [1], A [1,2], V
  // [3,4] ends as A 1-2, V 3-4.
  std::map<std::string, Range> byName;
  for (const rapidjson::Value& type : types->value.GetArray()) {
    auto [name, range] = readStringRangePair(type);
    byName[std::move(name)] = range;
  }
  group.types.assign(byName.begin(), byName.end());
  return group;
}

PortTree readPortTree(const rapidjson::Value& value) {
  if (!value.IsObject()) throw std::runtime_error("Loaded Port Tree root is not object");
  PortTree tree;
  for (const auto& device : value.GetObject()) {
    if (!device.value.IsObject()) throw std::runtime_error("Loaded Port Tree device is not object");
    std::map<std::string, std::vector<PortTypeGroup>> slots;
    for (const auto& slot : device.value.GetObject()) {
      if (!slot.value.IsArray()) throw std::runtime_error("Loaded Port Tree Slot is not array");
      std::vector<PortTypeGroup> groups;
      for (const rapidjson::Value& group : slot.value.GetArray()) groups.push_back(readPortTypeGroup(group));
      // emplace leaves an existing key alone, so a repeated slot is dropped rather than merged.
      // Its groups were still parsed above, so a malformed repeat throws all the same.
      slots.emplace(text(slot.name), std::move(groups));
    }
    tree.emplace(text(device.name), std::move(slots));
  }
  return tree;
}

// The division tests the product before it is formed. With limit 10, total 4 and 3 ports, (11 - 4)
// / 3 is 2: two channels bring the total to 10 and pass, three would make 13 and return 11. Since
// total never exceeds limit at the top of the loop, limit + 1 - total cannot wrap.
uint64_t countPorts(const PortTree& tree, uint64_t limit) {
  uint64_t total = 0;
  for (const auto& [device, slots] : tree) {
    for (const auto& [slot, groups] : slots) {
      for (const PortTypeGroup& group : groups) {
        const uint64_t ports = group.ports.count();
        for (const auto& [type, channels] : group.types) {
          const uint64_t perPort = channels.count();
          // Both factors stay below 2^33, but their product may not fit.
          if (ports != 0 && perPort > (limit + 1 - total) / ports) return limit + 1;
          total += ports * perPort;
          if (total > limit) return limit + 1;
        }
      }
    }
  }
  return total;
}

}  // namespace tablesqueeze
