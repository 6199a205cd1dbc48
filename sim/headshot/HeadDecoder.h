#pragma once
// A multiviewer head's picture as its FPGA would compose it, decoded from
// the head's registers and DDR memory alone: the PiP map (each PiP a grey
// tile with its number), the background stream under it, the graphics
// plane through its palette (borders, tally dots, meter bars lit to the
// levels of block 92) and the label plane through its object tables and
// bitmaps (labels, clock characters, caption and replay rows).
//
// Written from the word formats, apart from the head controller's code, so
// that it checks what the controller wrote rather than repeating it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zorvix::sim::headshot {

// Where the head's words come from.
class HeadSource {
 public:
  virtual ~HeadSource() = default;
  virtual uint32_t reg(int lane, int device, int block, int address) const = 0;
  // `count` DDR words from a word address (0 where nothing was written).
  virtual std::vector<uint32_t> ddr(int lane, int device, uint32_t address, size_t count) const = 0;
};

// sim/board's store file and DDR files under a path root.
class StoreSource;

constexpr uint16_t kBackground = 126;
constexpr uint16_t kNothing = 1007;

struct HeadPicture {
  int width = 0, height = 0;
  uint32_t output = 0;          // the head output control word
  std::vector<uint32_t> rgb;    // 0x00RRGGBB per pixel, row by row
  std::vector<uint16_t> pip;    // PiP display number, or 126
  std::vector<uint16_t> graphics, label;  // object indexes (1007: none; 992: a meter bar)
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
  uint16_t pipAt(int x, int y) const { return pip[static_cast<size_t>(y) * width + x]; }
  uint16_t labelAt(int x, int y) const { return label[static_cast<size_t>(y) * width + x]; }
  uint16_t graphicsAt(int x, int y) const { return graphics[static_cast<size_t>(y) * width + x]; }
};

// False with `error` when the head shows nothing decodable: its FPGA's
// output is off, or no layout was ever shown on the head.
bool decodeHead(const HeadSource& source, int head, int width, int height, HeadPicture* picture, std::string* error);

// 8-bit RGB of 10-bit Y'CbCr (BT.709, limited range).
uint32_t rgbOf(int y, int cb, int cr);
// The luma of an RGB pixel, 0..255.
int lumaOf(uint32_t rgb);

// Draws `number` in the built-in digit font, centred in the rectangle.
void drawNumber(HeadPicture* picture, int number, int x, int y, int w, int h, uint32_t colour);
// Reads the digits drawn by drawNumber back from a rectangle; -1 when none.
int readNumber(const HeadPicture& picture, int x, int y, int w, int h, uint32_t colour);

bool writePng(const HeadPicture& picture, const std::string& path, std::string* error);

}  // namespace zorvix::sim::headshot
