/*
 * Three editors share one 64-bit working value, loaded from the parameter at construction and
 * written back only by commit(). The plain editor adds or subtracts a step chosen by the cursor
 * column. The choice editor moves a list position instead and turns it into the working value at
 * commit, and the address editor changes one octet within the value's low 32 bits. Both reuse the
 * plain editor's loading and commit.
 */
#include "frontpaneld/editors/IntegerParamEditors.h"

#include <algorithm>

namespace zorvix::frontpanel {
namespace {

constexpr uint32_t kMaxStep = 4294967295u;

// An exponent of 0 or less gives 1. The largest used here is 15, well within 64 bits.
int64_t power10(int exponent) {
  int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// Column 15 steps by 1 and column 6 by 10^9; column 5 would give 10^10 and is cut to the cap.
int64_t stepAt(int column) { return std::min<int64_t>(power10(ParamEditor::kLastColumn - column), kMaxStep); }

bool isDotColumn(int column) { return column == 3 || column == 7 || column == 11; }

}  // namespace

// ---- integer -----------------------------------------------------------------

IntegerParamEditor::IntegerParamEditor(QLPParam& param, LcdOutput& lcd) : SingleValueParamEditor(param, lcd) {
  column_ = kLastColumn;
  reload();
}

void IntegerParamEditor::reload() {
  int64_t v = 0;
  // A parameter that yields no integer is edited from 0.
  value_ = integerOf(&param_, v) ? v : 0;
}

std::string IntegerParamEditor::formatValue(bool editing) {
  if (!editing) {
    return signed_ ? formatText("%lld", static_cast<long long>(value_))
                   : formatText("%llu", static_cast<unsigned long long>(value_));
  }
  std::string text = signed_ ? formatText("%16lld", static_cast<long long>(value_))
                             : formatText("%16llu", static_cast<unsigned long long>(value_));
  // The digit under the cursor is always visible, a leading 0 included.
  if (value_ >= 0 && column_ >= 0 && column_ <= kLastColumn && value_ < power10(kLastColumn - column_) &&
      static_cast<size_t>(column_) < text.size()) {
    // With 42 and the cursor at column 12, 42 is below 10^3, so a 0 replaces the blank there. At
    // column 14 the 4 is already visible and stays.
    text[column_] = '0';
  }
  return text;
}

void IntegerParamEditor::refresh() {
  if (editable_) return;  // the user's edit stands
  reload();
  requestRedraw();
}

void IntegerParamEditor::increment() {
  // Summed in 128 bits, so that a value near the 64-bit limits cannot overflow before it is
  // compared with the bound.
  const __int128 next = static_cast<__int128>(value_) + stepAt(column_);
  if (next < maxValue()) {
    value_ = static_cast<int64_t>(next);
    valueChanged();
  }
}

void IntegerParamEditor::decrement() {
  const __int128 next = static_cast<__int128>(value_) - stepAt(column_);
  // The bound itself is never reached. The unsigned minimum is -1 for this reason: 1 less 1 gives
  // 0, which passes.
  if (next > minValue()) {
    value_ = static_cast<int64_t>(next);
    valueChanged();
  }
}

EditResult IntegerParamEditor::cursorLeft() {
  const int lowest = signed_ && value_ < 0 ? 1 : 0;
  if (column_ > lowest) {
    --column_;
    cursorMoved();
  }
  return EditContinue;
}

void IntegerParamEditor::cursorRight() {
  if (column_ < kLastColumn) {
    ++column_;
    cursorMoved();
  }
}

void IntegerParamEditor::commit() { param_.setValueFrom(QLPIntegerValue(value_)); }

// ---- choice --------------------------------------------------------------------

IntChoiceParamEditor::IntChoiceParamEditor(QLPParam& param, LcdOutput& lcd,
                                           std::shared_ptr<QLPIntegerChoiceConstraint> choices)
    : IntegerParamEditor(param, lcd), constraint_(std::move(choices)) {
  // With the column at 0, a left press makes handleButtons() cancel at once.
  column_ = 0;
  // The base constructor has already loaded value_.
  position_ = positionOf(value_);
}

int IntChoiceParamEditor::positionOf(int64_t value) const {
  const auto& choices = constraint_->getChoices();
  // If two choices carry the same value, the first one wins.
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].first == value) return static_cast<int>(i);
  }
  return -1;
}

std::string IntChoiceParamEditor::formatValue(bool) {
  const auto& choices = constraint_->getChoices();
  if (position_ < 0 || static_cast<size_t>(position_) >= choices.size()) {
    return formatText("%lld", static_cast<long long>(value_));
  }
  std::string text = choices[position_].second;
  int64_t current = 0;
  // The mark compares with the parameter's present value, not with the edit, so it stays on the
  // old choice while the user browses. A name that fills the line gets no mark, as there is no
  // room for it.
  if (text.size() < static_cast<size_t>(FrontPanel::kColumns) && editable_ && integerOf(&param_, current) &&
      current == choices[position_].first) {
    text += "*";
  }
  return text;
}

