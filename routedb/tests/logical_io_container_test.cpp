/*
 * Builds route tables from JSON text and checks the rows, hashes and port names that come out, or
 * the exact error text when the input is malformed. The first test goes through real fixture
 * files: a pointer file names the active database directory, and each table is put together from
 * its ports file plus the labels and legacy categories read beforehand. The other tests wrap small
 * rows in a table named "t", so that a single detail varies at a time. Construction either yields
 * a complete table or throws, and nothing carries over from one test to the next.
 */
#include "routedb/LogicalIOContainer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "routedb/FileText.h"

namespace {

using db::CategoryValue;
using db::LogicalIOContainer;

// The path is joined from adjacent string literals, so ZORVIX_SOURCE_DIR has to expand to a quoted
// string.
const std::string kDatabases = ZORVIX_SOURCE_DIR "/routedb/tests/fixtures/databases/";

// The file holds a bare directory name. Trailing white space is stripped because the name goes
// straight into a path, where a stray blank would point at a directory that does not exist.
std::string activeDatabaseDir() {
  std::string name = TlkDB::readFile(kDatabases + "activeDatabase.json");
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  return kDatabases + name + "/";
}

// The table name serves twice: as the prefix of the three file names and as the key of the
// container inside the ports file. Problems in the two side files are written to err rather than
// thrown, so the caller has to check that err stayed empty.
LogicalIOContainer loadTable(const std::string& name, std::ostream& err) {
  const std::string dir = activeDatabaseDir();
  const db::LabelsMap labels = db::readLabelsMap(TlkDB::readFile(dir + name + "Labels.json"), err);
  const db::LegacyCategories legacy =
      db::readLegacyCategoriesMap(TlkDB::readFile(dir + name + "LegacyCategories.json"), err);
  return LogicalIOContainer(name, TlkDB::readFile(dir + name + "Ports.json"), labels, legacy.categories);
}

std::vector<std::string> portTexts(const db::LogicalIO& row) {
  std::vector<std::string> texts;
  for (const auto& port : row.ports) texts.push_back(port.text);
  return texts;
}

TEST(PackedFixtureDatabase, LoadsBothTablesWithTheirSideFiles) {
  std::ostringstream err;
  const LogicalIOContainer sources = loadTable("logicalSources", err);
  const LogicalIOContainer destinations = loadTable("logicalDestinations", err);
  EXPECT_EQ(err.str(), "");

  ASSERT_EQ(sources.rows.size(), 3u);
  EXPECT_EQ(sources.version, 10);
  EXPECT_EQ(sources.levelKeys, (std::vector<int>{1, 2}));
  EXPECT_EQ(sources.hashes.at("port"), 1585359546u);
  EXPECT_EQ(sources.hashes.at("category"), 4257913483u);
  // A column without a hash has no entry at all, rather than an entry of 0. The destinations table
  // below does carry one for redirect.
  EXPECT_EQ(sources.hashes.count("redirect"), 0u);
  EXPECT_EQ(sources.portDict.version, 2);
  EXPECT_EQ(sources.portDict.refLists.at("device"), (std::vector<std::string>{"frameA", "frameB"}));

  const db::LogicalIO& camera = sources.rows.at(1);
  EXPECT_EQ(camera.name, "Camera 1");
  EXPECT_EQ(camera.tally, "CAM1");
  EXPECT_EQ(camera.redirect, 1);
  EXPECT_EQ(camera.categories, (std::vector<CategoryValue>{CategoryValue::ofText("Cameras"), CategoryValue::ofNumber(1)}));
  EXPECT_EQ(portTexts(camera), (std::vector<std::string>{"slot1.in[1].SDI.ch0", "slot1.in[1].AES.ch1"}));
  EXPECT_EQ(camera.ports[1].value, 7u);
  // Bit n of levels is set when position n of the port list holds a port. Two ports give 0b11; the
  // next row has an empty second position and so gives 0b01.
  EXPECT_EQ(camera.levels.to_ullong(), 0b11u);

  const db::LogicalIO& second = sources.rows.at(2);
  EXPECT_EQ(portTexts(second), (std::vector<std::string>{"slot1.in[2].SDI.ch0", ""}));
  EXPECT_EQ(second.levels.to_ullong(), 0b01u);
  EXPECT_FALSE(second.ports[1].hasPort());

  const db::LogicalIO& playout = sources.rows.at(3);
  EXPECT_EQ(playout.name, "Playout");
  EXPECT_EQ(playout.description, "Playout server A");
  // The device is kept as an index beside the port and is not part of its text: this row reads
  // "slot2.in[3].SDI.ch0" with no device name in front.
  EXPECT_EQ(playout.ports[0].deviceIndex, 1u);
  EXPECT_EQ(portTexts(playout), (std::vector<std::string>{"slot2.in[3].SDI.ch0", "slot2.in[3].AES.ch1"}));

  ASSERT_EQ(destinations.rows.size(), 2u);
  const db::LogicalIO& transmitter = destinations.rows.at(2);
  EXPECT_EQ(transmitter.name, "Transmitter");
  EXPECT_EQ(transmitter.redirect, 0);
  EXPECT_EQ(transmitter.ports[0].deviceIndex, 1u);
  EXPECT_EQ(transmitter.ports[0].text, "slot4.out[2].SDI.ch0");
  EXPECT_EQ(transmitter.categories,
            (std::vector<CategoryValue>{CategoryValue::ofText("Lines"), CategoryValue::ofNumber(7)}));
  EXPECT_EQ(portTexts(destinations.rows.at(1)), (std::vector<std::string>{"slot3.out[1].SDI.ch0", "slot3.out[1].AES.ch0"}));
  EXPECT_EQ(destinations.hashes.at("redirect"), 4186510126u);

  // A failed read leaves the table in use as it was.
  LogicalIOContainer current = sources;
  // The text "{}" has no "logicalSources" container, so the constructor throws before the
  // assignment starts and current keeps its three rows. Callers can therefore reload straight into
  // a table that is in use.
  EXPECT_THROW(current = LogicalIOContainer("logicalSources", "{}", {}, {}), std::runtime_error);
  EXPECT_EQ(current.rows.size(), 3u);
}

// A table "t" whose layout is device in bits 2-4 and slot in bits 0-1.
const std::string kDict =
    R"("portDict": {"version": 2, "refMaps": {"slot": [[0, "s0"], [1, "s1"], [2, "s2"]]}, "bitPacking": "${device,3}.${slot,2}"})";

// Wraps comma-separated row objects in a table that is otherwise valid, so an error can only come
// from the rows or from the dict passed in. The dict argument is a whole "portDict" member, key
// included, not just its value.
std::string table(const std::string& rows, const std::string& dict = kDict) {
  return R"({"t": {"version": 10, )" + dict + R"(, "levelKeys": [0, 1], "hash": {"id": 5}, "logicalIO": [)" + rows + "]}}";
}

TEST(PackedRows, PortsCategoriesRedirectAndRepeatedIds) {
  // Row 1 mixes empty positions with one port and has values of the wrong type for redirect and
  // for one category. Id 3 appears twice, the second time with its id as the last member, so
  // neither the order of members nor a repeated id may upset the reading.
  const std::string text = table(R"(
      {"id": 1, "name": "own", "port": ["", 22, ""], "redirect": "2", "category": ["A", 5, "B"]},
      {"id": 2, "port": [], "redirect": 0, "tally": 7, "description": "d"},
      {"id": 3, "name": "first", "port": []},
      {"name": "second", "port": [1], "id": 3})");
  const LogicalIOContainer t("t", text, {}, {});
  ASSERT_EQ(t.rows.size(), 3u);

  const db::LogicalIO& one = t.rows.at(1);
  ASSERT_EQ(one.ports.size(), 3u);
  EXPECT_FALSE(one.ports[0].hasPort());
  // 22 is 0b10110: the low two bits give slot 2, named "s2", and the bits above give device 5.
  EXPECT_EQ(one.ports[1].deviceIndex, 5u);
  EXPECT_EQ(one.ports[1].text, "s2");
  EXPECT_EQ(one.ports[2].value, 0u);
  // Only position 1 holds a port, so only bit 1 is set. The empty positions still take a place in
  // ports, which keeps position and level bit in step.
  EXPECT_EQ(one.levels.to_ullong(), 0b010u);
  EXPECT_EQ(one.redirect, 1);  // a string redirect is ignored
  EXPECT_EQ(one.name, "own");
  // A number among a row's own categories is dropped, here the 5. Numbers do come through from the
  // legacy categories side file, as the override below shows.
  EXPECT_EQ(one.categories, (std::vector<CategoryValue>{CategoryValue::ofText("A"), CategoryValue::ofText("B")}));

  // An explicit 0 is kept apart from a redirect that was ignored, which leaves the value at 1.
  EXPECT_EQ(t.rows.at(2).redirect, 0);
  EXPECT_EQ(t.rows.at(2).tally, "");
  EXPECT_EQ(t.rows.at(2).description, "d");
  // The later row with the same id replaces the earlier one, ports included. Its port 1 decodes to
  // slot 1, device 0.
  EXPECT_EQ(t.rows.at(3).name, "second");
  EXPECT_EQ(t.rows.at(3).ports[0].text, "s1");
  EXPECT_EQ(t.hashes, (TlkDB::HashMap{{"id", 5}}));

  // The side files win over the row's own name and categories.
  const LogicalIOContainer overridden("t", text, {{1, "label"}}, {{1, {CategoryValue::ofNumber(9)}}});
  EXPECT_EQ(overridden.rows.at(1).name, "label");
  EXPECT_EQ(overridden.rows.at(1).categories, (std::vector<CategoryValue>{CategoryValue::ofNumber(9)}));
  EXPECT_EQ(overridden.rows.at(3).name, "second");
}

TEST(PackedRows, OnlyTheFirstSixtyFourPositionsTakePorts) {
  std::string positions;
  // 63 empty entries fill positions 0 to 62, so whatever is appended first lands at position 63,
  // the last one with a level bit.
  for (int i = 0; i < 63; ++i) positions += "\"\", ";
  const LogicalIOContainer fits("t", table(R"({"id": 1, "port": [)" + positions + "1]}"), {}, {});
  EXPECT_TRUE(fits.rows.at(1).levels.test(63));
  EXPECT_EQ(fits.rows.at(1).ports.size(), 64u);
  // Positions past 63 may be empty, but cannot hold a port.
  EXPECT_NO_THROW(LogicalIOContainer("t", table(R"({"id": 1, "port": [)" + positions + "1, \"\"]}"), {}, {}));
  try {
    // The appended empty string takes position 63 and pushes the port to position 64, one past the
    // last bit.
    LogicalIOContainer("t", table(R"({"id": 1, "port": [)" + positions + "\"\", 1]}"), {}, {});
    FAIL() << "a port at position 64 was taken";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "bitset::set");
  }
}

