/*
 * Converts pixels between 8-bit ARGB, ten-bit pair words with a key per pixel, packed v210 rows
 * and planar 16-bit samples. All arithmetic is fixed-point on integers. Chroma is shared by two
 * neighbouring pixels in the pair, v210 and planar forms, so odd widths need a filler pixel, and
 * every converter has to agree on it. v210 reaches ARGB by way of the planar form, which a text
 * dump can also save and load. The conversion to YCbCr has one fixed matrix; the one back follows
 * a process-wide switch.
 */
#include "multiviewer/tilecaster/render/PixelFormat.h"

#include <algorithm>
#include <cstring>

namespace mvrender {

namespace {

// Read only by ycbcr_to_rgb: true selects the BT.709 matrix, false the BT.601 one. argb_to_ycbcr
// uses BT.709 whatever is set here.
bool gBt709 = true;

int clamp8(int v) { return std::clamp(v, 0, 255); }

// Adds back the offset that planar luma is stored without, and holds the result within 4 to 1020:
// 956 gives 1020 and -60 gives 4. chromaTo10 does the same around 512.
int lumaTo10(int sample) {
  if (sample > 956) return 1020;
  if (sample < -60) return 4;
  return sample + 64;
}
int chromaTo10(int sample) {
  if (sample > 508) return 1020;
  if (sample < -508) return 4;
  return sample + 512;
}

// One v210 sample set of a row: per pixel its luma, per pixel pair the
// averaged chroma; a missing second pixel is black with the first's chroma.
struct PairSamples {
  int y0, y1, cb, cr;
};
PairSamples pairSamples(const uint32_t* row, int width, int x) {
  const YCbCr a = argb_to_ycbcr(row[x]);
  if (x + 1 >= width) return {a.y, 64, a.cb, a.cr};
  const YCbCr b = argb_to_ycbcr(row[x + 1]);
  return {a.y, b.y, (a.cb + b.cb) / 2, (a.cr + b.cr) / 2};
}

uint32_t toArgb(const Argb& c) {
  return static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 |
         static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b);
}

}  // namespace

void set_inverse_bt709(bool on) { gBt709 = on; }

Argb argb_split(uint32_t c) {
  return {static_cast<int>(c >> 24), static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF),
          static_cast<int>(c & 0xFF)};
}

// The factors are scaled by 65536, and 32768 rounds to nearest. Black gives 64, 512, 512 and white
// 940, 512, 512. Alpha is ignored.
YCbCr argb_to_ycbcr(uint32_t colour) {
  const Argb c = argb_split(colour);
  return {((47864 * c.r + 161017 * c.g + 16255 * c.b + 32768) >> 16) + 64,
          ((-26383 * c.r - 88754 * c.g + 115138 * c.b + 32768) >> 16) + 512,
          ((115138 * c.r - 104580 * c.g - 10557 * c.b + 32768) >> 16) + 512};
}

// Maps alpha to the same range as luma: 0 gives 64, 128 gives 504 and 255 gives 940.
int alpha_to_key(int alpha) { return (alpha & 0xFF) * 880 / 256 + 64; }

int key_to_alpha(int key) {
  key &= 0x3FF;
  if (key > 939) return 255;
  // Adding half the divisor makes up for the truncation in alpha_to_key: key 504 gives 113080 /
  // 880 = 128 again.
  if (key > 64) return ((key - 64) * 256 + 440) / 880;
  return 0;
}

// Each part is cut to ten bits so that it cannot spill into its neighbour, which means a larger
// value wraps: 1024 is stored as 0. The top two bits stay 0.
uint32_t pack3(int a, int b, int c) {
  return static_cast<uint32_t>(a & 0x3FF) | static_cast<uint32_t>(b & 0x3FF) << 10 |
         static_cast<uint32_t>(c & 0x3FF) << 20;
}

void unpack3(uint32_t w, int* a, int* b, int* c) {
  *a = static_cast<int>(w & 0x3FF);
  *b = static_cast<int>(w >> 10 & 0x3FF);
  *c = static_cast<int>(w >> 20 & 0x3FF);
}

// The first word holds Cb, the first luma and its key, the second Cr, the second luma and its key.
// Chroma is averaged over the two pixels, while luma and key stay separate.
void pair_to_words(uint32_t p0, uint32_t p1, uint32_t out[2]) {
  const YCbCr a = argb_to_ycbcr(p0), b = argb_to_ycbcr(p1);
  out[0] = pack3((a.cb + b.cb) / 2, a.y, alpha_to_key(static_cast<int>(p0 >> 24)));
  out[1] = pack3((a.cr + b.cr) / 2, b.y, alpha_to_key(static_cast<int>(p1 >> 24)));
}

