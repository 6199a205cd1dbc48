/*
 * Rebuilds one head's picture from its register and DDR words and saves or inspects the result.
 * decodeHead finds the head's register blocks, then paints the layers in order into the same rgb
 * buffer: PiP tiles with the background around them, graphics, labels. Each plane's map is a run
 * list that decodeRuns expands to one index per pixel; the drawing passes then look colours up by
 * index and blend them over what is already there, so the order of the passes matters.
 */
#include "sim/headshot/HeadDecoder.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zorvix::sim::headshot {

namespace {

// Added to a block number for the odd head of a device: its PiP block is 94 where the even head
// has 83.
constexpr int kOddStep = 11;
// Must be tested before an entry is split: as a run it would read as one pixel of index 1012.
constexpr uint32_t kEndMarker = 0x7F4;
// A run of this index is followed by two further entries that describe the meter.
constexpr uint16_t kMeterIndex = 992;
constexpr uint32_t kGrey = 0x606060;
constexpr uint32_t kWhite = 0xFFFFFF;

// Three 20-bit entries in every two words, read on demand from the DDR.
class EntryStream {
 public:
  EntryStream(const HeadSource& s, int lane, int device, uint32_t address)
      : source_(s), lane_(lane), device_(device), next_(address) {}
  // Entries are kept in reverse, so taking the next one is a cheap pop from the back.
  uint32_t next() {
    if (have_.empty()) refill();
    const uint32_t e = have_.back();
    have_.pop_back();
    return e;
  }

 private:
  // 2048 words hold 1024 pairs, or 3072 entries. The block size must stay even, since the middle
  // entry of a pair takes its low ten bits from the first word and its high ten from the second;
  // the top two bits of each word are unused.
  void refill() {
    const std::vector<uint32_t> w = source_.ddr(lane_, device_, next_, 2048);
    next_ += 2048;
    std::vector<uint32_t> entries;
    for (size_t i = 0; i + 1 < w.size(); i += 2) {
      entries.push_back(w[i] & 0xFFFFF);
      entries.push_back((w[i] >> 20 & 0x3FF) | (w[i + 1] & 0x3FF) << 10);
      entries.push_back(w[i + 1] >> 10 & 0xFFFFF);
    }
    have_.assign(entries.rbegin(), entries.rend());
  }
  const HeadSource& source_;
  int lane_, device_;
  uint32_t next_;
  std::vector<uint32_t> have_;
};

// What a meter pixel needs to choose its colour: the audio level's channel, the level from which
// the pixel is lit, and the palette entries for lit (hi) and unlit (lo).
struct MeterPixel {
  int channel, level, hi, lo;
};

// A run stream into one index per pixel; meter runs also into `meters`.
void decodeRuns(EntryStream stream, size_t pixels, std::vector<uint16_t>* out,
                std::map<size_t, MeterPixel>* meters = nullptr) {
  // Pixels that the list does not reach before it ends keep kNothing.
  out->assign(pixels, kNothing);
  size_t at = 0;
  while (at < pixels) {
    const uint32_t e = stream.next();
    // Unwritten DDR reads as 0, so a list without an end marker stops here as well.
    if (e == kEndMarker || e == 0) break;
    const uint16_t index = e & 0x3FF;
    // The index is in bits 0-9 and the run length in bits 10-19: 0x287E is ten pixels of index
    // 126. The run is cut at the last pixel so the fill stays inside the map.
    const size_t run = std::min<size_t>(e >> 10 & 0x3FF, pixels - at);
    if (index == kMeterIndex) {
      // Both entries are consumed even without a meters map, or they would be taken for runs. A
      // first entry of 0x0805 gives channel 2 * 256 + 5 = 517.
      const uint32_t w1 = stream.next(), w2 = stream.next();
      const MeterPixel m{static_cast<int>((w1 >> 10 & 7) << 8 | (w1 & 0xFF)), static_cast<int>(w2 >> 10 & 0xFF),
                         static_cast<int>(w2 >> 5 & 0x1F), static_cast<int>(w2 & 0x1F)};
      if (meters)
        for (size_t k = 0; k < run; ++k) (*meters)[at + k] = m;
    }
    std::fill_n(out->begin() + static_cast<ptrdiff_t>(at), run, index);
    at += run;
  }
}

int clamp8(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Mixes each colour channel linearly: white over black at 0.5 gives 127.5, rounded to 0x80 per
// channel.
uint32_t blend(uint32_t under, uint32_t over, double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const double a = under >> shift & 0xFF, b = over >> shift & 0xFF;
    out |= static_cast<uint32_t>(clamp8(a + (b - a) * alpha)) << shift;
  }
  return out;
}

// Opacity from a 10-bit key in video range: 64 is clear, 502 is half, 940 and above is solid.
double keyAlpha(int key) { return std::clamp((key - 64) / 876.0, 0.0, 1.0); }

// A palette entry's colour and opacity (first pixel of the pair).
uint32_t pairColour(uint32_t w0, uint32_t w1, double* alpha) {
  *alpha = keyAlpha(static_cast<int>(w0 >> 20 & 0x3FF));
  // The first word carries key, luma and Cb from the top down; Cr is in the low ten bits of the
  // second.
  return rgbOf(static_cast<int>(w0 >> 10 & 0x3FF), static_cast<int>(w0 & 0x3FF), static_cast<int>(w1 & 0x3FF));
}

// Starts inside out, so the first add sets all four edges. The edges are inclusive, hence the + 1
// wherever a width or height is taken.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  void add(int x, int y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

// Gives each index a single box around all its pixels, even when they lie apart, so a box can also
// contain pixels of other indexes.
std::map<uint16_t, Box> boxesOf(const std::vector<uint16_t>& map, int width, uint16_t skip) {
  std::map<uint16_t, Box> boxes;
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] != skip) boxes[map[i]].add(static_cast<int>(i % width), static_cast<int>(i / width));
  return boxes;
}

