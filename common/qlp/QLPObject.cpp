/*
 * Keeps the menu tree in memory and converts its nodes to and from JSON. Nodes own their children
 * through raw pointers, so deleting the root takes down the whole subtree. Loading runs top down:
 * a group creates its menus and a menu its OIDs, attaching a new node with addChild only after its
 * own load succeeded. The OID code splits a dotted text into base and name, which toString joins
 * again.
 */
#include "common/qlp/QLPObject.h"

#include "common/qlp/QLPNumbers.h"

QLPObject::~QLPObject() {
  for (QLPObject* child : children_) delete child;
}

void QLPObject::addChild(QLPObject* child) {
  if (!child) return;
  child->parent_ = this;
  children_.push_back(child);
}

// The old children are deleted before the new ones are attached, so the list must not contain a
// node already held here, nor be the vector from getChildren().
void QLPObject::setChildren(const std::vector<QLPObject*>& children) {
  for (QLPObject* child : children_) delete child;
  children_.clear();
  for (QLPObject* child : children) addChild(child);
}

std::vector<QLPObject*> QLPObject::getVisibleChildren() const {
  std::vector<QLPObject*> visible;
  for (QLPObject* child : children_) {
    if (!child->isHidden()) visible.push_back(child);
  }
  return visible;
}

// ---- QLPOID ------------------------------------------------------------------

QLPOID::QLPOID(const std::string& text, int n) : QLPObject(QLP_KIND_OID) { split(text, n); }

QLPOID::QLPOID(const std::string& base, const std::string& name) : QLPObject(QLP_KIND_OID), base_(base) {
  name_ = name;
}

// QLPObject cannot be copied, so this builds a fresh node and takes over only the two text parts;
// parent, id and flags stay at their defaults.
QLPOID::QLPOID(const QLPOID& other) : QLPObject(QLP_KIND_OID), base_(other.base_) { name_ = other.name_; }

QLPOID& QLPOID::operator=(const QLPOID& other) {
  name_ = other.name_;
  base_ = other.base_;
  return *this;
}

QLPOID QLPOID::splitAtLastDot(const std::string& text) {
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos) return QLPOID();
  return QLPOID(text.substr(0, dot), text.substr(dot + 1));
}

// Each round moves to the next dot, and running out of dots keeps the last one found. For
// "hvki.system.ipAddress", n = 1 gives "hvki" and "system.ipAddress", while n = 2 or more gives
// "hvki.system" and "ipAddress". Both join to the same text, yet operator== compares the parts and
// finds them different.
bool QLPOID::split(const std::string& text, int n) {
  size_t at = std::string::npos;
  size_t from = 0;
  for (int i = 0; i < n; ++i) {
    const size_t dot = text.find('.', from);
    if (dot == std::string::npos) break;
    at = dot;
    from = dot + 1;
  }
  if (at == std::string::npos) return false;
  base_ = text.substr(0, at);
  name_ = text.substr(at + 1);
  return true;
}

int QLPOID::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsString(json) || !json->valuestring) return -1;
  // A string without a dot still returns 0 and leaves both parts as they were.
  split(json->valuestring, 1);
  return 0;
}

cJSON* QLPOID::toJSON() const { return cJSON_CreateString(toString().c_str()); }

// ---- menus -------------------------------------------------------------------

int QLPMenu::loadFromJSON(const cJSON* json) {
  if (!json) return -1;
  getStringItem(json, "name", name_);
  if (const cJSON* id = cJSON_GetObjectItemCaseSensitive(json, "id")) id_ = qlp::truncToInt32(id->valuedouble);
  if (const cJSON* u = cJSON_GetObjectItemCaseSensitive(json, "unique")) unique_ = qlp::truncToInt32(u->valuedouble);
  getBoolItem(json, "disabled", disabled_);
  getBoolItem(json, "hidden", hidden_);
  const cJSON* oids = cJSON_GetObjectItemCaseSensitive(json, "oids");
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, oids) {
    auto* oid = new QLPOID();
    // An entry that is not a string is skipped without failing the menu.
    if (oid->loadFromJSON(item) == 0) {
      addChild(oid);
    } else {
      delete oid;
    }
  }
  return 0;
}

cJSON* QLPMenu::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddNumberToObject(json, "id", id_);
  cJSON_AddNumberToObject(json, "unique", unique_);
  cJSON_AddBoolToObject(json, "disabled", disabled_);
  cJSON_AddBoolToObject(json, "hidden", hidden_);
  cJSON* oids = cJSON_AddArrayToObject(json, "oids");
  for (const QLPObject* child : children_) cJSON_AddItemToArray(oids, child->toJSON());
  return json;
}

int QLPMenuGroup::loadFromJSON(const cJSON* json) {
  if (!json) return -1;
  getStringItem(json, "name", name_);
  if (const cJSON* id = cJSON_GetObjectItemCaseSensitive(json, "menuid")) id_ = qlp::truncToInt32(id->valuedouble);
  const cJSON* menus = cJSON_GetObjectItemCaseSensitive(json, "menus");
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, menus) {
    auto* menu = new QLPMenu();
    if (menu->loadFromJSON(item) == 0) {
      addChild(menu);
    } else {
      delete menu;
    }
  }
  return 0;
}

cJSON* QLPMenuGroup::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddNumberToObject(json, "menuid", id_);
  cJSON* menus = cJSON_AddArrayToObject(json, "menus");
  for (const QLPObject* child : children_) cJSON_AddItemToArray(menus, child->toJSON());
  return json;
}