void single_to_words(uint32_t p, uint32_t out[2]) {
  const YCbCr a = argb_to_ycbcr(p);
  out[0] = pack3(a.cb, a.y, alpha_to_key(static_cast<int>(p >> 24)));
  // The filler pixel has black luma and key 0, which key_to_alpha reads as fully transparent.
  out[1] = pack3(a.cr, 64, 0);
}

std::vector<uint32_t> argb_to_pairs(const uint32_t* pixels, int width, int rows) {
  std::vector<uint32_t> out;
  if (width <= 0 || rows <= 0) return out;
  // Two words per pair with odd widths rounded up, so a row of 5 pixels takes 6 words.
  out.reserve(static_cast<size_t>((width + 1) / 2) * 2 * static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    const uint32_t* row = pixels + static_cast<size_t>(r) * width;
    for (int x = 0; x < width; x += 2) {
      uint32_t w[2];
      if (x + 1 < width)
        pair_to_words(row[x], row[x + 1], w);
      else
        single_to_words(row[x], w);
      out.push_back(w[0]);
      out.push_back(w[1]);
    }
  }
  return out;
}

// Expects rows laid out as argb_to_pairs writes them, with the filler pixel included; the filler
// is read with its pair but not returned. As two pixels take two words, x serves as both the pixel
// and the word position.
std::vector<uint32_t> pairs_to_argb(const uint32_t* words, int width, int rows) {
  std::vector<uint32_t> out;
  if (width <= 0 || rows <= 0) return out;
  const int pairWords = (width + 1) / 2 * 2;
  for (int r = 0; r < rows; ++r) {
    const uint32_t* row = words + static_cast<size_t>(r) * pairWords;
    for (int x = 0; x < width; x += 2) {
      int cb, y0, k0, cr, y1, k1;
      unpack3(row[x], &cb, &y0, &k0);
      unpack3(row[x + 1], &cr, &y1, &k1);
      Argb c = ycbcr_to_rgb(y0, cb, cr);
      c.a = key_to_alpha(k0);
      out.push_back(toArgb(c));
      if (x + 1 < width) {
        c = ycbcr_to_rgb(y1, cb, cr);
        c.a = key_to_alpha(k1);
        out.push_back(toArgb(c));
      }
    }
  }
  return out;
}

// Six pixels fill four words, and a shorter rest takes as many words as its pairs touch: width 8
// needs 4 + 2 = 6. Rows follow each other directly, without the 128-byte line alignment often used
// with v210.
int v210_row_words(int width) {
  if (width <= 0) return 0;
  const int rest = width % 6;
  static const int kTail[6] = {0, 2, 2, 3, 3, 4};
  return width / 6 * 4 + kTail[rest];
}

std::vector<uint32_t> argb_to_v210(const uint32_t* pixels, int width, int rows) {
  std::vector<uint32_t> out;
  if (width <= 0 || rows <= 0) return out;
  out.reserve(static_cast<size_t>(v210_row_words(width)) * static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    const uint32_t* row = pixels + static_cast<size_t>(r) * width;
    for (int x = 0; x < width; x += 6) {
      const int left = width - x;
      const PairSamples p0 = pairSamples(row, width, x);
      out.push_back(pack3(p0.cb, p0.y0, p0.cr));
      if (left <= 2) {
        // The pair ends in the middle of this word, so the rest is filled with neutral chroma and
        // black luma. The number of words written for each short group has to match kTail in
        // v210_row_words.
        out.push_back(pack3(p0.y1, 512, 64));
        continue;
      }
      const PairSamples p1 = pairSamples(row, width, x + 2);
      out.push_back(pack3(p0.y1, p1.cb, p1.y0));
      if (left <= 4) {
        out.push_back(pack3(p1.cr, p1.y1, 512));
        continue;
      }
      const PairSamples p2 = pairSamples(row, width, x + 4);
      out.push_back(pack3(p1.cr, p1.y1, p2.cb));
      out.push_back(pack3(p2.y0, p2.cr, p2.y1));
    }
  }
  return out;
}