// The built-in digit font: 5 x 7, one row of 5 bits per byte.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Keeps the digits within about a third of the height and half the width: one digit in 480 x 270
// gets min(12, 34) = 12, so it is 84 pixels high. Drawing and reading must share this size; the
// minimum of 1 can overflow a tiny rectangle.
int digitScale(int w, int h, int digits) { return std::max(1, std::min(h / 21, w / (6 * digits + 1) / 2)); }

void drawPips(HeadPicture* p) {
  for (const auto& [number, box] : boxesOf(p->pip, p->width, kBackground)) {
    // Pixels the run list never reached belong to no PiP and get no number.
    if (number == kNothing) continue;
    drawNumber(p, number, box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1, kWhite);
  }
}

// The background stream: v210, six pixels in four words, one continuous row
// of the pixels under index 126.
void drawBackground(const HeadSource& s, int lane, int device, uint32_t address, HeadPicture* p) {
  size_t count = 0;
  for (const uint16_t v : p->pip) count += v == kBackground;
  // Whole groups are read: 7 background pixels need 2 groups, or 8 words.
  const std::vector<uint32_t> w = s.ddr(lane, device, address, (count + 5) / 6 * 4);
  size_t at = 0;
  for (size_t i = 0; i < p->pip.size(); ++i) {
    // A covered pixel takes no sample from the stream, so `at` counts background pixels only and
    // not screen positions.
    if (p->pip[i] != kBackground) continue;
    const size_t group = at / 6 * 4, k = at % 6;
    auto f = [&](size_t word, int field) { return static_cast<int>(w[group + word] >> (10 * field) & 0x3FF); };
    // Sample order within a group. For at = 8, group is 4 and k is 2: luma comes from bits 20-29
    // of word 5, and the chroma pair 1 is shared with k = 3.
    const int ys[6] = {f(0, 1), f(1, 0), f(1, 2), f(2, 1), f(3, 0), f(3, 2)};
    const int cbs[3] = {f(0, 0), f(1, 1), f(2, 2)};
    const int crs[3] = {f(0, 2), f(2, 0), f(3, 1)};
    p->rgb[i] = rgbOf(ys[k], cbs[k / 2], crs[k / 2]);
    ++at;
  }
}

