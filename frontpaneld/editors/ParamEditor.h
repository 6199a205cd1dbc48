#pragma once
// Editors of one parameter on the LCD: its name on line 1, its value on line
// 2, changed a digit or a character at a time with the joystick. The engine
// passes every button batch (one per 20 ms step) to handleButtons until the
// result is not EditContinue.
//
// The parameter is not owned. The engine holds its device lock around every
// call, including refresh() from the bus thread; the editor's own mutex only
// guards the redraw request.
#include <mutex>
#include <string>
#include <vector>

#include "common/qlp/QLPParam.h"
#include "frontpaneld/hardware/FrontPanel.h"

namespace zorvix::frontpanel {

enum EditResult : int { EditContinue = 0, EditSet = 1, EditCancel = 2, EditExit = 3 };

class ParamEditor {
 public:
  static constexpr int kLastColumn = FrontPanel::kColumns - 1;
  // Calls between two flips of the cursor.
  static constexpr int kBlinkCalls = 21;

  ParamEditor(QLPParam& param, LcdOutput& lcd);
  virtual ~ParamEditor() = default;
  ParamEditor(const ParamEditor&) = delete;
  ParamEditor& operator=(const ParamEditor&) = delete;

  virtual EditResult handleButtons(const std::vector<ButtonEvent>& events, int elapsedMs) = 0;
  // First drawing.
  virtual void start() = 0;
  // The parameter changed on the bus.
  virtual void refresh() = 0;
  // The value as text: in the fixed edit columns, or for display.
  virtual std::string formatValue(bool editing) = 0;
  // In the shown phase, "_" on line 2 at the cursor column.
  virtual void drawCursor();

  QLPParam& param() { return param_; }
  int cursorColumn() const { return column_; }
  bool cursorShown() const { return phase_; }
  bool editable() const { return editable_; }

 protected:
  void requestRedraw();
  bool takeRedraw();
  // Counts calls; flips the cursor phase every kBlinkCalls.
  void blinkTick();
  // A value change hides the cursor, a move shows it; both redraw.
  void valueChanged();
  void cursorMoved();

  QLPParam& param_;
  LcdOutput& lcd_;
  int column_ = 0;
  bool phase_ = false;
  bool editable_;
  int blinkCount_ = 0;

 private:
  std::mutex redrawMutex_;
  bool redraw_ = true;
};

// An editor of one scalar value, driven by the joystick table: up/down
// change the value, left/right move the cursor, centre commits and left at
// column 0 cancels. A read-only parameter is only shown: centre and left
// leave it.
class SingleValueParamEditor : public ParamEditor {
 public:
  using ParamEditor::ParamEditor;

  EditResult handleButtons(const std::vector<ButtonEvent>& events, int elapsedMs) override;
  void start() override;

  virtual void drawTitle();
  virtual void drawValue();
  virtual void increment() = 0;
  virtual void decrement() = 0;
  virtual EditResult cursorLeft() = 0;
  virtual void cursorRight() = 0;
  virtual void commit() = 0;
};

// printf into a string of any length.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zorvix::frontpanel
