#pragma once
// The front panel's menus. A menu file holds named configurations, each a
// tree of groups and parameter leaves:
//
//   {"lcdMenuStructure": {"configurations": {"ZorviCore":
//     {"name": "", "menu": [{"name": "Config", "menu": [{"oid": "system.ipAddress"}, ...]}]}}}}
//
// A group is {"name", "menu"}; a leaf {"oid": "base.name"}, split at its
// second dot. "id", "unique", "hidden", "disabled" and a leaf's "name" are
// read but never written back.
#include <map>
#include <memory>
#include <string>

#include "common/qlp/QLPObject.h"
#include "platform/Files.h"

namespace zorvix::frontpanel {

class LCDMenuObject : public QLPObject {
 public:
  LCDMenuObject() : QLPObject(QLP_KIND_OBJECT) {}

  // -1 when given no object. Absent keys leave their fields; "menu" elements
  // that are not objects are dropped.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  bool isLeaf() const override { return children_.empty(); }

  const QLPOID& getOID() const { return oid_; }
  void setOID(const QLPOID& oid) { oid_ = oid; }
  // What the menu shows: a group's name, a leaf's OID text.
  std::string label() const { return isLeaf() ? oid_.toString() : name_; }
  LCDMenuObject* child(size_t i) const { return static_cast<LCDMenuObject*>(children_.at(i)); }
  LCDMenuObject* addGroup(const std::string& name, int id = 0, int unique = 0);
  LCDMenuObject* addLeaf(const std::string& oidText);

 private:
  QLPOID oid_;
};

class MenuStructure {
 public:
  // The root of a configuration, or null.
  LCDMenuObject* find(const std::string& name) const;
  // Adds the configuration unless the name is taken (the first one wins).
  bool insert(const std::string& name, std::unique_ptr<LCDMenuObject> root);
  const std::map<std::string, std::unique_ptr<LCDMenuObject>>& configurations() const { return roots_; }

 private:
  std::map<std::string, std::unique_ptr<LCDMenuObject>> roots_;
};

// The name of the built-in configuration and the menu file's default name.
inline constexpr const char* kDefaultMenuConfiguration = "ZorviCore";
inline constexpr const char* kMenuFileName = "/lcd_ui_menus.json";

// Fills `out` from the file's text; false with the reason ("Error parsing
// JSON string", "Error loading menu contents").
bool readMenuStructure(const std::string& text, MenuStructure& out, std::string& reason);
// As readMenuStructure for a frame path; the reasons add "error while
// opening file: <path>" and "error while reading file: <path>".
bool loadMenuStructureFile(const std::string& path, MenuStructure& out, std::string& reason);
// The whole file, formatted.
std::string writeMenuStructure(const MenuStructure& structure);
// Writes the file; a file that cannot be written is logged and false is
// returned, the structure in memory staying usable.
bool saveMenuStructureFile(const std::string& path, const MenuStructure& structure);
MenuStructure buildDefaultMenuStructure();

// An unreadable menu file may be a user's customised menus: before the
// built-in ones are written in its place it is kept beside it, renamed to
// <path>.bad, with one log line saying so. True when the built-in menus may be
// written: the file was moved aside or there was none. False (logged) when it
// could not be kept, or <path>.bad is taken by an earlier one: both are left
// as they are and the built-in menus serve from memory only.
inline constexpr const char* kBadMenuFileSuffix = kSetAsideSuffix;
bool setAsideMenuFile(const std::string& path);

}  // namespace zorvix::frontpanel