// phase_ is the blank half of the blink. valueChanged() clears it, so a newly picked name is
// visible straight away.
void IntChoiceParamEditor::drawValue() { lcd_.lcdWriteLine(1, phase_ ? std::string() : formatValue(true)); }

void IntChoiceParamEditor::refresh() {
  if (editable_) return;
  reload();
  position_ = positionOf(value_);
  requestRedraw();
}

void IntChoiceParamEditor::increment() {
  const int count = static_cast<int>(constraint_->getChoices().size());
  // From a value outside the list, up enters at the first choice and down at the last.
  const int next = position_ < 0 ? 0 : position_ + 1;
  if (next < count) {
    position_ = next;
    valueChanged();
  }
}

void IntChoiceParamEditor::decrement() {
  const int count = static_cast<int>(constraint_->getChoices().size());
  const int next = position_ < 0 ? count - 1 : position_ - 1;
  // The lower test also covers an empty list, where the position would be -1.
  if (next >= 0 && next < count) {
    position_ = next;
    valueChanged();
  }
}

void IntChoiceParamEditor::commit() {
  const auto& choices = constraint_->getChoices();
  // Without a matching position value_ stays as loaded, so the parameter's own number is written
  // back.
  if (position_ >= 0 && static_cast<size_t>(position_) < choices.size()) value_ = choices[position_].first;
  IntegerParamEditor::commit();
}

// ---- IPv4 address ----------------------------------------------------------------

IPAddressParamEditor::IPAddressParamEditor(QLPParam& param, LcdOutput& lcd) : IntegerParamEditor(param, lcd) {
  column_ = 0;
}

std::string IPAddressParamEditor::formatValue(bool editing) {
  const uint32_t a = static_cast<uint32_t>(value_);
  // 0xC0A8010A splits into 192, 168, 1 and 10.
  const int o[4] = {int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF), int(a & 0xFF)};
  return editing ? formatText("%03d.%03d.%03d.%03d", o[0], o[1], o[2], o[3])
                 : formatText("%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
}

void IPAddressParamEditor::setOctet(int octet, int value) {
  // Octet 0 moves by 24 bits, octet 3 by none.
  const int shift = 8 * (3 - octet);
  uint32_t address = static_cast<uint32_t>(value_);
  address = (address & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
  // Compared before the store, so a key press without effect causes no redraw. A stored -1 differs
  // from its 32-bit form 4294967295 and therefore counts as a change.
  const bool changed = static_cast<int64_t>(address) != value_;
  value_ = address;  // the upper 32 bits go
  if (changed) valueChanged();
}

void IPAddressParamEditor::increment() {
  // Column 9 is octet 2, digit 1: the tens of the third octet.
  const int octet = column_ / 4, digit = column_ % 4;
  const int b = static_cast<int>((static_cast<uint32_t>(value_) >> (8 * (3 - octet))) & 0xFF);
  int next = b;
  // A step adds to the whole octet, so it carries: tens on 195 give 205. A result above 255 is
  // dropped below, as with hundreds on 199 or tens on 246.
  if (digit == 0) next = b < 200 ? b + 100 : b;
  else if (digit == 1) next = b < 250 ? b + 10 : b;
  else if (digit == 2) next = b < 255 ? b + 1 : b;
  if (next > 255) return;
  setOctet(octet, next);
}

void IPAddressParamEditor::decrement() {
  const int octet = column_ / 4, digit = column_ % 4;
  const int b = static_cast<int>((static_cast<uint32_t>(value_) >> (8 * (3 - octet))) & 0xFF);
  int next = b;
  // Tens on 105 borrow and give 95, while hundreds on 95 leave the octet alone.
  if (digit == 0 && b >= 100) next = b - 100;
  else if (digit == 1 && b >= 10) next = b - 10;
  else if (digit == 2 && b > 0) next = b - 1;
  setOctet(octet, next);
}

EditResult IPAddressParamEditor::cursorLeft() {
  if (column_ > 0) {
    int next = column_ - 1;
    // From column 4 the dot at 3 is skipped and the cursor lands on 2.
    if (isDotColumn(next)) --next;
    column_ = next;
    cursorMoved();
  }
  return EditContinue;
}

void IPAddressParamEditor::cursorRight() {
  // Column 14, the units of the last octet, is the rightmost stop, so the last move starts at 13.
  if (column_ <= 13) {
    int next = column_ + 1;
    if (isDotColumn(next)) ++next;
    column_ = next;
    cursorMoved();
  }
}

}  // namespace zorvix::frontpanel
