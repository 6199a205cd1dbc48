/*
 * Exercises how a JSON container is saved to and loaded from disk, with attention to which copy
 * survives when a save is cut short. A save goes through a ".new" file and moves the current file
 * to ".old", and a load falls back to ".old" when the main file is missing or damaged. Things is a
 * minimal container that can be made to fail, while the fixture redirects paths into a scratch
 * root and captures the log. The last test covers the static item readers, which need neither
 * container nor files.
 */
#include "common/json/AbstractJSONTopLevelContainer.h"

#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// A container holding one text under "things".
class Things : public AbstractJSONTopLevelContainer {
 public:
  using AbstractJSONTopLevelContainer::AbstractJSONTopLevelContainer;

  std::string text;
  // Makes toJSON() return null, as if an allocation had failed, to reach the error path of save().
  bool failToJSON = false;

  std::string getObjectName() const override { return "things"; }
  int loadFromJSON(const cJSON* json) override {
    // Read into a local first, so that a missing or non-string "text" leaves both text and valid
    // as they were.
    std::string value;
    if (!getStringItem(json, "text", value)) return -1;
    text = value;
    valid = true;
    return 0;
  }
  // The caller takes over the new tree; in fileText() it passes on to the root object it is added
  // to.
  cJSON* toJSON() const override {
    if (failToJSON) return nullptr;
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "text", text.c_str());
    return obj;
  }
};

const char kDir[] = "/zelk/etc/things";
const char kFile[] = "/zelk/etc/things/store.json";

// Builds the expected bytes without going through save(), so the comparison does not rest on the
// code under test. "version" has to be added first because key order is part of the text.
std::string fileText(const std::string& content, double version = 0) {
  Things t("store");
  t.text = content;
  t.setVersion(version);
  CJSONPtr root = makeCJSONPtr();
  cJSON_AddNumberToObject(root.get(), "version", version);
  cJSON_AddItemToObject(root.get(), "things", t.toJSON());
  return jsonToString(root, true);
}

// Loads through a fresh container, so nothing can be left over from the one that saved. If
// "untouched" comes back, the load never set the text.
std::string loadedText(int* result = nullptr) {
  Things t("store", kDir);
  t.text = "untouched";
  const int rc = t.load();
  if (result) *result = rc;
  return t.text;
}

// The frame has /zelk/etc; a container makes only its own folder.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override { zorvix::testkit::makeDirs(root.path("/zelk/etc")); }
  ScratchRoot root;
  LogCapture log;
};

TEST_F(ContainerTest, FirstSaveCreatesFolderAndFileOnly) {
  Things t("store", kDir);
  t.text = "one";
  // A fraction shows that the version is not cut to a whole number on its way through the file.
  t.setVersion(2.5);
  EXPECT_EQ(t.getFilePath(), kFile);
  EXPECT_EQ(t.save(false), 0);
  EXPECT_TRUE(root.exists(kFile));
  // There was no earlier file to move aside, and the ".new" file has been renamed to its final
  // name.
  EXPECT_FALSE(root.exists(std::string(kFile) + ".old"));
  EXPECT_FALSE(root.exists(std::string(kFile) + ".new"));
  EXPECT_TRUE(log.lines().empty());

  // Formatted, "version" first, the object second, nothing else.
  EXPECT_EQ(root.read(kFile), "{\n\t\"version\":\t2.5,\n\t\"things\":\t{\n\t\t\"text\":\t\"one\"\n\t}\n}");

  Things back("store", kDir);
  EXPECT_EQ(back.load(), 0);
  EXPECT_EQ(back.text, "one");
  EXPECT_DOUBLE_EQ(back.getVersion(), 2.5);
  EXPECT_TRUE(back.isValid());
}

TEST_F(ContainerTest, SecondSaveKeepsOldOnlyWhenAsked) {
  Things t("store", kDir);
  t.text = "one";
  ASSERT_EQ(t.save(true), 0);
  t.text = "two";
  ASSERT_EQ(t.save(true), 0);
  EXPECT_EQ(root.read(std::string(kFile) + ".old"), fileText("one"));
  EXPECT_EQ(root.read(kFile), fileText("two"));

  t.text = "three";
  ASSERT_EQ(t.save(false), 0);
  // With false even the ".old" from the earlier save is gone, so no stale copy of "one" stays
  // behind.
  EXPECT_FALSE(root.exists(std::string(kFile) + ".old"));
  EXPECT_EQ(loadedText(), "three");
}