void drawGraphics(const HeadSource& s, int lane, int device, int odd, HeadPicture* p) {
  const uint32_t address = s.reg(lane, device, 90 + odd, 0);
  std::map<size_t, MeterPixel> meters;
  decodeRuns(EntryStream(s, lane, device, address), p->rgb.size(), &p->graphics, &meters);
  for (size_t i = 0; i < p->graphics.size(); ++i) {
    const uint16_t index = p->graphics[i];
    if (index == kNothing) continue;
    uint32_t w0 = 0, w1 = 0;
    if (index == kMeterIndex) {
      const auto m = meters.find(i);
      if (m == meters.end()) continue;
      // One word holds two 16-bit levels: channel 517 is the upper half of word 258. Block 92
      // takes no odd step, so both heads of a device read the same levels.
      const uint32_t word = s.reg(lane, device, 92, m->second.channel / 2);
      const uint32_t level16 = m->second.channel % 2 ? word >> 16 : word & 0xFFFF;
      // The level is scaled to 0..255 before comparing: 0x8000 becomes 127 and lights pixels of
      // level 0 to 127. The second test keeps a silent channel dark, since level 0 would otherwise
      // pass.
      const bool lit = static_cast<uint32_t>(m->second.level) <= level16 * 255 / 0xFFFF && level16 > 0;
      const int entry = lit ? m->second.hi : m->second.lo;
      // Meter entries 0..31 use the palette pairs from index 992 upwards, 2 * 992 being 1984.
      w0 = s.reg(lane, device, 91 + odd, 1984 + 2 * entry);
      w1 = s.reg(lane, device, 91 + odd, 1984 + 2 * entry + 1);
    } else {
      w0 = s.reg(lane, device, 91 + odd, 2 * index);
      w1 = s.reg(lane, device, 91 + odd, 2 * index + 1);
    }
    double alpha = 0;
    const uint32_t colour = pairColour(w0, w1, &alpha);
    p->rgb[i] = blend(p->rgb[i], colour, alpha);
  }
}

void drawLabels(const HeadSource& s, int lane, int device, int odd, HeadPicture* p) {
  const uint32_t address = s.reg(lane, device, 84 + odd, 0);
  decodeRuns(EntryStream(s, lane, device, address), p->rgb.size(), &p->label);
  for (const auto& [index, box] : boxesOf(p->label, p->width, kNothing)) {
    const int w = box.x1 - box.x0 + 1, h = box.y1 - box.y0 + 1;
    // Bitmap rows are padded to a multiple of 96 entries: a width of 200 gives 288, while 192
    // stays. As 96 divides by three, each row starts on a fresh word pair.
    const int stride = w + (96 - w % 96) % 96;
    // The label's index addresses one word in each of five blocks: bitmap address, background
    // colour, background opacity, text chroma and text opacity.
    const uint32_t display = s.reg(lane, device, 85 + odd, index);
    const uint32_t bgWord = s.reg(lane, device, 86 + odd, index);
    const double bgAlpha = std::clamp(s.reg(lane, device, 87 + odd, index) / 1023.0, 0.0, 1.0);
    const uint32_t chroma = s.reg(lane, device, 88 + odd, index);
    const double textKey = std::clamp(s.reg(lane, device, 89 + odd, index) / 1020.0, 0.0, 1.0);
    // Unlike a palette pair, this colour fits one word, with Cr in bits 20-29.
    const uint32_t background = rgbOf(static_cast<int>(bgWord >> 10 & 0x3FF), static_cast<int>(bgWord & 0x3FF),
                                      static_cast<int>(bgWord >> 20 & 0x3FF));
    const size_t entries = static_cast<size_t>(stride) * static_cast<size_t>(h);
    const std::vector<uint32_t> words = s.ddr(lane, device, display, (entries + 2) / 3 * 2);
    // The packing is the one EntryStream unpacks, but here any entry can be reached directly, as
    // the bitmap is addressed by row and column.
    auto entry = [&](size_t k) -> uint32_t {
      const size_t g = k / 3 * 2;
      switch (k % 3) {
        case 0: return words[g] & 0xFFFFF;
        case 1: return (words[g] >> 20 & 0x3FF) | (words[g + 1] & 0x3FF) << 10;
        default: return words[g + 1] >> 10 & 0xFFFFF;
      }
    };
    for (int y = box.y0; y <= box.y1; ++y)
      for (int x = box.x0; x <= box.x1; ++x) {
        const size_t i = static_cast<size_t>(y) * p->width + x;
        // The box may enclose pixels of another label or of none; these must keep their colour.
        if (p->label[i] != index) continue;
        // Bitmap positions count from the box's top left corner, and rows advance by the padded
        // stride rather than the visible width.
        const uint32_t e = entry(static_cast<size_t>(y - box.y0) * stride + (x - box.x0));
        uint32_t out = blend(p->rgb[i], background, bgAlpha);
        const uint32_t text = rgbOf(static_cast<int>(e & 0x3FF), static_cast<int>(chroma & 0x3FF),
                                    static_cast<int>(chroma >> 10 & 0x3FF));
        // Text goes over the label's background, its opacity being the pixel's key times the
        // label's own: key 502 with a label value of 510 gives 0.5 * 0.5 = 0.25.
        out = blend(out, text, keyAlpha(static_cast<int>(e >> 10 & 0x3FF)) * textKey);
        p->rgb[i] = out;
      }
  }
}

}  // namespace

