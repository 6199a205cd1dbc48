// The layout directory: numbering, the index, files set aside, refused
// names and the built-in layout, over a scratch root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/util/Utilities.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "platform/Files.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using namespace tilecaster;

// Each test writes files under kDir in a scratch root, scans that folder into index, then checks
// the index as JSON text or reads the files back. Paths in the tests are relative to the scratch
// root; only calls that reach the file system directly need root.path().
class LayoutDirectory : public ::testing::Test {
 protected:
  void file(const std::string& name, const std::string& text) { root.write(std::string(kDir) + "/" + name, text); }
  std::string indexText() { return jsonToString(makeCJSONPtr(layout_index_to_json(index))); }
  CJSONPtr parsed(const std::string& name) {
    return makeCJSONPtr(cJSON_Parse(root.read(std::string(kDir) + "/" + name).c_str()));
  }
  // A member of a file's JSON as text; "none" when it has none.
  std::string member(const std::string& name, const char* key) {
    const CJSONPtr file = parsed(name);
    // A file that does not parse gives a null document, in which cJSON finds no member, so that
    // case reads as "none" too.
    const cJSON* item = cJSON_GetObjectItem(file.get(), key);
    return item ? jsonToString(item) : "none";
  }

  // A folder whose own path holds dots.
  static constexpr const char* kDir = "/v1.2/layouts";
  zorvix::testkit::ScratchRoot root;
  layout_index index;
};

// The largest number present is E's, the text "0x10" read as 16, so B (no number) gets 17 and D (0
// counts as none) gets 18. The 9 in notes.txt is not counted. The rewrite also takes B's version
// from 100 to 200.
TEST_F(LayoutDirectory, FilesWithoutANumberAreNumberedAfterTheLargestAndRewritten) {
  file("A.lay", R"({"name": "A", "uuid": 5})");
  file("B.lay", "{\"name\": \"B\",\n \"version\": 100}");
  file("C.lay", R"({"name": "C", "uuid": 2})");
  file("D.lay", R"({"name": "D", "uuid": 0})");
  file("E.lay.old", R"({"name": "E", "uuid": "0x10"})");
  file("notes.txt", R"({"uuid": 9})");
  EXPECT_EQ(layout_dir_scan(index, kDir), 5);
  EXPECT_EQ(indexText(),
            R"([{"name":"C.lay","uuid":2},{"name":"A.lay","uuid":5},{"name":"E.lay.old","uuid":16},)"
            R"({"name":"B.lay","uuid":17},{"name":"D.lay","uuid":18}])");
  EXPECT_EQ(member("B.lay", "uuid"), "17");
  EXPECT_EQ(member("B.lay", "version"), "200");
  EXPECT_EQ(member("D.lay", "uuid"), "18");
  EXPECT_EQ(member("A.lay", "version"), "none") << "numbered files are left alone";
}

// The name is cut at its first dot, so Quad.lay and Quad.lay.old both want Quad.bad. The first
// takes it and the second stays put, as does Wide.lay, whose Wide.bad was there before the scan.
TEST_F(LayoutDirectory, AFileThatIsNotJsonIsSetAsideBesideItNeverOverAnother) {
  file("Quad.lay", "{\"uuid\": 3,");
  file("Quad.lay.old", "not json");
  file("Wide.lay", "[1,");
  file("Wide.bad", "kept");
  layout_dir_scan(index, kDir);
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(root.read(std::string(kDir) + "/Quad.bad"), "{\"uuid\": 3,");
  EXPECT_TRUE(root.exists(std::string(kDir) + "/Quad.lay.old")) << "Quad.bad is taken: left where it is";
  EXPECT_FALSE(root.exists(std::string(kDir) + "/Quad.lay"));
  EXPECT_EQ(root.read(std::string(kDir) + "/Wide.bad"), "kept");
  EXPECT_TRUE(root.exists(std::string(kDir) + "/Wide.lay"));
  EXPECT_FALSE(root.exists("/v1.bad")) << "the cut is made in the file name, not the folder's path";
}

