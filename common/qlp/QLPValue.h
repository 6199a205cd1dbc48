#pragma once
// Typed values of QLP parameters. A value parses itself from JSON (0, or -1
// when the item cannot be such a value) and raises its changed flag only
// when its content really changed.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "common/qlp/QLPTypes.h"

class QLPParam;

class QLPValue {
 public:
  virtual ~QLPValue() = default;

  virtual std::string toString() const = 0;
  // Base: accepts anything.
  virtual int setFromJSON(const cJSON* json) { return 0; }
  // A new tree owned by the caller; null when the value has no JSON form.
  virtual cJSON* toJSON() const { return nullptr; }
  // Whether copyFrom can take `other`. Base: the same type code.
  virtual bool accepts(const QLPValue& other) const { return other.typeCode_ == typeCode_; }
  // Takes `other`'s content on behalf of `owner`; true when that is a change.
  virtual bool copyFrom(const QLPParam& owner, const QLPValue& other) = 0;
  // Clears the changed flag, parses, and reports whether the content changed
  // (false when parsing failed).
  bool setFromJSONChanged(const cJSON* json);

  QLPType getTypeCode() const { return typeCode_; }
  bool isChanged() const { return changed_; }
  void setChanged(bool changed) { changed_ = changed; }

 protected:
  explicit QLPValue(QLPType typeCode) : typeCode_(typeCode) {}
  QLPValue(const QLPValue&) = default;
  QLPValue& operator=(const QLPValue&) = default;

  QLPType typeCode_;
  bool changed_ = false;
};

// The scalar values also tell their class: 1 numbers, 2 texts.
class QLPScalarValue : public QLPValue {
 public:
  virtual int valueClass() const = 0;

 protected:
  using QLPValue::QLPValue;
};

// INT32 and INT16 parameters alike (type code INT32).
class QLPIntegerValue : public QLPScalarValue {
 public:
  explicit QLPIntegerValue(int64_t v = 0) : QLPScalarValue(QLP_INT32), value_(v) {}

  std::string toString() const override;
  // Any non-null item: its number truncated toward zero.
  int setFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override { return cJSON_CreateNumber(static_cast<double>(value_)); }
  bool accepts(const QLPValue& other) const override;
  bool copyFrom(const QLPParam& owner, const QLPValue& other) override;
  int valueClass() const override { return 1; }

  int64_t value() const { return value_; }
  // true (and the changed flag) when the content differs.
  bool set(int64_t v);

 private:
  int64_t value_;
};

class QLPFloatValue : public QLPScalarValue {
 public:
  explicit QLPFloatValue(double v = 0.0) : QLPScalarValue(QLP_FLOAT), value_(v) {}

  std::string toString() const override;
  int setFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override { return cJSON_CreateNumber(value_); }
  // Always stores a different number, but reports a change only when it is
  // visible at the owner's precision (any difference when it has none).
  bool copyFrom(const QLPParam& owner, const QLPValue& other) override;
  int valueClass() const override { return 1; }

  double value() const { return value_; }
  bool set(double v);

 private:
  double value_;
};

class QLPStringValue : public QLPScalarValue {
 public:
  explicit QLPStringValue(const std::string& v = std::string()) : QLPScalarValue(QLP_STRING), value_(v) {}

  std::string toString() const override { return value_; }
  // The item must be a string.
  int setFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override { return cJSON_CreateString(value_.c_str()); }
  bool copyFrom(const QLPParam& owner, const QLPValue& other) override;
  int valueClass() const override { return 2; }

  const std::string& value() const { return value_; }
  bool set(const std::string& v);

 private:
  std::string value_;
};
