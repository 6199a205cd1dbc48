/*
 * Edits a copy of the parameter's text: increment and decrement step the character at the cursor,
 * the moves keep the cursor between column 0 and the last one, and commit writes the copy back if
 * it differs.
 */
#include "frontpaneld/editors/StringParamEditor.h"

namespace zorvix::frontpanel {

StringParamEditor::StringParamEditor(QLPParam& param, LcdOutput& lcd) : SingleValueParamEditor(param, lcd) {
  column_ = 0;
  reload();
}

void StringParamEditor::reload() {
  const auto* v = dynamic_cast<const QLPStringValue*>(param_.getValue().get());
  text_ = v ? v->value().substr(0, FrontPanel::kColumns) : std::string();
}

void StringParamEditor::refresh() {
  reload();
  requestRedraw();
}

void StringParamEditor::reachCursor() {
  // With "ab" and the cursor in column 4 the text grows to five characters, so that indexing it at
  // the cursor stays in range.
  if (static_cast<size_t>(column_) >= text_.size()) text_.resize(static_cast<size_t>(column_) + 1, ' ');
}

void StringParamEditor::increment() {
  reachCursor();
  unsigned char& c = reinterpret_cast<unsigned char&>(text_[column_]);
  // 125 still steps to 126, which then stays.
  if (c <= 125) ++c;
  valueChanged();
}

void StringParamEditor::decrement() {
  reachCursor();
  unsigned char& c = reinterpret_cast<unsigned char&>(text_[column_]);
  if (c > 32) --c;
  valueChanged();
}

EditResult StringParamEditor::cursorLeft() {
  if (column_ > 0) {
    --column_;
    cursorMoved();
  }
  return EditContinue;
}

void StringParamEditor::cursorRight() {
  if (column_ < kLastColumn) {
    ++column_;
    cursorMoved();
  }
}

void StringParamEditor::commit() {
  std::string trimmed = text_;
  const size_t end = trimmed.find_last_not_of(" \n\r\t");
  // A text of blanks alone has no last character to keep and becomes empty.
  trimmed.erase(end == std::string::npos ? 0 : end + 1);
  const auto* v = dynamic_cast<const QLPStringValue*>(param_.getValue().get());
  if (!v || v->value() != trimmed) param_.setValueFrom(QLPStringValue(trimmed));
}

}  // namespace zorvix::frontpanel