Planar v210_to_planar(const uint32_t* words, int width, int rows) {
  Planar p;
  if (width <= 0 || rows <= 0) return p;
  width = std::min(width, kPlanarLine);
  rows = std::min(rows, kPlanarMaxLines);
  p.samples = width;
  p.lines = rows;
  // Both planes use kPlanarLine as the row stride whatever the width, and the code that reads them
  // relies on that. Chroma holds Cb at even and Cr at odd positions.
  p.luma.assign(static_cast<size_t>(rows) * kPlanarLine, 0);
  p.chroma.assign(static_cast<size_t>(rows) * kPlanarLine, 0);
  const int rowWords = v210_row_words(width);
  for (int r = 0; r < rows; ++r) {
    const uint32_t* w = words + static_cast<size_t>(r) * rowWords;
    int16_t* luma = &p.luma[static_cast<size_t>(r) * kPlanarLine];
    int16_t* chroma = &p.chroma[static_cast<size_t>(r) * kPlanarLine];
    int ys[6], cs[6];
    for (int x = 0, wi = 0; x < width; x += 6, wi += 4) {
      const int n = std::min(6, width - x);
      const int count = v210_row_words(n);
      // The component order of a six-pixel group, word by word.
      int f[12] = {0};
      // Reads only the words the last short group really has, so nothing past the end of the row
      // is touched; the unread components stay 0 and are not copied for luma.
      for (int i = 0; i < count; ++i) unpack3(w[wi + i], &f[3 * i], &f[3 * i + 1], &f[3 * i + 2]);
      cs[0] = f[0], ys[0] = f[1], cs[1] = f[2], ys[1] = f[3], cs[2] = f[4], ys[2] = f[5];
      cs[3] = f[6], ys[3] = f[7], cs[4] = f[8], ys[4] = f[9], cs[5] = f[10], ys[5] = f[11];
      // A lone last pixel keeps its pair's Cr beside it.
      const int pairs = std::min((n + 1) & ~1, kPlanarLine - x);
      for (int i = 0; i < n; ++i) luma[x + i] = static_cast<int16_t>(ys[i] - 64);
      for (int i = 0; i < pairs; ++i) chroma[x + i] = static_cast<int16_t>(cs[i] - 512);
    }
  }
  return p;
}

std::vector<uint32_t> planar_to_v210(const Planar& p) {
  std::vector<uint32_t> out;
  for (int r = 0; r < p.lines; ++r) {
    const int16_t* luma = &p.luma[static_cast<size_t>(r) * kPlanarLine];
    const int16_t* chroma = &p.chroma[static_cast<size_t>(r) * kPlanarLine];
    for (int x = 0; x < p.samples; x += 6) {
      const int n = std::min(6, p.samples - x);
      // The preset values become the filler of a short last group, giving the same tail as
      // argb_to_v210: black luma and neutral chroma.
      int ys[6] = {64, 64, 64, 64, 64, 64}, cs[6] = {512, 512, 512, 512, 512, 512};
      const int pairs = std::min((n + 1) & ~1, kPlanarLine - x);
      for (int i = 0; i < n; ++i) ys[i] = lumaTo10(luma[x + i]);
      for (int i = 0; i < pairs; ++i) cs[i] = chromaTo10(chroma[x + i]);
      const int f[12] = {cs[0], ys[0], cs[1], ys[1], cs[2], ys[2], cs[3], ys[3], cs[4], ys[4], cs[5], ys[5]};
      const int count = v210_row_words(n);
      for (int i = 0; i < count; ++i) out.push_back(pack3(f[3 * i], f[3 * i + 1], f[3 * i + 2]));
    }
  }
  return out;
}

std::vector<uint32_t> v210_to_argb(const uint32_t* words, int width, int rows) {
  return planar_to_rgb(v210_to_planar(words, width, rows));
}

std::vector<uint32_t> planar_to_rgb(const Planar& p) {
  std::vector<uint32_t> out;
  out.reserve(static_cast<size_t>(p.samples) * static_cast<size_t>(p.lines));
  for (int r = 0; r < p.lines; ++r) {
    const int16_t* luma = &p.luma[static_cast<size_t>(r) * kPlanarLine];
    const int16_t* chroma = &p.chroma[static_cast<size_t>(r) * kPlanarLine];
    for (int x = 0; x < p.samples; ++x) {
      // Clearing the lowest bit finds the start of the pair, so pixels 4 and 5 both read chroma 4
      // and 5. If a pair would end past the line, Cr is taken as neutral.
      const int pair = x & ~1;
      const int cb = chromaTo10(chroma[pair]);
      const int cr = pair + 1 < kPlanarLine ? chromaTo10(chroma[pair + 1]) : 512;
      out.push_back(toArgb(ycbcr_to_rgb(lumaTo10(luma[x]), cb, cr)));
    }
  }
  return out;
}

uint32_t chroma_word(int r, int g, int b) {
  const YCbCr c = argb_to_ycbcr(static_cast<uint32_t>(r & 0xFF) << 16 | static_cast<uint32_t>(g & 0xFF) << 8 |
                                static_cast<uint32_t>(b & 0xFF));
  // Cb sits in the low ten bits and Cr in the next ten, with no luma. White gives 0x80200.
  return static_cast<uint32_t>(c.cb) | static_cast<uint32_t>(c.cr) << 10;
}

