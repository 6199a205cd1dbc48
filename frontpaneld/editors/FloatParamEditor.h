#pragma once
// Editor of FLOAT parameters: "%16.*f" with the parameter's precision;
// columns 0-12 step by 10^(12 - column) (at most 4294967295), column 13 is
// the point, columns 14 and 15 step by 0.1 and 0.01. The value stays above 0
// and below 2^63 (both exclusive).
#include "frontpaneld/editors/ParamEditor.h"

namespace zorvix::frontpanel {

class FloatParamEditor : public SingleValueParamEditor {
 public:
  // More decimals than a double carries are not shown.
  static constexpr int kMaxPrecision = 17;

  FloatParamEditor(QLPParam& param, LcdOutput& lcd);

  std::string formatValue(bool editing) override;
  void refresh() override;
  void increment() override;
  void decrement() override;
  EditResult cursorLeft() override;
  void cursorRight() override;
  void commit() override;

  virtual void setSigned(bool isSigned) { signed_ = isSigned; }
  virtual bool isSigned() const { return signed_; }
  virtual int64_t maxValue() const { return INT64_MAX; }
  virtual int64_t minValue() const { return 0; }

  double value() const { return value_; }

 private:
  void reload();
  double stepAt(int column) const;

  double value_ = 0;
  int precision_ = 0;
  bool signed_ = false;
};

}  // namespace zorvix::frontpanel
