// A Tolkaview table packed, loaded by Switchboard's readers, and unpacked.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/util/Utilities.h"
#include "routedb/LabelsMap.h"
#include "routedb/LegacyCategories.h"
#include "routedb/LogicalIOContainer.h"
#include "tablesqueeze/LogicalIOPacker.h"
#include "tablesqueeze/LogicalIOUnpacker.h"
#include "tablesqueeze/tests/TableFixture.h"

namespace tablesqueeze {
namespace {

const std::string kSources = R"({"LogicalSources": {"version": 10, "levelKeys": [1, 2, 3],
  "LogicalSource": [
    {"name": "Cam 1", "id": 1, "key": 0, "val": ["Studio.slot1.in[3].SDI.ch1", "", "Studio.slot2.out[12].AES.ch7"],
     "description": "wide", "category": ["Cameras", "4", "", "", "", ""], "tally": "CAM1", "redirect": 1},
    {"name": "Mic \"A\"", "id": 5, "key": 0, "val": ["", "", "Booth.slot1.in[0].AES.ch2"],
     "description": "", "category": ["", "", "", "", "", ""], "tally": "", "redirect": 0},
    {"name": "Spare", "id": 9, "key": 0, "val": ["", "", ""], "description": "", "category": ["", "", "", "", "", ""],
     "tally": "", "redirect": 1}
  ]}})";

TEST(LogicalIORoundTrip, PackLoadAndUnpackGiveTheRowsBack) {
  testing::TableFolder folder(R"({"deviceLabels": [{"id": "0A1B", "label": "Studio", "serial": "S1"}]})");
  folder.root.write("/db/sources.json", kSources);
  convertTolkaviewToPacked("/db", "/db/sources.json", kSources, "/db");

  // Switchboard reads the packed table with the device's id in the dictionary.
  std::ostringstream err;
  const db::LabelsMap labels = db::readLabelsMap(folder.root.read("/db/logicalSourcesLabels.json"), err);
  const db::LegacyCategories legacy =
      db::readLegacyCategoriesMap(folder.root.read("/db/logicalSourcesLegacyCategories.json"), err);
  EXPECT_EQ(err.str(), "");
  const db::LogicalIOContainer table("logicalSources", folder.root.read("/db/logicalSourcesPorts.json"), labels,
                                     legacy.categories);
  ASSERT_EQ(table.rows.size(), 3u);
  const db::LogicalIO& cam = table.rows.at(1);
  EXPECT_EQ(cam.name, "Cam 1");
  EXPECT_EQ(cam.tally, "CAM1");
  ASSERT_EQ(cam.ports.size(), 3u);
  EXPECT_EQ(cam.ports[0].text, "slot1.in[3].SDI.ch1");
  EXPECT_EQ(table.portDict.refLists.at("device").at(cam.ports[0].deviceIndex), "0A1B");
  EXPECT_FALSE(cam.ports[1].hasPort());
  EXPECT_EQ(cam.ports[2].text, "slot2.out[12].AES.ch7");
  EXPECT_EQ(cam.categories, (std::vector<db::CategoryValue>{db::CategoryValue::ofText("Cameras"),
                                                             db::CategoryValue::ofNumber(4)}));
  EXPECT_EQ(table.rows.at(5).name, "Mic \"A\"");
  EXPECT_EQ(table.rows.at(5).redirect, 0);
  EXPECT_EQ(table.levelKeys, (std::vector<int>{1, 2, 3}));

  // Unpacked, the rows are the Tolkaview rows again: the category number
  // comes back as its text, and the hashes match the packed table's.
  const auto [text, hashText] = convertPackedToTolkaview("logicalSources", "/db");
  const CJSONPtr original = parseCJSONPtr(kSources);
  const CJSONPtr rebuilt = parseCJSONPtr(text);
  const cJSON* originalRows = cJSON_GetObjectItem(cJSON_GetObjectItem(original.get(), "LogicalSources"), "LogicalSource");
  const cJSON* rebuiltRows = cJSON_GetObjectItem(cJSON_GetObjectItem(rebuilt.get(), "LogicalSources"), "LogicalSource");
  EXPECT_TRUE(cJSON_Compare(originalRows, rebuiltRows, true)) << text;
  const CJSONPtr packedHash = parseCJSONPtr(folder.root.read("/db/sources.json.hash"));
  const CJSONPtr unpackedHash = parseCJSONPtr(hashText);
  const cJSON* mine = cJSON_GetObjectItem(cJSON_GetObjectItem(unpackedHash.get(), "LogicalSources"), "hash");
  const cJSON* packed = cJSON_GetObjectItem(cJSON_GetObjectItem(packedHash.get(), "LogicalSources"), "hash");
  // "redirect" and "port" differ by design: the packer hashes only the rows
  // that give a redirect and feeds 0 for every empty port position, the
  // unpacker hashes every row's redirect and only the ports themselves.
  for (const char* column : {"category", "description", "id", "name", "tally"}) {
    EXPECT_EQ(cJSON_GetObjectItem(mine, column)->valuedouble, cJSON_GetObjectItem(packed, column)->valuedouble)
        << column;
  }

  // Packed again, the unpacked table is the same packed table, its levels
  // included.
  folder.root.write("/again/sources.json", text);
  convertTolkaviewToPacked("/db", "/again/sources.json", text, "/again");
  EXPECT_EQ(folder.root.read("/again/logicalSourcesPorts.json"), folder.root.read("/db/logicalSourcesPorts.json"));
}

}  // namespace
}  // namespace tablesqueeze
