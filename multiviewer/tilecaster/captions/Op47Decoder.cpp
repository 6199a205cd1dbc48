/*
 * Decodes one subtitle data packet at a time into window reports. The length, identifier and
 * packet address are checked first, then a page header may erase the window, and any text found
 * goes to showRow. The state kept between packets is rows_, the ascending packet numbers already
 * shown, whose positions are the window rows. Packets must therefore arrive in ascending order
 * after an erase, apart from updates to rows already present.
 */
#include "multiviewer/tilecaster/captions/Op47Decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"

namespace multiview {
namespace {

// Large enough for the packet read below, which ends at byte 14 + 40 = 54, so the fixed offsets
// need no further checks.
constexpr size_t kMinSdpBytes = 58;
constexpr size_t kMragOffset = 12;
constexpr size_t kPacketOffset = 14;
constexpr size_t kPacketBytes = 40;
constexpr uint8_t kWstTeletextSubtitles = 2;

bool oddParity(uint8_t byte, uint8_t mask) { return __builtin_popcount(byte & mask) & 1; }

// The G0 Latin set with the national positions in their base form.
void appendGlyph(std::string& row, uint8_t c) {
  // Both replacements take several bytes in UTF-8, so the byte length of a row is not its number
  // of characters.
  if (c == 0x24)
    row += "\u00A4";
  else if (c == 0x7F)
    row += "\u25A0";
  else
    row += char(c);
}

// `index` picks both the byte and its error text, so kCorrupt must follow the byte order of the
// page header.
uint8_t headerNibble(const uint8_t* bytes, int index) {
  static const char* const kCorrupt[] = {"Corrupt pageNumberUnits", "Corrupt pageNumberTens", "Corrupt SubcodeS1",
                                         "Corrupt SubcodeS2_C4",    "Corrupt SubcodeS3",      "Corrupt SubcodeS4_C5_C6",
                                         "Corrupt ControlBitsC7_C10", "Corrupt ControlBitsC11_C14"};
  const std::optional<uint8_t> v = hamming84(bytes[index]);
  if (!v) throw std::runtime_error(kCorrupt[index]);
  return *v;
}

bool bit(uint8_t v, int n) { return (v >> n) & 1; }

}  // namespace

// Each mask must select an odd number of set bits, and the data sits in bits 1, 3, 5 and 7. For
// example 0x15 passes all four checks and gives 0, and 0x02 gives 1.
std::optional<uint8_t> hamming84(uint8_t b) {
  if (!oddParity(b, 0xA3) || !oddParity(b, 0x8E) || !oddParity(b, 0x3A) || !oddParity(b, 0xFF)) return std::nullopt;
  return uint8_t(bit(b, 1) | bit(b, 3) << 1 | bit(b, 5) << 2 | bit(b, 7) << 3);
}

// Collects characters until a box code closes a row with visible text; other spacing codes add
// nothing. The bytes 0D 0B 0B 48 69 0A 0A give "Hi". text() may run only after shown() is true,
// since substr would throw on an all-blank row.
std::string op47RowText(const uint8_t* bytes, size_t count) {
  std::string row;
  size_t chars = 0;
  auto shown = [&row] { return row.find_first_not_of(' ') != std::string::npos; };
  auto text = [&row] {
    const size_t first = row.find_first_not_of(' ');
    return row.substr(first, row.find_last_not_of(' ') - first + 1);
  };
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i] & 0x7F;
    if (c >= 0x20) {
      appendGlyph(row, c);
      ++chars;
    } else if (c == 0x0A) {  // end box: the row is finished
      if (shown()) return text();
      row.clear();
      chars = 0;
    } else if (c == 0x0D) {  // double height: what came before is not part of the row
      row.clear();
      chars = 0;
    } else if (c == 0x0B) {  // start box: the row so far is finished, its place kept as blanks
      if (shown()) return text();
      // `chars` counts codes, not UTF-8 bytes, so the blanks match the cells already passed.
      row.assign(chars, ' ');
    }
  }
  return shown() ? text() : std::string();
}

void Op47Decoder::handle(CaptionConsumer& consumer, const std::vector<uint8_t>& userData) {
  try {
    decode(consumer, userData);
  } catch (const std::runtime_error& e) {
    consumer.log(kLogOp47, fmt::format("Parse error: {}", e.what()));
  }
}

