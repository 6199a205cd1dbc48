/*
 * Tests the readers of the smaller files that go with a route table, along with the hash
 * comparison and timing output used around them. Labels and legacy categories are optional extras:
 * their readers never throw in these cases but write one line to a stream and return what was read
 * up to the fault. Device labels and plain file reads report failure by throwing instead. The
 * timing tests switch on a global flag and have to switch it off again, or later tests would print
 * checkpoints too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/testing/ScratchRoot.h"
#include "routedb/DeviceLabels.h"
#include "routedb/FileText.h"
#include "routedb/LabelsMap.h"
#include "routedb/LegacyCategories.h"
#include "routedb/LogicalIOContainer.h"
#include "routedb/TableHashes.h"
#include "routedb/Timing.h"

namespace {

using db::CategoryValue;

const std::string kFixture = ZORVIX_SOURCE_DIR "/routedb/tests/fixtures/databases/studioA/";

std::string labelsFile(const std::string& entries) {
  return R"({"tLabels": {"version": 10, "hash": 1, "labels": [)" + entries + "]}}";
}

TEST(LabelsFile, ReadsIdsAndLabels) {
  std::ostringstream err;
  // Id 1 is listed twice and the later label "uno" replaces "one".
  EXPECT_EQ(db::readLabelsMap(labelsFile(R"([1, "one"], [2, "two"], [1, "uno"])"), err),
            (db::LabelsMap{{1, "uno"}, {2, "two"}}));
  EXPECT_EQ(err.str(), "");
}

// Reading stops at the first bad entry. Those before it stay, which is why the entry cases still
// return id 1. A fault in the container itself leaves the map empty.
TEST(LabelsFile, ErrorsAreReportedAndWhatWasReadIsKept) {
  const struct {
    std::string text;
    std::string error;
    db::LabelsMap kept;
  } cases[] = {
      {"not json", "labels container not found", {}},
      {"{}", "labels container not found", {}},
      {R"({"tLabels": []})", "labels container is not object", {}},
      {R"({"tLabels": {"version": 10}})", "JSON labels array not found error", {}},
      {R"({"tLabels": {"labels": {}}})", "JSON labels array type error", {}},
      {labelsFile(R"([1, "one"], 5)"), "Label entry is not array", {{1, "one"}}},
      {labelsFile(R"([1, "one"], [2, "two", 3])"), "Label entry size must be 2", {{1, "one"}}},
      {labelsFile(R"([1, "one"], ["2", "two"])"), "id is not number", {{1, "one"}}},
      {labelsFile(R"([1, "one"], [2.5, "two"])"), "id is not number", {{1, "one"}}},
      {labelsFile(R"([1, "one"], [2, 2])"), "label is not string", {{1, "one"}}},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(db::readLabelsMap(c.text, err), c.kept) << c.text;
    // The message closes with the assumption that follows from it: without a usable side file,
    // names have to come from the table itself.
    EXPECT_EQ(err.str(), "Error parsing Label map: " + c.error + " - Assuming monolithic file.\n") << c.text;
  }
}

// The hash is pasted in as raw JSON, so a caller can also pass a negative number or, with escaped
// quotes, a string.
std::string categoriesFile(const std::string& entries, const std::string& hash = "4257913483") {
  return R"({"tLegacyCategories": {"version": 10, "hash": )" + hash + R"(, "legacyCategories": [)" + entries + "]}}";
}

TEST(LegacyCategoriesFile, ReadsTextAndNumberValues) {
  std::ostringstream err;
  // Id 2 has an empty list and gets no entry at all, so a lookup cannot tell it from an unknown
  // id. Id 3 appears twice, and its second list replaces the first instead of being joined to it.
  const db::LegacyCategories read =
      db::readLegacyCategoriesMap(categoriesFile(R"([1, ["A", 5]], [2, []], [3, ["x"]], [3, ["B"]])"), err);
  EXPECT_EQ(err.str(), "");
  // The stored hash can be negative, as the -7 below shows, so the value is compared as an
  // unsigned 32-bit number.
  EXPECT_EQ(static_cast<uint32_t>(read.hash), 4257913483u);
  EXPECT_EQ(read.categories, (db::CategoriesById{{1, {CategoryValue::ofText("A"), CategoryValue::ofNumber(5)}},
                                                 {3, {CategoryValue::ofText("B")}}}));
  EXPECT_EQ(TlkDB::categoryValueText(read.categories.at(1)[1]), "5");
  EXPECT_EQ(TlkDB::categoryValueText(read.categories.at(1)[0]), "A");
  EXPECT_EQ(db::readLegacyCategoriesMap(categoriesFile("", "-7"), err).hash, -7);
  // A hash that is not a number reads as 0 and is not reported: err was empty before and the
  // categories are still read.
  EXPECT_EQ(db::readLegacyCategoriesMap(categoriesFile("", "\"7\""), err).hash, 0);
}

TEST(LegacyCategoriesFile, ErrorsAreReportedAndWhatWasReadIsKept) {
  // What remains after a fault in the second entry. That entry is added only once its whole list
  // has been read: in [2, ["B", true]] the "B" is good, yet nothing is kept for id 2. Containers
  // named "t" and "tLegacyCategories" are both accepted, so the name does not matter to this
  // reader.
  const db::CategoriesById first = {{1, {CategoryValue::ofText("A")}}};
  const struct {
    std::string text;
    std::string error;
    db::CategoriesById kept;
  } cases[] = {
      {"not json", "JSON parse error", {}},
      {"[]", "JSON container not found", {}},
      {R"({"t": 1})", "JSON container is not object", {}},
      {R"({"t": {"hash": 1}})", "JSON legacyCategories array not found error", {}},
      {R"({"t": {"legacyCategories": {}}})", "JSON legacyCategories is not array error", {}},
      {categoriesFile(R"([1, ["A"]], 2)"), "catEntry is not array", first},
      {categoriesFile(R"([1, ["A"]], [2])"), "catEntry size must be 2", first},
      {categoriesFile(R"([1, ["A"]], [1.5, ["B"]])"), "id is not number", first},
      {categoriesFile(R"([1, ["A"]], [2, "B"])"), "category is not array", first},
      {categoriesFile(R"([1, ["A"]], [2, ["B", true]])"), "CatEntry JSON invalid object type", first},
      {categoriesFile(R"([1, ["A"]], [2, ["B", 2.5]])"), "CatEntry JSON invalid object type", first},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(db::readLegacyCategoriesMap(c.text, err).categories, c.kept) << c.text;
    EXPECT_EQ(err.str(), "Error parsing Legacy Category map: " + c.error + " - Assuming monolithic file.\n") << c.text;
  }
}

TEST(DeviceLabelsFile, ReadsTheFixture) {
  const db::DeviceLabels labels = db::readDeviceLabels(kFixture + "dbpack_deviceLabels.json");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels.at("frameA").label, "Studio Frame");
  EXPECT_EQ(labels.at("frameB").serial, "ZX-0002");
}

TEST(DeviceLabelsFile, Errors) {
  // A member of the wrong type gets the same message as a missing one: id 5 and a null label are
  // both "not found". Text that does not parse is likewise reported as missing deviceLabels, so
  // the message alone does not tell these causes apart.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", "deviceLabels not found"},
      {"[]", "deviceLabels not found"},
      {R"({"labels": []})", "deviceLabels not found"},
      {R"({"deviceLabels": {}})", "deviceLabels is not array"},
      {R"({"deviceLabels": [1]})", "array entry is not object"},
      {R"({"deviceLabels": [{"label": "l", "serial": "s"}]})", "id not found"},
      {R"({"deviceLabels": [{"id": 5, "label": "l", "serial": "s"}]})", "id not found"},
      {R"({"deviceLabels": [{"id": "i", "serial": "s"}]})", "label not found"},
      {R"({"deviceLabels": [{"id": "i", "label": null, "serial": "s"}]})", "label not found"},
      {R"({"deviceLabels": [{"id": "i", "label": "l"}]})", "serial not found"},
  };
  for (const auto& c : cases) {
    try {
      // There is no partial result here, unlike with the two readers above: one bad entry and the
      // whole list is given up.
      db::deviceLabelsFromText(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(TableFileRead, JoinsLinesAndReportsWhatCannotBeRead) {
  zorvix::testkit::ScratchRoot root;
  // The text has a line end inside and another at the end. Both are dropped on reading, so a file
  // that spans several lines comes back as one.
  root.write("/db/two.json", "{\"a\":\n1}\n");
  EXPECT_EQ(TlkDB::readFile("/db/two.json"), "{\"a\":1}");  // a frame path, under the root

  // A directory can be opened and fails only when it is read, so it gets a different message from
  // a missing file.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/db/missing.json", "file not found or error while opening file: /db/missing.json"},
      {"/db", "error while reading file: /db"},
  };
  for (const auto& c : cases) {
    try {
      TlkDB::readFile(c.path);
      ADD_FAILURE() << "read " << c.path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  try {
    // The file error reaches the caller unchanged, with the path in it.
    db::readDeviceLabels("/db/missing.json");
    ADD_FAILURE() << "read a missing device labels file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "file not found or error while opening file: /db/missing.json");
  }
}

TEST(TableHashCompare, ListedColumnsMustAgree) {
  // Only the listed names are compared. A listed column that neither side has counts as equal, and
  // an unlisted one such as tally is ignored. A column that only one side has is a mismatch
  // whichever side that is. In the case where name differs, port is missing as well, but only name
  // is reported, so the comparison stops at the first difference.
  const TlkDB::HashMap mine = {{"id", 1}, {"name", 2}, {"port", 3}};
  const struct {
    TlkDB::HashMap other;
    std::vector<std::string> names;
    bool same;
    std::string err;
  } cases[] = {
      {{{"id", 1}, {"name", 2}, {"port", 3}, {"tally", 9}}, {"id", "name", "port", "redirect"}, true, ""},
      {{{"id", 1}, {"name", 2}, {"port", 3}, {"redirect", 4}}, {"id", "redirect"}, false, "mismatched key: redirect\n"},
      {{{"id", 1}, {"port", 3}}, {"name"}, false, "mismatched key: name\n"},
      {{{"id", 1}, {"name", 4294967295u}}, {"id", "name", "port"}, false, "name mismatch, mine: 2, other: 4294967295\n"},
      {{}, {}, true, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(TlkDB::compareHashes(mine, c.other, c.names, err), c.same);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(TableTiming, CheckpointsOnlyWhenEnabled) {
  std::ostringstream out;
  // Setting the mark 1500 ms back gives the elapsed time a known lower bound without making the
  // test wait.
  const TlkDB::TimeMark start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  TlkDB::TimeMark mark = start;
  TlkDB::logElapsed(mark, "quiet", out);
  EXPECT_EQ(out.str(), "");
  // While timing is off the mark must stay put too, not just the output, so the next enabled
  // checkpoint still measures from the old start.
  EXPECT_EQ(mark, start);

  TlkDB::timingEnabled = true;
  TlkDB::logElapsed(mark, "parsed", out);
  TlkDB::timingEnabled = false;
  const std::string line = out.str();
  EXPECT_EQ(line.rfind("parsed: ", 0), 0u) << line;
  // "parsed: " is 8 characters long, so the number starts at index 8, and stol stops at the blank
  // before "ms". Only a lower bound is checked because the real time varies from run to run.
  EXPECT_GE(std::stol(line.substr(8)), 1500);
  EXPECT_EQ(line.substr(line.size() - 4), " ms\n");
  // Writing a checkpoint moves the mark forward, so the next one measures only its own step.
  EXPECT_GT(mark, start);
}

TEST(TableTiming, ReadersNameTheirCheckpoints) {
  // Both files are read before timing is enabled and stderr is captured, so that only the two
  // readers can add lines.
  const std::string ports = TlkDB::readFile(kFixture + "logicalSourcesPorts.json");
  const std::string labels = TlkDB::readFile(kFixture + "logicalSourcesLabels.json");
  TlkDB::timingEnabled = true;
  ::testing::internal::CaptureStderr();
  db::readLabelsMap(labels);
  db::LogicalIOContainer("logicalSources", ports, {}, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  TlkDB::timingEnabled = false;

  std::vector<std::string> labelsSeen;
  std::istringstream lines(err);
  // Keeps the text before ": " and drops the time, which differs between runs. Leading blanks are
  // part of a checkpoint's name. The list is compared in order, so moving a reading step in either
  // reader means changing it here.
  for (std::string line; std::getline(lines, line);) labelsSeen.push_back(line.substr(0, line.find(": ")));
  EXPECT_EQ(labelsSeen, (std::vector<std::string>{"   parsed", "loaded Text", "parsed", "got container", "got version",
                                                  "got portDict", "got levelKeys", "got hash", "got logicalIO"}));
}

}  // namespace
