#pragma once
// OP-47 teletext subtitles: the first teletext packet of each subtitle data
// packet (ANC DID 0x43), its page header (packet 0) and display rows
// (packets 1-25), reported to the consumer's OP-47 listeners as single-row
// updates in the order of their packet numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace multiview {

class CaptionConsumer;

// The 4-bit value of a Hamming 8/4 byte; empty when any check fails (no
// correction).
std::optional<uint8_t> hamming84(uint8_t byte);

// The text of teletext data bytes (parity bit dropped; boxes, double height
// and other spacing codes as the subtitle rows use them): the first row that
// holds more than blanks, without the blanks around it (a row is padded to
// 40 characters), or empty when none does.
std::string op47RowText(const uint8_t* bytes, size_t count);

class Op47Decoder {
 public:
  // Decodes one subtitle data packet; errors are logged ("Parse error: ...")
  // and leave the rows as they were.
  void handle(CaptionConsumer& consumer, const std::vector<uint8_t>& userData);
  // Forgets the rows shown since the last erase.
  void reset() { rows_.clear(); }
  // The packet number shown in each window row, from the top.
  const std::vector<int>& rows() const { return rows_; }

 private:
  void decode(CaptionConsumer& consumer, const std::vector<uint8_t>& userData);
  void showRow(CaptionConsumer& consumer, int packetNumber, std::string text);

  std::vector<int> rows_;
};

}  // namespace multiview
