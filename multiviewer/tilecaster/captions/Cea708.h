#pragma once
// CEA-708 captions: DTVCC packets split into service blocks, the codes of
// the primary caption service (service 1) run against eight caption windows,
// and the windows whose text or visibility changed reported to the
// consumer's CEA-708 listeners. Window geometry, pen and window attributes
// are decoded and kept; only row text and visibility reach the display.
// Other services (a second language, an easy-reader stream) are skipped:
// they would overwrite service 1's windows with their own text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionDecoders.h"

namespace multiview {

class CaptionConsumer;

// The code groups, numbered as the caption log names them.
enum class Cea708Group : uint8_t { C0 = 0, C2 = 1, G0 = 2, G2 = 3, C1 = 4, C3 = 5, G1 = 6, G3 = 7 };

const char* cea708GroupName(Cea708Group group);

// The group of the code starting at `bytes` and its length in bytes (EXT1
// and its extended codes included). `available` bytes may be read; an EXT1
// with nothing after it is given length 2, longer than what is there.
struct Cea708CodeClass {
  Cea708Group group;
  size_t length;
};
Cea708CodeClass classifyCea708Code(const uint8_t* bytes, size_t available);

// The UTF-8 text of a character of G0 (0x20-0x7F), G1 (0xA0-0xFF), G2 or G3;
// empty for a code the set does not have.
std::string cea708CharText(Cea708Group set, uint8_t code);

// A colour is 2 bits each of red (bits 4-5), green and blue.
struct Cea708PenAttributes {
  uint8_t penSize = 0, offset = 0, textTag = 0, fontStyle = 0, edgeType = 0;
  bool underline = false, italics = false;
};

struct Cea708PenColor {
  uint8_t foreground = 0, foregroundOpacity = 0, background = 0, backgroundOpacity = 0, edge = 0;
};

struct Cea708WindowAttributes {
  uint8_t fillColor = 0, fillOpacity = 0, borderColor = 0, borderType = 0;
  bool wordWrap = false;
  uint8_t printDirection = 0, scrollDirection = 0, justification = 0;
  uint8_t effectSpeed = 0, effectDirection = 0, displayEffect = 0;
};

struct Cea708WindowDefinition {
  uint8_t id = 0, priority = 0, anchorPoint = 0;
  bool relativePositioning = false;
  uint8_t anchorVertical = 0, anchorHorizontal = 0;
  uint8_t rowCount = 0, columnCount = 0;  // one less than the rows and cells
  bool rowLock = false, columnLock = false, visible = false;
  uint8_t windowStyle = 0, penStyle = 0;
};

struct Cea708Cell {
  Cea708Group set = Cea708Group::G0;
  uint8_t code = 0;  // 0: never written, shown as a blank
  Cea708PenAttributes pen;
  Cea708PenColor color;
};

struct Cea708Row {
  std::vector<Cea708Cell> cells;
  size_t length = 0;  // cells in use, from the left
};

struct Cea708Window {
  Cea708WindowDefinition definition;
  std::vector<Cea708Row> rows;
  Cea708WindowAttributes attributes;
  Cea708PenAttributes pen;
  Cea708PenColor penColor;
  // May lie outside the rows or cells after a redefinition made the window
  // smaller; nothing is written there.
  size_t penRow = 0, penColumn = 0;

  // The row's text as a report shows it.
  std::string rowText(size_t row) const;
};

class Cea708WindowDecoder : public Cea708Decoder {
 public:
  // Reports and logs through `consumer`, which owns the decoder.
  explicit Cea708WindowDecoder(CaptionConsumer& consumer) : consumer_(consumer) {}

  // A packet shorter than announced is logged and dropped; an extended
  // service header naming a service below 7 raises std::runtime_error
  // before anything of the packet is executed.
  void processPacket(const DtvccPacket& packet) override;
  void reset() override;

  // Executes one code of `length` bytes (as classifyCea708Code gives it)
  // and returns the windows to report, bit i for window i. When `text` is
  // given, the code's description is appended to it.
  uint8_t executeCode(const uint8_t* code, size_t length, std::string* text);
  // Reports the windows of the mask: UpdateAll with every row for a visible
  // window, Clear for a hidden or missing one. Nothing without listeners.
  void flush708Rows(uint8_t mask);

  const Cea708Window* window(int id) const;
  // The window that commands and text go to, or -1.
  int currentWindow() const { return current_; }

 private:
  void decodeBlock(const uint8_t* data, size_t size, bool logging);
  uint8_t executeC0(uint8_t code, std::string* text);
  uint8_t executeC1(const uint8_t* code, std::string* text);
  void writeCharacter(Cea708Group set, uint8_t code, std::string* text);
  void defineWindow(const uint8_t* code, std::string* text);
  uint8_t existing(uint8_t mask) const;

  CaptionConsumer& consumer_;
  std::array<std::optional<Cea708Window>, 8> windows_;
  int current_ = -1;
};

// The CEA-708 decoder a consumer's CaptionDecoderFactory installs.
std::unique_ptr<Cea708Decoder> makeCea708Decoder(CaptionConsumer& consumer);

}  // namespace multiview
