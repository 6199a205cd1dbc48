/*
 * Holds a typed, optionally constrained parameter and the structure value that nests further
 * parameters. The value object is created on first use from type_; the setters work through it and
 * notify the listener afterwards. Of these, setValueFromJSON checks the constraint, while setValue
 * and setValueFrom bypass it. Structure members are QLPParam objects themselves, so loading nests:
 * createQLPValue makes a QLPStructValue, whose setFromJSON loads a parameter per member.
 */
#include "common/qlp/QLPParam.h"

#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Log.h"

QLPParam::QLPParam(const QLPOID& oid, const std::string& label, QLPType type, const QLPValue& initial)
    : oid_(oid), name_(label), type_(type) {
  setValueFrom(initial);
}

// The copy shares the value and constraint objects with the original, so once a value exists,
// changing it in place through one shows in the other. listener_ is not taken over.
QLPParam::QLPParam(const QLPParam& other)
    : AbstractJSONBackedData(other),
      oid_(other.oid_),
      name_(other.name_),
      type_(other.type_),
      readonly_(other.readonly_),
      widget_(other.widget_),
      precision_(other.precision_),
      constraint_(other.constraint_),
      maxlength_(other.maxlength_),
      totallength_(other.totallength_),
      value_(other.value_),
      persist_(other.persist_) {}

QLPParam& QLPParam::operator=(const QLPParam& other) {
  if (this == &other) return *this;
  AbstractJSONBackedData::operator=(other);
  oid_ = other.oid_;
  name_ = other.name_;
  type_ = other.type_;
  readonly_ = other.readonly_;
  widget_ = other.widget_;
  precision_ = other.precision_;
  constraint_ = other.constraint_;
  maxlength_ = other.maxlength_;
  totallength_ = other.totallength_;
  value_ = other.value_;
  persist_ = other.persist_;
  return *this;
}

int QLPParam::loadFromJSON(const cJSON* json) {
  if (!json) return -1;

  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(json, "oid");
  // Optional here because a structure member arrives with its OID already built from its key.
  if (cJSON_IsString(oid)) oid_.loadFromJSON(oid);
  // A parameter is stored and addressed by its OID text: one without a name
  // cannot be told apart.
  if (oid_.getName().empty()) return -1;

  const cJSON* type = cJSON_GetObjectItemCaseSensitive(json, "type");
  if (!cJSON_IsString(type) || !type->valuestring) return -1;
  const QLPType parsed = qlpTypeFromName(type->valuestring);
  if (parsed == QLP_TYPE_NONE) return -1;
  type_ = parsed;

  getStringItem(json, "name", name_);
  getBoolOrNumberItem(json, "readonly", readonly_);
  getStringItem(json, "widget", widget_);
  getIntItem(json, "precision", precision_);

  if (const cJSON* value = cJSON_GetObjectItemCaseSensitive(json, "value")) {
    // Parsed into a scratch value first, so an unreadable value leaves the current one alone and
    // does not fail the load. The constraint is read later and is not applied to this value.
    std::shared_ptr<QLPValue> incoming = createQLPValue(type_);
    if (incoming && incoming->setFromJSON(value) == 0) setValueFrom(*incoming);
  }

  getIntItem(json, "maxlength", maxlength_);
  getIntItem(json, "totallength", totallength_);

  if (const cJSON* constraint = cJSON_GetObjectItemCaseSensitive(json, "constraint")) {
    std::shared_ptr<QLPConstraint> c = createQLPConstraint(constraint);
    // A constraint of an unmodelled type, or one that fails to load, removes the present one;
    // without the key it stays.
    constraint_ = c && c->loadFromJSON(constraint) == 0 ? c : nullptr;
  }
  return 0;
}

cJSON* QLPParam::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "oid", oid_.toString().c_str());
  cJSON_AddStringToObject(json, "name", name_.c_str());
  if (type_ != QLP_TYPE_NONE) cJSON_AddStringToObject(json, "type", qlpTypeName(type_));
  cJSON_AddBoolToObject(json, "readonly", readonly_);
  if (!widget_.empty()) cJSON_AddStringToObject(json, "widget", widget_.c_str());
  if (precision_ >= 0) cJSON_AddNumberToObject(json, "precision", precision_);
  if (constraint_) cJSON_AddItemToObject(json, "constraint", constraint_->toJSON());
  if (maxlength_ >= 0) cJSON_AddNumberToObject(json, "maxlength", maxlength_);
  if (totallength_ >= 0) cJSON_AddNumberToObject(json, "totallength", totallength_);
  if (value_) {
    if (cJSON* v = value_->toJSON()) cJSON_AddItemToObject(json, "value", v);
  }
  return json;
}

bool QLPParam::ensureValue() {
  // For a type that createQLPValue has no class for this stays null, so the parameter keeps its
  // description but holds no value.
  if (!value_) value_ = createQLPValue(type_);
  return value_ != nullptr;
}

void QLPParam::notify() {
  if (listener_) listener_->valueChanged(this);
}

