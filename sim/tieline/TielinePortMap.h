#pragma once
// The tie-line service's view of the route database: the physical port of
// every logical destination and source on each level, as Switchboard serves
// the "port" column of "logicalDests" and "logicalSources"
// ("<device>.<slot>.<prefix>[n].<type>.ch<n>", or 0 where a level has none).
#include <cjson/cJSON.h>

#include <map>
#include <string>
#include <utility>

class TielinePortMap {
 public:
  // A port split at its first dot: the owning device and the port on it.
  struct Port {
    std::string device;
    std::string port;
    std::string text;  // the whole text
  };

  // Reads the "param" of a GET "db" answer; false when it holds neither table.
  bool load(const cJSON* param);

  const Port* destination(int id, int level) const;
  const Port* source(int id, int level) const;
  size_t destinationCount() const { return destinationIds_; }
  size_t sourceCount() const { return sourceIds_; }

 private:
  using Table = std::map<std::pair<int, int>, Port>;
  static size_t readTable(const cJSON* rows, const char* portKey, Table& table);

  Table destinations_;
  Table sources_;
  size_t destinationIds_ = 0;
  size_t sourceIds_ = 0;
};