// With neutral chroma (512, 512), luma 64 gives black, 502 gives 0x808080 and 940 gives white.
// Values beyond the range are clamped per channel, which also keeps negative results out of the
// shifts.
uint32_t rgbOf(int y, int cb, int cr) {
  const double Y = (y - 64) / 876.0, Cb = (cb - 512) / 896.0, Cr = (cr - 512) / 896.0;
  const double r = Y + 1.5748 * Cr, g = Y - 0.1873 * Cb - 0.4681 * Cr, b = Y + 1.8556 * Cb;
  return static_cast<uint32_t>(clamp8(r * 255) << 16 | clamp8(g * 255) << 8 | clamp8(b * 255));
}

int lumaOf(uint32_t rgb) {
  return clamp8(0.2126 * (rgb >> 16 & 0xFF) + 0.7152 * (rgb >> 8 & 0xFF) + 0.0722 * (rgb & 0xFF));
}

// The number must not be negative, since each character is used as a digit index into the font.
void drawNumber(HeadPicture* p, int number, int x, int y, int w, int h, uint32_t colour) {
  const std::string digits = std::to_string(number);
  const int n = static_cast<int>(digits.size());
  const int scale = digitScale(w, h, n);
  // Each digit takes six columns, five for the shape and one as a gap; the last needs no gap.
  const int textW = (6 * n - 1) * scale, textH = 7 * scale;
  const int left = x + (w - textW) / 2, top = y + (h - textH) / 2;
  for (int d = 0; d < n; ++d)
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        // Bit 4 of a font row is its leftmost column.
        if (!(kDigits[digits[static_cast<size_t>(d)] - '0'][row] >> (4 - col) & 1)) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int px = left + (6 * d + col) * scale + dx, py = top + row * scale + dy;
            // Clipping is to the picture, not to the rectangle.
            if (px >= 0 && py >= 0 && px < p->width && py < p->height) p->rgb[static_cast<size_t>(py) * p->width + px] = colour;
          }
      }
}

