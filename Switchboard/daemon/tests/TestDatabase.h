#pragma once
// Route databases written for the daemon's tests under a scratch root: the
// packed source and destination tables (rows with a name, a tally text and a
// redirect, ports on levels 0 and 1), levels 0-2, one salvo, one category of
// each kind, and the preferences with the tally level.
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"

namespace daemontest {

inline constexpr const char* kDatabases = "/zelk/app/tolka/node/userdata/databases/";
inline constexpr const char* kDatabaseName = "studioT";

struct Row {
  int id;
  std::string name;
  std::string tally;  // empty: none
  int redirect = 1;
};

inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

inline std::string portsFile(const char* container, const std::vector<Row>& rows) {
  std::string text = std::string("{\"") + container + R"(": {"version": 10, "portDict": {"version": 2, "refMaps": {)"
                     R"("device": [[0, "frameA"], [1, "frameB"]], "slot": [[0, "slot1"], [1, "slot2"]], )"
                     R"("port_prefix": [[0, "in"]], "type": [[0, "SDI"], [1, "AES"]]}, )"
                     R"("bitPacking": "${device,1}.${slot,1}.${port_prefix,0}[#{port_id,2}].${type,1}.ch#{ch,1}"}, )"
                     R"("levelKeys": [1, 2], "hash": {"id": 1, "name": 2, "port": 3}, "logicalIO": [)";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (i != 0) text += ", ";
    text += "{\"id\": " + std::to_string(row.id);
    if (!row.tally.empty()) text += ", \"tally\": " + quoted(row.tally);
    if (row.redirect != 1) text += ", \"redirect\": " + std::to_string(row.redirect);
    text += ", \"port\": [4, 7]}";
  }
  return text + "]}}";
}

inline std::string labelsFile(const char* container, const std::vector<Row>& rows) {
  std::string text = std::string("{\"") + container + R"(": {"version": 10, "hash": 2, "labels": [)";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) text += ", ";
    text += "[" + std::to_string(rows[i].id) + ", " + quoted(rows[i].name) + "]";
  }
  return text + "]}}";
}

inline std::string categoriesFile(const char* container) {
  return std::string("{\"") + container + R"(": {"version": 10, "hash": 5, "legacyCategories": []}})";
}

// Writes the database and makes it the active one. `tallyLevel` -1 turns
// the tally off.
inline void writeDatabase(const zorvix::testkit::ScratchRoot& root, const std::vector<Row>& sources,
                          const std::vector<Row>& destinations, int tallyLevel = 1) {
  const std::string dir = std::string(kDatabases) + kDatabaseName + "/";
  root.write(std::string(kDatabases) + "activeDatabase.json", std::string(kDatabaseName) + "\n");
  root.write(dir + "levels.json", R"({"LogicalLevels": {"LogicalLevel": [{"name": "Video", "id": 0, "key": 0}, )"
                                   R"({"name": "Audio", "id": 1, "key": 1, "tally": "true"}, )"
                                   R"({"name": "Data", "id": 2, "key": 2}]}})");
  root.write(dir + "logicalSalvos.json", R"({"logicalSalvos": {"logicalSalvo": [{"name": "Morning", "id": 0, )"
                                          R"("key": 0, "op": {"take": [{"level": [1], "status": [[10, [1]]]}]}}]}})");
  root.write(dir + "classiccategories.json", R"({"Config": {"Classic": [{"type": 1, "name": "Cameras", "id": 1}]}})");
  root.write(dir + "groupcategories.json",
             R"({"Config": {"Groups": [{"key": 1, "parent": 0, "type": 0, "name": "All", "ioid": 0, "pos": 0}]}})");
  root.write(dir + "dbpack_deviceLabels.json",
             R"({"deviceLabels": [{"id": "frameA", "label": "Studio Frame", "serial": "ZX-0001"}, )"
             R"({"id": "frameB", "label": "Edit Frame", "serial": "ZX-0002"}]})");
  root.write(dir + "logicalSourcesPorts.json", portsFile("logicalSources", sources));
  root.write(dir + "logicalSourcesLabels.json", labelsFile("logicalSourcesLabels", sources));
  root.write(dir + "logicalSourcesLegacyCategories.json", categoriesFile("logicalSourcesLegacyCategories"));
  root.write(dir + "logicalDestinationsPorts.json", portsFile("logicalDestinations", destinations));
  root.write(dir + "logicalDestinationsLabels.json", labelsFile("logicalDestinationsLabels", destinations));
  root.write(dir + "logicalDestinationsLegacyCategories.json", categoriesFile("logicalDestinationsLegacyCategories"));
  root.write(dir + "preferences.json", tallyLevel < 0 ? std::string(R"({"Preferences": {"tally": 0}})")
                                                      : R"({"Preferences": {"tally": 1, "tallyStatusLevel": )" +
                                                            std::to_string(tallyLevel) + "}}");
}

}  // namespace daemontest
