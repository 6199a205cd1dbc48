#pragma once
// A two-way table between names and small unsigned indices: one reference
// list of a port dictionary. The two directions always hold the same pairs.
// A new name takes the next index (0, 1, 2 ... in order of first addition);
// removals never renumber the others.
#include <cjson/cJSON.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace TlkDB {

class RefMap {
 public:
  RefMap() = default;
  RefMap(const RefMap&) = default;
  RefMap(RefMap&&) = default;
  RefMap& operator=(const RefMap&) = default;
  RefMap& operator=(RefMap&&) = default;
  virtual ~RefMap() = default;

  // The name's index. A new name gets the entry count as its index, or, when
  // a removal left that index taken, the next free index above it.
  uint32_t add(std::string_view name);

  bool contains(const std::string& name) const { return byName_.count(name) != 0; }
  bool contains(uint32_t index) const { return byIndex_.count(index) != 0; }
  std::optional<uint32_t> indexOf(const std::string& name) const;
  std::optional<std::string> nameOf(uint32_t index) const;
  size_t size() const { return byIndex_.size(); }
  // The entries by ascending index.
  const std::map<uint32_t, std::string>& entries() const { return byIndex_; }

  // 0 when `newName` took `oldName`'s index; 1 and no change when the names
  // are equal, the old one is absent or the new one already present.
  int rename(const std::string& oldName, const std::string& newName);
  // 0 when the name at `from` moved to `to`; 1 and no change when they are
  // equal, `from` is absent or `to` is taken.
  int moveIndex(uint32_t from, uint32_t to);
  // 0 when the entry was removed, 1 when there was none.
  int remove(const std::string& name);
  int remove(uint32_t index);
  // Gives the entries the indices 0, 1, 2 ... in byte order of their names.
  void renumber();
  void clear();

  // [[index, "name"], ...] by ascending index; the caller owns the array.
  cJSON* toJSON() const;
  // Clears, then takes every element that is [index, "name", ...] with an
  // index that is a whole number in 0..2^32-1; other elements are skipped. A
  // later pair replaces whatever entries share its index or its name.
  void fromJSON(const cJSON* array);
  // "<INDEX in hex>=<name><separator>" per entry by ascending index, then a
  // line end.
  void print(const std::string& separator = " ", std::ostream& out = std::cout) const;

 private:
  void put(uint32_t index, const std::string& name);

  // Transparent, so a packer's scanned views are looked up without a copy.
  std::map<std::string, uint32_t, std::less<>> byName_;
  std::map<uint32_t, std::string> byIndex_;
  // The last name add() gave out: the ports of one row mostly share their
  // device, slot and type. Every change of the map forgets it.
  std::string lastName_;
  uint32_t lastIndex_ = 0;
  bool lastValid_ = false;
};

}  // namespace TlkDB
