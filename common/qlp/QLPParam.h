#pragma once
// A parameter of a card-control device: its OID, label, type, display hints,
// optional constraint and a typed value created on the first value set.
//
// Copies share the value and constraint objects with the original, so a copy
// of a structure member edits the member inside the structure.
#include <cjson/cJSON.h>

#include <cstdint>

#include <memory>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"
#include "common/qlp/QLPConstraint.h"
#include "common/qlp/QLPObject.h"
#include "common/qlp/QLPValue.h"

class QLPParam;

class QLPValueChangeListener {
 public:
  virtual ~QLPValueChangeListener() = default;
  virtual void valueChanged(QLPParam* param) = 0;
};

class QLPParam : public AbstractJSONBackedData {
 public:
  QLPParam() = default;
  // Split at the first ".".
  explicit QLPParam(const std::string& oidText) : oid_(oidText) {}
  explicit QLPParam(const QLPOID& oid) : oid_(oid) {}
  // The initial value is copied in before any listener can be set.
  QLPParam(const QLPOID& oid, const std::string& label, QLPType type, const QLPValue& initial);
  QLPParam(const QLPParam& other);
  QLPParam& operator=(const QLPParam& other);
  ~QLPParam() override = default;

  // Reads a descriptor: "oid", "type" (required, one of the ten type names),
  // "name", "readonly", "widget", "precision", "value", "maxlength",
  // "totallength", "constraint". -1 when it cannot describe a parameter.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  // Parses `json` into the value and notifies when the value changed.
  // Returns whether it changed.
  bool setValue(const cJSON* json);
  // Copies `other` into the value and notifies when that is a change.
  bool setValueFrom(const QLPValue& other);
  // A value set from outside: 0 and a notification (changed or not) when the
  // item parses and the constraint allows it, else -1.
  int setValueFromJSON(const cJSON* json);

  const QLPOID& getOID() const { return oid_; }
  void setOID(const QLPOID& oid) { oid_ = oid; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  QLPType getType() const { return type_; }
  void setType(QLPType type) { type_ = type; }
  bool isReadonly() const { return readonly_; }
  void setReadonly(bool readonly) { readonly_ = readonly; }
  const std::string& getWidget() const { return widget_; }
  void setWidget(const std::string& widget) { widget_ = widget; }
  int getPrecision() const { return precision_; }
  void setPrecision(int precision) { precision_ = precision; }
  int getMaxLength() const { return maxlength_; }
  void setMaxLength(int n) { maxlength_ = n; }
  int getTotalLength() const { return totallength_; }
  void setTotalLength(int n) { totallength_ = n; }
  const std::shared_ptr<QLPConstraint>& getConstraint() const { return constraint_; }
  void setConstraint(std::shared_ptr<QLPConstraint> c) { constraint_ = std::move(c); }
  // Null until a value was set.
  const std::shared_ptr<QLPValue>& getValue() const { return value_; }
  QLPValueChangeListener* getListener() const { return listener_; }
  void setListener(QLPValueChangeListener* listener) { listener_ = listener; }
  bool isPersist() const { return persist_; }
  void setPersist(bool persist) { persist_ = persist; }

 private:
  // Creates the value object for the type when there is none; false when no
  // value can exist for it.
  bool ensureValue();
  void notify();

  QLPOID oid_;
  std::string name_;
  QLPType type_ = QLP_TYPE_NONE;
  bool readonly_ = false;
  std::string widget_;
  int precision_ = -1;
  std::shared_ptr<QLPConstraint> constraint_;
  int maxlength_ = -1;
  int totallength_ = -1;
  std::shared_ptr<QLPValue> value_;
  QLPValueChangeListener* listener_ = nullptr;  // not copied
  bool persist_ = true;
};

// A structure: member parameters held by value, keyed by name with an empty
// base. Its JSON form is {"_d_" + member name: member JSON without "oid"}.
class QLPStructValue : public QLPValue {
 public:
  QLPStructValue() : QLPValue(QLP_STRUCT) {}

  std::string toString() const override { return std::string(); }
  // Members keyed "_d_<name>" load as parameters (they must carry "type");
  // an existing member takes the new value, a new one is appended. Other
  // keys are ignored. A null item is -1.
  int setFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // Replaces the members by copies of `other`'s; always a change.
  bool copyFrom(const QLPParam& owner, const QLPValue& other) override;

  const std::vector<QLPParam>& getMembers() const { return members_; }
  std::vector<QLPParam>& getMembers() { return members_; }
  // By name (empty base), or by OID.
  QLPParam* findMember(const std::string& name);
  QLPParam* findMember(const QLPOID& oid);

 private:
  std::vector<QLPParam> members_;
};

// The integer the parameter holds; false for a null parameter, no value, or
// a value that is not an integer.
bool integerOf(const QLPParam* param, int64_t& out);

// INT16/INT32 give an integer 0, FLOAT 0.0, STRING "", STRUCT an empty
// structure; other types give none (printing "InvalidQLPParamType: %d\n").
std::shared_ptr<QLPValue> createQLPValue(QLPType type);
