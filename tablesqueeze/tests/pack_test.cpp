/*
 * Exercises the packer and its file readers in process, comparing returned values and messages
 * instead of a program's output. A table's JSON text goes into packTolkaview together with the
 * folder of the label files, and comes back as a list of paths and texts for ports, labels,
 * categories and, when an input path is given, hashes. The later tests call the side file and map
 * readers directly on small files they write first. The scratch folder has to be set up before
 * such a call, since the absolute paths passed in are looked up under it. Refusals are checked
 * through messageOf, which yields the message of the failed call.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/util/Utilities.h"
#include "tablesqueeze/LogicalIOPacker.h"
#include "tablesqueeze/MapReaders.h"
#include "tablesqueeze/SideFiles.h"
#include "tablesqueeze/tests/TableFixture.h"

namespace tablesqueeze {
namespace {

using testing::destinations;
using testing::messageOf;
using testing::TableFolder;

// The smallest useful table: one row with one port. Several tests share it, and its port packs to
// 22 wherever it is the sole port of the table.
const std::string kExampleRow = R"({"name": "R1", "id": 7, "oid": ["D1.S1.in[5].V.ch2"]})";

// The check is an EXPECT because gtest's ASSERT macros need a function returning void. After a
// failure the null tree is still handed back.
CJSONPtr parsed(const std::string& text) {
  CJSONPtr tree = parseCJSONPtr(text);
  EXPECT_NE(tree, nullptr) << text;
  return tree;
}

// Finds an output by path where its position is not the point. The reference points into the
// table, so the table has to be a named object that outlives it.
const OutputFile& fileNamed(const PackedTable& table, const std::string& path) {
  for (const OutputFile& file : table.files) {
    if (file.path == path) return file;
  }
  ADD_FAILURE() << "no output " << path;
  // Static, so that the returned reference stays valid after the function ends; the failure is
  // already recorded, and the caller goes on with an empty file.
  static const OutputFile none;
  return none;
}

TEST(LogicalIOPack, SingleRowGivesDictionaryLayoutAndPackedPort) {
  TableFolder folder;
  const PackedTable table = packTolkaview("/db", "/db/destinations.json", destinations(kExampleRow), "/out");
  // An ASSERT, because the lines below index the list. Its order is fixed as ports, labels,
  // categories, hash, and other tests rely on these positions.
  ASSERT_EQ(table.files.size(), 4u);
  const std::string& ports = table.files[0].text;
  EXPECT_EQ(table.files[0].path, "/out/logicalDestinationsPorts.json");
  EXPECT_EQ(table.files[1].path, "/out/logicalDestinationsLabels.json");
  EXPECT_EQ(table.files[2].path, "/out/logicalDestinationsLegacyCategories.json");
  // The hash file lies beside the input and takes its name from it, not from the output folder.
  EXPECT_EQ(table.files[3].path, "/db/destinations.json.hash");
  // The reported size counts the ports and labels texts and leaves out the categories and the
  // hashes.
  EXPECT_EQ(table.size, ports.size() + table.files[1].text.size());

  // Each dictionary holds a single value, whose index 0 needs no bits, hence the widths of 0. Port
  // number 5 needs three bits and channel 2 needs two.
  const std::string expectedStart =
      "{\n\t\"logicalDestinations\":\t{\n\t\t\"version\":\t10,\n\t\t\"portDict\":\t{\n\t\t\t\"version\":\t2,\n"
      "\t\t\t\"refMaps\":\t{\n\t\t\t\t\"device\":\t[[0, \"D1\"]],\n\t\t\t\t\"slot\":\t[[0, \"S1\"]],\n"
      "\t\t\t\t\"port_prefix\":\t[[0, \"in\"]],\n\t\t\t\t\"type\":\t[[0, \"V\"]]\n\t\t\t},\n"
      "\t\t\t\"bitPacking\":\t\"${device,0}.${slot,0}.${port_prefix,0}[#{port_id,3}].${type,0}.ch#{ch,2}\"\n"
      "\t\t},\n\t\t\"levelKeys\":\t[1],\n";
  EXPECT_EQ(ports.substr(0, expectedStart.size()), expectedStart);
  // The packed port is the port number shifted past the two channel bits, plus the channel: 5 * 4
  // + 2 = 22.
  EXPECT_NE(ports.find("\"logicalIO\":\t[{\n\t\t\t\t\"id\":\t7,\n\t\t\t\t\"port\":\t[22]\n\t\t\t}]\n\t}\n}"),
            std::string::npos)
      << ports;
  // The texts are what cJSON itself prints for them.
  EXPECT_EQ(jsonToString(parsed(ports), true), ports);
  EXPECT_EQ(jsonToString(parsed(table.files[1].text), true), table.files[1].text);

  // Owns the tree that the raw pointers below look into, so it has to stay in scope while they are
  // used.
  const CJSONPtr hash = parsed(table.files[3].text);
  const cJSON* values = cJSON_GetObjectItem(cJSON_GetObjectItem(hash.get(), "LogicalDestinations"), "hash");
  std::vector<std::string> keys;
  for (const cJSON* item = values->child; item != nullptr; item = item->next) keys.push_back(item->string);
  // Columns the row does not give, such as tally, are absent, and the rest come in alphabetical
  // order. Category is listed even though the row has none, with the value 0.
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "id", "name", "port"}));
  EXPECT_EQ(cJSON_GetObjectItem(values, "category")->valuedouble, 0);
}

TEST(LogicalIOPack, DeviceLabelRenamesTheDeviceOnly) {
  TableFolder plain;
  const std::string before = packTolkaview("/db", "", destinations(kExampleRow), "").files[0].text;
  // Created while the first folder is still in scope, and from here on /db means this one. The
  // unlabelled text above therefore has to be packed before this line.
  TableFolder labelled(R"({"deviceLabels": [{"id": "ID9", "label": "D1", "serial": "x"},
                                            {"id": "S", "label": "S", "serial": "y"}]})");
  const PackedTable table = packTolkaview("/db", "", destinations(kExampleRow), "");
  EXPECT_EQ(table.files.size(), 3u);  // no input path, no hash file
  std::string expected = before;
  // The search includes the quotes, which makes four characters and matches the dictionary entry.
  // The rest of the text must be identical, so the label changes the device's name and not the
  // packed numbers.
  expected.replace(expected.find("\"D1\""), 4, "\"ID9\"");
  EXPECT_EQ(table.files[0].text, expected);
}

TEST(LogicalIOPack, PortLabelsAndPaddingPositions) {
  // A user's port label stands for the port text of the labelled device.
  TableFolder folder(R"({"deviceLabels": [{"id": "dev7", "label": "Cam", "serial": ""}]})",
                     R"({"portLabels": {"dev7.s.in[1].V.ch0": "Camera 1"}})");
  // "Camera 1" is looked up backwards to dev7.s.in[1].V.ch0, and "Cam" in the other port leads to
  // the same dev7. The redirect stands before the tally here, to show that the output has its own
  // key order.
  const std::string row =
      R"({"id": 1, "name": "A", "redirect": 0, "tally": "t", "oid": ["", "Camera 1", "", "", "Cam.s.in[2].V.ch0", "", 3]})";
  const PackedTable table = packTolkaview("/db", "", destinations(row), "");
  const CJSONPtr ports = parsed(table.files[0].text);
  const cJSON* dict = cJSON_GetObjectItem(cJSON_GetObjectItem(ports.get(), "logicalDestinations"), "portDict");
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(cJSON_GetObjectItem(dict, "refMaps"), "device")), R"([[0,"dev7"]])");
  const cJSON* logicalIO = cJSON_GetObjectItem(cJSON_GetObjectItem(ports.get(), "logicalDestinations"), "logicalIO");
  // Empty positions between ports are kept as "", because a port's position in the list carries
  // meaning, while those after the last port are cut off, the number 3 among them. The channel is
  // 0 throughout and takes no bits, so ports 1 and 2 pack to 1 and 2. The name is missing here
  // because it goes to the labels file.
  EXPECT_EQ(jsonToString(logicalIO->child), R"({"id":1,"tally":"t","redirect":0,"port":["",1,"","",2]})");
}

TEST(LogicalIOPack, CategoryWalkStopsAtEmptyText) {
  TableFolder folder;
  // Sources keep their ports under "val", where destinations use "oid". The second row has no
  // category, to show that it gets no entry in the categories file.
  const std::string row = R"({"id": 3, "name": "C", "val": [], "category": ["12", "7x", "abc", "", "5"]},
                             {"id": 4, "name": "D", "val": []})";
  const PackedTable table =
      packTolkaview("/db", "", R"({"LogicalSources": {"LogicalSource": [)" + row + "]}}", "");
  // With an empty output folder the path is the bare file name, without a leading slash.
  EXPECT_EQ(table.files[0].path, "logicalSourcesPorts.json");
  const CJSONPtr categories = parsed(table.files[2].text);
  const cJSON* container = cJSON_GetObjectItem(categories.get(), "logicalSourcesLegacyCategories");
  // "12" becomes a number, "7x" is cut to its leading digits and "abc" stays text. The empty
  // string ends the walk, so the "5" behind it is not taken.
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(container, "legacyCategories")), R"([[3,[12,7,"abc"]]])");
  EXPECT_NE(cJSON_GetObjectItem(container, "hash")->valuedouble, 0);
  // Parsing and printing again removes the tabs and line breaks, so the search does not depend on
  // the layout.
  EXPECT_EQ(jsonToString(parsed(table.files[1].text)).find(R"("labels":[[3,"C"],[4,"D"]])") != std::string::npos,
            true);
}

TEST(LogicalIOPack, TableDetectionIgnoresLetterCase) {
  TableFolder folder;
  const std::string row = R"({"name": "R", "id": 1, "oid": []})";
  // Both the table key and the row key are spelled in odd case. The hash file must still use the
  // packer's own spelling, "logicalDests", and the input path is given so that there is a hash
  // file to look at.
  const PackedTable lower = packTolkaview("/db", "/x.json", R"({"logicaldests": {"LOGICALDEST": [)" + row + "]}}", "");
  EXPECT_NE(fileNamed(lower, "/x.json.hash").text.find("\"logicalDests\""), std::string::npos);
  // A table object without a row list counts as a table with no rows and is not refused.
  const PackedTable noRows = packTolkaview("/db", "", R"({"LogicalSources": {}})", "");
  EXPECT_NE(noRows.files[0].text.find("\"logicalIO\":\t[]"), std::string::npos);
}

// The web application writes a row without ports as null or "", and an id
// as any whole number.
TEST(LogicalIOPack, NullOrEmptyPortsAreARowWithoutPortsAndWholeIdsPack) {
  TableFolder folder;
  // The ids include both ends of the 32-bit range, and 3.0, which is written with a fraction but
  // is whole and comes out as 3.
  const std::string rows =
      R"({"name": "A", "id": 1, "oid": null}, {"name": "B", "id": 2, "oid": ""}, {"name": "C", "id": 3.0, "oid": []},)"
      R"({"name": "D", "id": -2147483648, "oid": ["D1.S1.in[5].V.ch2"]}, {"name": "E", "id": 2147483647, "oid": []})";
  const PackedTable table = packTolkaview("/db", "", destinations(rows), "");
  const CJSONPtr ports = parsed(table.files[0].text);
  const cJSON* logicalIO = cJSON_GetObjectItem(cJSON_GetObjectItem(ports.get(), "logicalDestinations"), "logicalIO");
  EXPECT_EQ(jsonToString(logicalIO), R"([{"id":1,"port":[]},{"id":2,"port":[]},{"id":3,"port":[]},)"
                                     R"({"id":-2147483648,"port":[22]},{"id":2147483647,"port":[]}])");
  // The same leniency must hold for sources, whose ports are read from a different key.
  const PackedTable sources =
      packTolkaview("/db", "", R"({"LogicalSources": {"LogicalSource": [{"name": "S", "id": 5, "val": null}]}})", "");
  EXPECT_NE(sources.files[0].text.find("\"port\":\t[]"), std::string::npos) << sources.files[0].text;
}

TEST(LogicalIOPack, RefusesWhatItCannotPackWithOneMessage) {
  TableFolder folder;
  // Rows are counted from 0, and the id is added to the message once it is known. Control and
  // non-ASCII bytes appear as \x escapes, so input cannot put them raw into a message. The id
  // -2147483649 lies one below the lowest allowed. In the last case port number and channel are
  // both 2147483647, which takes 31 bits each, so 62 in total against the 32 available.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "JSON Parse Error in standard input: The document is empty. (at byte 0)"},
      {"{\"LogicalDestinations\": ", "JSON Parse Error in standard input"},
      {std::string(100000, '['), "JSON Parse Error in standard input: nested deeper than 256 levels (at byte 257)"},
      {R"({"kind": "matrix"})", "Unknown logical IO Type: matrix"},
      {R"({"kind": 4})", "Unknown logical IO Type: "},
      {destinations(R"({"name": 5, "id": 1, "oid": []})"), "name is not a string"},
      {destinations(R"({"id": 1, "oid": []})"), "name not found"},
      {destinations(R"({"name": "a", "oid": []})"), "id not found"},
      {destinations(R"({"name": "a", "id": 1, "val": []})"), "ports entry not found: oid"},
      {destinations(R"({"name": "a", "id": 1, "oid": 5})"),
       "standard input: row 0 (id 1): \"oid\" is not a list of ports: 5"},
      {destinations(R"({"name": "a", "id": 1, "oid": "Cam\u0001\u00e9"})"),
       "standard input: row 0 (id 1): \"oid\" is not a list of ports: \"Cam\\\\u0001\\xc3\\xa9\""},
      {destinations(R"({"name": "a", "id": -2147483649, "oid": []})"),
       "standard input: row 0: \"id\" -2147483649 is not a whole number from -2147483648 to 2147483647"},
      {destinations(R"({"name": "a", "id": 1e30, "oid": []})"), "standard input: row 0: \"id\" 1e30 is not a whole"},
      {destinations(R"({"name": "a", "id": 1, "oid": ["\u0007bell.s.x"]})"),
       "createLogicalDestsDict: row 0 (id 1): port \"\\x07bell.s.x\" is not"},
      {R"({"kind": "mat\u001brix"})", "Unknown logical IO Type: mat\\x1brix"},
      {destinations(R"({"name": "a", "id": 1, "oid": ["D1.S1.in[5].V.ch2"]}, {"name": "b", "id": 9, "oid": ["junk"]})"),
       "createLogicalDestsDict: row 1 (id 9): port \"junk\" is not"},
      {destinations(R"({"name": "a", "id": 1, "oid": [")" + std::string(70, 'd') + R"(.s.in[1].V.ch1"]})"),
       "createLogicalDestsDict: row 0 (id 1): port \"ddd"},
      {destinations(R"({"name": "a", "id": 1, "oid": ["D.S.in[2147483647].V.ch2147483647"]})"),
       "createLogicalDestsDict: the table's ports need 62 bits, more than the 32 a packed port holds"},
  };
  for (const auto& [input, message] : cases) {
    const std::string got = messageOf([&] { packTolkaview("/db", "", input, ""); });
    // rfind with position 0 can match only at the start, so this is a prefix test. It lets a case
    // leave out the tail of a long message.
    EXPECT_EQ(got.rfind(message, 0), 0u) << got;
  }
  // The side files are needed to name devices and ports.
  zorvix::testkit::ScratchRoot empty;
  // The table itself is valid here, so the message has to come from the missing label file.
  EXPECT_EQ(messageOf([&] { packTolkaview("/none", "", destinations(kExampleRow), ""); }),
            "error while opening file: /none/dbpack_deviceLabels.json (the database's side files are read from the -s "
            "folder)");
}

TEST(SideFiles, ReadersAndTheirMessages) {
  zorvix::testkit::ScratchRoot root;
  root.write("/d/labels.json", R"({"deviceLabels": [{"id": "A", "label": "Studio", "serial": "1"},
                                                   {"id": "A", "label": "Later", "serial": "2"},
                                                   {"id": "B", "label": "", "serial": "3"}]})");
  const std::vector<DeviceLabel> labels = parseDeviceLabels("/d/labels.json");
  // The reader keeps both entries for A; the choice between them is left to the lookup, which
  // takes the first.
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(findDeviceLabel(labels, "A", "none"), "Studio");
  EXPECT_EQ(findDeviceLabel(labels, "C", "none"), "none");
  // Turns an id into its label and returns the id itself when there is no label to use.
  const DeviceMapper mapper = deviceIdToLabel(labels);
  EXPECT_EQ(mapper("A"), "Studio");
  EXPECT_EQ(mapper("C"), "C");

  root.write("/d/ports.json", R"({"portLabels": {"A.s.in[1].V.ch0": "Cam", "B.s.in[1].V.ch0": "Mic", "nodot": "N"}})");
  // With false the map runs from port text to label, and the mapper rewrites the part before the
  // first dot: A becomes Studio. B has an empty label and keeps its id, and "nodot" has no device
  // part to rewrite.
  EXPECT_EQ(loadPortLabels("/d/ports.json", false, mapper),
            (PortLabels{{"Studio.s.in[1].V.ch0", "Cam"}, {"B.s.in[1].V.ch0", "Mic"}, {"nodot", "N"}}));
  // With true the map is turned round, from label to port text. No mapper is passed, so the device
  // ids stay as they are in the file.
  EXPECT_EQ(loadPortLabels("/d/ports.json", true),
            (PortLabels{{"Cam", "A.s.in[1].V.ch0"}, {"Mic", "B.s.in[1].V.ch0"}, {"N", "nodot"}}));

  // The flag chooses the reader: true for device labels, false for port labels. The text with the
  // NUL byte is given its length of 3, since a plain literal would end at that byte and be empty.
  const std::vector<std::tuple<std::string, std::string, bool>> broken = {
      {"not json", "parseDeviceLabels root is not object: /d/broken.json is not JSON: Invalid value. (at byte 1)",
       true},
      {std::string("\0{}", 3),
       "parseDeviceLabels root is not object: /d/broken.json is not JSON: a NUL byte at byte 0: binary data, not JSON",
       true},
      {"{}", "deviceLabels not found", true},
      {R"({"deviceLabels": {}})", "deviceLabels is not array", true},
      {R"({"deviceLabels": [5]})", "jsonGetString passed non-object", true},
      {R"({"deviceLabels": [{"id": "a", "label": 3}]})", "label is not string", true},
      {"[]", "loadPortLabels root is not object", false},
      {R"({"x": 1})", "portLabels not found", false},
      {R"({"portLabels": []})", "portLabels is not object", false},
      {R"({"portLabels": {"a": 1}})", "portLabel entry value is not string", false},
  };
  for (const auto& [text, message, devices] : broken) {
    root.write("/d/broken.json", text);
    EXPECT_EQ(messageOf([&, devices = devices] {
                if (devices) {
                  parseDeviceLabels("/d/broken.json");
                } else {
                  loadPortLabels("/d/broken.json", false);
                }
              }),
              message)
        << text;
  }
}

TEST(SideFiles, CatEntryReader) {
  const CJSONPtr items = parseCJSONPtr(R"(["t", 4294967301, {}])");
  EXPECT_EQ(readCatEntry(items->child), CatEntry::ofText("t"));
  // The number is reduced to its low 32 bits: 4294967301 is 2^32 + 5, which leaves 5.
  EXPECT_EQ(readCatEntry(items->child->next), CatEntry::ofNumber(5));
  EXPECT_EQ(messageOf([&] { readCatEntry(items->child->next->next); }), "CatEntry JSON invalid object type");
  // A null item gets a message of its own and is not dereferenced.
  EXPECT_EQ(messageOf([] { readCatEntry(nullptr); }), "CatEntry JSON obj is null");
}

TEST(MapReaders, AMissingFileIsMonolithicABrokenOneIsRefused) {
  zorvix::testkit::ScratchRoot root;
  std::ostringstream err;
  // A missing file is no error for these readers: they return an empty map, write a note to the
  // stream and let the caller carry on.
  EXPECT_TRUE(readLabelsMap("/t/missing.json", err).empty());
  EXPECT_TRUE(readLegacyCategoriesMap("/t/missing.json", err).empty());
  EXPECT_EQ(err.str(),
            "Error parsing Label map: error while opening file: /t/missing.json - Assuming monolithic file.\n"
            "Error parsing Legacy Category map: error while opening file: /t/missing.json - Assuming monolithic "
            "file.\n");

  root.write("/t/labels.json", R"({"x": {"labels": [[5, "A"], [5, "B"]]}})");
  EXPECT_EQ(readLabelsMap("/t/labels.json", err), (LabelMap{{5, "B"}})) << "a later pair replaces an earlier one";
  root.write("/t/cats.json", R"({"c": {"legacyCategories": [[9, []], [1, ["a", 2]]]}})");
  const CategoryMap categories = readLegacyCategoriesMap("/t/cats.json", err);
  // Checked by size as well as by key, so that the entry for 9 can be neither stored empty nor
  // replaced by something else.
  EXPECT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories.count(9), 0u) << "an empty list is not stored";

  // Entries are counted from 0, so the three-element [3, "c", 4] is entry 2. The container's own
  // name does not matter, as "anyName" and "x" both work. An empty file is a parse error, unlike a
  // missing one.
  const std::vector<std::pair<std::string, std::string>> labelCases = {
      {R"({"anyName": {"labels": [[1, "a"], [2, "b"], [3, "c", 4], [5, "e"]]}})",
       "\"labels\" entry 2: Label entry size must be 2"},
      {R"({"x": {"labels": [["5", "A"]]}})", "\"labels\" entry 0: id is not number"},
      {R"({"x": {"labels": [[5, 6]]}})", "\"labels\" entry 0: label is not string"},
      {R"({"x": {"labels": [7]}})", "\"labels\" entry 0: Label entry is not array"},
      {R"({"x": {}})", "JSON labels array not found error"},
      {R"({})", "JSON container not found error"},
      {R"(nope)", "JSON parse error"},
      {R"({"x": {"labels": [[1, "a"], [2, "b)", "JSON parse error"},
      {"", "JSON parse error"},
  };
  for (const auto& [text, message] : labelCases) {
    root.write("/t/labels.json", text);
    // The path is put in front of the message, which tells the user which of several map files was
    // refused.
    EXPECT_EQ(messageOf([&] { readLabelsMap("/t/labels.json", err); }), "/t/labels.json: " + message) << text;
  }
  const std::vector<std::pair<std::string, std::string>> categoryCases = {
      {R"({"c": {"legacyCategories": [[1, ["a"]], [2, [null]]]}})",
       "\"legacyCategories\" entry 1: CatEntry JSON invalid object type"},
      {R"({"c": {"legacyCategories": [[1, "a"]]}})", "\"legacyCategories\" entry 0: category is not array"},
      {R"({"c": {"legacyCategories": [[1]]}})", "\"legacyCategories\" entry 0: catEntry size must be 2"},
      {R"({"c": {"legacyCategories": [1]}})", "\"legacyCategories\" entry 0: catEntry is not array"},
      {R"({"c": {}})", "JSON legacyCategories array not found error"},
  };
  for (const auto& [text, message] : categoryCases) {
    root.write("/t/cats.json", text);
    EXPECT_EQ(messageOf([&] { readLegacyCategoriesMap("/t/cats.json", err); }), "/t/cats.json: " + message) << text;
  }
  // The stream has collected notes since the start of the test and still holds those for
  // missing.json, so the search is for the refused file's path.
  EXPECT_EQ(err.str().find("/t/labels.json"), std::string::npos) << "a refused file is not also reported as monolithic";
}

}  // namespace
}  // namespace tablesqueeze
