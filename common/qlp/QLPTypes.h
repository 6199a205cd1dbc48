#pragma once
// Enumerations of the QLP parameter model and their names.
#include <string_view>

enum QLPKind {
  QLP_KIND_OBJECT = 0,
  QLP_KIND_DEVICE = 1,
  QLP_KIND_MENU_GROUP = 2,
  QLP_KIND_MENU = 3,
  QLP_KIND_PAGE_LAYOUT_GROUP = 4,
  QLP_KIND_OID = 5,
};

enum QLPType {
  QLP_TYPE_NONE = -1,  // not (yet) known; no value can exist for it
  QLP_INT16 = 0,
  QLP_INT32 = 1,
  QLP_FLOAT = 2,
  QLP_STRING = 3,
  QLP_INT16_ARRAY = 4,
  QLP_INT32_ARRAY = 5,
  QLP_FLOAT_ARRAY = 6,
  QLP_STRING_ARRAY = 7,
  QLP_STRUCT = 8,
  QLP_STRUCT_ARRAY = 9,
};

enum QLPConstraintType {
  QLP_INT_NULL = 0,
  QLP_FLOAT_NULL = 1,
  QLP_INT_RANGE = 2,
  QLP_INT_STEP_RANGE = 3,
  QLP_FLOAT_RANGE = 4,
  QLP_FLOAT_STEP_RANGE = 5,
  QLP_INT_CHOICE = 6,
  QLP_ALARM_TABLE = 7,
  QLP_CONSTRAINT_STRUCT = 8,
  QLP_CONSTRAINT_UNDEFINED = 9,
};

// "object" ... "oid"; "" outside the enumeration.
const char* qlpKindName(int kind);
// "INT16" ... "STRUCT_ARRAY"; "" outside the enumeration.
const char* qlpTypeName(int type);
// The type named exactly so, QLP_TYPE_NONE for any other text.
QLPType qlpTypeFromName(std::string_view name);
// "INT_NULL" ... "STRUCT"; "UNDEFINED" for 9 and above.
const char* qlpConstraintTypeName(int type);
// The constraint type named so, QLP_CONSTRAINT_UNDEFINED for any other text.
QLPConstraintType qlpConstraintTypeFromName(std::string_view name);
