/*
 * Decodes DTVCC packets into up to eight windows of character cells and reports the windows that
 * changed. processPacket cuts a packet into service blocks, decodeBlock walks the codes of one
 * block, and executeCode passes each code to the handler of its group. Handlers return a mask, bit
 * n for window n, and flush708Rows turns it into a report. Characters return no mask: their text
 * goes out with the next code that names their window. Windows and the current window persist
 * between packets, and current_ must be -1 or name an existing window, because handlers
 * dereference it unchecked.
 */
#include "multiviewer/tilecaster/captions/Cea708.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"

namespace multiview {
namespace {

// Prefix byte: the byte after it selects a code from the extended groups C2, C3, G2 and G3.
constexpr uint8_t kExt1 = 0x10;
// Blocks of other services are measured, so that the next header is found, but not decoded.
constexpr int kPrimaryService = 1;

// Indexed by the code minus 0x80, so unassigned codes need their placeholders to keep SWA at 0x97.
const char* const kC1Names[32] = {"CW0", "CW1", "CW2", "CW3", "CW4", "CW5", "CW6", "CW7", "CLW", "DSW", "HDW",
                                  "TGW", "DLW", "DLY", "DLC", "RST", "SPA", "SPC", "SPL", "???", "???", "???",
                                  "???", "SWA", "DF0", "DF1", "DF2", "DF3", "DF4", "DF5", "DF6", "DF7"};

const char* c0Name(uint8_t code) {
  switch (code) {
    case 0x00: return "NUL";
    case 0x03: return "ETX";
    case 0x08: return "BS";
    case 0x0C: return "FF";
    case 0x0D: return "CR";
    case 0x0E: return "HCR";
    case 0x10: return "EXT1";
    case 0x18: return "P16";
  }
  return "???";
}

// A name from a table, "???" for a value the table does not have (border
// types and display effects have fewer names than their bits can say).
template <size_t N>
const char* named(const char* const (&names)[N], unsigned value) {
  return value < N ? names[value] : "???";
}

const char* const kEdgeTypes[] = {"NONE", "RAISED", "DEPRESSED", "UNIFORM", "LEFT_DROP_SHADOW", "RIGHT_DROP_SHADOW",
                                  "ILLEGAL_VAL0", "ILLEGAL_VAL1"};
const char* const kDisplayEffects[] = {"SNAP", "FADE", "WIPE"};
const char* const kOpacities[] = {"SOLID", "FLASH", "TRANSLUCENT", "TRANSPARENT"};
const char* const kJustifications[] = {"LEFT", "RIGHT", "CENTER", "FULL"};
const char* const kDirections[] = {"LEFT_TO_RIGHT", "RIGHT_TO_LEFT", "TOP_TO_BOTTOM", "BOTTOM_TO_TOP"};
const char* const kBorderTypes[] = {"NONE", "RAISED", "DEPRESSED", "UNIFORM", "SHADOW_LEFT", "SHADOW_RIGHT"};

// Two bits each for red, green and blue, printed as three digits from 0 to 3: 0x30 gives "300".
std::string colorText(uint8_t c) { return fmt::format("{}{}{}", (c >> 4) & 3, (c >> 2) & 3, c & 3); }

const char* g2Text(uint8_t code) {
  switch (code) {
    case 0x20:
    case 0x21: return " ";
    case 0x25: return "\u2026";
    case 0x2A: return "\u0160";
    case 0x2C: return "\u0152";
    case 0x30: return "\u2588";
    case 0x31:
    case 0x32: return "'";
    case 0x33: return "\u201C";
    case 0x34: return "\u201D";
    case 0x35: return "\u2022";
    case 0x39: return "\u2122";
    case 0x3A: return "\u0161";
    case 0x3C: return "\u0153";
    case 0x3D: return "\u2120";
    case 0x3F: return "\u0178";
    case 0x76: return "\u215B";
    case 0x77: return "\u215C";
    case 0x78: return "\u215D";
    case 0x79: return "\u215E";
    case 0x7A: return "\u2502";
    case 0x7B: return "\u2510";
    case 0x7C: return "\u2514";
    case 0x7D: return "\u2500";
    case 0x7E: return "\u2518";
    case 0x7F: return "\u250C";
  }
  // A character without an entry still takes a cell when written, but adds nothing to the row's
  // text.
  return "";
}

// A few signs become full-width forms, and the no-break space and soft hyphen become plain ones.
// The rest are encoded as two UTF-8 bytes: 0xE9 gives 0xC3 0xA9, "é".
std::string g1Text(uint8_t code) {
  switch (code) {
    case 0xA0: return " ";
    case 0xAD: return "-";
    case 0xA2: return "\uFFE0";
    case 0xA3: return "\uFFE1";
    case 0xA5: return "\uFFE5";
    case 0xAC: return "\uFFE2";
    case 0xAF: return "\uFFE3";
  }
  if (code < 0xA0) return "";
  // ISO 8859-1 is the first 256 code points.
  return {char(0xC0 | code >> 6), char(0x80 | (code & 0x3F))};
}

void emptyRow(Cea708Row& row) {
  // Blank the cells too: a pen placed further right must not bring back
  // text that was erased.
  std::fill(row.cells.begin(), row.cells.end(), Cea708Cell());
  row.length = 0;
}

// Erases the text and sends the pen home; the definition, the size of the rows and the pen's style
// stay.
void emptyWindow(Cea708Window& w) {
  for (Cea708Row& row : w.rows) emptyRow(row);
  w.penRow = 0;
  w.penColumn = 0;
}

// Fits the cells to the definition, whose counts are coded one less than the size: a row count of
// 14 and a column count of 31 make 15 rows of 32 cells. Cells that still fit keep their text, so
// defining a window again does not erase it. The pen is not moved and may end up outside, which
// writeCharacter checks for.
void shapeRows(Cea708Window& w) {
  const size_t cells = size_t(w.definition.columnCount) + 1;
  w.rows.resize(size_t(w.definition.rowCount) + 1);
  for (Cea708Row& row : w.rows) {
    row.cells.resize(cells);
    row.length = std::min(row.length, cells);
  }
}

std::string maskMap(uint8_t mask) {
  std::string map;
  // Window 7 comes first, so the text reads like the binary number: 0x05 gives "00000101".
  for (int bit = 7; bit >= 0; --bit) map += (mask >> bit) & 1 ? '1' : '0';
  return map;
}

}  // namespace

const char* cea708GroupName(Cea708Group group) {
  static const char* const kNames[8] = {"C0", "C2", "G0", "G2", "C1", "C3", "G1", "G3"};
  return kNames[unsigned(group) & 7];
}

// Gives a code's group and its full length, counting the prefix and the arguments. Codes that are
// not acted on need a right length too, or the walk would read their arguments as codes. At least
// one byte must be available.
Cea708CodeClass classifyCea708Code(const uint8_t* bytes, size_t available) {
  const uint8_t b = bytes[0];
  if (b == kExt1) {
    // A prefix at the very end claims two bytes, more than there are, which makes decodeBlock
    // stop.
    if (available < 2) return {Cea708Group::C2, 2};
    const uint8_t e = bytes[1];
    if (e < 0x08) return {Cea708Group::C2, 2};
    if (e < 0x10) return {Cea708Group::C2, 3};
    if (e < 0x18) return {Cea708Group::C2, 4};
    if (e < 0x20) return {Cea708Group::C2, 5};
    if (e < 0x80) return {Cea708Group::G2, 2};
    if (e < 0x88) return {Cea708Group::C3, 6};
    if (e < 0xA0) return {Cea708Group::C3, 7};
    return {Cea708Group::G3, 2};
  }
  if (b < 0x10) return {Cea708Group::C0, 1};
  if (b < 0x18) return {Cea708Group::C0, 2};
  if (b < 0x20) return {Cea708Group::C0, 3};
  if (b < 0x80) return {Cea708Group::G0, 1};
  if (b >= 0xA0) return {Cea708Group::G1, 1};
  // DF0 to DF7: the code and six argument bytes, the longest of the one-byte codes.
  if (b >= 0x98) return {Cea708Group::C1, 7};
  switch (b) {
    case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: return {Cea708Group::C1, 2};
    case 0x90: case 0x92: return {Cea708Group::C1, 3};
    case 0x91: return {Cea708Group::C1, 4};
    case 0x97: return {Cea708Group::C1, 5};
  }
  // What remains has no arguments: CW0 to CW7, DLC, RST and the unassigned codes.
  return {Cea708Group::C1, 1};
}

std::string cea708CharText(Cea708Group set, uint8_t code) {
  switch (set) {
    case Cea708Group::G0:
      // The one place where G0 differs from ASCII: 0x7F is a music note.
      if (code == 0x7F) return "\u266A";
      if (code >= 0x20 && code < 0x7F) return std::string(1, char(code));
      return "";
    case Cea708Group::G1: return g1Text(code);
    case Cea708Group::G2: return g2Text(code);
    default: return "";
  }
}

std::string Cea708Window::rowText(size_t row) const {
  std::string text;
  if (row >= rows.size()) return text;
  const Cea708Row& r = rows[row];
  for (size_t i = 0; i < r.length && i < r.cells.size(); ++i) {
    const Cea708Cell& c = r.cells[i];
    // Code 0 is a cell never written or since erased; it becomes a space so that text after a pen
    // jump keeps its column.
    text += c.code == 0 ? " " : cea708CharText(c.set, c.code);
  }
  return text;
}

const Cea708Window* Cea708WindowDecoder::window(int id) const {
  // The cast turns a negative id into a huge number, so one comparison rejects both ends.
  if (unsigned(id) >= windows_.size() || !windows_[size_t(id)]) return nullptr;
  return &*windows_[size_t(id)];
}

void Cea708WindowDecoder::reset() {
  for (auto& w : windows_) w.reset();
  // The windows are gone, so no current window may remain.
  current_ = -1;
}

// Narrows a mask to the windows that exist, so the callers can dereference each one whose bit is
// left: 0x07 with only windows 0 and 2 defined gives 0x05.
uint8_t Cea708WindowDecoder::existing(uint8_t mask) const {
  uint8_t out = 0;
  for (size_t i = 0; i < windows_.size(); ++i)
    if ((mask >> i) & 1 && windows_[i]) out |= uint8_t(1u << i);
  return out;
}

void Cea708WindowDecoder::processPacket(const DtvccPacket& packet) {
  const std::vector<uint8_t>& d = packet.data;
  if (d.empty()) return;
  const bool logging = consumer_.logs(kLogCea708);
  // An incomplete packet is dropped whole rather than decoded up to the gap.
  if (d.size() < packet.expectedLength) {
    if (logging)
      consumer_.log(kLogCea708,
                    fmt::format("Packet size mismatch: expected size:{}, recvd bytes:{}", packet.expectedLength, d.size()));
    return;
  }

  struct Block {
    size_t at, size;
    int service;
  };
  // All headers are read before any block is decoded, so a packet that throws below has changed no
  // window.
  std::vector<Block> blocks;
  size_t at = 0;
  // A zero header byte is the null block that ends the list.
  while (at < d.size() && d[at] != 0) {
    // Three bits of service and five of size: 0x25 is service 1 with 5 bytes.
    int service = d[at] >> 5;
    const size_t size = d[at] & 0x1F;
    size_t header = 1;
    // Service 7 means that the real number is in the low six bits of the next byte.
    if (service == 7) {
      if (at + 1 >= d.size()) break;
      service = d[at + 1] & 0x3F;
      if (service <= 6) throw std::runtime_error("Extended blocks with service number < 7 are illegal");
      header = 2;
    }
    const size_t start = at + header;
    // Only the header is skipped here, and the next byte is read as a header. The subtraction
    // cannot wrap, because start is at most d.size().
    if (service == 0 || size == 0 || size > d.size() - start) {
      at = start;
      continue;
    }
    blocks.push_back({start, size, service});
    at = start + size;
  }

  if (logging) consumer_.log(kLogCea708, fmt::format("Process packet, num serviceBlocks: {}", blocks.size()));
  for (const Block& b : blocks)
    if (b.service == kPrimaryService) decodeBlock(d.data() + b.at, b.size, logging);
}

void Cea708WindowDecoder::decodeBlock(const uint8_t* data, size_t size, bool logging) {
  std::string text;
  for (size_t at = 0; at < size;) {
    const size_t length = classifyCea708Code(data + at, size - at).length;
    // The code's arguments run past the block, so the walk ends; codes before it have already
    // acted and been reported.
    if (length > size - at) return;
    text.clear();
    const uint8_t mask = executeCode(data + at, length, logging ? &text : nullptr);
    if (logging) consumer_.log(kLogCea708, text);
    // Reported after each code, not once per block, so listeners see the intermediate states in
    // order.
    if (mask) flush708Rows(mask);
    at += length;
  }
}

uint8_t Cea708WindowDecoder::executeCode(const uint8_t* code, size_t length, std::string* text) {
  if (length == 0) return 0;
  const Cea708CodeClass c = classifyCea708Code(code, length);
  // Keeps the handlers' reads of argument bytes inside the given length.
  if (c.length > length) return 0;
  if (text) *text += fmt::format("{}:", cea708GroupName(c.group));
  switch (c.group) {
    case Cea708Group::G0:
    case Cea708Group::G1: writeCharacter(c.group, code[0], text); return 0;
    case Cea708Group::G2:
    // code[0] is the prefix here; the character is the second byte.
    case Cea708Group::G3: writeCharacter(c.group, code[1], text); return 0;
    case Cea708Group::C0: return executeC0(code[0], text);
    case Cea708Group::C2:
      if (text) *text += fmt::format("{:02x} size:{}", code[1], c.length);
      return 0;
    case Cea708Group::C3: return 0;
    case Cea708Group::C1: return executeC1(code, text);
  }
  return 0;
}

// Stores a character at the pen with the style current at that moment, so later pen changes affect
// only later text. Without a current window it is logged and dropped.
void Cea708WindowDecoder::writeCharacter(Cea708Group set, uint8_t code, std::string* text) {
  if (text) *text += fmt::format("'{}'", cea708CharText(set, code));
  if (current_ < 0) return;
  Cea708Window& w = *windows_[size_t(current_)];
  const char* error = nullptr;
  if (w.penRow >= w.rows.size())
    error = "row";
  else if (w.penColumn >= w.rows[w.penRow].cells.size())
    error = "column";
  if (error) {
    if (text) *text += fmt::format(" {} position error", error);
    return;
  }
  Cea708Row& row = w.rows[w.penRow];
  row.cells[w.penColumn] = Cea708Cell{set, code, w.pen, w.penColor};
  // The row's length follows the pen: writing at column 2 makes the length 3, even if the row was
  // longer.
  row.length = ++w.penColumn;
}

// Acts on the current window and returns its bit even for codes without a case. ETX relies on
// this: it changes nothing, but the text written before it is reported.
uint8_t Cea708WindowDecoder::executeC0(uint8_t code, std::string* text) {
  if (current_ < 0) return 0;
  if (text) *text += c0Name(code);
  Cea708Window& w = *windows_[size_t(current_)];
  switch (code) {
    case 0x08:  // BS
      // Moves the pen only; the character stays until another is written over it.
      if (w.penColumn > 0) --w.penColumn;
      break;
    case 0x0C:  // FF
      emptyWindow(w);
      break;
    case 0x0D:  // CR: no scrolling; the last row keeps the pen
      if (w.penRow + 1 < w.rows.size()) {
        ++w.penRow;
        w.penColumn = 0;
        emptyRow(w.rows[w.penRow]);
      }
      break;
    case 0x0E:  // HCR
      if (w.penRow < w.rows.size()) emptyRow(w.rows[w.penRow]);
      w.penColumn = 0;
      break;
  }
  return uint8_t(1u << current_);
}

// Runs a window or pen command and returns the windows to report. executeCode has already checked
// that all the argument bytes are there.
uint8_t Cea708WindowDecoder::executeC1(const uint8_t* code, std::string* text) {
  const uint8_t op = code[0];
  if (text) *text += kC1Names[op - 0x80];
  Cea708Window* current = current_ >= 0 ? &*windows_[size_t(current_)] : nullptr;
  const uint8_t currentBit = current ? uint8_t(1u << current_) : 0;

  if (op <= 0x87) {  // CW0-CW7
    const int id = op & 7;
    if (text) *text += fmt::format(" window:{{{}}}", id);
    // Selecting an undefined window leaves the current one in place, so current_ keeps naming a
    // window that exists.
    if (!windows_[size_t(id)]) return 0;
    current_ = id;
    return uint8_t(1u << id);
  }
  if (op >= 0x98) {
    defineWindow(code, text);
    // Reported even when defined as hidden; flush708Rows then sends a Clear.
    return uint8_t(1u << (op & 7));
  }
  switch (op) {
    case 0x88: {  // CLW
      if (text) *text += fmt::format(" map:[{}] bitmap:{:2x}", maskMap(code[1]), code[1]);
      const uint8_t mask = existing(code[1]);
      for (size_t i = 0; i < windows_.size(); ++i)
        if ((mask >> i) & 1) emptyWindow(*windows_[i]);
      return mask;
    }
    case 0x89:    // DSW
    case 0x8A: {  // HDW
      const bool show = op == 0x89;
      const uint8_t mask = existing(code[1]);
      uint8_t changed = 0;
      for (size_t i = 0; i < windows_.size(); ++i) {
        // Only windows whose visibility changes are reported: showing 0x03 when window 0 is
        // already visible returns 0x02.
        if (!((mask >> i) & 1) || windows_[i]->definition.visible == show) continue;
        windows_[i]->definition.visible = show;
        changed |= uint8_t(1u << i);
      }
      return changed;
    }
    case 0x8B: {  // TGW
      const uint8_t mask = existing(code[1]);
      for (size_t i = 0; i < windows_.size(); ++i)
        if ((mask >> i) & 1) windows_[i]->definition.visible = !windows_[i]->definition.visible;
      return mask;
    }
    case 0x8C: {  // DLW
      const uint8_t mask = existing(code[1]);
      for (size_t i = 0; i < windows_.size(); ++i)
        if ((mask >> i) & 1) windows_[i].reset();
      // The current window may be among those deleted, and current_ must not point at an empty
      // slot.
      if (current_ >= 0 && (mask >> current_) & 1) current_ = -1;
      // The bits of the deleted windows are still returned, so that flush708Rows reports each as
      // Clear.
      return mask;
    }
    case 0x8F:  // RST
      reset();
      // All eight bits, so every window is reported as Clear.
      return 0xFF;
    case 0x90: {  // SPA
      Cea708PenAttributes p;
      p.penSize = code[1] & 3;
      p.offset = (code[1] >> 2) & 3;
      p.textTag = code[1] >> 4;
      p.fontStyle = code[2] & 7;
      p.edgeType = (code[2] >> 3) & 7;
      p.underline = code[2] & 0x40;
      p.italics = code[2] & 0x80;
      if (text)
        *text += fmt::format(" penAttributes:{{s:{} fs:{} tt:{} o:{} i:{} u:{} et:{}}}", p.penSize, p.fontStyle,
                             p.textTag, p.offset, p.italics, p.underline, named(kEdgeTypes, p.edgeType));
      // Affects characters written from now on, so there is nothing to report.
      if (current) current->pen = p;
      return 0;
    }
    case 0x91: {  // SPC
      Cea708PenColor p;
      p.foreground = code[1] & 0x3F;
      p.foregroundOpacity = code[1] >> 6;
      p.background = code[2] & 0x3F;
      p.backgroundOpacity = code[2] >> 6;
      p.edge = code[3] & 0x3F;
      if (text)
        *text += fmt::format(" penColor:{{f:{} fo:{} b:{} bo:{} e:{}}}", colorText(p.foreground),
                             named(kOpacities, p.foregroundOpacity), colorText(p.background),
                             named(kOpacities, p.backgroundOpacity), colorText(p.edge));
      if (current) current->penColor = p;
      return 0;
    }
    case 0x92: {  // SPL
      const size_t row = code[1] & 0x0F;
      const size_t column = code[2] & 0x3F;
      if (text) *text += fmt::format(" pos:{{r:{},c:{}}}", row, column);
      if (!current) return 0;
      // Compared before the pen moves. Leaving a row reports the window, and with it the text just
      // finished; a move within the row does not.
      const uint8_t mask = row != current->penRow ? currentBit : 0;
      if (row < current->rows.size() && column < current->rows[row].cells.size()) {
        current->penRow = row;
        current->penColumn = column;
      }
      return mask;
    }
    case 0x97: {  // SWA
      Cea708WindowAttributes a;
      a.fillColor = code[1] & 0x3F;
      a.fillOpacity = code[1] >> 6;
      a.borderColor = code[2] & 0x3F;
      // The type is split over two bytes: its low two bits are the top of byte 2 and its third bit
      // is the top of byte 3. 0x40 and 0x80 give 1 + 4 = 5, SHADOW_RIGHT.
      a.borderType = uint8_t(code[2] >> 6 | (code[3] >> 7) << 2);
      a.wordWrap = code[3] & 0x40;
      a.printDirection = (code[3] >> 4) & 3;
      a.scrollDirection = (code[3] >> 2) & 3;
      a.justification = code[3] & 3;
      a.effectSpeed = code[4] >> 4;
      a.effectDirection = (code[4] >> 2) & 3;
      a.displayEffect = code[4] & 3;
      if (text)
        *text += fmt::format(" windowAttributes:{{fc:{} fo:{} bc:{} bt:{} j:{} sd:{} pd:{} ww:{} de:{} ed:{} es:{}}}",
                             colorText(a.fillColor), named(kOpacities, a.fillOpacity), colorText(a.borderColor),
                             named(kBorderTypes, a.borderType), named(kJustifications, a.justification),
                             named(kDirections, a.scrollDirection), named(kDirections, a.printDirection),
                             a.wordWrap, named(kDisplayEffects, a.displayEffect),
                             named(kDirections, a.effectDirection), a.effectSpeed);
      if (current) current->attributes = a;
      return currentBit;
    }
  }
  // DLY, DLC and the codes the standard leaves unassigned.
  if (text) *text += "**NOT HANDLED**";
  return 0;
}

// Creates or redefines a window and makes it current.
void Cea708WindowDecoder::defineWindow(const uint8_t* code, std::string* text) {
  Cea708WindowDefinition d;
  d.id = code[0] & 7;
  d.visible = code[1] & 0x20;
  d.rowLock = code[1] & 0x10;
  d.columnLock = code[1] & 0x08;
  d.priority = code[1] & 7;
  d.relativePositioning = code[2] & 0x80;
  d.anchorVertical = code[2] & 0x7F;
  d.anchorHorizontal = code[3];
  d.anchorPoint = code[4] >> 4;
  d.rowCount = code[4] & 0x0F;
  d.columnCount = code[5] & 0x3F;
  d.windowStyle = (code[6] >> 3) & 7;
  d.penStyle = code[6] & 7;
  if (text)
    *text += fmt::format(" defs:{{id:{} p:{} ap:{} rp:{} av:{} ah:{} rc:{} cc:{} rl:{} cl:{} v:{} ws:{} ps:{}}}", d.id,
                         d.priority, d.anchorPoint, d.relativePositioning, d.anchorVertical, d.anchorHorizontal,
                         d.rowCount, d.columnCount, d.rowLock, d.columnLock, d.visible, d.windowStyle, d.penStyle);
  std::optional<Cea708Window>& slot = windows_[d.id];
  // An existing window keeps its text and pen; only an empty slot starts afresh.
  if (!slot) slot.emplace();
  // Must come before shapeRows, which takes the new size from the definition.
  slot->definition = d;
  shapeRows(*slot);
  current_ = d.id;
}

// Sends one report covering all windows in the mask, in order of id. A window that is hidden or no
// longer exists is sent as Clear; a hidden one keeps its cells, so its text returns when it is
// shown.
void Cea708WindowDecoder::flush708Rows(uint8_t mask) {
  if (!consumer_.hasListeners(CaptionList::Cea708)) return;
  std::vector<CaptionWindow> report;
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (!((mask >> i) & 1)) continue;
    CaptionWindow out;
    out.id = int32_t(i);
    const std::optional<Cea708Window>& w = windows_[i];
    if (w && w->definition.visible) {
      out.event = WindowChangeEvent::UpdateAll;
      // Every row goes in, empty ones too, so the listener gets the window's full height and each
      // row's number is its position.
      for (size_t r = 0; r < w->rows.size(); ++r) out.rows.push_back({int32_t(r), 0, w->rowText(r)});
    } else {
      out.event = WindowChangeEvent::Clear;
    }
    report.push_back(std::move(out));
  }
  if (!report.empty()) consumer_.report(CaptionList::Cea708, report, "flush708Rows");
}

std::unique_ptr<Cea708Decoder> makeCea708Decoder(CaptionConsumer& consumer) {
  return std::make_unique<Cea708WindowDecoder>(consumer);
}

}  // namespace multiview
