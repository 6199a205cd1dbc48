/*
 * Gives a category's text, or its number written in decimal.
 */
#include "routedb/LogicalIO.h"

namespace TlkDB {

std::string categoryValueText(const db::CategoryValue& value) {
  return value.kind == db::CategoryValue::kText ? value.text : std::to_string(value.number);
}

}  // namespace TlkDB
