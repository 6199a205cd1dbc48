#pragma once
// Nodes of a card-control device's menu tree: the device, its menu groups,
// their menus and the object ids (OIDs) a menu lists. A node owns its
// children and deletes them with itself.
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"
#include "common/qlp/QLPTypes.h"

class QLPObject : public AbstractJSONBackedData {
 public:
  ~QLPObject() override;
  QLPObject(const QLPObject&) = delete;
  QLPObject& operator=(const QLPObject&) = delete;

  virtual bool isLeaf() const { return children_.empty(); }

  QLPKind getKind() const { return kind_; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  int getId() const { return id_; }
  void setId(int id) { id_ = id; }
  int getUnique() const { return unique_; }
  void setUnique(int unique) { unique_ = unique; }
  bool isDisabled() const { return disabled_; }
  void setDisabled(bool disabled) { disabled_ = disabled; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  const std::vector<QLPObject*>& getChildren() const { return children_; }
  QLPObject* getParent() const { return parent_; }
  // Takes ownership and becomes the child's parent.
  void addChild(QLPObject* child);
  // Takes ownership of every node of the list (replacing and deleting the
  // children held before).
  void setChildren(const std::vector<QLPObject*>& children);
  // The children whose hidden flag is clear, in order.
  std::vector<QLPObject*> getVisibleChildren() const;

 protected:
  explicit QLPObject(QLPKind kind) : kind_(kind) {}

  std::string name_;  // a group's or menu's name; an OID's name
  int id_ = 0;
  int unique_ = 0;
  bool disabled_ = false;
  bool hidden_ = false;
  std::vector<QLPObject*> children_;
  QLPObject* parent_ = nullptr;

 private:
  const QLPKind kind_;
};

// An object id: base "." name ("system.ipAddress"). Equal when both parts are.
class QLPOID : public QLPObject {
 public:
  QLPOID() : QLPObject(QLP_KIND_OID) {}
  // Splits `text` at its n-th "." (at the last one when it has fewer); a text
  // without "." leaves base and name empty.
  explicit QLPOID(const std::string& text, int n = 1);
  QLPOID(const std::string& base, const std::string& name);
  QLPOID(const QLPOID& other);
  QLPOID& operator=(const QLPOID& other);

  // Split at the last ".": "hvki.system.ipAddress" gives base "hvki.system".
  static QLPOID splitAtLastDot(const std::string& text);

  // A string; split at its first ".". Anything else is -1.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  std::string toString() const override { return base_ + "." + name_; }
  bool isLeaf() const override { return true; }

  const std::string& getBase() const { return base_; }
  void setBase(const std::string& base) { base_ = base; }

  bool operator==(const QLPOID& other) const { return name_ == other.name_ && base_ == other.base_; }
  bool operator!=(const QLPOID& other) const { return !(*this == other); }

 private:
  // false (and nothing changed) for a text without ".".
  bool split(const std::string& text, int n);

  std::string base_;
};

// A menu: name, id, unique, disabled, hidden and the OIDs it lists.
class QLPMenu : public QLPObject {
 public:
  QLPMenu() : QLPObject(QLP_KIND_MENU) {}
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
};

// A group of menus, identified by its "menuid".
class QLPMenuGroup : public QLPObject {
 public:
  QLPMenuGroup() : QLPObject(QLP_KIND_MENU_GROUP) {}
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
};
