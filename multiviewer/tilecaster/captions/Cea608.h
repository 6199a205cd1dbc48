#pragma once
// A consumer's CEA-608 decoder: one caption memory of sixteen rows of 32
// columns, pop-on and roll-up captions, shown as the bottom four rows.
// Only caption channel CC1 is decoded: field-2 pairs (CC3, CC4, XDS) are
// dropped, and text counts only while the last control code named data
// channel 1. A control code sent twice in a row, as encoders send them, acts
// once. Reports go to the consumer's CEA-608 listeners as window 1.
#include <array>
#include <cstdint>
#include <string>

#include "multiviewer/tilecaster/captions/CaptionDecoders.h"

namespace multiview {

class Cea608 : public Cea608Decoder {
 public:
  static constexpr int kRows = 16;
  static constexpr int kColumns = 32;
  static constexpr int kBottomRow = 15;
  static constexpr int kCharacters = 176;

  enum class Mode { PopOn, RollUp };

  // `consumer` owns the decoder and outlives it.
  explicit Cea608(CaptionConsumer& consumer);

  bool decodePair(int ccType, uint8_t b1, uint8_t b2) override;
  void flushBottomRow() override;
  void reset() override;

  // Reports rows 12 to 15 as one UpdateAll window, when anyone listens.
  void flush608Rows();

  // State, for tests.
  Mode mode() const { return mode_; }
  int rollUpDepth() const { return depth_; }
  int currentRow() const { return current_; }
  int rowLength(int row) const { return rows_[size_t(row)].length; }
  std::string rowText(int row) const;

  // The UTF-8 text of a character code; "" outside 0..kCharacters-1.
  static const char* character(int code);

 private:
  struct Row {
    std::array<uint8_t, kColumns> codes{};
    int length = 0;
    int colour = 0;
    bool italics = false;
    int indent = 0;
    bool changed = false;
  };

  bool append(int first, int second, const char* what);
  void preamble(uint8_t b1, uint8_t b2);
  void control(int command);
  void clearRows();
  void logText(const std::string& text);

  CaptionConsumer& consumer_;
  std::array<Row, kRows> rows_{};
  Mode mode_ = Mode::PopOn;
  int depth_ = 0;
  int current_ = 0;
  int channel_ = 1;          // the data channel the last control code named
  uint16_t lastCode_ = 0;    // the previous control code, 0 after anything else
};

}  // namespace multiview
