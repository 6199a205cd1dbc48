#pragma once
// The compact port tree of "dbpack_matrices.json":
//   {"matrices": {device: {slot: [group, ...], ...}, ...}}
// with each group {"port": [name, range, letter], "types": [[type, range], ...]},
// a range being [n] or [first, last]. Runs of like ports (same types and
// channels) are one group; the packer writes it and the expander reads it.
#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tablesqueeze {

struct Range {
  int32_t first = 0;
  int32_t last = 0;
  // Ports or channels it holds; 0 when first > last.
  uint64_t count() const { return first > last ? 0 : static_cast<uint64_t>(int64_t{last} - first) + 1; }
};

enum class Direction { kSource = 0, kDestination = 1, kOther = 2 };

struct PortTypeGroup {
  std::string name;  // the port field without its number: in[]
  Range ports;
  // Packed: in order of first appearance. Read from a file: ordered by name,
  // one entry per name (a repeated name: the later range).
  std::vector<std::pair<std::string, Range>> types;
  Direction direction = Direction::kOther;
};

// device -> slot -> groups in file order; devices and slots in byte order.
using PortTree = std::map<std::string, std::map<std::string, std::vector<PortTypeGroup>>>;

// By the port name's prefix: sources first, then destinations, else other.
Direction directionOf(const std::string& portName);
const char* directionLetter(Direction direction);  // "s", "d", "?"

// The port field of number n: n placed right after the name's first "[",
// the name unchanged when it has none (in[] and 12 give in[12]).
std::string portField(const std::string& name, int64_t n);

// Readers of the tree; each throws std::runtime_error naming what is wrong.
// A repeated device, or slot within a device, keeps the first one read. A
// port name holding a brace is refused.
PortTree readPortTree(const rapidjson::Value& value);
PortTypeGroup readPortTypeGroup(const rapidjson::Value& value);
std::pair<std::string, Range> readStringRangePair(const rapidjson::Value& value);
Range parseRange(const rapidjson::Value& value);

// The single ports the tree unrolls to (every port number times every
// channel of every type), counting no further than `limit` + 1.
uint64_t countPorts(const PortTree& tree, uint64_t limit);

}  // namespace tablesqueeze
