#pragma once
// A list of logical rows (levels or salvos) kept by id and stored as one
// container file:
//
//   {"version": v, <getObjectName()>: {<getRowKey()>: [row, ...]}}
//
// An update merges or replaces rows from a JSON document of the same shape
// as the content and records what it did: the rows it added (addedIds),
// changed (their changed flags) and removed (deletedRows). Those records
// describe the last update only.
//
// Rows with a negative id are never stored. Not thread-safe: the owner
// serialises every call.
#include <cjson/cJSON.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Switchboard/lists/ILabelProvider.h"
#include "Switchboard/lists/IUpdatableJSONContainer.h"
#include "Switchboard/lists/LogicalIO.h"
#include "common/json/AbstractJSONTopLevelContainer.h"

class AbstractLogicalIOList : public AbstractJSONTopLevelContainer,
                              public ILabelProvider,
                              public IUpdatableJSONContainer {
 public:
  AbstractLogicalIOList(const std::string& name, const std::string& directory)
      : AbstractJSONTopLevelContainer(name, directory) {}
  ~AbstractLogicalIOList() override = default;

  // Replaces every row by the rows of json[rowKey], in order; a later row
  // with the same id replaces an earlier one. -1 (and no rows) when the
  // array is missing or empty, or when the document is in the packed form
  // (it carries "portDict"), which these rows do not support.
  int loadFromJSON(const cJSON* json) override;
  // {rowKey: [row, ...]} in ascending id.
  cJSON* toJSON() const override;
  // The same with only the columns the filter accepts.
  virtual cJSON* toJSON(const ColumnFilter& filter) const;
  // Removes every row.
  void reset() override;
  // Writes the container file's form of the list to `path` (no ".old" kept).
  virtual int saveAs(const std::string& path) { return save(path, false); }

  // The key of the row array: "LogicalLevel" or "logicalSalvo".
  virtual std::string getRowKey() const = 0;

  // ILabelProvider.
  std::vector<Label> labels(int first, int last) const override;
  std::string labelOf(int id) const override;
  std::vector<Label> labelChanges(const ILabelProvider& other) const override;
  size_t count() const override { return rows.size(); }

  // Mode kReplace, kMerge or kDelete (any other mode merges). Replace keeps
  // the rows the document names, updating them, adds the new ones and
  // removes the rest; merge only updates and adds; delete removes the rows
  // named. A document without an array under the row key changes nothing
  // and gives false.
  bool update(const cJSON* json, int mode) override;
  bool hasDeleted() const override { return !deletedRows.empty(); }
  bool hasChanged() const override;
  cJSON* deletedToJSON() const override;
  cJSON* changedToJSON() const override;
  virtual void clearChanges();

  // Whether json[rowKey] holds at least one row with a valid id.
  virtual bool hasValidRows(const cJSON* json) const;
  virtual bool isValidId(int id) const { return id >= 0; }

  // Lookups by id; the value in brackets when there is no such row.
  const LogicalIO* findRow(int id) const;  // (null)
  std::string nameOf(int id) const;        // ("")
  std::string tallyOf(int id) const;       // ("")
  int redirectOf(int id) const;            // (-1)
  int idOf(int id) const;                  // (-1)
  // The first and the last id; (0, 0) for an empty list.
  std::pair<int, int> idRange() const;
  // The last id; 0 for an empty list.
  int lastId() const { return rows.empty() ? 0 : rows.rbegin()->first; }

  std::map<int, std::unique_ptr<LogicalIO>> rows;
  std::map<int, std::unique_ptr<LogicalIO>> deletedRows;
  std::vector<int> addedIds;

 protected:
  // A new default row of the list's row class.
  virtual std::unique_ptr<LogicalIO> createRow() const = 0;
  // A row read from a document element; its own load result is not a reason
  // to drop it (a malformed category list leaves it without categories).
  // Null for an element that is not an object at all.
  std::unique_ptr<LogicalIO> rowFromJSON(const cJSON* json) const;
  // Stores a row under its id, replacing any row with that id.
  void putRow(std::unique_ptr<LogicalIO> row);
};