// Each row is what a save cut short (or a damaged disk) can leave behind.
TEST_F(ContainerTest, LoadsTheLastGoodCopy) {
  struct Case {
    const char* name;
    const char* main;  // nullptr: no file
    const char* old;
    const char* fresh;  // the ".new" file
    const char* want;   // nullptr: load fails
    const char* logLine;
  };
  const std::string one = fileText("one"), two = fileText("two");
  // Half of the text leaves its braces open, so it cannot parse.
  const std::string half = two.substr(0, two.size() / 2);
  // A ".new" file is not used even when it is whole: in "cut between the renames" it holds "two",
  // yet the load gives "one" from ".old".
  const Case cases[] = {
      {"only the old copy", nullptr, one.c_str(), nullptr, "one",
       "things container could not open \"/zelk/etc/things/store.json\". previous copy used."},
      {"cut between the renames", nullptr, one.c_str(), two.c_str(), "one", "previous copy used"},
      {"a .new left behind", one.c_str(), nullptr, half.c_str(), "one", nullptr},
      {"main file cut short", half.c_str(), one.c_str(), nullptr, "one",
       "things container found no valid JSON in \"/zelk/etc/things/store.json\". previous copy "
       "used."},
      {"main file empty", "", one.c_str(), nullptr, "one", "previous copy used"},
      {"main file bad, no old", half.c_str(), nullptr, nullptr, nullptr,
       "Not a valid JSON file: /zelk/etc/things/store.json"},
      {"both bad", half.c_str(), "{", nullptr, nullptr, "Not a valid JSON file"},
      {"nothing at all", nullptr, nullptr, nullptr, nullptr,
       "things container could not open \"/zelk/etc/things/store.json\". Empty set used."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs an empty tree of its own, or files from the row before would be found.
    ScratchRoot scratch;
    // Lines logged for an earlier row could otherwise satisfy this row's check.
    log.clear();
    // Only a null pointer skips the file. An empty string still creates one, which the empty-file
    // row depends on.
    if (c.main) scratch.write(kFile, c.main);
    if (c.old) scratch.write(std::string(kFile) + ".old", c.old);
    if (c.fresh) scratch.write(std::string(kFile) + ".new", c.fresh);
    int rc = 0;
    const std::string text = loadedText(&rc);
    if (c.want) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(text, c.want);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(text, "untouched");
    }
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine)) << ::testing::PrintToString(log.lines());
    }
  }
}

TEST_F(ContainerTest, CrashAfterWritingNewStillLoads) {
  Things t("store", kDir);
  t.text = "one";
  ASSERT_EQ(t.save(true), 0);
  t.text = "two";
  // It takes two saves before ".old" holds "one", since the first save has nothing to move aside.
  ASSERT_EQ(t.save(true), 0);
  // The next save died halfway through its ".new" file and the main file was
  // then damaged too.
  root.write(std::string(kFile) + ".new", "{\"version\": 0, \"thi");
  // Ten characters hold only the start of the object, so the load has to pass over the main file
  // and take ".old".
  root.write(kFile, fileText("three").substr(0, 10));
  EXPECT_EQ(loadedText(), "one");
}

TEST_F(ContainerTest, MissingObjectKeyStillTakesVersion) {
  root.write(kFile, R"({"version": 7, "other": {}})");
  Things t("store", kDir);
  EXPECT_EQ(t.load(), -1);
  // The load failed, yet the version has changed, so a caller must not take -1 to mean that
  // nothing was touched.
  EXPECT_DOUBLE_EQ(t.getVersion(), 7);
  EXPECT_TRUE(log.contains(
      "Error decoding JSON object, path:/zelk/etc/things/store.json, objectName:things"));
}

TEST_F(ContainerTest, LoadFromDiskCleared) {
  root.write(kFile, fileText("one"));
  Things t("store", kDir);
  t.setLoadFromDisk(false);
  // The file on disk is good, so the failure comes from the flag alone: skipping the disk counts
  // as a failed load.
  EXPECT_EQ(t.load(), -1);
  EXPECT_EQ(t.text, "");
  EXPECT_TRUE(log.contains("things - Skipping load from disk. Empty set used."));
  EXPECT_TRUE(log.contains("Not a valid JSON file: /zelk/etc/things/store.json"));
}

TEST_F(ContainerTest, FailedSavesLeaveThePreviousFile) {
  Things t("store", kDir);
  t.text = "one";
  ASSERT_EQ(t.save(false), 0);

  t.text = "two";
  t.failToJSON = true;
  // Without a tree to write, the save ends before the file on disk is touched.
  EXPECT_EQ(t.save(false), -1);
  EXPECT_TRUE(log.contains(
      "things container SAVE FAILED: could not alloc JSON object for \"/zelk/etc/things/store.json\"."));
  EXPECT_EQ(root.read(kFile), fileText("one"));

  // A path whose folder cannot be made.
  t.failToJSON = false;
  // A save makes only the last folder of the path. Here its parent /zelk/none is missing too, so
  // the folder cannot be made.
  EXPECT_EQ(t.save("/zelk/none/deeper/store.json", false), -1);
  EXPECT_TRUE(log.contains("Error - couldn't open file /zelk/none/deeper/store.json for writing"));
  EXPECT_EQ(loadedText(), "one");

  // The current file cannot be moved aside: it stays as it was.
  root.write(std::string(kFile) + ".old/blocker", "");
  // A non-empty directory now sits where ".old" should go, and rename() cannot put a file over a
  // directory. The save stops there, with "one" still in the main file although the container
  // holds "two".
  EXPECT_EQ(t.save(false), -1);
  EXPECT_TRUE(log.contains("things container could not overwrite prev: rename "
                           "\"/zelk/etc/things/store.json -> /zelk/etc/things/store.json.old\" failed"));
  EXPECT_EQ(loadedText(), "one");
}

