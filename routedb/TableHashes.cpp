/*
 * Looks up the listed names in order in both maps and stops at the first difference, so later ones
 * go unreported; columns outside the list are not compared, and an empty list gives true.
 */
#include "routedb/TableHashes.h"

namespace TlkDB {

bool compareHashes(const HashMap& mine, const HashMap& other, const std::vector<std::string>& names,
                   std::ostream& err) {
  for (const std::string& name : names) {
    auto a = mine.find(name);
    auto b = other.find(name);
    if (a == mine.end() && b == other.end()) continue;
    if (a == mine.end() || b == other.end()) {
      err << "mismatched key: " << name << '\n';
      return false;
    }
    if (a->second != b->second) {
      err << name << " mismatch, mine: " << a->second << ", other: " << b->second << '\n';
      return false;
    }
  }
  return true;
}

}  // namespace TlkDB
