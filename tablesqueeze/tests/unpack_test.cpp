/*
 * Exercises convertPackedToTolkaview, which takes a table name and a folder and returns the
 * unpacked table and its hashes as a pair of texts. The tests write small packed tables into a
 * TableFolder, where the name t selects /db/tPorts.json and the label files beside it, and compare
 * the resulting rows as compact JSON. portsFile wraps rows in a complete table around kDict, and
 * firstRow takes a row back out of the output. The last test feeds input that must be refused and
 * checks the error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/util/Utilities.h"
#include "tablesqueeze/LogicalIOUnpacker.h"
#include "tablesqueeze/tests/TableFixture.h"

namespace tablesqueeze {
namespace {

using testing::messageOf;
using testing::TableFolder;

// The widths in bitPacking add up to five bits, three for port_id above two for ch; the fields of
// width 0 take entry 0 of their maps. Port 5 is binary 001 01 and unpacks to D1.S1.in[1].V.ch1,
// port 9 is 010 01 and gives in[2] with ch1.
const std::string kDict =
    R"({"version": 2, "refMaps": {"device": [[0, "D1"]], "slot": [[0, "S1"]], "port_prefix": [[0, "in"]],
        "type": [[0, "V"]]}, "bitPacking": "${device,0}.${slot,0}.${port_prefix,0}[#{port_id,3}].${type,0}.ch#{ch,2}"})";

// The cut-short case in the last test counts bytes into this text, so changing the order or
// spacing of the members moves the position it expects.
std::string portsFile(const std::string& rows, const std::string& table = "logicalDestinations",
                      const std::string& levelKeys = "[1, 2, 3, 4]") {
  return "{\"" + table + R"(": {"version": 10, "hash": {}, "levelKeys": )" + levelKeys + R"(, "portDict": )" + kDict +
         R"(, "logicalIO": [)" + rows + "]}}";
}

// cJSON keeps an object's members as a linked list, so item 1 is the table's second member, the
// row array that follows version. The row is duplicated because the document, and the tree with
// it, is gone once this returns; the caller owns the copy.
CJSONPtr firstRow(const std::string& text) {
  CJSONPtr document = parseCJSONPtr(text);
  EXPECT_NE(document, nullptr);
  const cJSON* table = document->child;
  cJSON* rows = cJSON_GetArrayItem(table, 1);
  return CJSONPtr(cJSON_Duplicate(rows->child, true));
}

TEST(LogicalIOUnpack, RowsComeBackWithPaddingLabelsAndCategories) {
  TableFolder folder;
  folder.root.write("/db/tPorts.json",
                    portsFile(R"({"id": 1, "name": "own", "tally": "T", "redirect": 4, "description": "d",
                                  "category": ["12ab", "", 3], "port": [5, null, 9]},
                                 {"id": 2, "name": "keep", "category": ["x"], "port": [5, null]},
                                 {"id": 7, "port": []})"));
  folder.root.write("/db/tLabels.json", R"({"any": {"labels": [[1, "fromLabels"]]}})");
  folder.root.write("/db/tLegacyCategories.json", R"({"any": {"legacyCategories": [[2, ["L", 4]]]}})");
  const auto [text, hashText] = convertPackedToTolkaview("t", "/db");

  const CJSONPtr document = parseCJSONPtr(text);
  const cJSON* rows = cJSON_GetObjectItem(cJSON_GetObjectItem(document.get(), "LogicalDestinations"), "LogicalDestination");
  ASSERT_EQ(cJSON_GetArraySize(rows), 3);
  // The labels file wins over the row's own name, and a null port becomes an empty string. In the
  // row's own category list 12ab is cut to 12 and the number 3 becomes empty, with padding up to
  // six entries.
  EXPECT_EQ(jsonToString(cJSON_GetArrayItem(rows, 0)),
            R"({"name":"fromLabels","id":1,"key":0,"oid":["D1.S1.in[1].V.ch1","","D1.S1.in[2].V.ch1",""],)"
            R"("description":"d","category":["12","","","","",""],"tally":"T","redirect":4})");
  // The legacy list replaces the row's category x, and here the number 4 is kept as text. A
  // missing tally becomes an empty string and a missing redirect becomes 1.
  EXPECT_EQ(jsonToString(cJSON_GetArrayItem(rows, 1)),
            R"({"name":"keep","id":2,"key":0,"oid":["D1.S1.in[1].V.ch1","","",""],)"
            R"("description":"","category":["L","4","","","",""],"tally":"","redirect":1})");
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(rows, 2), "name")->valuestring, std::string("lbl_7"));
  EXPECT_EQ(text, jsonToString(document, true));

  const CJSONPtr hashes = parseCJSONPtr(hashText);
  const cJSON* hash = cJSON_GetObjectItem(cJSON_GetObjectItem(hashes.get(), "LogicalDestinations"), "hash");
  std::vector<std::string> keys;
  for (const cJSON* item = hash->child; item != nullptr; item = item->next) keys.push_back(item->string);
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "description", "id", "name", "port", "redirect", "tally"}));
  EXPECT_NE(cJSON_GetObjectItem(hash, "port")->valuedouble, 0);
}

TEST(LogicalIOUnpack, SourcesLowerCaseAndDestinationsFirst) {
  TableFolder folder;
  folder.root.write("/db/sPorts.json", portsFile(R"({"id": 3, "name": "n", "port": [5, null]})", "logicalSources", "[]"));
  const std::string sources = convertPackedToTolkaview("s", "/db").first;
  EXPECT_EQ(jsonToString(firstRow(sources)),
            R"({"name":"n","id":3,"key":0,"val":["D1.S1.in[1].V.ch1"],"description":"","category":["","","","","",""],)"
            R"("tally":"","redirect":1})");
  EXPECT_EQ(sources.rfind("{\n\t\"LogicalSources\":\t{\n\t\t\"version\":\t10,\n\t\t\"LogicalSource\":", 0), 0u);
  const std::string hash = convertPackedToTolkaview("s", "/db").second;
  EXPECT_NE(hash.find("\"port\":\t"), std::string::npos);

  // Skipping the first 24 characters of the portsFile text drops its opening brace and table name,
  // and its two closing braces then end the table and this outer object. The destinations are
  // chosen although they come second and are spelled in lower case.
  const std::string both = R"({"LogicalSources": {}, "logicaldestinations": )" +
                           portsFile(R"({"id": 1, "name": "a"})").substr(std::string("{\"logicalDestinations\": ").size());
  folder.root.write("/db/bPorts.json", both);
  const auto [text, hashText] = convertPackedToTolkaview("b", "/db");
  EXPECT_NE(text.find("\"LogicalDestination\""), std::string::npos);
  EXPECT_NE(hashText.find("\"port\":\t0"), std::string::npos);  // no numeric port
}

TEST(LogicalIOUnpack, DeviceAndPortLabelsNameTheUnpackedPorts) {
  TableFolder folder(R"({"deviceLabels": [{"id": "D1", "label": "Studio", "serial": ""},
                                          {"id": "X", "label": "X", "serial": ""}]})",
                     R"({"portLabels": {"D1.S1.in[2].V.ch1": "Mic"}})");
  folder.root.write("/db/tPorts.json", portsFile(R"({"id": 1, "name": "a", "port": [5, 9]})"));
  // The port label is keyed by the path with the device's id, not its label, and replaces the
  // whole path; the device label replaces just the D1 part of the other port.
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(firstRow(convertPackedToTolkaview("t", "/db").first).get(), "oid")),
            R"(["Studio.S1.in[1].V.ch1","Mic","",""])");
}

TEST(LogicalIOUnpack, RefusesWhatItCannotUnpack) {
  TableFolder folder;
  const std::string noVersion = R"({"logicalSources": {"hash": {}}})";
  // Five bits hold 0 to 31, which makes 32 the first port that is too large. The length 12 on the
  // binary text leaves off its newline, and the position there is 1 because cJSON skips the
  // leading control byte as if it were a blank.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"a\": tru and more", "JSON Parse Error in /db/xPorts.json: not valid JSON (at byte 6 of 18)"},
      {std::string("\x01\xfe\x1b[2Jrandom\n", 12),
       "JSON Parse Error in /db/xPorts.json: not valid JSON (at byte 1 of 12)"},
      {R"({"matrices": {}})", "Unknown logical IO Type"},
      {noVersion, "Error \"version\" not found."},
      {R"({"logicalSources": {"version": 10}})", "Error \"hash\" not found."},
      {R"({"logicalSources": {"version": 10, "hash": {}}})", "Error \"logicalIO\" not found."},
      {R"({"logicalSources": {"version": 10, "hash": {}, "logicalIO": []}})", "Error \"portDict\" not found."},
      {R"({"logicalSources": {"version": 10, "hash": {}, "logicalIO": [], "portDict": {}}})", "Invalid argument"},
      {portsFile(R"({"name": "a", "port": []})"), "id not found"},
      {portsFile(R"({"id": 4, "port": [-1]})"), "parsePackedLogicalIOTable: row id 4: port -1 is not a packed port"},
      {portsFile(R"({"id": 4, "port": [2.5]})"), "parsePackedLogicalIOTable: row id 4: port 2.5 is not a packed port"},
      {portsFile(R"({"id": 4, "port": [1e30]})"), "parsePackedLogicalIOTable: row id 4: port 1e+30 is not"},
      {portsFile(R"({"id": 4, "port": [32]})"), "parsePackedLogicalIOTable: row id 4: port 32 is not a packed port"},
  };
  for (const auto& [ports, message] : cases) {
    folder.root.write("/db/xPorts.json", ports);
    const std::string got = messageOf([] { convertPackedToTolkaview("x", "/db"); });
    EXPECT_EQ(got.rfind(message, 0), 0u) << got;
  }
  // A packed table cut short names its file and shows none of its bytes.
  folder.root.write("/db/logicalSourcesPorts.json", portsFile(R"({"id": 1, "name": "a", "port": [5]})").substr(0, 60));
  // The 60 bytes end inside the key levelKeys. Its opening quote is byte 52, counted from 0, and
  // the reported position is the byte after that quote.
  EXPECT_EQ(messageOf([] { convertPackedToTolkaview("logicalSources", "/db"); }),
            "JSON Parse Error in /db/logicalSourcesPorts.json: not valid JSON (at byte 53 of 60)");
  EXPECT_EQ(messageOf([] { convertPackedToTolkaview("none", "/db"); }),
            "error while opening file: /db/nonePorts.json (with -u, -i names a packed table in the -s folder, such as "
            "logicalSources, not a file)");
}

}  // namespace
}  // namespace tablesqueeze
