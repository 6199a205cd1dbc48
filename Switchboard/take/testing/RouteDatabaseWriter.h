#pragma once
// Writes a route database under a scratch root as the route controller reads
// it, from readable rows: the packed source and destination tables (packed
// by tablesqueeze's packer), device labels, levels, salvos, preferences and
// empty category files, and activeDatabase.json naming it. For tests and
// benchmarks of takes, which need tables of their own shape.
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/ScratchRoot.h"

namespace zorvix::testkit {

struct RouteRow {
  RouteRow() = default;
  RouteRow(int rowId, std::string rowName, std::vector<std::string> rowPorts = {})
      : id(rowId), name(std::move(rowName)), ports(std::move(rowPorts)) {}

  int id = 0;
  std::string name;
  // One port text per level position ("<device>.<slot>.<prefix>[n].<type>.ch<n>"); "" for none.
  std::vector<std::string> ports;
  std::string tally;  // the row's tally display ("" for none)
  int redirect = 1;
};

struct RouteDevice {
  std::string id;      // the device text used in the port texts
  std::string serial;  // the name Switchboard serves for it
};

struct RouteDatabase {
  std::string name = "takeRoom";
  std::vector<RouteDevice> devices;
  std::vector<RouteRow> sources;
  std::vector<RouteRow> destinations;
  // The member values of levels.json ("LogicalLevels") and logicalSalvos.json
  // ("logicalSalvos"), as JSON texts.
  std::string levels = R"({"LogicalLevel": [{"name": "Video", "id": 0, "key": 0}]})";
  std::string salvos = R"({"logicalSalvo": []})";
  // The member value of preferences.json ("Preferences"): the tally is off.
  std::string preferences = R"({"tally": 0})";
};

inline constexpr const char* kRouteDatabases = "/zelk/app/tolka/node/userdata/databases/";
inline constexpr const char* kRouteLists = "/tmp/lists";

// Throws std::runtime_error when a table does not pack.
void writeRouteDatabase(const ScratchRoot& root, const RouteDatabase& database);

}  // namespace zorvix::testkit