TEST_F(ContainerTest, NameWithoutDirectory) {
  Things t("bare");
  // An empty directory adds no slash, so the path stays relative.
  EXPECT_EQ(t.getFilePath(), "bare.json");
  EXPECT_EQ(t.getDirectory(), "");
}

TEST(JSONReaders, Table) {
  CJSONPtr obj = parseCJSONPtr(
      R"({"s": "text", "n": 300, "f": 0.5, "z": 0, "t": true, "no": false, "nul": null,
          "arr": [1], "Case": 1})");
  const cJSON* o = obj.get();

  std::string s = "keep";
  EXPECT_TRUE(AbstractJSONBackedData::getStringItem(o, "s", s));
  EXPECT_EQ(s, "text");
  // A wrong type, a missing key and a null object all return false and leave the output alone.
  EXPECT_FALSE(AbstractJSONBackedData::getStringItem(o, "n", s));
  EXPECT_FALSE(AbstractJSONBackedData::getStringItem(o, "missing", s));
  EXPECT_FALSE(AbstractJSONBackedData::getStringItem(nullptr, "s", s));
  EXPECT_EQ(s, "text");

  struct IntCase {
    const char* key;
    bool ok;
    int value;
  };
  // An item that exists counts as success whatever its type, so the string "s" gives true and 0.
  // Keys are matched with their case: "case" does not find "Case", and v keeps its -5.
  for (const IntCase& c : {IntCase{"n", true, 300}, IntCase{"s", true, 0}, IntCase{"t", true, 1},
                           IntCase{"missing", false, -5}, IntCase{"case", false, -5}}) {
    int v = -5;
    EXPECT_EQ(AbstractJSONBackedData::getIntItem(o, c.key, v), c.ok) << c.key;
    EXPECT_EQ(v, c.value) << c.key;
  }
  // Booleans made in memory read as parsed ones do.
  CJSONPtr made(cJSON_CreateObject());
  // cJSON sets only the type of a boolean made this way and leaves valueint 0, whereas the parser
  // sets valueint to 1 for true. A reader going by valueint alone would get this one wrong.
  cJSON_AddBoolToObject(made.get(), "t", true);
  cJSON_AddBoolToObject(made.get(), "f", false);
  for (const IntCase& c : {IntCase{"t", true, 1}, IntCase{"f", true, 0}}) {
    int v = -5;
    EXPECT_EQ(AbstractJSONBackedData::getIntItem(made.get(), c.key, v), c.ok) << c.key;
    EXPECT_EQ(v, c.value) << c.key;
  }
  char ch = 0;
  EXPECT_TRUE(AbstractJSONBackedData::getCharItem(o, "n", ch));
  // 300 is 0x12C, so the low byte 0x2C, or 44, is what remains.
  EXPECT_EQ(static_cast<unsigned char>(ch), 300 & 0xff);

  struct BoolCase {
    const char* key;
    bool okBool, valueBool;        // getBoolItem
    bool okEither, valueEither;    // getBoolOrNumberItem, starting from true
  };
  // getBoolItem accepts whatever item it finds but gives true only for JSON true, so 300 reads as
  // false. getBoolOrNumberItem takes just booleans and numbers, with non-zero as true: 0.5 must
  // not be cut to 0 first.
  const BoolCase bools[] = {
      {"t", true, true, true, true},     {"no", true, false, true, false},
      {"n", true, false, true, true},    {"f", true, false, true, true},
      {"z", true, false, true, false},   {"s", true, false, false, true},
      {"nul", true, false, false, true}, {"missing", false, true, false, true},
  };
  for (const auto& c : bools) {
    // Starting from true makes an untouched output visible: "missing" stays true where a found
    // non-boolean turns false.
    bool b = true;
    EXPECT_EQ(AbstractJSONBackedData::getBoolItem(o, c.key, b), c.okBool) << c.key;
    EXPECT_EQ(b, c.valueBool) << c.key;
    bool e = true;
    EXPECT_EQ(AbstractJSONBackedData::getBoolOrNumberItem(o, c.key, e), c.okEither) << c.key;
    EXPECT_EQ(e, c.valueEither) << c.key;
  }
}

}  // namespace
