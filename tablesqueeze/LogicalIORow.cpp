/*
 * Feeds the rows, in order, into one running hash per column and returns the results by name.
 * Ports are left out: the unpacker hashes their packed numbers itself.
 */
#include "tablesqueeze/LogicalIORow.h"

#include "routedb/Hash.h"

namespace tablesqueeze {

HashValues computeRowHashes(const std::vector<LogicalIORow>& rows) {
  TlkDB::Hash name, id, description, tally, redirect, category;
  for (const LogicalIORow& row : rows) {
    name.addString(row.name);
    id.addInt(static_cast<uint32_t>(row.id));
    description.addString(row.description);
    tally.addString(row.tally);
    redirect.addInt(static_cast<uint32_t>(row.redirect));
    // Row boundaries leave no trace: rows with [1] and [2] hash like rows with [1, 2] and [].
    for (const CatEntry& entry : row.cats) {
      if (entry.kind == CatEntry::kText) {
        category.addString(entry.text);
      } else {
        category.addInt(static_cast<uint32_t>(entry.number));
      }
    }
  }
  return HashValues{{"name", name.value()},         {"id", id.value()},
                    {"description", description.value()}, {"tally", tally.value()},
                    {"redirect", redirect.value()}, {"category", category.value()}};
}

}  // namespace tablesqueeze
