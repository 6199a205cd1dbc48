#pragma once
// The column hashes stored with a packed table, by column name.
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace TlkDB {

using HashMap = std::map<std::string, uint32_t>;

// Whether the two maps agree on every listed column; a column absent from
// both is skipped. The first disagreement is written to `err`
// ("mismatched key: <name>" when only one map has it, else
// "<name> mismatch, mine: <n>, other: <n>") and ends the comparison.
bool compareHashes(const HashMap& mine, const HashMap& other, const std::vector<std::string>& names,
                   std::ostream& err = std::cerr);

}  // namespace TlkDB
