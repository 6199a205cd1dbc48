/*
 * Edits a double in place: the cursor column picks a step, the step is added or subtracted, and
 * the parameter changes only at commit(). Redraws are requested through valueChanged() and
 * cursorMoved(), and the base class then draws the result of formatValue().
 */
#include "frontpaneld/editors/FloatParamEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zorvix::frontpanel {
namespace {

constexpr int kPointColumn = 13;
constexpr int kLastIntegerColumn = 12;

}  // namespace

FloatParamEditor::FloatParamEditor(QLPParam& param, LcdOutput& lcd) : SingleValueParamEditor(param, lcd) {
  column_ = kLastColumn;
  precision_ = std::clamp(param.getPrecision(), 0, kMaxPrecision);
  reload();
}

void FloatParamEditor::reload() {
  const auto* v = dynamic_cast<const QLPFloatValue*>(param_.getValue().get());
  // A null value, a value of another type, NaN and infinity all start the edit at 0.
  value_ = v && std::isfinite(v->value()) ? v->value() : 0.0;
}

std::string FloatParamEditor::formatValue(bool editing) {
  if (!editing) {
    std::printf("%f\n", value_);
    return formatText("%.*f", precision_, value_);
  }
  std::string text = formatText("%16.*f", precision_, value_);
  // Puts a 0 under a cursor that stands left of the number. With precision 2, value 5 and column
  // 10, 5 is below 10^2, so column 10 shows 0 where padding was.
  if (value_ >= 0 && value_ < std::pow(10.0, kLastIntegerColumn - column_) && static_cast<size_t>(column_) < text.size()) {
    text[column_] = '0';
  }
  return text;
}

void FloatParamEditor::refresh() {
  if (editable_) return;
  reload();
  requestRedraw();
}

double FloatParamEditor::stepAt(int column) const {
  // Column 3 steps by 10^9; from column 2 leftwards 10^10 and more are cut to the cap.
  if (column <= kLastIntegerColumn) return std::min(std::pow(10.0, kLastIntegerColumn - column), 4294967295.0);
  if (column == kPointColumn + 1) return 0.1;
  if (column == kPointColumn + 2) return 0.01;
  return 0;
}

void FloatParamEditor::increment() {
  const double step = stepAt(column_);
  const double next = value_ + step;
  if (step > 0 && next < static_cast<double>(maxValue())) {
    value_ = next;
    valueChanged();
  }
}

void FloatParamEditor::decrement() {
  const double step = stepAt(column_);
  const double next = value_ - step;
  // The bound is exclusive: 1.0 less 1 would be 0 and is refused, as is 0.5 less 1. A step of 0
  // marks a column that cannot be edited.
  if (step > 0 && next > static_cast<double>(minValue())) {
    value_ = next;
    valueChanged();
  }
}

EditResult FloatParamEditor::cursorLeft() {
  const int lowest = signed_ && value_ < 0 ? 1 : 0;
  if (column_ > lowest) {
    // From the tenths at 14 the cursor jumps over the point to the units at 12.
    column_ = column_ == kPointColumn + 1 ? kLastIntegerColumn : column_ - 1;
    cursorMoved();
  }
  return EditContinue;
}

void FloatParamEditor::cursorRight() {
  if (column_ < kLastColumn) {
    column_ = column_ == kLastIntegerColumn ? kPointColumn + 1 : column_ + 1;
    cursorMoved();
  }
}

void FloatParamEditor::commit() { param_.setValueFrom(QLPFloatValue(value_)); }

}  // namespace zorvix::frontpanel