TEST_F(LayoutDirectory, TheSimulatorsFixturesGiveTheStandInsList) {
  // The list below is tied to the files in sim/layouts: adding, removing or renumbering a layout
  // there changes it.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts"))
    file(entry.path().filename().string(), *zorvix::readWholeFile(entry.path().string()));
  layout_dir_scan(index, kDir);
  EXPECT_EQ(indexText(),
            R"([{"name":"news.lay","uuid":3},{"name":"quad.lay","uuid":16},{"name":"sixteen.lay","uuid":20},)"
            R"({"name":"captions.lay","uuid":21},{"name":"onetwo.lay","uuid":22}])");
}

TEST_F(LayoutDirectory, NamesThatAreNotOnePlainComponentAndLinksAreRefused) {
  file("real.lay", R"({"uuid": 4})");
  root.write("/outside.lay", R"({"uuid": 7})");
  ASSERT_EQ(::symlink(root.path("/outside.lay").c_str(), root.path(std::string(kDir) + "/link.lay").c_str()), 0);
  layout_dir_scan(index, kDir);
  EXPECT_EQ(indexText(), R"([{"name":"real.lay","uuid":4}])") << "a link in the folder is no layout";
  std::string text, error;
  EXPECT_FALSE(layout_read("link.lay", &text, &error, kDir));
  EXPECT_TRUE(layout_read("real.lay", &text, &error, kDir)) << error;
  // Reading and writing must refuse the same names, so that neither can leave the folder or name
  // the folder itself.
  for (const std::string bad : {"", ".", "..", "/", "../outside.lay", "a/b"}) {
    EXPECT_FALSE(layout_read(bad, &text, &error, kDir)) << bad;
    EXPECT_EQ(layout_write_file(kDir, bad, "{}"), -1) << bad;
  }
  // A successful write returns the number of bytes, here the two of "{}"; a refusal returns -1.
  EXPECT_EQ(layout_write_file(kDir, "link.lay", "{}"), 2);
  EXPECT_EQ(root.read("/outside.lay"), R"({"uuid": 7})") << "the write replaced the link, not its target";
}

TEST_F(LayoutDirectory, APathOf1024CharactersWithItsEndIsRefused) {
  std::string dir = "/long";
  while (dir.size() < 1022 - 200) dir += "/" + std::string(100, 'd');
  zorvix::testkit::makeDirs(root.path(dir));
  // The loop stops at 914 characters (5 + 9 * 101), so this name has 108. With the slash between
  // them the path is 1023 characters, and one more is too many. Each component stays well under
  // the usual limit of 255, so it is the whole path that is refused.
  const std::string fits(1022 - dir.size(), 'n');
  EXPECT_EQ(layout_write_file(dir.c_str(), fits, "{}"), 2) << "directory and name: 1022 characters";
  EXPECT_EQ(layout_write_file(dir.c_str(), fits + "n", "{}"), -1) << "1023 characters";
}

TEST_F(LayoutDirectory, TheBuiltInLayoutCarriesTheScalerTexts) {
  zorvix::testkit::makeDirs(root.path(kDir));
  // Setting 4 is the 480x270 of scaler A and 8 the 960x540 of scaler B. The folder is made first
  // because no file() call has created it.
  EXPECT_GT(layout_write_default(kNoLayoutSelected, 4, 8, kDir), 0);
  EXPECT_EQ(member(kNoLayoutSelected, "scalerA"), "\"480x270\"");
  EXPECT_EQ(member(kNoLayoutSelected, "scalerB"), "\"960x540\"");
  EXPECT_EQ(member(kNoLayoutSelected, "pip"), "[]");
  EXPECT_NE(layout_default_text(99, 0).find("\"scalerA\":\t\"480x270\""), std::string::npos)
      << "a setting outside the table names 480x270";
}

}  // namespace