TEST(PackedTableErrors, EachMalformedTableGivesItsMessage) {
  const std::string good = R"("levelKeys": [], "hash": {}, "logicalIO": [])";
  // Puts a portDict value into a table whose other members are present and valid, so the message
  // has to come from the dictionary.
  auto withDict = [&](const std::string& dict) { return R"({"t": {"portDict": )" + dict + ", " + good + "}}"; };
  // Several cases depend on the order of checks. The refMap faults come with the layout "x", which
  // does not parse either, so the maps must be checked before the layout. Port 3 decodes to slot
  // 3, but kDict names slots 0 to 2, hence "refmap index OOR: slot". Hash values have to be
  // written as whole numbers from 0 to 4294967295: 4294967296 is too large and even 7.0 is
  // refused.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", "JSON parse error at byte 1 of 8"},
      {R"({"t": {"version": 10, "portD)", "JSON parse error at byte 28 of 28"},
      {"[1]", "container not found: t"},
      {R"({"other": {}})", "container not found: t"},
      {R"({"t": []})", "container is not object: t"},
      {R"({"t": {)" + good + "}}", "portDict not found: t"},
      {R"({"t": {)" + kDict + R"(, "hash": {}, "logicalIO": []}})", "levelKeys not found: t"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "logicalIO": []}})", "hash not found: t"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "hash": {}}})", "logicalIO not found: t"},
      {withDict("[]"), "portDict is not an object"},
      {withDict(R"({"refMaps": {}, "bitPacking": "${a,1}.${b,1}"})"), "version not found"},
      {withDict(R"({"version": "2", "refMaps": {}, "bitPacking": "${a,1}.${b,1}"})"), "version is not number"},
      {withDict(R"({"version": 2, "bitPacking": "${a,1}.${b,1}"})"), "refMaps not found"},
      {withDict(R"({"version": 2, "refMaps": [], "bitPacking": "${a,1}.${b,1}"})"), "refMaps is not object"},
      {withDict(R"({"version": 2, "refMaps": {"slot": {}}, "bitPacking": "x"})"), "refMap is not array: slot"},
      {withDict(R"({"version": 2, "refMaps": {"slot": [0]}, "bitPacking": "x"})"), "refMap entry is not array: slot"},
      {withDict(R"({"version": 2, "refMaps": {"slot": [[0]]}, "bitPacking": "x"})"), "refMap entry size error: slot"},
      {withDict(R"({"version": 2, "refMaps": {"slot": [[0, 1]]}, "bitPacking": "x"})"), "refMap entry is not string: slot"},
      {withDict(R"({"version": 2, "refMaps": {}})"), "bitPacking not found"},
      {withDict(R"({"version": 2, "refMaps": {}, "bitPacking": 3})"), "bitPacking is not string"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": {}, "hash": {}, "logicalIO": []}})", "levelKeys is not array"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": ["1"], "hash": {}, "logicalIO": []}})", "levelKeys contains non-int value"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "hash": [], "logicalIO": []}})", "hash is not object"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "hash": {"id": "1"}, "logicalIO": []}})",
       "hashes entry contains non-int value: id"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "hash": {}, "logicalIO": {}}})", "logicalIO is not array"},
      {table("", R"("portDict": {"version": 2, "refMaps": {}, "bitPacking": "${a,1}"})"),
       "couldn't parse bitpacking string: ${a,1}"},
      {table("5"), "logicalIO is not an object"},
      {table(R"({"id": "1", "port": []})"), "id is not number"},
      {table(R"({"id": 1, "name": 1, "port": []})"), "name is not string"},
      {table(R"({"id": 1, "port": {}})"), "port is not array"},
      {table(R"({"port": []})"), "id not found"},
      {table(R"({"id": 1})"), "port not found"},
      {table(R"({"id": 1, "port": [3]})"), "refmap index OOR: slot"},
      {table(R"({"id": 1, "port": [0]})", R"("portDict": {"version": 2, "refMaps": {}, "bitPacking": "${device,3}.${slot,2}"})"),
       "couldn't find refmap: slot"},
      // Numbers that are not the whole values the format holds are never converted.
      {table(R"({"id": 1.5, "port": []})"), "id is not number"},
      {table(R"({"id": 2147483648, "port": []})"), "id is not number"},
      {table(R"({"id": 1, "port": [2.5]})"), "port is not array"},
      {table(R"({"id": 1, "port": [-1]})"), "port is not array"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [1.5], "hash": {}, "logicalIO": []}})", "levelKeys contains non-int value"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "hash": {"id": -1}, "logicalIO": []}})",
       "hashes entry contains non-int value: id"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "hash": {"id": 4294967296}, "logicalIO": []}})",
       "hashes entry contains non-int value: id"},
      {R"({"t": {)" + kDict + R"(, "levelKeys": [], "hash": {"id": 7.0}, "logicalIO": []}})",
       "hashes entry contains non-int value: id"},
  };
  for (const auto& c : cases) {
    try {
      LogicalIOContainer("t", c.text, {}, {});
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(PackedTableErrors, WrongTypesOfOptionalMembersAreIgnored) {
  // Each optional member here has the wrong type, and the row still loads with defaults: version
  // 0, redirect 1, empty tally and no categories. The same kind of fault in id, port or hash would
  // throw. The input also holds two legal extremes, a negative id and the largest 32-bit hash.
  const LogicalIOContainer t(
      "t", R"({"t": {"version": 1.5, )" + kDict + R"(, "levelKeys": [], "hash": {"id": 4294967295}, "logicalIO": [
        {"id": -3, "port": [], "redirect": 2.5, "tally": 1, "description": [], "category": "A"}]}})",
      {}, {});
  EXPECT_EQ(t.version, 0);
  EXPECT_EQ(t.hashes.at("id"), 4294967295u);
  const db::LogicalIO& row = t.rows.at(-3);
  EXPECT_EQ(row.redirect, 1);
  EXPECT_TRUE(row.tally.empty());
  EXPECT_TRUE(row.categories.empty());
}

}  // namespace
