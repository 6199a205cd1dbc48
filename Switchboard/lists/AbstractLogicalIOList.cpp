/*
 * Loads, edits and writes rows held in a map by id. Incoming elements pass through rowFromJSON and
 * isValidId before they are stored or merged into an existing row, and full, changed and deleted
 * output share one builder. update() leaves its results in the rows' changed flags, addedIds and
 * deletedRows, from which the JSON methods read afterwards.
 */
#include "Switchboard/lists/AbstractLogicalIOList.h"

#include <set>

namespace {

// The row array of a document; null when there is none. A row key holding
// anything but an array is treated as absent: walking the members of an
// object, or nothing at all, would otherwise let a malformed replace remove
// every row.
const cJSON* rowArray(const cJSON* json, const std::string& rowKey) {
  // cJSON returns null for a null document, so callers need no check of their own.
  const cJSON* rows = cJSON_GetObjectItemCaseSensitive(json, rowKey.c_str());
  return cJSON_IsArray(rows) ? rows : nullptr;
}

// The caller owns the returned tree and must free it. With no matching row the array is still
// there, but empty.
cJSON* rowsJSON(const std::string& rowKey, const std::map<int, std::unique_ptr<LogicalIO>>& rows,
                bool changedOnly) {
  cJSON* object = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(object, rowKey.c_str());
  for (const auto& [id, row] : rows) {
    if (!changedOnly || row->isChanged()) cJSON_AddItemToArray(list, row->toJSON());
  }
  return object;
}

}  // namespace

std::unique_ptr<LogicalIO> AbstractLogicalIOList::rowFromJSON(const cJSON* json) const {
  if (!cJSON_IsObject(json)) return nullptr;
  std::unique_ptr<LogicalIO> row = createRow();
  row->loadFromJSON(json);
  return row;
}

void AbstractLogicalIOList::putRow(std::unique_ptr<LogicalIO> row) {
  // The id is read first, since `row` is null once it has been moved.
  const int id = row->id;
  rows[id] = std::move(row);
}

int AbstractLogicalIOList::loadFromJSON(const cJSON* json) {
  reset();
  valid = false;
  const cJSON* array = rowArray(json, getRowKey());
  if (!array) return -1;
  // The packed form is not supported by these rows: such a document always
  // loads nothing.
  if (cJSON_GetObjectItemCaseSensitive(json, "portDict")) return -1;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    // Any element counts, even one that is then dropped: [7] gives 0 with no rows, while [] gives
    // -1.
    valid = true;
    std::unique_ptr<LogicalIO> row = rowFromJSON(element);
    if (row && isValidId(row->id)) putRow(std::move(row));
  }
  return valid ? 0 : -1;
}

cJSON* AbstractLogicalIOList::toJSON() const { return rowsJSON(getRowKey(), rows, false); }

cJSON* AbstractLogicalIOList::toJSON(const ColumnFilter& filter) const {
  cJSON* object = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(object, getRowKey().c_str());
  for (const auto& [id, row] : rows) cJSON_AddItemToArray(list, row->toJSON(filter));
  return object;
}

void AbstractLogicalIOList::reset() { rows.clear(); }

std::vector<Label> AbstractLogicalIOList::labels(int first, int last) const {
  std::vector<Label> out;
  if (rows.empty()) return out;
  // A negative `last` means up to the end. With ids 1, 4 and 9, labels(2, -1) gives 4 and 9, and
  // labels(2, 4) gives 4.
  const int end = (last < 0 || last > lastId()) ? lastId() : last;
  if (first > end) return out;
  for (auto it = rows.lower_bound(first); it != rows.end() && it->first <= end; ++it) {
    out.emplace_back(it->first, it->second->name);
  }
  return out;
}

std::string AbstractLogicalIOList::labelOf(int id) const { return nameOf(id); }

// Compares position by position and returns the other provider's entries; those beyond the end of
// this list count as changed.
std::vector<Label> AbstractLogicalIOList::labelChanges(const ILabelProvider& other) const {
  const std::vector<Label> mine = labels(0, -1);
  const std::vector<Label> theirs = other.labels(0, -1);
  std::vector<Label> changes;
  // A provider's count and its labels may disagree; never read past either.
  const size_t n = std::min(other.count(), theirs.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= mine.size() || mine[i] != theirs[i]) changes.push_back(theirs[i]);
  }
  return changes;
}

