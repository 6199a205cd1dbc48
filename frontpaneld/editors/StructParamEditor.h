#pragma once
// Editor of STRUCT parameters: browses the members in the menu's two-line
// window and opens a member's own editor. The member is edited through a
// copy that shares its value with the structure the engine holds, so a
// commit changes that member in place; no SET is sent for it. "SET" shows
// for 500 ms after a member's commit; 10 s without keys leave the editor.
#include <memory>

#include "frontpaneld/MenuWindow.h"
#include "frontpaneld/UiTimer.h"
#include "frontpaneld/editors/ParamEditor.h"

namespace zorvix::frontpanel {

class StructParamEditor : public ParamEditor {
 public:
  enum Mode { kBrowsing = 0, kEditingMember = 1, kMessage = 2 };
  static constexpr int kMessageMs = 500;
  static constexpr int kInactivityMs = 10000;

  StructParamEditor(QLPParam& param, LcdOutput& lcd);
  ~StructParamEditor() override;

  EditResult handleButtons(const std::vector<ButtonEvent>& events, int elapsedMs) override;
  void start() override;
  void refresh() override {}
  std::string formatValue(bool) override { return "StructParamEditor"; }
  void drawCursor() override {}

  void drawMembers();
  bool moveDown();
  bool moveUp();
  void openMember();

  Mode mode() const { return mode_; }
  size_t memberPosition() const { return window_.selected; }
  ParamEditor* memberEditor() const { return memberEditor_.get(); }

 private:
  std::vector<QLPParam>* members();
  size_t memberCount();
  void showMessage(const char* text);
  void closeMember();

  Mode mode_ = kBrowsing;
  Mode savedMode_ = kBrowsing;
  std::unique_ptr<QLPParam> memberCopy_;
  std::unique_ptr<ParamEditor> memberEditor_;
  UiTimer messageTimer_;
  UiTimer inactivityTimer_;
  MenuWindow window_;
};

}  // namespace zorvix::frontpanel
