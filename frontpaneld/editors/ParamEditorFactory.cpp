/*
 * Picks the editor class from the parameter's type, and for INT32 from its widget and constraint
 * too; the new editor keeps a reference to the parameter, which must outlive it.
 */
#include "frontpaneld/editors/ParamEditorFactory.h"

#include "frontpaneld/editors/FloatParamEditor.h"
#include "frontpaneld/editors/IntegerParamEditors.h"
#include "frontpaneld/editors/StringParamEditor.h"
#include "frontpaneld/editors/StructParamEditor.h"

namespace zorvix::frontpanel {

std::unique_ptr<ParamEditor> createEditor(QLPParam& param, LcdOutput& lcd) {
  switch (param.getType()) {
    case QLP_INT32: {
      if (param.getWidget() == "WIDGET_IP_ADDRESS") return std::make_unique<IPAddressParamEditor>(param, lcd);
      // The cast gives null for a missing constraint or one of another kind, and the number editor
      // follows. An address widget has already won over a choice.
      auto choices = std::dynamic_pointer_cast<QLPIntegerChoiceConstraint>(param.getConstraint());
      if (choices) return std::make_unique<IntChoiceParamEditor>(param, lcd, std::move(choices));
      return std::make_unique<IntegerParamEditor>(param, lcd);
    }
    case QLP_FLOAT:
      return std::make_unique<FloatParamEditor>(param, lcd);
    case QLP_STRING:
      return std::make_unique<StringParamEditor>(param, lcd);
    case QLP_STRUCT:
      return std::make_unique<StructParamEditor>(param, lcd);
    default:
      return nullptr;
  }
}

}  // namespace zorvix::frontpanel