bool QLPParam::setValue(const cJSON* json) {
  if (!ensureValue()) return false;
  const bool changed = value_->setFromJSONChanged(json);
  if (changed) notify();
  return changed;
}

bool QLPParam::setValueFrom(const QLPValue& other) {
  if (!ensureValue()) return false;
  const bool changed = value_->copyFrom(*this, other);
  if (changed) notify();
  return changed;
}

int QLPParam::setValueFromJSON(const cJSON* json) {
  zorvix::zlog(LOG_DEBUG, "QLPParam::setValueFromJSON");
  if (!json) return -1;
  if (!value_) zorvix::zlog(LOG_DEBUG, "QLPParam::setValueFromJSON - value == NULL");
  if (!ensureValue()) {
    std::printf("QLPParam::setValueFromJSON invalid value: %s\n", jsonToString(json).c_str());
    return -1;
  }
  if (constraint_) {
    // Checked on a scratch value so a refused item leaves the value as it was.
    std::shared_ptr<QLPValue> incoming = createQLPValue(type_);
    if (!incoming || incoming->setFromJSON(json) != 0) return -1;
    // With choices 1 and 2, an incoming 5 stops here: -1 is returned, value_ is untouched and the
    // listener hears nothing.
    if (!constraint_->allows(*incoming)) {
      zorvix::zlog(LOG_DEBUG, "QLPParam::setValueFromJSON - value outside constraint: %s",
                   jsonToString(json).c_str());
      return -1;
    }
  }
  const int result = value_->setFromJSON(json);
  // Unlike in setValue, success alone is enough to notify, even if the new value equals the old.
  if (result == 0) {
    zorvix::zlog(LOG_DEBUG, "QLPParam::setValueFromJSON - fire value changed");
    notify();
  }
  return result;
}

// ---- structures ------------------------------------------------------------------

int QLPStructValue::setFromJSON(const cJSON* json) {
  if (!json) return -1;
  static constexpr char kPrefix[] = "_d_";
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, json) {
    if (!item->string || std::strncmp(item->string, kPrefix, 3) != 0) continue;
    // "_d_port" gives an empty base and the name "port", which is what findMember(name) searches
    // for.
    QLPParam incoming(QLPOID("", item->string + 3));
    if (incoming.loadFromJSON(item) != 0) continue;
    // A known member takes over just the value; its label, flags and constraint stay. Members
    // absent from the JSON are kept, which allows partial updates.
    if (QLPParam* existing = findMember(incoming.getOID())) {
      if (incoming.getValue() && existing->setValueFrom(*incoming.getValue())) changed_ = true;
    } else {
      // Growing the vector can move its elements, so pointers from findMember must not be held
      // across this.
      members_.push_back(incoming);
      changed_ = true;
    }
  }
  return 0;
}

cJSON* QLPStructValue::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  for (const QLPParam& m : members_) {
    cJSON* member = m.toJSON();
    // Dropped because the key holds the name, from which setFromJSON rebuilds the OID.
    cJSON_DeleteItemFromObjectCaseSensitive(member, "oid");
    cJSON_AddItemToObject(json, ("_d_" + m.getOID().getName()).c_str(), member);
  }
  return json;
}

// Replaces the whole member list instead of merging as setFromJSON does. The copied members share
// their value objects with the source, and an accepted copy counts as a change even when nothing
// differs.
bool QLPStructValue::copyFrom(const QLPParam&, const QLPValue& other) {
  const auto* s = dynamic_cast<const QLPStructValue*>(&other);
  if (!accepts(other) || !s) return false;
  if (s != this) members_ = s->members_;
  for (const QLPParam& m : members_) std::printf("update, sub_param oid=%s\n", m.getOID().getName().c_str());
  changed_ = true;
  return true;
}

QLPParam* QLPStructValue::findMember(const std::string& name) { return findMember(QLPOID("", name)); }

QLPParam* QLPStructValue::findMember(const QLPOID& oid) {
  for (QLPParam& m : members_) {
    if (m.getOID() == oid) return &m;
  }
  return nullptr;
}

std::shared_ptr<QLPValue> createQLPValue(QLPType type) {
  switch (type) {
    case QLP_INT16:
    case QLP_INT32: return std::make_shared<QLPIntegerValue>(0);
    case QLP_FLOAT: return std::make_shared<QLPFloatValue>(0.0);
    case QLP_STRING: return std::make_shared<QLPStringValue>();
    case QLP_STRUCT: return std::make_shared<QLPStructValue>();
    default:
      std::printf("InvalidQLPParamType: %d\n", static_cast<int>(type));
      return nullptr;
  }
}

// Leaves out untouched on false, which covers a null parameter, one without a value and a value of
// another class.
bool integerOf(const QLPParam* param, int64_t& out) {
  if (param == nullptr || !param->getValue()) return false;
  const auto* v = dynamic_cast<const QLPIntegerValue*>(param->getValue().get());
  if (v == nullptr) return false;
  out = v->value();
  return true;
}
