#include "common/qlp/QLPValue.h"

#include <cmath>
#include <cstdio>

#include "common/qlp/QLPNumbers.h"
#include "common/qlp/QLPParam.h"

bool QLPValue::setFromJSONChanged(const cJSON* json) {
  changed_ = false;
  if (setFromJSON(json) != 0) return false;
  return changed_;
}

// ---- integer -------------------------------------------------------------------

std::string QLPIntegerValue::toString() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value_));
  return buf;
}

int QLPIntegerValue::setFromJSON(const cJSON* json) {
  if (!json) return -1;
  set(qlp::truncToInt64(json->valuedouble));
  return 0;
}

bool QLPIntegerValue::accepts(const QLPValue& other) const {
  return dynamic_cast<const QLPIntegerValue*>(&other) &&
         (other.getTypeCode() == QLP_INT16 || other.getTypeCode() == QLP_INT32);
}

bool QLPIntegerValue::copyFrom(const QLPParam&, const QLPValue& other) {
  if (!accepts(other)) return false;
  return set(static_cast<const QLPIntegerValue&>(other).value_);
}

bool QLPIntegerValue::set(int64_t v) {
  if (v == value_) return false;
  value_ = v;
  changed_ = true;
  return true;
}

// ---- float ---------------------------------------------------------------------

std::string QLPFloatValue::toString() const {
  char buf[512];  // "%f" of the largest double is over 300 characters
  std::snprintf(buf, sizeof buf, "%f", value_);
  return buf;
}

int QLPFloatValue::setFromJSON(const cJSON* json) {
  if (!json) return -1;
  set(json->valuedouble);
  return 0;
}

bool QLPFloatValue::copyFrom(const QLPParam& owner, const QLPValue& other) {
  if (!accepts(other)) return false;
  const auto* f = dynamic_cast<const QLPFloatValue*>(&other);
  if (!f || f->value_ == value_) return false;
  const double old = value_;
  value_ = f->value_;
  bool changed = true;
  if (owner.getPrecision() >= 0) {
    // Compared as rounded doubles: squeezing them into 32 bits would make
    // large readings that differ look equal.
    const double scale = std::pow(10.0, owner.getPrecision());
    changed = std::round(value_ * scale) != std::round(old * scale);
  }
  if (changed) changed_ = true;
  return changed;
}

bool QLPFloatValue::set(double v) {
  if (v == value_) return false;
  value_ = v;
  changed_ = true;
  return true;
}

// ---- string --------------------------------------------------------------------

int QLPStringValue::setFromJSON(const cJSON* json) {
  if (!cJSON_IsString(json) || !json->valuestring) return -1;
  set(json->valuestring);
  return 0;
}

bool QLPStringValue::copyFrom(const QLPParam&, const QLPValue& other) {
  const auto* s = dynamic_cast<const QLPStringValue*>(&other);
  if (!s) return false;
  return set(s->value_);
}

bool QLPStringValue::set(const std::string& v) {
  if (v == value_) return false;
  value_ = v;
  changed_ = true;
  return true;
}
