#pragma once
// One row of a Tolkaview logical IO table as the packer and unpacker see it,
// and the column hashes both compute over their rows.
#include <cstdint>
#include <string>
#include <vector>

#include "routedb/LogicalIO.h"
#include "tablesqueeze/Utilities.h"

namespace tablesqueeze {

// kind 0 number, 1 text: the packed tables' own category value.
using CatEntry = db::CategoryValue;

struct LogicalIORow {
  std::string name;
  int32_t id = 0;
  std::vector<std::string> ports;  // one per level position; empty: no port there
  std::vector<CatEntry> cats;
  std::string tally;
  int32_t redirect = 1;
  std::string description;
};

// Exactly "name", "id", "description", "tally", "redirect" and "category",
// each 0 when nothing fed it.
HashValues computeRowHashes(const std::vector<LogicalIORow>& rows);

}  // namespace tablesqueeze
