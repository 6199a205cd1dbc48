#pragma once
// The labels of one logical list of the route database (destinations,
// sources, levels or salvos): id to name, nothing else. Filled from "db"
// answers and notifications, read by protocol connections when they need a
// name. Every operation is atomic under the list's own lock.
//
// An update's entries are the array under the item name inside the given
// node (looked up without regard to case, as the route controller writes
// "LogicalLevel" where the web application writes "logicalLevel"); an entry
// counts when it has a whole "id" in [0, kMaxId] and a string "name" (an empty
// one counts). Other entries are skipped with a log line.
#include <cjson/cJSON.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class LabelOnlyLogicalIOList {
 public:
  // Ids above this are refused: namesDense() sizes its answer by the
  // highest id, so one wild number must not make it allocate gigabytes.
  static constexpr int kMaxId = 65535;

  enum Mode {
    kReplace = 0,  // an answer: the list becomes exactly the entries
    kMerge = 1,    // a notification: entries added or renamed
    kDelete = 2,   // a deletion: entries removed
  };

  LabelOnlyLogicalIOList(std::string objectName, std::string itemName);

  const std::string& objectName() const { return objectName_; }
  const std::string& itemName() const { return itemName_; }

  // The lowest id whose name equals `name` exactly; -1 when none.
  int findIdByName(const std::string& name) const;
  // The highest id; 0 for an empty list.
  int maxId() const;
  // "" for an absent id.
  std::string getName(int id) const;
  // All names, ascending by id.
  std::vector<std::string> names() const;
  // maxId() + 1 names indexed by id, "" where an id is absent.
  std::vector<std::string> namesDense() const;
  size_t size() const;

  // Applies the entries of `node` (see above). In kReplace mode a node
  // without the item array still empties the list: the answer said the
  // list has nothing. True when the list is not what it was.
  bool update(const cJSON* node, Mode mode);

 private:
  const std::string objectName_;
  const std::string itemName_;
  mutable std::mutex mutex_;
  std::map<int, std::string> labels_;
};