// Finds a number only with the rectangle and colour it was drawn with. Size and position depend on
// the digit count, so one, two and three digits are tried in turn; longer numbers give -1. The
// centre of each font cell is sampled and compared exactly, so a blend over the digits can hide
// them.
int readNumber(const HeadPicture& p, int x, int y, int w, int h, uint32_t colour) {
  for (int n = 1; n <= 3; ++n) {
    const int scale = digitScale(w, h, n);
    const int left = x + (w - (6 * n - 1) * scale) / 2, top = y + (h - 7 * scale) / 2;
    int value = 0;
    bool all = true;
    for (int d = 0; d < n && all; ++d) {
      int found = -1;
      for (int digit = 0; digit < 10 && found < 0; ++digit) {
        bool same = true;
        for (int row = 0; row < 7 && same; ++row)
          for (int col = 0; col < 5 && same; ++col) {
            const int px = left + (6 * d + col) * scale + scale / 2, py = top + row * scale + scale / 2;
            if (px < 0 || py < 0 || px >= p.width || py >= p.height) {
              same = false;
              break;
            }
            const bool on = p.at(px, py) == colour;
            same = on == static_cast<bool>(kDigits[digit][row] >> (4 - col) & 1);
          }
        if (same) found = digit;
      }
      if (found < 0) all = false;
      // After a failed digit this value is meaningless, but `all` is then false and it is dropped.
      value = value * 10 + found;
    }
    if (all) return value;
  }
  return -1;
}

bool decodeHead(const HeadSource& s, int head, int width, int height, HeadPicture* p, std::string* error) {
  if (head < 0 || head > 53 || width <= 0 || height <= 0) {
    *error = "no such head or raster";
    return false;
  }
  // Six heads to a lane, two to a device, lanes counted from 1: head 17 is lane 3, device 2, odd.
  const int lane = head / 6 + 1, device = head % 6 / 2, odd = head % 2 ? kOddStep : 0;
  p->width = width;
  p->height = height;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  p->rgb.assign(pixels, 0);
  p->graphics.assign(pixels, kNothing);
  p->label.assign(pixels, kNothing);
  p->output = s.reg(lane, device, 80, 0);
  if (p->output == 0) {
    *error = "the head's output is off";
    return false;
  }
  // The two heads of an FPGA share its output word; a head is in use once a
  // layout was shown on it, which leaves the fixed 2 in register 3 of its
  // PiP block. Without it the map pointers are unset and decode as noise.
  if (s.reg(lane, device, 83 + odd, 3) == 0) {
    *error = "head " + std::to_string(head) + " is not in use: no layout was ever shown on it";
    return false;
  }
  // The output word enables the layers: 0x100 PiPs and background, 0x200 labels, 0x400 graphics.
  if (p->output & 0x100) {
    decodeRuns(EntryStream(s, lane, device, s.reg(lane, device, 83 + odd, 0)), pixels, &p->pip);
    // The grey must come before the numbers, which are drawn on it. Unreached pixels turn grey
    // too.
    for (size_t i = 0; i < pixels; ++i)
      if (p->pip[i] != kBackground) p->rgb[i] = kGrey;
    drawBackground(s, lane, device, s.reg(lane, device, 83 + odd, 1), p);
    drawPips(p);
  } else {
    // Without the PiP layer the whole map counts as background and the picture stays black beneath
    // the other planes.
    p->pip.assign(pixels, kBackground);
  }
  // Graphics come first so that labels lie over them, although their enable bit is the higher one.
  if (p->output & 0x400) drawGraphics(s, lane, device, odd, p);
  if (p->output & 0x200) drawLabels(s, lane, device, odd, p);
  return true;
}

bool writePng(const HeadPicture& p, const std::string& path, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = path + ": cannot be written";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports later errors by jumping back to this setjmp, so the cleanup below serves both a
  // failed creation and a failed write.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    *error = path + ": PNG encoding failed";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(p.width) * 3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint32_t c = p.at(x, y);
      row[3 * static_cast<size_t>(x)] = static_cast<png_byte>(c >> 16);
      row[3 * static_cast<size_t>(x) + 1] = static_cast<png_byte>(c >> 8);
      row[3 * static_cast<size_t>(x) + 2] = static_cast<png_byte>(c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only on closing, so a failure here must count as a failed
  // write; the comma expression sets the error and yields false.
  return std::fclose(file) == 0 || (*error = path + ": cannot be written", false);
}

}  // namespace zorvix::sim::headshot
