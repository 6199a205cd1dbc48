// The menu file: the built-in configuration, reading, writing and the reasons given.
#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "frontpaneld/menu/MenuStructure.h"
#include "platform/testing/ScratchRoot.h"

namespace zorvix::frontpanel {
namespace {

using testkit::ScratchRoot;

// Parsing the text and printing it again removes differences in layout, so the expected strings
// compare names, values and member order but not the spacing the writer chose.
std::string compact(const std::string& text) { return jsonToString(parseCJSONPtr(text)); }

// A failed read is reported here but does not stop the caller, who still gets the structure. Check
// find() for null with ASSERT before using its result.
MenuStructure read(const std::string& text) {
  MenuStructure structure;
  std::string reason;
  EXPECT_TRUE(readMenuStructure(text, structure, reason)) << reason;
  return structure;
}

TEST(MenuStructure, TheBuiltInConfigurationWritesTheKnownFileAndReadsBack) {
  const std::string expected =
      R"({"lcdMenuStructure":{"configurations":{"ZorviCore":{"name":"","menu":[{"name":"Config","menu":[)"
      R"({"name":"Network","menu":[{"oid":"system.ipAddress"},{"oid":"system.netmask"},{"oid":"system.gateway"},)"
      R"({"oid":"system.activeEthernet"},{"oid":"system.sshEnabled"},{"oid":"system.ftpEnabled"},)"
      R"({"oid":"system.virovovovEnabled"},{"oid":"system.generateReport"},{"oid":"system.restartNetwork"}]},)"
      R"({"name":"System","menu":[{"oid":"system.frameName"},{"oid":"system.systemName"},{"oid":"system.version"},)"
      R"({"oid":"system.zorvicoreProfilesEnabled"},{"oid":"system.zorvicoreUsersEnabled"}]}]}]}}}})";
  const MenuStructure builtIn = buildDefaultMenuStructure();
  EXPECT_EQ(compact(writeMenuStructure(builtIn)), expected);
  EXPECT_EQ(builtIn.find("ZorviCore")->child(0)->getId(), 20);

  ScratchRoot root;
  // Saving does not create folders, so this one has to exist first. The menu functions get the
  // plain absolute path, while the test reaches the same place under the scratch root through
  // root.path().
  testkit::makeDirs(root.path("/zelk/app/bin"));
  ASSERT_TRUE(saveMenuStructureFile("/zelk/app/bin/lcd_ui_menus.json", builtIn));
  MenuStructure again;
  std::string reason;
  ASSERT_TRUE(loadMenuStructureFile("/zelk/app/bin/lcd_ui_menus.json", again, reason)) << reason;
  EXPECT_EQ(compact(writeMenuStructure(again)), expected);
  const LCDMenuObject* network = again.find("ZorviCore")->child(0)->child(0);
  EXPECT_EQ(network->label(), "Network");
  EXPECT_EQ(network->getId(), 0);  // ids are not written
  EXPECT_EQ(network->child(0)->getOID(), QLPOID("system", "ipAddress"));
}

TEST(MenuStructure, ARoundTripKeepsNamesAndOidsAndDropsTheRest) {
  const MenuStructure structure = read(R"({"lcdMenuStructure": {"configurations": {"Panel": {"name": "Top",
      "menu": [{"name": "Init", "hidden": true, "id": 4, "menu": [{"name": "system.frameName", "oid": "hvki.system.frameName"}]},
               {"name": "Net", "unique": 7, "disabled": true, "menu": []},
               {"oid": "system"},
               3, "text", null,
               {"name": "Init", "menu": [{"oid": "system.ipAddress", "hidden": 1}]}]}}}})");
  const LCDMenuObject* top = structure.find("Panel");
  ASSERT_NE(top, nullptr);
  // Seven entries go in and four objects remain in their order, so the indexes 0 to 3 used below
  // stand for the hidden Init, Net, the oid without a dot and the second Init.
  ASSERT_EQ(top->getChildren().size(), 4u);  // the three non-objects are dropped
  const LCDMenuObject* init = top->child(0);
  EXPECT_TRUE(init->isHidden());
  EXPECT_EQ(init->getId(), 4);
  EXPECT_EQ(init->child(0)->getName(), "system.frameName");
  // The last dot divides the oid: "hvki.system.frameName" becomes "hvki.system" and "frameName".
  // An oid without a dot, as "system" in the third entry, has no such parts and is shown as ".".
  EXPECT_EQ(init->child(0)->getOID(), QLPOID("hvki.system", "frameName"));
  const LCDMenuObject* net = top->child(1);
  EXPECT_TRUE(net->isLeaf());  // an empty "menu" makes a leaf
  EXPECT_EQ(net->getOID(), QLPOID());
  EXPECT_TRUE(net->isDisabled());
  EXPECT_EQ(top->child(2)->label(), ".");
  EXPECT_FALSE(top->child(3)->child(0)->isHidden());  // only true hides

  // A hidden group is not listed; a visible "Init" is an ordinary group.
  const auto visible = top->getVisibleChildren();
  // Four children less the hidden one make three. The disabled Net is still listed, so hiding and
  // disabling are separate, and index 2 here is child 3 of the full list.
  ASSERT_EQ(visible.size(), 3u);
  EXPECT_EQ(static_cast<LCDMenuObject*>(visible[2])->label(), "Init");

  // The hidden group is written, but without its flag and id, so it would be visible after the
  // next read. A leaf is written by its oid alone, so Net loses its name and becomes ".", as does
  // "system".
  EXPECT_EQ(compact(writeMenuStructure(structure)),
            R"({"lcdMenuStructure":{"configurations":{"Panel":{"name":"Top","menu":[)"
            R"({"name":"Init","menu":[{"oid":"hvki.system.frameName"}]},{"oid":"."},{"oid":"."},)"
            R"({"name":"Init","menu":[{"oid":"system.ipAddress"}]}]}}}})");
}