void Op47Decoder::decode(CaptionConsumer& consumer, const std::vector<uint8_t>& d) {
  if (d.size() < kMinSdpBytes) throw std::runtime_error("SDP length error");
  if (d[0] != 0x51 || d[1] != 0x15) throw std::runtime_error("SDP id error");
  // The address is checked before the format code, so a corrupt address is an error even in a
  // packet that would be discarded.
  const std::optional<uint8_t> mrag1 = hamming84(d[kMragOffset]);
  const std::optional<uint8_t> mrag2 = hamming84(d[kMragOffset + 1]);
  if (!mrag1 || !mrag2) throw std::runtime_error("Hamming code error");
  if (d[3] != kWstTeletextSubtitles) {
    consumer.log(kLogOp47, "formatCode is not WST_TELETEXT_SUBTITLES, discarding");
    return;
  }
  // The low three bits are the magazine, with 0 standing for 8; the fourth bit is the lowest bit
  // of the packet number. Nibbles 9 and 2 give magazine 1, packet 5.
  const int magazine = (*mrag1 & 7) ? (*mrag1 & 7) : 8;
  const int packetNumber = (*mrag1 >> 3) | *mrag2 << 1;
  if (packetNumber > 25) return;
  if (consumer.logs(kLogOp47))
    consumer.log(kLogOp47, fmt::format("MRAG:magazine:{}, packetNumber:{}", magazine, packetNumber));

  const uint8_t* packet = d.data() + kPacketOffset;
  std::string text;
  if (packetNumber == 0) {
    // All eight nibbles are read before rows_ is touched, so a corrupt header erases nothing.
    uint8_t h[8];
    for (int i = 0; i < 8; ++i) h[i] = headerNibble(packet, i);
    const bool c4 = bit(h[3], 3), c6 = bit(h[5], 3);
    text = op47RowText(packet + 8, kPacketBytes - 8);
    if (consumer.logs(kLogOp47))
      consumer.log(kLogOp47,
                   fmt::format("Page Header recvd: pageNumber:{}, subcode:[{},{},{},{}], c4ErasePage:{}, "
                               "c5Newsflash:{}, c6Subtitle:{}, c7SuppressHeader:{}, c8UpdateIndicator:{}, "
                               "c9InterruptedSequence:{}, c10InhibitDisplay:{}, c11MagazineSerial:{}, "
                               "nationalOptionSubset:{}",
                               h[0] + 10 * h[1], h[2], h[3] & 7, h[4], h[5] & 3, c4, bit(h[5], 2), c6, bit(h[6], 0),
                               bit(h[6], 1), bit(h[6], 2), bit(h[6], 3), bit(h[7], 0),
                               bit(h[7], 3) + 2 * bit(h[7], 2) + 4 * bit(h[7], 1)));
    // Without C6 the erase bit has no effect, but the header's text is still shown below.
    if (!c6) {
      consumer.log(kLogOp47, "warning - OP47 packet C6 subtitle control bit is FALSE");
    } else if (c4) {
      rows_.clear();
      CaptionWindow clear;
      clear.event = WindowChangeEvent::Clear;
      consumer.report(CaptionList::Op47, {clear}, "handleOP47SDP");
    }
  } else {
    text = op47RowText(packet, kPacketBytes);
  }
  if (!text.empty()) showRow(consumer, packetNumber, std::move(text));
}

// With rows_ holding 5 and 7, packet 9 is added as row 2, packet 7 updates row 1, and packet 6 is
// ignored because inserting it would shift rows already shown.
void Op47Decoder::showRow(CaptionConsumer& consumer, int packetNumber, std::string text) {
  CaptionWindow w;
  w.event = WindowChangeEvent::UpdateSingleRow;
  if (rows_.empty() || rows_.back() < packetNumber) {
    w.rows.push_back({int32_t(rows_.size()), 0, std::move(text)});
    rows_.push_back(packetNumber);
  } else {
    const auto at = std::find(rows_.begin(), rows_.end(), packetNumber);
    if (at == rows_.end()) {
      consumer.log(kLogOp47, fmt::format("warning: OP47 out of order packetNumber:{}. Ignoring.", packetNumber));
      return;
    }
    const int32_t index = int32_t(at - rows_.begin());
    // Logged before the text is moved into the window, which leaves it unspecified.
    consumer.log(kLogOp47, fmt::format("UpdateRow[{}](existing row found):\"{}\"", index, text));
    w.rows.push_back({index, 0, std::move(text)});
  }
  consumer.report(CaptionList::Op47, {std::move(w)}, "handleOP47SDP");
}

}  // namespace multiview
