#pragma once
// The editor for a parameter, by its type and widget: INT32 as an IPv4
// address ("WIDGET_IP_ADDRESS"), a choice (an INT_CHOICE constraint) or a
// number; FLOAT, STRING and STRUCT their own. Other types (INT16, the arrays)
// have none: null.
#include <memory>

#include "frontpaneld/editors/ParamEditor.h"

namespace zorvix::frontpanel {

std::unique_ptr<ParamEditor> createEditor(QLPParam& param, LcdOutput& lcd);

}  // namespace zorvix::frontpanel