TEST(MenuStructure, TheFirstConfigurationOfANameWins) {
  // The JSON text holds the key "A" twice. "B" is a number and yields no configuration, while the
  // empty object "C" does yield one, so find() returns null for "B" and a pointer for "C".
  const MenuStructure structure = read(
      R"({"lcdMenuStructure": {"configurations": {"A": {"name": "first", "menu": [{"oid": "system.x"}]},
          "A": {"name": "second", "menu": [{"oid": "system.y"}]}, "B": 5, "C": {}}}})");
  ASSERT_NE(structure.find("A"), nullptr);
  EXPECT_EQ(structure.find("A")->getName(), "first");
  EXPECT_EQ(structure.find("B"), nullptr);
  EXPECT_NE(structure.find("C"), nullptr);
  EXPECT_EQ(structure.find("ZorviCore"), nullptr);
}

TEST(MenuStructure, FailuresCarryTheirReasons) {
  ScratchRoot root;
  struct Case {
    const char* content;  // null: no file
    std::string reason;
  } cases[] = {
      {nullptr, "error while opening file: /zelk/menus.json"},
      {"{not json", "Error parsing JSON string"},
      {R"({"lcdMenuStructure": {}})", "Error loading menu contents"},
      {R"({"configurations": {}})", "Error loading menu contents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // The case without a file has to stay first, because each later case writes the same path and
    // nothing removes it in between.
    if (c.content) root.write("/zelk/menus.json", c.content);
    MenuStructure structure;
    std::string reason;
    EXPECT_FALSE(loadMenuStructureFile("/zelk/menus.json", structure, reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(structure.configurations().empty());
  }
  // An empty set of configurations loads; the engine finds no configuration later.
  root.write("/zelk/menus.json", R"({"lcdMenuStructure": {"configurations": {}}})");
  // The presence of the configurations member decides: leaving it out fails with "Error loading
  // menu contents" above, while an empty object in its place succeeds.
  MenuStructure structure;
  std::string reason;
  EXPECT_TRUE(loadMenuStructureFile("/zelk/menus.json", structure, reason));
}

TEST(MenuStructure, AFileThatCannotBeWrittenIsLoggedAndTheMenusStay) {
  ScratchRoot root;
  testkit::LogCapture log;
  const MenuStructure builtIn = buildDefaultMenuStructure();
  EXPECT_FALSE(saveMenuStructureFile("/no/such/folder/lcd_ui_menus.json", builtIn));
  EXPECT_TRUE(log.contains("error while opening file: /no/such/folder/lcd_ui_menus.json"))
      << testing::PrintToString(log.lines());
  EXPECT_NE(builtIn.find("ZorviCore"), nullptr);
}

// An unreadable file is kept beside the menu file before the built-in menus
// take its place; an earlier copy already there is never replaced.
TEST(MenuStructure, AnUnreadableFileIsKeptAsBadBeforeTheBuiltInMenusAreWritten) {
  ScratchRoot root;
  const std::string path = "/apps/lcd_ui_menus.json";
  {
    testkit::LogCapture log;
    // A missing file counts as success and logs nothing, so a caller can go straight on to write
    // the built-in menus.
    EXPECT_TRUE(setAsideMenuFile(path)) << "no file: nothing to keep";
    EXPECT_FALSE(root.exists(path + ".bad"));
    EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
  }
  root.write(path, "{\"lcdMenuStructure\": {\"configur");
  {
    testkit::LogCapture log;
    EXPECT_TRUE(setAsideMenuFile(path));
    EXPECT_EQ(root.read(path + ".bad"), "{\"lcdMenuStructure\": {\"configur");
    // The file is moved, not copied: its bytes are now under the .bad name and the menu path is
    // free.
    EXPECT_FALSE(root.exists(path));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("Menu file /apps/lcd_ui_menus.json cannot be read: kept as /apps/lcd_ui_menus.json.bad"));
  }
  root.write(path, "junk");
  {
    testkit::LogCapture log;
    // False tells the caller that the menu path is still occupied. Writing the built-in menus now
    // would destroy the one copy of "junk".
    EXPECT_FALSE(setAsideMenuFile(path)) << "the .bad name is taken";
    EXPECT_EQ(root.read(path), "junk");
    EXPECT_EQ(root.read(path + ".bad"), "{\"lcdMenuStructure\": {\"configur");
    EXPECT_TRUE(log.contains("is taken: both left as they are")) << testing::PrintToString(log.lines());
  }
}

}  // namespace
}  // namespace zorvix::frontpanel
