#pragma once
// The legacy categories file of a packed table: row categories by id.
//   {"<table>LegacyCategories": {"version": 10, "hash": n,
//                                "legacyCategories": [[id, ["text", 5, ...]], ...]}}
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "routedb/LogicalIO.h"

namespace db {

using CategoriesById = std::map<int, std::vector<CategoryValue>>;

struct LegacyCategories {
  int hash = 0;                // the file's "category" column hash; 0 when it gives none
  CategoriesById categories;   // only ids with at least one value
};

// Never throws. A malformed file is reported on `err` as
// "Error parsing Legacy Category map: <error> - Assuming monolithic file."
// and what was read up to that point is returned.
LegacyCategories readLegacyCategoriesMap(const std::string& text, std::ostream& err = std::cerr);

}  // namespace db
