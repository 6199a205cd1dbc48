#include "frontpaneld/editors/ParamEditor.h"

#include <cstdarg>
#include <cstdio>

namespace zorvix::frontpanel {

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // One more for the terminator that vsnprintf writes; it is cut off again afterwards.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

ParamEditor::ParamEditor(QLPParam& param, LcdOutput& lcd) : param_(param), lcd_(lcd), editable_(!param.isReadonly()) {}

void ParamEditor::drawCursor() {
  if (phase_ && column_ >= 0 && column_ <= kLastColumn) lcd_.lcdPutChar(1, column_, '_');
}

void ParamEditor::requestRedraw() {
  std::lock_guard<std::mutex> lock(redrawMutex_);
  redraw_ = true;
}

bool ParamEditor::takeRedraw() {
  std::lock_guard<std::mutex> lock(redrawMutex_);
  // Read and cleared under one lock, so a request from another thread is either taken now or kept
  // for the next call.
  const bool was = redraw_;
  redraw_ = false;
  return was;
}

void ParamEditor::blinkTick() {
  if (!editable_) return;
  if (++blinkCount_ >= kBlinkCalls) {
    blinkCount_ = 0;
    phase_ = !phase_;
    requestRedraw();
  }
}

void ParamEditor::valueChanged() {
  blinkCount_ = 0;
  // The digit shows first after a change; cursorMoved() does the opposite, so the user sees at
  // once where the cursor went.
  phase_ = false;
  requestRedraw();
}

void ParamEditor::cursorMoved() {
  blinkCount_ = 0;
  phase_ = true;
  requestRedraw();
}

void SingleValueParamEditor::start() {
  drawTitle();
  drawValue();
}

void SingleValueParamEditor::drawTitle() { lcd_.lcdWriteLine(0, param_.getName() + ":"); }

void SingleValueParamEditor::drawValue() { lcd_.lcdWriteLine(1, formatValue(true)); }

EditResult SingleValueParamEditor::handleButtons(const std::vector<ButtonEvent>& events, int) {
  // Comes before the events, so a key in this call restarts the blink from a full period.
  blinkTick();
  EditResult result = EditContinue;
  for (const ButtonEvent& e : events) {
    const bool press = e.kind == kPress;
    const bool pressOrRepeat = press || e.kind == kRepeat;
    switch (e.button) {
      case kUp:
        if (pressOrRepeat && editable_) increment();
        break;
      case kDown:
        if (pressOrRepeat && editable_) decrement();
        break;
      case kLeft:
        if (press) {
          if (!editable_) result = EditExit;
          else result = column_ != 0 ? cursorLeft() : EditCancel;
        } else if (e.kind == kRepeat) {
          // The result is dropped on purpose: holding the key runs the cursor to its leftmost
          // stop, and only a fresh press there can cancel.
          cursorLeft();
        }
        break;
      case kRight:
        if (pressOrRepeat && editable_) cursorRight();
        break;
      case kCentre:
        if (press) {
          if (editable_) {
            commit();
            result = EditSet;
          } else {
            result = EditExit;
          }
        }
        break;
      default:
        break;
    }
  }
  if (takeRedraw()) {
    // The value goes first, because the cursor overwrites one cell of it.
    drawValue();
    drawCursor();
  }
  return result;
}

}  // namespace zorvix::frontpanel
