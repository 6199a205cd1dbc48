#pragma once
// The labels file of a packed table: row names by id.
//   {"<table>Labels": {"version": 10, "hash": n, "labels": [[id, "label"], ...]}}
#include <iostream>
#include <map>
#include <string>

namespace db {

using LabelsMap = std::map<int, std::string>;

// Never throws. A malformed file is reported on `err` as
// "Error parsing Label map: <error> - Assuming monolithic file." and the map
// read up to that point is returned (the rows then keep their own names).
LabelsMap readLabelsMap(const std::string& text, std::ostream& err = std::cerr);

}  // namespace db
