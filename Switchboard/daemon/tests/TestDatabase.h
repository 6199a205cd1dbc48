/*
 * Builds the JSON files of a route database as text and writes them where the program under test
 * looks for them. writeDatabase calls the string builders once for the sources and once for the
 * destinations, so the ports and labels of one side come from the same row list and agree on the
 * ids. Levels, salvos and two category files are copied unchanged from a fixture of the source
 * tree. A second call on the same root with other rows is how a test prepares a reload of a live
 * SwitchboardDB.
 */
#pragma once
// Route databases written for the daemon's tests under a scratch root: the
// packed source and destination tables (rows with a name, a tally text and a
// redirect, ports on levels 0 and 1), the level, salvo and category files of
// the route controller's fixture, and the preferences with the tally level.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"

namespace daemontest {

// The frame's path, without the scratch root. The closing slash is needed: the name of the
// database is appended directly.
inline constexpr const char* kDatabases = "/zelk/app/tolka/node/userdata/databases/";
inline constexpr const char* kDatabaseName = "studioT";

struct Row {
  int id;
  std::string name;
  std::string tally;  // empty: none
  // portsFile leaves the key out for 1, so such rows rely on the reader's default.
  int redirect = 1;
};

// Escapes just the quote, the backslash and the tab; a row with another control character needs a
// case of its own here. UTF-8 bytes pass through unchanged.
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

// Optional keys appear only where a row needs them: {10, "Mirror", "1:5", 1} becomes {"id": 10,
// "tally": "1:5", "port": [4, 7]}. All rows share the same ports, so tests must tell rows apart by
// id, name, tally or redirect.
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

// Reads from the real file system, not from the scratch root. A file that cannot be opened gives
// an empty string and no error.
inline std::string readSourceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the database and makes it the active one. `tallyLevel` -1 turns
// the tally off.
inline void writeDatabase(const zorvix::testkit::ScratchRoot& root, const std::vector<Row>& sources,
                          const std::vector<Row>& destinations, int tallyLevel = 1) {
  const std::string dir = std::string(kDatabases) + kDatabaseName + "/";
  // Despite its extension this file holds the bare directory name and a newline, not JSON.
  root.write(std::string(kDatabases) + "activeDatabase.json", std::string(kDatabaseName) + "\n");
  const std::string fixtures = std::string(ZORVIX_SOURCE_DIR) + "/Switchboard/server/tests/fixtures/studioA/";
  for (const char* name : {"levels.json", "logicalSalvos.json", "classiccategories.json", "groupcategories.json"}) {
    root.write(dir + name, readSourceFile(fixtures + name));
  }
  // The ids are the device names in the refMaps of portsFile; change both together.
  root.write(dir + "dbpack_deviceLabels.json",
             R"({"deviceLabels": [{"id": "frameA", "label": "Studio Frame", "serial": "ZX-0001"}, )"
             R"({"id": "frameB", "label": "Edit Frame", "serial": "ZX-0002"}]})");
  root.write(dir + "logicalSourcesPorts.json", portsFile("logicalSources", sources));
  root.write(dir + "logicalSourcesLabels.json", labelsFile("logicalSourcesLabels", sources));
  root.write(dir + "logicalSourcesLegacyCategories.json", categoriesFile("logicalSourcesLegacyCategories"));
  root.write(dir + "logicalDestinationsPorts.json", portsFile("logicalDestinations", destinations));
  root.write(dir + "logicalDestinationsLabels.json", labelsFile("logicalDestinationsLabels", destinations));
  root.write(dir + "logicalDestinationsLegacyCategories.json", categoriesFile("logicalDestinationsLegacyCategories"));
  // Any negative level writes "tally": 0 and no tallyStatusLevel at all.
  root.write(dir + "preferences.json", tallyLevel < 0 ? std::string(R"({"Preferences": {"tally": 0}})")
                                                      : R"({"Preferences": {"tally": 1, "tallyStatusLevel": )" +
                                                            std::to_string(tallyLevel) + "}}");
}

}  // namespace daemontest
