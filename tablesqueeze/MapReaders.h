#pragma once
// The Labels and LegacyCategories files of a packed table, read back when a
// table is unpacked. A missing or broken file is not fatal: the rows then
// keep the names and categories of the Ports file itself.
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tablesqueeze/LogicalIORow.h"

namespace tablesqueeze {

using LabelMap = std::map<int32_t, std::string>;
using CategoryMap = std::map<int32_t, std::vector<CatEntry>>;

// Never throw: a failure is one line on `err` ("Error parsing Label map: ..."
// or "Error parsing Legacy Category map: ...", then
// " - Assuming monolithic file.") and the map as read until then.
LabelMap readLabelsMap(const std::string& path, std::ostream& err = std::cerr);
CategoryMap readLegacyCategoriesMap(const std::string& path, std::ostream& err = std::cerr);

}  // namespace tablesqueeze
