/*
 * Turns the menu file's text into trees of menu objects and back, and supplies a built-in tree
 * when there is no usable file. Reading goes from file to text to cJSON to one tree per named
 * configuration, held in a map that owns the roots; writing goes the other way. Read failures come
 * back as false with a reason, while write failures are logged here. A caller that replaces an
 * unreadable file must first call setAsideMenuFile and write only if it returns true.
 */
#include "frontpaneld/menu/MenuStructure.h"


#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace zorvix::frontpanel {
namespace {

// Leaves out untouched when the key is absent or not a number, so the field keeps its earlier
// value. A fraction is cut off: 3.7 is read as 3.
bool integerMember(const cJSON* json, const char* key, int& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
  if (!cJSON_IsNumber(item)) return false;
  out = item->valueint;  // cJSON saturates to the int range
  return true;
}

// A key that is present always sets the flag, and only a JSON true sets it to true: 1 or "true"
// gives false.
bool flagMember(const cJSON* json, const char* key, bool& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
  if (!item) return false;
  out = cJSON_IsTrue(item);
  return true;
}

}  // namespace

int LCDMenuObject::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  getStringItem(json, "name", name_);
  integerMember(json, "id", id_);
  integerMember(json, "unique", unique_);
  flagMember(json, "hidden", hidden_);
  flagMember(json, "disabled", disabled_);
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(json, "oid");
  if (cJSON_IsString(oid)) oid_ = QLPOID(oid->valuestring, 2);
  const cJSON* element = nullptr;
  // Without a "menu" key the loop runs no rounds and the object stays a leaf. Each element loads
  // its own children in turn, so the recursion is as deep as the file nests.
  cJSON_ArrayForEach(element, cJSON_GetObjectItemCaseSensitive(json, "menu")) {
    auto child = std::make_unique<LCDMenuObject>();
    // The raw pointer is handed to the tree only after a successful load; a rejected child is
    // freed by its unique_ptr.
    if (child->loadFromJSON(element) == 0) addChild(child.release());
  }
  return 0;
}

cJSON* LCDMenuObject::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  if (!json) return nullptr;
  // What makes a leaf is having no children, not having an OID.
  if (isLeaf()) {
    cJSON_AddStringToObject(json, "oid", oid_.toString().c_str());
    return json;
  }
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON* menu = cJSON_AddArrayToObject(json, "menu");
  for (const QLPObject* c : children_) cJSON_AddItemToArray(menu, c->toJSON());
  return json;
}

// The new group is already attached when it is returned: the pointer is for adding children to it,
// not for the caller to delete.
LCDMenuObject* LCDMenuObject::addGroup(const std::string& name, int id, int unique) {
  auto* group = new LCDMenuObject();
  group->setName(name);
  group->setId(id);
  group->setUnique(unique);
  addChild(group);
  return group;
}

LCDMenuObject* LCDMenuObject::addLeaf(const std::string& oidText) {
  auto* leaf = new LCDMenuObject();
  leaf->oid_ = QLPOID(oidText, 2);
  addChild(leaf);
  return leaf;
}

LCDMenuObject* MenuStructure::find(const std::string& name) const {
  auto it = roots_.find(name);
  return it == roots_.end() ? nullptr : it->second.get();
}

bool MenuStructure::insert(const std::string& name, std::unique_ptr<LCDMenuObject> root) {
  // emplace does not replace an existing entry. When the name is taken, the result is false and
  // the refused root is freed.
  return roots_.emplace(name, std::move(root)).second;
}

bool readMenuStructure(const std::string& text, MenuStructure& out, std::string& reason) {
  CJSONPtr json(cJSON_ParseWithLength(text.data(), text.size()));
  if (!json) {
    reason = "Error parsing JSON string";
    return false;
  }
  // cJSON's lookup returns null for a null object, so the one check below covers both a missing
  // "lcdMenuStructure" and a missing "configurations".
  const cJSON* configurations =
      cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(json.get(), "lcdMenuStructure"), "configurations");
  if (!configurations) {
    reason = "Error loading menu contents";
    return false;
  }
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, configurations) {
    // Members of a JSON object have a key, elements of an array do not. If "configurations" is an
    // array, nothing is inserted and the read still succeeds with an empty structure.
    if (!member->string) continue;
    auto root = std::make_unique<LCDMenuObject>();
    // A member that is not an object is skipped without failing the rest; for a repeated name the
    // first stays.
    if (root->loadFromJSON(member) == 0) out.insert(member->string, std::move(root));
  }
  return true;
}

bool loadMenuStructureFile(const std::string& path, MenuStructure& out, std::string& reason) {
  std::string text;
  try {
    text = readTextFile(path, false);
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  return readMenuStructure(text, out, reason);
}

std::string writeMenuStructure(const MenuStructure& structure) {
  CJSONPtr root(cJSON_CreateObject());
  cJSON* configurations = cJSON_AddObjectToObject(cJSON_AddObjectToObject(root.get(), "lcdMenuStructure"), "configurations");
  // The map is sorted by name, so configurations are written in that order, whatever their order
  // in the file they came from.
  for (const auto& [name, menu] : structure.configurations()) {
    cJSON_AddItemToObject(configurations, name.c_str(), menu->toJSON());
  }
  return jsonToString(root, true);
}

bool saveMenuStructureFile(const std::string& path, const MenuStructure& structure) {
  try {
    saveTextFile(path, writeMenuStructure(structure));
    return true;
  } catch (const std::exception& e) {
    zlog(LOG_ERR, "Could not write the menu file, using the menus in memory: %s\n", e.what());
    return false;
  }
}

bool setAsideMenuFile(const std::string& path) {
  const std::string bad = path + kBadMenuFileSuffix;
  switch (setAsideAsBad(rootedPath(path))) {
    case SetAside::kNothing:
      return true;  // nothing of the user's to keep
    case SetAside::kKept:
      zlog(LOG_WARNING, "Menu file %s cannot be read: kept as %s, built-in menus written in its place\n",
           path.c_str(), bad.c_str());
      return true;
    case SetAside::kTaken:
      zlog(LOG_WARNING,
           "Menu file %s cannot be read and %s is taken: both left as they are, built-in menus in use\n",
           path.c_str(), bad.c_str());
      return false;
    case SetAside::kFailed:
      // Leaves the switch for the error line below, which prints errno, so no call that could
      // change it belongs in between.
      break;
  }
  zlog(LOG_ERR, "Menu file %s cannot be read nor kept as %s (%s): left as it is, built-in menus in use\n",
       path.c_str(), bad.c_str(), std::strerror(errno));
  return false;
}

MenuStructure buildDefaultMenuStructure() {
  // The root has no name of its own; its children are the top level of the menu.
  auto root = std::make_unique<LCDMenuObject>();
  LCDMenuObject* config = root->addGroup("Config", 20);
  LCDMenuObject* network = config->addGroup("Network", 10, 10);
  for (const char* oid : {"system.ipAddress", "system.netmask", "system.gateway", "system.activeEthernet",
                          "system.sshEnabled", "system.ftpEnabled", "system.virovovovEnabled", "system.generateReport",
                          "system.restartNetwork"}) {
    network->addLeaf(oid);
  }
  LCDMenuObject* system = config->addGroup("System", 20, 20);
  for (const char* oid : {"system.frameName", "system.systemName", "system.version", "system.zorvicoreProfilesEnabled",
                          "system.zorvicoreUsersEnabled"}) {
    system->addLeaf(oid);
  }
  MenuStructure structure;
  structure.insert(kDefaultMenuConfiguration, std::move(root));
  return structure;
}

}  // namespace zorvix::frontpanel
