/*
 * Turns field-1 byte pairs into rows of character codes and reports those rows as caption windows.
 * decodePair sorts each pair into text, a preamble or a control code; append stores text in the
 * current row, preamble picks that row, and control changes the mode, erases or reports. Pop-on
 * text waits in memory until the end-of-caption code, while roll-up text goes out through
 * flushBottomRow as it grows. Mode, current row, data channel and last control code persist
 * between pairs, so pairs must arrive in stream order.
 */
#include "multiviewer/tilecaster/captions/Cea608.h"

#include <fmt/format.h>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"

namespace multiview {
namespace {

// Codes 0-95: bytes 0x20-0x7F with the caption set's own letters in place of
// some ASCII ones; 96-111: the special characters; 112-143 and 144-175: the
// two extended sets.
const char* const kCharacterTable[Cea608::kCharacters] = {
    // 0x20
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "á", "+", ",", "-", ".", "/",
    // 0x30
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    // 0x40
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    // 0x50
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "é", "]", "í", "ó",
    // 0x60
    "ú", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    // 0x70
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "ç", "÷", "Ñ", "ñ", "█",
    // special: 0x11 0x30-0x3F (0x39, the transparent space, is a blank)
    "®", "°", "½", "¿", "™", "¢", "£", "♪", "à", " ", "è", "â", "ê", "î", "ô", "û",
    // extended: 0x12 0x20-0x3F
    "Á", "É", "Ó", "Ú", "Ü", "ü", "´", "¡", "*", "'", "─", "©", "℠", "·", "“", "”",
    "À", "Â", "Ç", "È", "Ê", "Ë", "ë", "Î", "Ï", "ï", "Ô", "Ù", "ù", "Û", "«", "»",
    // extended: 0x13 0x20-0x3F
    "Ã", "ã", "Í", "Ì", "ì", "Ò", "ò", "Õ", "õ", "{", "}", "\\", "^", "_", "|", "~",
    "Ä", "ä", "Ö", "ö", "ß", "¥", "¤", "¦", "Å", "å", "Ø", "ø", "┌", "┐", "└", "┘",
};

// Table index where each set starts: 96 basic characters, then 16 special ones (112), then 32
// extended ones (144), which with the last 32 makes the 176 of kCharacters.
constexpr int kSpecialBase = 96;
constexpr int kExtendedBase1 = 112;
constexpr int kExtendedBase2 = 144;

const char* const kCommandNames[] = {
    "RESUME_CAPTION_LOADING", "BACKSPACE",         "ALARM_OFF",      "ALARM_ON",
    "DELETE_TO_END_OF_ROW",   "ROLL_UP_2",         "ROLL_UP_3",      "ROLL_UP_4",
    "FLASHES_CAPTIONS_ON",    "RESUME_DIRECT_CAPTIONING", "TEXT_RESTART", "RESUME_TEXT_DISPLAY",
    "ERASE_DISPLAY_MEMORY",   "CARRIAGE_RETURN",   "ERASE_NON_DISPLAYED_MEMORY", "END_OF_CAPTION",
    "TAB_OFFSET_1",           "TAB_OFFSET_2",      "TAB_OFFSET_3",
};

// The value is the control code's second byte minus 0x20 and also the index into kCommandNames, so
// both must keep the same order.
enum Command {
  kResumeCaptionLoading = 0,
  kRollUp2 = 5,
  kRollUp3 = 6,
  kRollUp4 = 7,
  kEraseDisplayedMemory = 12,
  kCarriageReturn = 13,
  kEraseNonDisplayedMemory = 14,
  kEndOfCaption = 15,
};

const char* commandName(int command) {
  return command >= 0 && command < int(std::size(kCommandNames)) ? kCommandNames[command] : "UNKNOWN_COMMAND";
}

const char* const kAttributeNames[16] = {"WHITE",   "GREEN",   "BLUE",     "CYAN",     "RED",      "YELLOW",
                                         "MAGENTA", "ITALICS", "INDENT0",  "INDENT4",  "INDENT8",  "INDENT12",
                                         "INDENT16", "INDENT20", "INDENT24", "INDENT28"};

// Preamble rows by the first byte's low three bits and the second byte's bit 5.
constexpr int kPreambleRows[8][2] = {{11, 11}, {1, 2}, {3, 4}, {12, 13}, {14, 15}, {5, 6}, {7, 8}, {9, 10}};

// Marks a missing second character; 0 cannot serve, because code 0 is the space.
constexpr int kNone = -1;

}  // namespace

const char* Cea608::character(int code) { return code >= 0 && code < kCharacters ? kCharacterTable[code] : ""; }

Cea608::Cea608(CaptionConsumer& consumer) : consumer_(consumer) {}

std::string Cea608::rowText(int row) const {
  std::string out;
  const Row& r = rows_[size_t(row)];
  // The table is indexed without a check: append is given only codes that decodePair derived from
  // ranges inside 0..175.
  for (int i = 0; i < r.length; ++i) out += kCharacterTable[r.codes[size_t(i)]];
  return out;
}

bool Cea608::decodePair(int ccType, uint8_t byte1, uint8_t byte2) {
  // Field 2 carries CC3, CC4 and XDS, none of which is shown.
  if (ccType != 0) return false;
  // Padding returns before lastCode_ is touched, so a filler pair between the two copies of a
  // control code does not make the second copy act.
  if (byte1 == 0x80 && byte2 == 0x80) return false;
  // The top bit of each byte is parity; what follows works on the lower seven bits.
  const uint8_t b1 = byte1 & 0x7F;
  const uint8_t b2 = byte2 & 0x7F;

  // True for a first byte of 0x20 or more, which is text. 0xC8 0xE9 becomes 0x48 0x69, stored as
  // codes 40 and 73, "Hi". Text for the other data channel also ends the repeat check, but is not
  // stored.
  if (b1 & 0x60) {
    lastCode_ = 0;
    if (channel_ != 1) return false;
    return append(b1 - 0x20, b2 >= 0x20 ? b2 - 0x20 : kNone, "Text");
  }
  if (b1 < 0x10 || b2 < 0x20) return false;

  // Every control code names its data channel; encoders send each one twice
  // so that a lost pair does not lose it, and the repeat must not act again.
  const uint16_t code = uint16_t(b1 << 8 | b2);
  if (code == lastCode_) {
    // Forgetting the code here lets a third copy act again, so two carriage returns, each sent
    // twice, scroll two rows and not one.
    lastCode_ = 0;
    return false;
  }
  lastCode_ = code;
  // Bit 3 selects the channel: 0x14 is channel 1 and 0x1C the same code for channel 2. Past the
  // next line b1 is therefore 0x10 to 0x17, and the tests below need only the channel 1 values.
  channel_ = (b1 & 0x08) ? 2 : 1;
  if (channel_ != 1) return false;

  if ((b1 == 0x14 || b1 == 0x15) && b2 <= 0x2F) {
    control(b2 - 0x20);
    return false;
  }
  if (b2 >= 0x40) {
    preamble(b1, b2);
    return false;
  }
  switch (b1) {
    case 0x11:
      // 0x20-0x2F are mid-row codes, not shown.
      return b2 >= 0x30 && append(kSpecialBase + (b2 - 0x30), kNone, "Text");
    case 0x12:
    case 0x13: {
      // An extended character follows the standard character that stands
      // in for it on older decoders; with extended backspace it replaces it.
      Row& row = rows_[size_t(current_)];
      if (consumer_.extendedBackspace() && row.length > 0) --row.length;
      return append((b1 == 0x12 ? kExtendedBase1 : kExtendedBase2) + (b2 - 0x20), kNone, "Extended Text");
    }
  }
  return false;  // tab offsets and unassigned codes
}

// Adds one or two codes to the current row and returns whether it did. A pair goes in whole or not
// at all: at length 31 a pair would make 33 and is refused, while a single character still fits.
bool Cea608::append(int first, int second, const char* what) {
  Row& row = rows_[size_t(current_)];
  const int count = second == kNone ? 1 : 2;
  if (row.length + count > kColumns) return false;
  row.codes[size_t(row.length++)] = uint8_t(first);
  std::string text = kCharacterTable[first];
  if (second != kNone) {
    row.codes[size_t(row.length++)] = uint8_t(second);
    text += kCharacterTable[second];
  }
  row.changed = true;
  if (consumer_.logs(kLogCea608)) consumer_.log(kLogCea608, fmt::format("{}:{}", what, text));
  return true;
}

// Chooses the row for the text that follows and its style or indent. For 0x14 0x74 the low bits 4
// and bit 5 give row 15, and attribute 10 gives an indent of (10 - 8) * 4 = 8 columns.
void Cea608::preamble(uint8_t b1, uint8_t b2) {
  const int row = kPreambleRows[b1 & 0x07][(b2 >> 5) & 1];
  const int attribute = (b2 >> 1) & 0x0F;
  // Roll-up text is written on the bottom row whichever row the preamble names; the log line still
  // shows the row that was sent.
  current_ = mode_ == Mode::RollUp ? kBottomRow : row;
  Row& r = rows_[size_t(current_)];
  if (attribute == 7)
    r.italics = true;
  else if (attribute < 7)
    r.colour = attribute;
  else
    r.indent = (attribute - 8) * 4;
  // The indent becomes real blanks, code 0, and only in an empty row, so text already there is not
  // overwritten. The largest indent, 28, fits the 32 columns.
  if (mode_ == Mode::PopOn && r.length == 0 && r.indent > 0) {
    for (int i = 0; i < r.indent; ++i) r.codes[size_t(i)] = 0;
    r.length = r.indent;
  }
  if (consumer_.logs(kLogCea608))
    consumer_.log(kLogCea608, fmt::format("Preamble:row:{} TAI:{} SCT:{} ULI:{}", row, kAttributeNames[attribute],
                                          (b1 >> 3) & 1, b2 & 1));
}

void Cea608::control(int command) {
  if (consumer_.logs(kLogCea608)) consumer_.log(kLogCea608, fmt::format("ControlCode:{}", commandName(command)));
  switch (command) {
    case kResumeCaptionLoading:
      mode_ = Mode::PopOn;
      break;
    case kRollUp2:
    case kRollUp3:
    case kRollUp4:
      mode_ = Mode::RollUp;
      // Commands 5, 6 and 7 give depths of 2, 3 and 4 rows.
      depth_ = command - kRollUp2 + 2;
      break;
    case kEraseDisplayedMemory:
      // Cleared before the report, so the listeners receive four empty rows that blank the
      // display.
      clearRows();
      flush608Rows();
      break;
    case kEndOfCaption:
      // Shows what was loaded. The rows stay in memory afterwards, until an erase code or a reset
      // clears them all.
      flush608Rows();
      break;
    case kCarriageReturn:
      if (mode_ == Mode::RollUp) {
        // flushBottomRow can report this row only while it still holds its text, so the flush
        // comes before the scroll is reported and the row is emptied last.
        consumer_.flush();
        if (consumer_.hasListeners(CaptionList::Cea608)) {
          CaptionWindow w;
          w.id = 1;
          w.event = WindowChangeEvent::RollUpCarriageReturn;
          w.rollUpRows = depth_;
          consumer_.report(CaptionList::Cea608, {w}, "handleCDP");
        }
      }
      // A fresh Row also drops the changed flag, so the new blank line is not reported until text
      // is added to it.
      rows_[size_t(current_)] = Row();
      break;
    case kEraseNonDisplayedMemory:
      clearRows();
      break;
    default:
      if (consumer_.logs(kLogCea608))
        consumer_.log(kLogCea608, fmt::format("Command not handled: {}", commandName(command)));
  }
}

void Cea608::clearRows() { rows_.fill(Row()); }

void Cea608::flush608Rows() {
  if (!consumer_.hasListeners(CaptionList::Cea608)) return;
  CaptionWindow w;
  w.id = 1;
  w.event = WindowChangeEvent::UpdateAll;
  // Memory rows 12 to 15 go out numbered 0 to 3, top to bottom.
  for (int i = 0; i < 4; ++i) w.rows.push_back({i, 0, rowText(kBottomRow - 3 + i)});
  consumer_.report(CaptionList::Cea608, {w}, "flush608Rows");
}

// Reports the bottom row if roll-up text was added since the last report. With no listener it
// returns before clearing the changed flag, so the text is still pending when one registers.
void Cea608::flushBottomRow() {
  Row& bottom = rows_[kBottomRow];
  if (mode_ != Mode::RollUp || current_ != kBottomRow || !bottom.changed ||
      !consumer_.hasListeners(CaptionList::Cea608))
    return;
  CaptionWindow w;
  w.id = 1;
  w.event = WindowChangeEvent::UpdateBottomRow;
  w.rows.push_back({kBottomRow, 0, rowText(kBottomRow)});
  w.rollUp = true;
  w.rollUpRows = depth_;
  consumer_.report(CaptionList::Cea608, {w}, "flush");
  bottom.changed = false;
}

void Cea608::reset() {
  clearRows();
  mode_ = Mode::PopOn;
  depth_ = 0;
  current_ = 0;
  channel_ = 1;
  // With no remembered code, the first control code after a reset acts even if it equals the last
  // one before it.
  lastCode_ = 0;
}

}  // namespace multiview
