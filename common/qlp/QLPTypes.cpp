#include "common/qlp/QLPTypes.h"

#include "common/qlp/QLPNames.h"

namespace {

constexpr const char* kConstraintNames[] = {"INT_NULL",    "FLOAT_NULL", "INT_RANGE",   "INT_STEP_RANGE", "FLOAT_RANGE",
                                            "FLOAT_STEP_RANGE", "INT_CHOICE", "ALARM_TABLE", "STRUCT"};

}  // namespace

const char* qlpKindName(int kind) {
  return kind >= QLP_KIND_OBJECT && kind <= QLP_KIND_OID ? kTolkNames[kNamesQLPKind + kind] : "";
}

const char* qlpTypeName(int type) {
  return type >= QLP_INT16 && type <= QLP_STRUCT_ARRAY ? kTolkNames[kNamesQLPType + type] : "";
}

QLPType qlpTypeFromName(std::string_view name) {
  for (int t = QLP_INT16; t <= QLP_STRUCT_ARRAY; ++t) {
    if (name == kTolkNames[kNamesQLPType + t]) return static_cast<QLPType>(t);
  }
  return QLP_TYPE_NONE;
}

const char* qlpConstraintTypeName(int type) {
  return type >= QLP_INT_NULL && type <= QLP_CONSTRAINT_STRUCT ? kConstraintNames[type] : "UNDEFINED";
}

QLPConstraintType qlpConstraintTypeFromName(std::string_view name) {
  for (int t = QLP_INT_NULL; t <= QLP_CONSTRAINT_STRUCT; ++t) {
    if (name == kConstraintNames[t]) return static_cast<QLPConstraintType>(t);
  }
  return QLP_CONSTRAINT_UNDEFINED;
}
