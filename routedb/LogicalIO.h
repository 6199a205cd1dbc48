#pragma once
// One row of a packed logical source or destination table.
#include <bitset>
#include <string>
#include <vector>

#include "routedb/PackedPort.h"

namespace db {

// A category of a row: a text (kind 1) or a number (kind 0).
struct CategoryValue {
  enum Kind : int { kNumber = 0, kText = 1 };

  int kind = kText;
  int number = 0;
  std::string text;

  static CategoryValue ofText(std::string t) { return CategoryValue{kText, 0, std::move(t)}; }
  static CategoryValue ofNumber(int n) { return CategoryValue{kNumber, n, std::string()}; }
  bool operator==(const CategoryValue& other) const {
    return kind == other.kind && number == other.number && text == other.text;
  }
};

// Positions of a row's "port" array that can carry a level.
constexpr size_t kMaxLevels = 64;

class LogicalIO {
 public:
  LogicalIO() = default;
  LogicalIO(const LogicalIO&) = default;
  LogicalIO(LogicalIO&&) = default;
  LogicalIO& operator=(const LogicalIO&) = default;
  LogicalIO& operator=(LogicalIO&&) = default;
  virtual ~LogicalIO() = default;

  int id = 0;
  std::string name;
  std::string tally;
  std::vector<PackedPort> ports;  // one per position of the row's "port" array
  std::vector<CategoryValue> categories;
  std::string description;
  int redirect = 1;
  std::bitset<kMaxLevels> levels;  // bit i: position i holds a port
};

}  // namespace db

namespace TlkDB {

// The text of a category: the text itself, or the number in decimal.
std::string categoryValueText(const db::CategoryValue& value);

}  // namespace TlkDB
