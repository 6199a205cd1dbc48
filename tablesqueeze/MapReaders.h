#pragma once
// The Labels and LegacyCategories files of a packed table, read back when a
// table is unpacked. A missing file is not fatal: the rows then keep the
// names and categories of the Ports file itself (a monolithic table). A file
// that is there but broken (truncated, not pairs) is refused.
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tablesqueeze/LogicalIORow.h"

namespace tablesqueeze {

using LabelMap = std::map<int32_t, std::string>;
using CategoryMap = std::map<int32_t, std::vector<CatEntry>>;

// A missing file is one line on `err` ("Error parsing Label map: " or
// "Error parsing Legacy Category map: ", "error while opening file: " and the
// path, then " - Assuming monolithic file.") and an empty map. A broken one
// throws a runtime error naming the path, the list, the entry and the fault:
// '<path>: "labels" entry 2: Label entry size must be 2'.
LabelMap readLabelsMap(const std::string& path, std::ostream& err = std::cerr);
CategoryMap readLegacyCategoriesMap(const std::string& path, std::ostream& err = std::cerr);

}  // namespace tablesqueeze
