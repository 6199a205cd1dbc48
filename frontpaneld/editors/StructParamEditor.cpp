/*
 * Shows a structure's members two at a time and hands the joystick to a nested editor for the
 * chosen one. handleButtons works by mode: an open member editor gets the whole batch and its
 * result closes it; otherwise keys browse, and calls without keys run the inactivity or the
 * message timer. Moves in the list set a redraw flag that is served once, at the end of the call.
 */
#include "frontpaneld/editors/StructParamEditor.h"

#include "frontpaneld/editors/ParamEditorFactory.h"

namespace zorvix::frontpanel {

StructParamEditor::StructParamEditor(QLPParam& param, LcdOutput& lcd) : ParamEditor(param, lcd) {
  inactivityTimer_.start(kInactivityMs);
}

// The member editor refers to the member copy: it goes first.
StructParamEditor::~StructParamEditor() { closeMember(); }

std::vector<QLPParam>* StructParamEditor::members() {
  auto* value = dynamic_cast<QLPStructValue*>(param_.getValue().get());
  return value ? &value->getMembers() : nullptr;
}

size_t StructParamEditor::memberCount() {
  const auto* list = members();
  return list ? list->size() : 0;
}

void StructParamEditor::start() { lcd_.lcdWriteLine(1, formatValue(false)); }

void StructParamEditor::drawMembers() {
  const auto* list = members();
  const size_t count = list ? list->size() : 0;
  window_.fit(count);
  for (int line = 0; line < 2; ++line) {
    const size_t i = window_.top + line;
    if (i >= count) {
      lcd_.lcdWriteLine(line, std::string());
      continue;
    }
    lcd_.lcdWriteLine(line, (i == window_.selected ? ">" : " ") + (*list)[i].getName());
  }
}

bool StructParamEditor::moveDown() { return window_.moveDown(memberCount()); }
bool StructParamEditor::moveUp() { return window_.moveUp(); }

void StructParamEditor::closeMember() {
  memberEditor_.reset();
  memberCopy_.reset();
}

void StructParamEditor::openMember() {
  auto* list = members();
  // An empty structure, or a value that is not a structure, has nothing to open.
  if (!list || window_.selected >= list->size()) return;
  closeMember();
  memberCopy_ = std::make_unique<QLPParam>((*list)[window_.selected]);
  memberEditor_ = createEditor(*memberCopy_, lcd_);
  if (!memberEditor_) {  // a member type without an editor: keep browsing
    memberCopy_.reset();
    return;
  }
  mode_ = kEditingMember;
  memberEditor_->start();
}

void StructParamEditor::showMessage(const char* text) {
  lcd_.lcdWriteLine(1, text);
  // The mode to return to is the current one, so callers set kBrowsing first; otherwise the timer
  // would lead back into kEditingMember with no editor.
  savedMode_ = mode_;
  mode_ = kMessage;
  messageTimer_.start(kMessageMs);
}

EditResult StructParamEditor::handleButtons(const std::vector<ButtonEvent>& events, int elapsedMs) {
  EditResult result = EditContinue;
  if (mode_ == kEditingMember && memberEditor_) {
    switch (memberEditor_->handleButtons(events, 0)) {
      case EditCancel:
        mode_ = kBrowsing;
        showMessage("CANCEL");
        closeMember();
        requestRedraw();
        break;
      case EditExit:
        mode_ = kBrowsing;
        closeMember();
        requestRedraw();
        break;
      case EditSet:
        mode_ = kBrowsing;
        closeMember();
        // No redraw is requested here, so the text stays until the message timer asks for one.
        showMessage("SET");
        break;
      default:
        break;
    }
  } else if (!events.empty()) {
    for (const ButtonEvent& e : events) {
      inactivityTimer_.start(kInactivityMs);
      // Once a key has opened a member, the rest of the batch is dropped here; keys during a
      // message just restart the inactivity time.
      if (mode_ != kBrowsing) continue;
      const bool acts = (e.kind == kPress && e.button >= kDown && e.button <= kCentre) ||
                        (e.kind == kRepeat && e.button >= kDown && e.button <= kRight);
      if (!acts) continue;
      switch (e.button) {
        case kDown:
          if (moveDown()) requestRedraw();
          break;
        case kUp:
          if (moveUp()) requestRedraw();
          break;
        case kLeft:
          result = EditCancel;
          break;
        default:
          openMember();
          break;
      }
    }
  } else if (mode_ == kBrowsing) {
    // Time counts in calls without keys, and not while a member is edited or a message shows.
    if (inactivityTimer_.tick(elapsedMs)) result = EditExit;
  } else if (mode_ == kMessage) {
    if (messageTimer_.tick(elapsedMs)) {
      mode_ = savedMode_;
      requestRedraw();
    }
  }
  if (takeRedraw()) drawMembers();
  return result;
}

}  // namespace zorvix::frontpanel
