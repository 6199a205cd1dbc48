/*
 * Writes a route database described in memory as the JSON files of a scratch root. The source and
 * destination rows are first rendered as one JSON text per table by tableText, then split by the
 * tablesqueeze packer, whose output files are written out. Labels are built with cJSON, while
 * levels, salvos and preferences are pasted in as ready JSON text.
 */
#include "Switchboard/take/testing/RouteDatabaseWriter.h"

#include <cjson/cJSON.h>

#include "common/util/Utilities.h"
#include "tablesqueeze/LogicalIOPacker.h"

namespace zorvix::testkit {

namespace {

std::string tableText(const char* table, const char* rowKey, const char* portKey, const std::vector<RouteRow>& rows) {
  CJSONPtr root(cJSON_CreateObject());
  cJSON* object = cJSON_AddObjectToObject(root.get(), table);
  // The widest row sets the key count: rows of 2 and 5 ports give levelKeys 1 to 5, and the
  // shorter row is not padded. Starting at 1 leaves an empty table with the single key 1.
  size_t levels = 1;
  for (const RouteRow& row : rows) levels = std::max(levels, row.ports.size());
  cJSON* keys = cJSON_AddArrayToObject(object, "levelKeys");
  for (size_t key = 1; key <= levels; ++key) cJSON_AddItemToArray(keys, cJSON_CreateNumber(static_cast<double>(key)));
  cJSON* list = cJSON_AddArrayToObject(object, rowKey);
  for (const RouteRow& row : rows) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "name", row.name.c_str());
    cJSON_AddNumberToObject(item, "id", row.id);
    // An empty tally and a redirect of 1 are left out of the row, so readers of the table meet
    // rows without these keys.
    if (!row.tally.empty()) cJSON_AddStringToObject(item, "tally", row.tally.c_str());
    if (row.redirect != 1) cJSON_AddNumberToObject(item, "redirect", row.redirect);
    cJSON* ports = cJSON_AddArrayToObject(item, portKey);
    for (const std::string& port : row.ports) cJSON_AddItemToArray(ports, cJSON_CreateString(port.c_str()));
    // From here the list owns the item, and the whole tree is released through root.
    cJSON_AddItemToArray(list, item);
  }
  return jsonToString(root);
}

}  // namespace

void writeRouteDatabase(const ScratchRoot& root, const RouteDatabase& database) {
  // The name is appended directly, so kRouteDatabases has to end with a separator.
  const std::string dir = std::string(kRouteDatabases) + database.name;
  // The content is the bare name and a newline, not JSON, in spite of the file's extension.
  root.write(std::string(kRouteDatabases) + "activeDatabase.json", database.name + "\n");

  CJSONPtr labels(cJSON_CreateObject());
  cJSON* list = cJSON_AddArrayToObject(labels.get(), "deviceLabels");
  for (const RouteDevice& device : database.devices) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "id", device.id.c_str());
    cJSON_AddStringToObject(item, "label", device.id.c_str());
    cJSON_AddStringToObject(item, "serial", device.serial.c_str());
    cJSON_AddItemToArray(list, item);
  }
  root.write(dir + "/dbpack_deviceLabels.json", jsonToString(labels));
  root.write(dir + "/dbpack_portLabels.json", R"({"portLabels": {}})");

  // rows is a reference, so the array copies no table; it relies on database outliving the loop.
  const struct {
    const char* table;
    const char* rowKey;
    const char* portKey;
    const std::vector<RouteRow>& rows;
  } tables[] = {{"LogicalSources", "LogicalSource", "val", database.sources},
                {"LogicalDestinations", "LogicalDestination", "oid", database.destinations}};
  for (const auto& table : tables) {
    const std::string text = tableText(table.table, table.rowKey, table.portKey, table.rows);
    for (const tablesqueeze::OutputFile& file : tablesqueeze::packTolkaview(dir, "", text, dir).files) {
      // The packer was given dir and names its own files, so the path is used as it comes, with no
      // prefix added.
      root.write(file.path, file.text);
    }
  }

  // These three strings are neither parsed nor escaped, so each must be a complete JSON value:
  // levels of "[]" gives {"LogicalLevels": []}.
  root.write(dir + "/levels.json", R"({"LogicalLevels": )" + database.levels + "}");
  root.write(dir + "/logicalSalvos.json", R"({"logicalSalvos": )" + database.salvos + "}");
  root.write(dir + "/preferences.json", R"({"Preferences": )" + database.preferences + "}");
  root.write(dir + "/classiccategories.json", R"({"Config": {"Classic": []}})");
  root.write(dir + "/groupcategories.json", R"({"Config": {"Groups": []}})");
  // Only the directory is made; no route list is put into it.
  makeDirs(root.path(kRouteLists));
}

}  // namespace zorvix::testkit
