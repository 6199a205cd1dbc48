#pragma once
// Editors of INT32 parameters: a plain number edited digit by digit, a choice
// from the parameter's INT_CHOICE list, and an IPv4 address edited octet by
// octet (first octet in bits 31-24).
#include <cstdint>
#include <memory>

#include "common/qlp/QLPConstraint.h"
#include "frontpaneld/editors/ParamEditor.h"

namespace zorvix::frontpanel {

// The number right-aligned in 16 columns; the cursor's digit steps by
// 10^(15 - column), at most 4294967295. Both bounds are exclusive. Signed
// (the default) keeps within the 32-bit range; unsigned from 0 up.
class IntegerParamEditor : public SingleValueParamEditor {
 public:
  IntegerParamEditor(QLPParam& param, LcdOutput& lcd);

  std::string formatValue(bool editing) override;
  void refresh() override;
  void increment() override;
  void decrement() override;
  EditResult cursorLeft() override;
  void cursorRight() override;
  void commit() override;

  virtual void setSigned(bool isSigned) { signed_ = isSigned; }
  virtual bool isSigned() const { return signed_; }
  virtual int64_t maxValue() const { return signed_ ? INT32_MAX : UINT32_MAX; }
  virtual int64_t minValue() const { return signed_ ? INT32_MIN : -1; }

  int64_t value() const { return value_; }

 protected:
  void reload();
  int64_t value_ = 0;
  bool signed_ = true;
};

// A choice from the parameter's list, shown by name; "*" marks the choice in
// force. The edit starts at the choice whose value the parameter holds and
// commits that choice's value; a value that matches no choice shows as its
// number and is kept unless a choice is picked. The name blinks instead of a
// cursor; left cancels.
class IntChoiceParamEditor : public IntegerParamEditor {
 public:
  IntChoiceParamEditor(QLPParam& param, LcdOutput& lcd, std::shared_ptr<QLPIntegerChoiceConstraint> choices);

  std::string formatValue(bool editing) override;
  void drawValue() override;
  void drawCursor() override {}
  void refresh() override;
  void increment() override;
  void decrement() override;
  EditResult cursorLeft() override { return EditCancel; }
  void cursorRight() override {}
  void commit() override;

  // The position in the list; -1 when the value matches no choice.
  int position() const { return position_; }

 private:
  int positionOf(int64_t value) const;
  std::shared_ptr<QLPIntegerChoiceConstraint> constraint_;
  int position_ = -1;
};

// "192.168.001.010" while editing: octet k's hundreds, tens and units at
// columns 4k, 4k+1, 4k+2; the cursor skips the dots.
class IPAddressParamEditor : public IntegerParamEditor {
 public:
  IPAddressParamEditor(QLPParam& param, LcdOutput& lcd);

  std::string formatValue(bool editing) override;
  void increment() override;
  void decrement() override;
  EditResult cursorLeft() override;
  void cursorRight() override;

 private:
  void setOctet(int octet, int value);
};

}  // namespace zorvix::frontpanel
