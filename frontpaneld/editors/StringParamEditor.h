#pragma once
// Editor of STRING parameters: up to 16 characters, each stepped through the
// printable range (blank to "~"); committing drops trailing blanks. A bus
// update replaces the text even during an edit.
#include "frontpaneld/editors/ParamEditor.h"

namespace zorvix::frontpanel {

class StringParamEditor : public SingleValueParamEditor {
 public:
  StringParamEditor(QLPParam& param, LcdOutput& lcd);

  std::string formatValue(bool) override { return text_; }
  void refresh() override;
  void increment() override;
  void decrement() override;
  EditResult cursorLeft() override;
  void cursorRight() override;
  void commit() override;

  const std::string& text() const { return text_; }

 private:
  void reload();
  // Pads the text with blanks up to the cursor.
  void reachCursor();

  std::string text_;
};

}  // namespace zorvix::frontpanel