// Unlike the pair words, the third field here is Cr and not a key, so key_to_alpha must not be
// applied to it.
uint32_t colour_word(uint32_t argb) {
  const YCbCr c = argb_to_ycbcr(argb);
  return pack3(c.cb, c.y, c.cr);
}

YCbCr ycbcr_from_words(uint32_t word) {
  YCbCr c;
  unpack3(word, &c.cb, &c.y, &c.cr);
  return c;
}

// Shifting by 18 undoes the 65536 scale and also divides by 4 to go from ten to eight bits, with
// 131072 for rounding. Luma 940 with neutral chroma gives 255 in each colour. Values outside the
// RGB range are clamped, and alpha is always 255.
Argb ycbcr_to_rgb(int y, int cb, int cr) {
  const int64_t yy = y - 64, b = cb - 512, r = cr - 512;
  int64_t R, G, B;
  if (gBt709) {
    R = (76309 * yy + 117489 * r + 131072) >> 18;
    G = (76309 * yy - 34925 * r - 13975 * b + 131072) >> 18;
    B = (76309 * yy + 138433 * b + 131072) >> 18;
  } else {
    R = (76309 * yy + 104597 * r + 131072) >> 18;
    G = (76309 * yy - 53279 * r - 25674 * b + 131072) >> 18;
    B = (76309 * yy + 132201 * b + 131072) >> 18;
  }
  return {255, clamp8(static_cast<int>(R)), clamp8(static_cast<int>(G)), clamp8(static_cast<int>(B))};
}

void planar_dump(FILE* file, const Planar& p) {
  for (int n = 0; n < p.lines; ++n) {
    const int16_t* luma = &p.luma[static_cast<size_t>(n) * kPlanarLine];
    const int16_t* chroma = &p.chroma[static_cast<size_t>(n) * kPlanarLine];
    for (int k = 0; k < p.samples; ++k) {
      std::fprintf(file, "%03x %03x", lumaTo10(luma[k]), chromaTo10(chroma[k]));
      if (k == 0) std::fprintf(file, " # SOL %04d", n);
      std::fputc('\n', file);
    }
    // Fills each raster line up to a multiple of 24 text lines: 20 samples get 4 fillers, 24 get
    // none. planar_load recognises them by their remark and skips them.
    for (int i = 0; i < 23 - (p.samples + 23) % 24; ++i) std::fprintf(file, "%03x %03x # PAD\n", 4095, 4095);
  }
}

// Changes the text in place and returns the length left. Blanks before the mark stay, so "12 34 #
// x" gives 6.
int strip_comment(char* text) {
  char* hash = std::strchr(text, '#');
  if (hash) *hash = '\0';
  return static_cast<int>(std::strlen(text));
}

// Reads the text that planar_dump writes. A "# SOL" remark starts each raster line, and the length
// of the first one sets the sample count for the whole picture. The result is 0 even for an empty
// file, so a caller has to look at the line count to see whether anything was loaded.
int planar_load(Planar* p, FILE* file) {
  p->luma.assign(static_cast<size_t>(kPlanarMaxLines) * kPlanarLine, 0);
  p->chroma.assign(static_cast<size_t>(kPlanarMaxLines) * kPlanarLine, 0);
  p->samples = 0;
  p->lines = 0;
  char text[256];
  // Starting at -1 makes samples ahead of the first "# SOL" remark fall outside the picture, so
  // they are ignored.
  int line = -1, sample = 0;
  while (std::fgets(text, sizeof text, file)) {
    if (text[0] == '#') continue;
    unsigned y, c;
    if (std::sscanf(text, "%x %x", &y, &c) != 2) continue;
    const char* remark = std::strchr(text, '#');
    if (remark && std::strncmp(remark, "# PAD", 5) == 0) continue;
    if (remark && std::strncmp(remark, "# SOL", 5) == 0) {
      // The first line's length is known only when the second line begins; the same test after the
      // loop covers a file with a single line.
      if (line == 0) p->samples = sample;
      ++line;
      sample = 0;
    }
    // Surplus lines and samples are skipped, yet surplus lines are still counted, which is why the
    // line count is limited at the end.
    if (line < 0 || line >= kPlanarMaxLines || sample >= kPlanarLine) continue;
    const size_t at = static_cast<size_t>(line) * kPlanarLine + static_cast<size_t>(sample);
    // Cuts the value to ten bits and removes the offset again, so 940 is stored as 876.
    p->luma[at] = static_cast<int16_t>(static_cast<int>(y & 0x3FF) - 64);
    p->chroma[at] = static_cast<int16_t>(static_cast<int>(c & 0x3FF) - 512);
    ++sample;
  }
  if (line == 0) p->samples = sample;
  p->lines = std::min(line + 1, kPlanarMaxLines);
  return 0;
}

}  // namespace mvrender
