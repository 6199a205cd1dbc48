#pragma once
// One packed logical table ("logicalSources" or "logicalDestinations") read
// from its ports file, with names and categories taken over from the labels
// and legacy categories files:
//   {"<name>": {"version": 10, "portDict": {...}, "levelKeys": [...],
//               "hash": {"<column>": n, ...}, "logicalIO": [{row}, ...]}}
// The constructor either builds the whole table or throws: a caller that
// keeps its previous table until a new one is built never sees a half-read
// one.
#include <rapidjson/fwd.h>

#include <map>
#include <string>
#include <vector>

#include "routedb/LabelsMap.h"
#include "routedb/LegacyCategories.h"
#include "routedb/LogicalIO.h"
#include "routedb/PackedPort.h"
#include "routedb/TableHashes.h"

namespace db {

// The reader's view of a "portDict": the reference lists by name (entry k is
// the text of index k) and the layout string.
struct PackedPortDict {
  int version = 0;
  RefLists refLists;
  std::string bitPacking;
};

class LogicalIOContainer {
 public:
  LogicalIOContainer() = default;
  // Throws std::runtime_error with the format error's message (e.g. "JSON
  // parse error at byte 40 of 40", "container not found: logicalSources",
  // "refmap index OOR: slot"), or
  // std::out_of_range "bitset::set" for a port beyond the 64th position.
  LogicalIOContainer(const std::string& name, const std::string& text, const LabelsMap& labels,
                     const CategoriesById& legacyCategories);
  LogicalIOContainer(const LogicalIOContainer&) = default;
  LogicalIOContainer(LogicalIOContainer&&) = default;
  LogicalIOContainer& operator=(const LogicalIOContainer&) = default;
  LogicalIOContainer& operator=(LogicalIOContainer&&) = default;
  virtual ~LogicalIOContainer() = default;

  std::map<int, LogicalIO> rows;  // by ascending id; a repeated id keeps the later row
  int version = 0;
  std::vector<int> levelKeys;
  TlkDB::HashMap hashes;  // the stored column hashes, never recomputed
  PackedPortDict portDict;

 private:
  void readRows(const rapidjson::Value& logicalIO, const LabelsMap& labels, const CategoriesById& legacyCategories);
};

}  // namespace db