// With rows 1, 2, 3 and a document naming 2 and 4, replace updates 2, adds 4 and removes 1 and 3;
// merge leaves 1 and 3 alone; delete removes 2 and ignores 4.
bool AbstractLogicalIOList::update(const cJSON* json, int mode) {
  const cJSON* array = rowArray(json, getRowKey());
  // Leaving before clearChanges() keeps the earlier change records intact.
  if (!array) return false;

  clearChanges();
  for (auto& [id, row] : rows) row->markedForDeletion = mode == kReplace;
  addedIds.clear();

  bool changed = false;
  std::set<int> toDelete;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    std::unique_ptr<LogicalIO> row = rowFromJSON(element);
    if (!row || !isValidId(row->id)) continue;
    // An id that is new but named twice is added by the first element and updated by the second,
    // so addedIds lists it once.
    auto existing = rows.find(row->id);
    if (existing != rows.end()) {
      if (mode == kDelete) {
        toDelete.insert(row->id);
        changed = true;
      } else {
        if (existing->second->update(*row)) changed = true;
        existing->second->markedForDeletion = false;
      }
    } else if (mode != kDelete) {
      addedIds.push_back(row->id);
      putRow(std::move(row));
      changed = true;
    }
  }

  if (mode == kReplace || mode == kDelete) deletedRows.clear();
  if (mode == kReplace) {
    for (auto& [id, row] : rows) {
      if (row->markedForDeletion) {
        toDelete.insert(id);
        changed = true;
      }
    }
  }
  // Erasing waits until the loops over `rows` are done, as it would invalidate their iterators.
  // The set holds each id once and only ids found in `rows`, so find() cannot fail here.
  for (int id : toDelete) {
    auto it = rows.find(id);
    it->second->markedForDeletion = false;
    // Moving the row out before the erase keeps it alive for deletedToJSON().
    deletedRows[id] = std::move(it->second);
    rows.erase(it);
  }
  return changed;
}

void AbstractLogicalIOList::clearChanges() {
  for (auto& [id, row] : rows) row->clearChanges();
}

bool AbstractLogicalIOList::hasChanged() const {
  for (const auto& [id, row] : rows) {
    if (row->isChanged()) return true;
  }
  return false;
}

cJSON* AbstractLogicalIOList::changedToJSON() const { return rowsJSON(getRowKey(), rows, true); }

// Passes false because a removed row need not have its changed flag set.
cJSON* AbstractLogicalIOList::deletedToJSON() const {
  return rowsJSON(getRowKey(), deletedRows, false);
}

// Builds throwaway rows and leaves the list untouched.
bool AbstractLogicalIOList::hasValidRows(const cJSON* json) const {
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, rowArray(json, getRowKey())) {
    std::unique_ptr<LogicalIO> row = rowFromJSON(element);
    if (row && isValidId(row->id)) return true;
  }
  return false;
}

// The list keeps ownership; the pointer dies with the row, for instance on reset().
const LogicalIO* AbstractLogicalIOList::findRow(int id) const {
  auto it = rows.find(id);
  return it == rows.end() ? nullptr : it->second.get();
}

std::string AbstractLogicalIOList::nameOf(int id) const {
  const LogicalIO* row = findRow(id);
  return row ? row->name : std::string();
}

std::string AbstractLogicalIOList::tallyOf(int id) const {
  const LogicalIO* row = findRow(id);
  return row ? row->tally : std::string();
}

int AbstractLogicalIOList::redirectOf(int id) const {
  const LogicalIO* row = findRow(id);
  return row ? row->redirect : -1;
}

int AbstractLogicalIOList::idOf(int id) const {
  const LogicalIO* row = findRow(id);
  return row ? row->id : -1;
}

// A list holding only id 0 also gives (0, 0), so this result does not prove that the list is
// empty.
std::pair<int, int> AbstractLogicalIOList::idRange() const {
  if (rows.empty()) return {0, 0};
  return {rows.begin()->first, rows.rbegin()->first};
}
